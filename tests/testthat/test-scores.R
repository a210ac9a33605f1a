test_that("high_scores() is empty, and writes nothing, when there are none", {
  folder <- file.path(local_data_dir(), "not-yet")
  withr::local_options(plumtide.data_dir = folder)
  table <- high_scores()
  expect_identical(nrow(table), 0L)
  expect_identical(names(table), c("rank", "score", "largest_tile", "moves",
                                   "continues_used", "seed", "date", "config",
                                   "history", "assists", "daily", "unverified"))
  expect_identical(nrow(high_scores(game_config())), 0L)
  expect_false(dir.exists(folder))
  withr::local_options(plumtide.data_dir = c("a", "b"))
  expect_error(high_scores(),
               "The option `plumtide.data_dir` must be a single folder name.",
               fixed = TRUE)
})

test_that("the ten best finished games of each configuration are kept", {
  dir <- local_data_dir()
  small <- tiny_config(max_continues = 0)
  other <- tiny_config(max_continues = 1)
  games <- lapply(1:14, function(seed) play_leftmost(small, seed))
  scores <- vapply(games, `[[`, numeric(1), "score")
  expect_true(length(unique(scores)) > 3)
  when <- as.POSIXct("2024-05-01 12:00:00", tz = "UTC") + (1:14) * 60
  ranks <- integer(0)
  for (i in 1:14) {
    ranks[i] <- plumtide:::add_high_score(games[[i]], date = when[i])
  }
  other_game <- play_leftmost(other, 2)
  expect_identical(plumtide:::add_high_score(other_game), 1L)

  # the expected table: best score first, the earlier game first on a tie
  best <- order(-scores)[1:10]
  table <- high_scores(small)
  expect_identical(nrow(table), 10L)
  expect_identical(table$rank, 1:10)
  expect_identical(table$score, scores[best])
  expect_identical(table$seed, best)
  expect_identical(table$moves, vapply(games[best], `[[`, integer(1), "moves"))
  expect_identical(table$largest_tile, vapply(games[best], function(g) {
    max(g$board, g$max_observed_tile)
  }, integer(1)))
  expect_identical(table$continues_used, rep(0L, 10))
  expect_identical(table$date, when[best])
  expect_identical(unclass(table$history), lapply(games[best], game_moves))
  expect_identical(unclass(table$config), rep(list(small), 10))
  # each rank given back was the game's rank at the time (NA: not kept)
  for (i in 1:14) {
    expected <- rank(-c(scores[1:i]), ties.method = "first")[i]
    expect_identical(ranks[i], if (expected <= 10) as.integer(expected) else
      NA_integer_)
  }
  # configurations are kept apart, in the order they were begun
  expect_identical(nrow(high_scores(other)), 1L)
  expect_identical(high_scores(other)$seed, 2L)
  expect_identical(high_scores()$seed, c(best, 2L))
  expect_identical(nrow(high_scores(game_config())), 0L)
  # a game already in the table is not added twice; those that cannot rank
  # are not kept
  expect_identical(plumtide:::add_high_score(games[[best[2]]]), 2L)
  expect_identical(nrow(high_scores(small)), 10L)
  expect_identical(scores_sql("SELECT COUNT(*) AS n FROM plumtide_games")$n,
                   11L)
  # every entry replays to its game
  for (i in 1:3) {
    expect_identical(replay(table[i, ]), games[[best[i]]])
  }
  expect_error(replay(table), "`config` must be a single row of high_scores().",
               fixed = TRUE)
  expect_identical(sort(list.files(dir)),
                   c("app-key", "scores.sqlite", "scores.sqlite-shm",
                     "scores.sqlite-wal"))
})

test_that("games that ended in the same second rank in the order they were added", {
  local_data_dir()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  when <- as.POSIXct("2024-05-01 12:00:00", tz = "UTC")
  # one drop: every game scores the same
  seeds <- c(9L, 3L, 7L, 1L, 5L)
  for (seed in seeds) {
    plumtide:::add_high_score(drop_tile(new_game(cfg, seed), 1), date = when)
  }
  expect_identical(high_scores(cfg)$seed, seeds)
})

test_that("a game is replayed when it is added, and never when it is read", {
  local_data_dir()
  small <- tiny_config(max_continues = 0)
  count <- local_call_count("replay_problem")
  for (seed in 1:3) plumtide:::add_high_score(play_leftmost(small, seed))
  expect_identical(count$n, 3L)
  plumtide:::forget_store()
  for (i in 1:2) expect_identical(nrow(high_scores()), 3L)
  expect_identical(count$n, 3L)
  # a game whose state was changed by hand is refused
  faked <- play_leftmost(small, 4)
  faked$score <- faked$score + 100
  expect_error(plumtide:::add_high_score(faked),
               "The game cannot join the best scores: its moves give a score",
               fixed = TRUE, class = "plumtide_record_error")
  expect_identical(nrow(high_scores()), 3L)
})

test_that("the same game is held once, in the form first added", {
  local_data_dir()
  cfg <- tiny_config(max_continues = 0)
  plain <- play_leftmost(cfg, 3)
  # the same moves, after an undo and a hint
  helped <- plain
  attr(helped, "assists") <- c(hints = 1L, undos = 1L)
  later <- Sys.time() + 60
  expect_identical(as.vector(plumtide:::add_high_score(plain)), 1L)
  expect_identical(as.vector(plumtide:::add_high_score(helped, later)), 1L)
  attr(plain, "unverified") <- TRUE
  expect_identical(as.vector(plumtide:::add_high_score(plain, later)), 1L)
  table <- high_scores(cfg)
  expect_identical(nrow(table), 1L)
  expect_null(table$assists[[1]])
  expect_false(table$unverified)
  # the identity is the configuration, the seed and the moves, to the bit
  key <- plumtide:::game_identity
  moves <- game_moves(plain)
  expect_identical(key(cfg, 3L, moves), key(cfg, 3L, moves))
  expect_match(key(cfg, 3L, moves), "^[0-9a-f]{64}$")
  others <- list(key(cfg, 4L, moves), key(cfg, 3L, rev(moves)),
                 key(tiny_config(max_continues = 1), 3L, moves),
                 key(tiny_config(max_continues = 0, spawn_weight_decay = 0.5 +
                                   2^-52), 3L, moves))
  for (other in others) expect_false(identical(other, key(cfg, 3L, moves)))
})

test_that("processes adding best scores at once lose nothing and store each game once", {
  skip_unless_processes()
  dir <- local_data_dir()
  configs <- lapply(1:3, function(k) tiny_config(max_continues = 0,
                                                 next_count = k))
  # 4 sessions x 3 configurations x 5 games: 10 games per configuration,
  # each added by two sessions
  batches <- lapply(0:3, function(session) {
    unlist(lapply(configs, function(cfg) {
      lapply((session %% 2) * 5 + 1:5, function(seed) play_leftmost(cfg, seed))
    }), recursive = FALSE)
  })
  # Each session says it is ready, then waits for the word to go, so that
  # they really write at the same time.
  add_all <- function(games, folder, lib, ready, go) {
    .libPaths(c(lib, .libPaths()))
    loadNamespace("plumtide")
    options(plumtide.data_dir = folder)
    file.create(ready)
    waited <- 0
    while (!file.exists(go) && waited < 30) {
      Sys.sleep(0.01)
      waited <- waited + 0.01
    }
    for (game in games) plumtide:::add_high_score(game)
    length(games)
  }
  lib <- dirname(find.package("plumtide"))
  # the key is made first, as the first game played would
  plumtide:::scores_key()
  signals <- withr::local_tempdir()
  go <- file.path(signals, "go")
  ready <- file.path(signals, paste0("ready-", 1:4))
  sessions <- lapply(1:4, function(i) {
    callr::r_bg(add_all, list(batches[[i]], dir, lib, ready[i], go))
  })
  waited <- 0
  while (!all(file.exists(ready)) && waited < 60) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  file.create(go)
  for (session in sessions) session$wait(60000)
  for (session in sessions) expect_identical(session$get_result(), 15L)
  for (k in 1:3) {
    table <- high_scores(configs[[k]])
    expect_identical(sort(table$seed), 1:10)
  }
  expect_identical(nrow(high_scores()), 30L)
  expect_identical(scores_sql("SELECT COUNT(*) AS n FROM plumtide_games")$n,
                   30L)
})

test_that("a reader of the best scores never fails while others write", {
  skip_unless_processes()
  dir <- local_data_dir()
  lib <- dirname(find.package("plumtide"))
  configs <- lapply(1:3, function(k) tiny_config(max_continues = 0,
                                                 next_count = k))
  games <- lapply(configs, function(cfg) {
    lapply(1:8, function(seed) play_leftmost(cfg, seed))
  })
  plumtide:::scores_key()
  add_all <- function(games, folder, lib) {
    .libPaths(c(lib, .libPaths()))
    options(plumtide.data_dir = folder)
    for (game in games) plumtide:::add_high_score(game)
    length(games)
  }
  writers <- lapply(games, function(batch) {
    callr::r_bg(add_all, list(batch, dir, lib))
  })
  failures <- character(0)
  reads <- 0L
  while (any(vapply(writers, function(w) w$is_alive(), logical(1)))) {
    result <- tryCatch(high_scores(), error = conditionMessage)
    if (is.character(result)) failures <- c(failures, result)
    reads <- reads + 1L
  }
  for (w in writers) expect_identical(w$get_result(), 8L)
  expect_gt(reads, 0)
  expect_identical(failures, character(0))
  for (cfg in configs) expect_identical(sort(high_scores(cfg)$seed), 1:8)
})

# --- rows that do not hold up ------------------------------------------------

test_that("a row changed by hand is left out with a note, then moved aside", {
  local_data_dir()
  small <- tiny_config(max_continues = 0)
  for (seed in 1:3) plumtide:::add_high_score(play_leftmost(small, seed))
  before <- high_scores(small)
  expect_null(attr(before, "notes"))
  # the digest of the score cannot be made again without the key
  changes <- list(
    score = "UPDATE plumtide_games SET score = 1e8 WHERE seed = 2",
    largest_tile = "UPDATE plumtide_games SET largest_tile = 1048576 WHERE seed = 2",
    unverified = "UPDATE plumtide_games SET unverified = 1 WHERE seed = 2",
    hints = "UPDATE plumtide_games SET hints = 0, undos = 0 WHERE seed = 2",
    moves = "UPDATE plumtide_games SET moves = X'0101' WHERE seed = 2",
    date = "UPDATE plumtide_games SET ended_at = '2020-01-01T00:00:00Z' WHERE seed = 2")
  for (name in names(changes)) {
    expect_identical(scores_sql(changes[[name]]), 1L, label = name)
    table <- high_scores(small)
    expect_identical(sort(table$seed), c(1L, 3L), label = name)
    expect_match(attr(table, "notes"), paste(
      "^A best score [(]seed 2, score [0-9,]+[)] was left out and is not",
      "shown: it has been changed since it was checked[.] It is moved to",
      "plumtide_set_aside when the next game of its table is added[.]$"),
      label = name)
    # put back as it was, it holds up again
    scores_sql("DELETE FROM plumtide_games WHERE seed = 2")
    plumtide:::add_high_score(play_leftmost(small, 2))
    expect_identical(high_scores(small)$seed, before$seed, label = name)
  }
  # the next game of its table moves it aside, with the reason
  scores_sql("UPDATE plumtide_games SET score = 1e8 WHERE seed = 2")
  rank <- plumtide:::add_high_score(play_leftmost(small, 4))
  expect_match(attr(rank, "notes"), sprintf(
    "It is kept in plumtide_set_aside, in \"%s\".$", scores_db()),
    fixed = FALSE)
  aside <- scores_sql("SELECT game_key, problem, entry FROM plumtide_set_aside")
  expect_identical(nrow(aside), 1L)
  expect_identical(aside$problem, "it has been changed since it was checked.")
  expect_equal(jsonlite::fromJSON(aside$entry)$score, 1e8)
  expect_null(attr(high_scores(small), "notes"))
  expect_identical(sort(high_scores(small)$seed), c(1L, 3L, 4L))
})

test_that("a row checked with another data folder's key is told so", {
  first <- local_data_dir()
  small <- tiny_config(max_continues = 0)
  plumtide:::add_high_score(play_leftmost(small, 3))
  plumtide:::forget_store()
  second <- withr::local_tempdir()
  withr::local_options(plumtide.data_dir = second)
  file.copy(scores_db(first), second)
  table <- high_scores(small)
  expect_identical(nrow(table), 0L)
  expect_match(attr(table, "notes"), paste(
    "it was checked with another data folder's key; copy that folder's",
    "\"app-key\" here to show it."), fixed = TRUE)
  # with the key copied too, it shows
  file.copy(file.path(first, "app-key"), second, overwrite = TRUE)
  rm(list = ls(plumtide:::app_keys), envir = plumtide:::app_keys)
  expect_identical(high_scores(small)$seed, 3L)
})

test_that("a tampered best-score entry cannot be replayed or watched", {
  local_data_dir()
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  plumtide:::add_high_score(game)
  entry <- high_scores()[1, ]
  entry$score <- entry$score + 2
  expect_error(replay(entry), "The record cannot be replayed: its moves give",
               fixed = TRUE)
  expect_error(watch(entry), "The game cannot be watched: its moves give",
               fixed = TRUE)
})

# --- the database itself -----------------------------------------------------

test_that("a database that cannot be used is refused by name and left as it is", {
  local_reproducible_output()
  dir <- local_data_dir()
  path <- scores_db(dir)
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  newer <- function() {
    plumtide:::add_high_score(game)
    scores_sql("UPDATE plumtide_schema SET version = 3")
  }
  cases <- list(
    list(function() writeLines("not a database", path),
         "it is not an SQLite database."),
    list(function() writeBin(as.raw(0:255), path),
         "it is not an SQLite database."),
    list(function() dir.create(path), "it is a folder, not a file."),
    list(newer, sprintf(paste(
      "it is of schema version 3, made by a newer plumtide; this one (%s)",
      "knows up to version 2. Update plumtide to use it; it is left as it",
      "is."), as.character(utils::packageVersion("plumtide")))),
    list(function() {
      plumtide:::add_high_score(game)
      scores_sql("DROP TABLE plumtide_schema")
    }, paste("it holds a table of games (plumtide_games) but no schema",
             "version (plumtide_schema); it is left as it is.")),
    list(function() {
      plumtide:::add_high_score(game)
      scores_sql("INSERT INTO plumtide_schema (version) VALUES (2)")
    }, paste("its schema version (plumtide_schema) is not one whole number;",
             "it is left as it is."))
  )
  for (case in cases) {
    plumtide:::forget_store()
    unlink(list.files(dir, "^scores", full.names = TRUE), recursive = TRUE)
    case[[1]]()
    plumtide:::forget_store()
    contents <- function() {
      if (dir.exists(path)) return("a folder")
      as.character(openssl::sha256(readBin(path, "raw", file.size(path))))
    }
    before <- contents()
    message <- paste0('Cannot open the best scores in "', path, '": ',
                      case[[2]])
    for (reach in list(high_scores, function() plumtide:::add_high_score(game))) {
      err <- tryCatch(reach(), error = identity)
      expect_s3_class(err, "plumtide_scores_error")
      expect_s3_class(err, "plumtide_file_error")
      expect_identical(conditionMessage(err), message)
      expect_identical(err$path, path)
    }
    expect_identical(contents(), before)
    # the console keeps the game in its save and says why
    slot <- file.path(dir, "unfinished-kept.json")
    notes <- plumtide:::finish_game(game, slot)
    expect_identical(notes, c(
      paste("The game could not be added to the best scores:", message),
      sprintf('It is kept in "%s"; the next play() adds it.', slot)))
    expect_identical(load_game(slot), game)
    unlink(slot)
  }
})

test_that("a database locked for longer than the wait is told; a shorter lock is waited out", {
  skip_unless_processes()
  dir <- local_data_dir()
  path <- scores_db(dir)
  small <- tiny_config(max_continues = 0)
  plumtide:::add_high_score(play_leftmost(small, 1))
  holder <- hold_scores_lock(path, 30)
  started <- Sys.time()
  err <- tryCatch(plumtide:::add_high_score(play_leftmost(small, 2), wait = 1),
                  error = identity)
  expect_lt(as.numeric(Sys.time() - started, units = "secs"), 6)
  expect_s3_class(err, "plumtide_scores_error")
  expect_true(err$retry)
  expect_identical(conditionMessage(err), paste0(
    'Cannot add to the best scores in "', path, '": another process has',
    " kept it locked for longer than the 1 second waited (database is",
    " locked)."))
  expect_identical(high_scores(small)$seed, 1L)
  holder$kill()
  # a lock let go within the wait: the game goes in
  holder <- hold_scores_lock(path, 3)
  rank <- plumtide:::add_high_score(play_leftmost(small, 2))
  expect_false(is.na(rank))
  expect_identical(sort(high_scores(small)$seed), 1:2)
})

test_that("a kill -9 during an add leaves the table as before or with the game", {
  skip_unless_processes()
  dir <- local_data_dir()
  lib <- dirname(find.package("plumtide"))
  cfg <- game_config(rows = 3, cols = 3, max_continues = 0)
  plumtide:::add_high_score(play_leftmost(cfg, 1))
  plumtide:::forget_store()
  adder <- function(folder, lib, seeds, ready) {
    .libPaths(c(lib, .libPaths()))
    options(plumtide.data_dir = folder)
    cfg <- plumtide::game_config(rows = 3, cols = 3, max_continues = 0)
    games <- lapply(seeds, function(seed) {
      game <- plumtide::new_game(cfg, seed)
      while (!game$over) {
        game <- plumtide::drop_tile(game, plumtide::legal_columns(game)[1])
      }
      game
    })
    plumtide::high_scores()
    file.create(ready)
    for (game in games) plumtide:::add_high_score(game)
  }
  counts <- integer(0)
  for (round in 1:6) {
    ready <- file.path(dir, paste0("ready-", round))
    seeds <- round * 1000L + 1:400
    process <- callr::r_bg(adder, list(dir, lib, seeds, ready))
    while (!file.exists(ready) && process$is_alive()) Sys.sleep(0.02)
    Sys.sleep(stats::runif(1, 0.1, 0.8))
    process$signal(9L)
    process$wait(5000)
    expect_false(process$is_alive())
    expect_identical(scores_sql("PRAGMA integrity_check")[[1]], "ok")
    table <- high_scores(cfg)
    expect_null(attr(table, "notes"))
    expect_lte(nrow(table), 10L)
    counts[round] <- scores_sql("SELECT COUNT(*) AS n FROM plumtide_games")$n
    for (i in seq_len(nrow(table))) {
      expect_identical(replay(table[i, ])$score, table$score[i])
    }
  }
  # the table took games, and stayed whole
  expect_gt(max(counts), 1L)
  expect_identical(nrow(high_scores(cfg)), 10L)
})

test_that("a store of version 1 is brought up to date, its games kept", {
  dir <- local_data_dir()
  small <- tiny_config(max_continues = 0)
  games <- lapply(1:3, function(seed) play_leftmost(small, seed))
  key <- plumtide:::scores_key()
  # a database as the first version made it: its one table of games, the
  # rows without the key's name
  con <- DBI::dbConnect(RSQLite::SQLite(), scores_db(dir))
  store <- list(con = con, dialect = "sqlite")
  DBI::dbExecute(con, "CREATE TABLE plumtide_schema (version INTEGER NOT NULL)")
  DBI::dbExecute(con, "INSERT INTO plumtide_schema VALUES (1)")
  plumtide:::schema_steps[[1]](store)
  for (game in games) {
    row <- plumtide:::entry_row(plumtide:::game_entry(game, Sys.time()), key)
    row$key_id <- NULL
    DBI::dbExecute(con, sprintf("INSERT INTO plumtide_games (%s) VALUES (%s)",
                                paste(names(row), collapse = ", "),
                                paste(rep("?", length(row)), collapse = ", ")),
                   params = unname(row))
  }
  DBI::dbDisconnect(con)
  expect_false("key_id" %in% names(scores_sql("SELECT * FROM plumtide_games")))
  table <- high_scores(small)
  expect_setequal(table$seed, 1:3)
  expect_null(attr(table, "notes"))
  expect_identical(scores_sql("SELECT version FROM plumtide_schema")$version,
                   2L)
  expect_true(all(is.na(scores_sql("SELECT key_id FROM plumtide_games")$key_id)))
  tables <- scores_sql("SELECT name FROM sqlite_master WHERE type = 'table'")
  expect_setequal(tables$name, c("plumtide_schema", "plumtide_games",
                                 "plumtide_set_aside", "plumtide_meta"))
  # and takes new games as a new store does
  expect_identical(as.vector(plumtide:::add_high_score(play_leftmost(small, 9))),
                   match(9L, high_scores(small)$seed))
  expect_length(high_scores(small)$seed, 4)
})

# --- room for every game that ranks ----------------------------------------

test_that("a full table makes room: a game that ranks is never refused", {
  dir <- local_data_dir()
  # 100 configurations of ten games each, added as checked games
  fake <- function(i, decay, moves = 2L) {
    plumtide:::new_entry(list(
      config = tiny_config(max_continues = 1, spawn_weight_decay = decay),
      seed = i, score = 1000 - i, move_count = 2L, continues_used = 0L,
      largest_tile = 4L, date = "2024-05-01T12:30:00Z",
      moves = rep(1L, moves)))
  }
  entries <- lapply(seq_len(1000), function(i) fake(i, (i - 1) %/% 10 / 100))
  plumtide:::store_entries(entries)
  expect_identical(nrow(high_scores()), 1000L)
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  rank <- plumtide:::add_high_score(game)
  expect_identical(as.integer(rank), 1L)
  expect_match(attr(rank, "notes"), paste(
    "To make room in the best scores, 1 lowest-ranked game of the",
    "configurations with the most entries was dropped."), fixed = TRUE)
  table <- high_scores()
  expect_identical(nrow(table), 1000L)
  expect_true(game$score %in% table$score)
  # the one dropped is the lowest-ranked of one of the fullest
  sizes <- table(vapply(table$config, plumtide:::config_key, character(1)))
  expect_identical(sort(as.integer(sizes))[1:2], c(1L, 9L))
  expect_identical(sum(table$rank == 10L), 99L)
  # the move budget: two games holding nearly all of it make room too
  scores_sql("DELETE FROM plumtide_games")
  budget <- plumtide:::max_scores_moves
  plumtide:::store_entries(list(fake(1, 0.9, budget / 2),
                                fake(2, 0.8, budget / 2 - 5L)))
  rank <- plumtide:::add_high_score(game)
  expect_identical(as.integer(rank), 1L)
  expect_identical(sort(high_scores()$seed), 2:3)
})

test_that("the table whose latest game is oldest makes room first", {
  local_data_dir()
  # 100 full tables, each of one configuration; table 37's games all ended
  # in 2023, the others' in 2024
  entry <- function(seed, decay, date) {
    plumtide:::new_entry(list(
      config = tiny_config(max_continues = 1, spawn_weight_decay = decay),
      seed = seed, score = 100 - seed, move_count = 1L, continues_used = 0L,
      largest_tile = 2L, date = date, moves = 1L))
  }
  plumtide:::store_entries(lapply(0:999, function(i) {
    table <- i %/% 10
    entry(i %% 10, table, if (table == 37) "2023-05-01T12:00:00Z" else
      sprintf("2024-05-%02dT12:00:00Z", 1 + i %% 28))
  }))
  rank <- plumtide:::add_high_score(play_leftmost(tiny_config(max_continues = 0), 3))
  expect_identical(as.vector(rank), 1L)
  table <- high_scores()
  expect_identical(nrow(table), 1000L)
  decays <- vapply(table$config, `[[`, 0, "spawn_weight_decay")
  expect_identical(sum(decays == 37), 9L)
  # its lowest-ranked game went
  expect_false(9L %in% table$seed[decays == 37])
})

# --- how the table is shown --------------------------------------------------

test_that("scores are kept exactly, and said exactly", {
  local_data_dir()
  cfg <- game_config(rows = 3, cols = 3, spawn_weight_decay = 0.1 + 0.2,
                     spawn_distribution = "weighted_low")
  game <- play_leftmost(cfg, 3)
  plumtide:::add_high_score(game)
  plumtide:::forget_store()
  table <- high_scores(cfg)
  expect_identical(table$config[[1]], cfg)
  expect_identical(table$score, game$score)
  expect_identical(replay(table[1, ]), game)
})

test_that("assisted games carry their hints and undos, and are marked", {
  dir <- local_data_dir()
  cfg <- tiny_config(max_continues = 0)
  plain <- play_leftmost(cfg, 3)
  helped <- play_leftmost(cfg, 4)
  attr(helped, "assists") <- c(hints = 2L, undos = 1L)
  # files keep them, and load back identical
  path <- file.path(dir, "helped.json")
  save_game(helped, path)
  expect_identical(load_game(path), helped)
  expect_identical(jsonlite::fromJSON(path)$assists,
                   list(hints = 2L, undos = 1L))
  expect_identical(game_record(helped)$assists, c(hints = 2L, undos = 1L))
  expect_false("assists" %in% names(game_record(plain)))
  save_game(plain, path)
  expect_false(any(grepl("assists", readLines(path))))
  # the best scores keep them in a column, rank them with the others and
  # mark them
  plumtide:::add_high_score(plain)
  plumtide:::add_high_score(helped)
  table <- high_scores(cfg)
  expect_identical(table$assists[table$seed == 4L][[1]],
                   c(hints = 2L, undos = 1L))
  expect_null(table$assists[table$seed == 3L][[1]])
  expect_identical(replay(table[table$seed == 4L, ]), helped)
  text <- plumtide:::scores_text(table)
  expect_identical(text$assisted[table$seed == 4L], "assisted")
  expect_identical(text$assisted[table$seed == 3L], "")
  lines <- plumtide:::format_high_scores(table, NA_integer_, 0)
  expect_identical(sum(grepl("  assisted$", lines)), 1L)
  # a file's assists are checked
  fields <- game_file_fields(helped)
  for (bad in list(list(hints = -1, undos = 0), list(hints = 1), "2",
                   list(hints = 1, undos = 1.5))) {
    fields$assists <- bad
    write_json_fields(fields, path)
    expect_error(load_game(path), paste(
      'the field "assists" must hold the numbers of hints and undos used,',
      'as {"hints": 0, "undos": 0}.'), fixed = TRUE,
      class = "plumtide_file_error")
  }
})

test_that("best-score dates are shown in the local time zone, named", {
  local_data_dir()
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  when <- as.POSIXct("2024-05-01 12:30:00", tz = "UTC")
  plumtide:::add_high_score(game, date = when)
  withr::local_timezone("America/New_York")
  text <- plumtide:::scores_text(high_scores())
  expect_identical(text$date, "2024-05-01 08:30 EDT")
  withr::local_timezone("UTC")
  expect_identical(plumtide:::scores_text(high_scores())$date,
                   "2024-05-01 12:30 UTC")
})

test_that("the store to use is named by the option, and checked", {
  dir <- local_data_dir()
  other <- file.path(withr::local_tempdir(), "elsewhere.sqlite")
  small <- tiny_config(max_continues = 0)
  withr::with_options(list(plumtide.scores = paste0("sqlite:", other)), {
    plumtide:::add_high_score(play_leftmost(small, 3))
    expect_identical(high_scores(small)$seed, 3L)
  })
  expect_true(file.exists(other))
  expect_false(file.exists(scores_db(dir)))
  expect_identical(nrow(high_scores(small)), 0L)
  # a function that connects, called when the store is first reached
  calls <- 0L
  connect <- function() {
    calls <<- calls + 1L
    DBI::dbConnect(RSQLite::SQLite(), other)
  }
  withr::with_options(list(plumtide.scores = connect), {
    expect_identical(high_scores(small)$seed, 3L)
    expect_identical(high_scores(small)$seed, 3L)
  })
  expect_identical(calls, 1L)
  for (bad in list(42, "mysql://x", c("sqlite:a", "sqlite:b"), TRUE)) {
    withr::with_options(list(plumtide.scores = bad), {
      expect_error(high_scores(), "must be NULL for the SQLite file in the data",
                   fixed = TRUE, class = "plumtide_error")
    })
  }
  withr::with_options(list(plumtide.scores = function() "not a connection"), {
    expect_error(high_scores(), "must return a DBI connection", fixed = TRUE)
  })
  # a PostgreSQL address: its parts, the password never shown
  params <- plumtide:::postgres_params(
    "postgresql://ann:s%40cret@db.example.org:5433/scores?sslmode=require")
  expect_identical(params, list(user = "ann", password = "s@cret",
                                host = "db.example.org", port = "5433",
                                dbname = "scores", sslmode = "require"))
  target <- plumtide:::scores_target(
    "postgresql://ann:s%40cret@db.example.org:5433/scores")
  expect_identical(target$label,
                   'the PostgreSQL database "scores" on db.example.org:5433')
  expect_error(plumtide:::postgres_params("postgresql://a@b/c?x"),
               "bad setting", fixed = TRUE)
})

test_that("without RPostgres, a PostgreSQL store says what to install", {
  expect_error(plumtide:::connect_postgres(list(), installed = FALSE), paste(
    "The best scores in PostgreSQL need the RPostgres package, which is not",
    "installed. Install it with install.packages(\"RPostgres\")."),
    fixed = TRUE, class = "plumtide_scores_error")
})

# --- older tables --------------------------------------------------------------

test_that("an older best-score file is brought in on first use, then only read", {
  dir <- local_data_dir()
  old <- test_path("fixtures", "files-format-1-plumtide-0.1.0.9000",
                   "high-scores.json")
  path <- file.path(dir, "high-scores.json")
  file.copy(old, path)
  entries <- jsonlite::read_json(path)$entries
  count <- local_call_count("replay_problem")
  before <- unname(tools::md5sum(path))
  table <- high_scores()
  expect_identical(nrow(table), length(entries))
  expect_identical(count$n, length(entries))
  expect_identical(attr(table, "notes"), sprintf(paste(
    'The best scores of "%s" (%d games) were brought into "%s"; the file is',
    "kept as it was and no longer written."), path, length(entries),
    scores_db(dir)))
  # told once; not replayed again, in this process or another
  plumtide:::forget_store()
  expect_null(attr(high_scores(), "notes"))
  expect_identical(count$n, length(entries))
  # new games go to the database, never to the file
  plumtide:::add_high_score(play_leftmost(tiny_config(max_continues = 0), 3))
  expect_identical(unname(tools::md5sum(path)), before)
  expect_identical(nrow(high_scores()), length(entries) + 1L)
  # a file changed since (by an older plumtide, say) is brought in again:
  # only its new games are added
  extra <- export_scores(withr::local_tempfile(fileext = ".json"),
                         tiny_config(max_continues = 0))
  entry <- jsonlite::toJSON(jsonlite::read_json(extra)$entries[[1]],
                            auto_unbox = TRUE, digits = NA)
  text <- paste(readLines(path), collapse = "\n")
  writeLines(sub("\\][[:space:]]*\\}[[:space:]]*$", paste0(", ", entry, "]}"),
                 text), path)
  expect_length(jsonlite::read_json(path)$entries, length(entries) + 1L)
  plumtide:::forget_store()
  notes <- attr(high_scores(), "notes")
  expect_match(notes, "were brought into", fixed = TRUE)
  expect_identical(nrow(high_scores()), length(entries) + 1L)
})

test_that("an older best-score file that cannot be read is left as it is, with a note", {
  dir <- local_data_dir()
  path <- file.path(dir, "high-scores.json")
  writeLines("{", path)
  table <- high_scores()
  expect_identical(nrow(table), 0L)
  expect_identical(attr(table, "notes"), sprintf(paste(
    'The best scores in "%s" could not be brought in: it is not JSON',
    "(parse error: premature EOF). The file is left as it is;",
    "import_scores() reads it once it is mended."), path))
  expect_identical(readLines(path), "{")
  # told once, and the table works
  expect_null(attr(high_scores(), "notes"))
  expect_identical(as.vector(plumtide:::add_high_score(
    play_leftmost(tiny_config(max_continues = 0), 3))), 1L)
  expect_identical(readLines(path), "{")
})

test_that("export_scores() and import_scores() move a table, each game replayed", {
  local_data_dir()
  cfg <- tiny_config(max_continues = 0)
  other <- tiny_config(max_continues = 1)
  helped <- play_leftmost(cfg, 4)
  attr(helped, "assists") <- c(hints = 1L, undos = 2L)
  for (game in list(play_leftmost(cfg, 3), helped, play_leftmost(other, 5))) {
    plumtide:::add_high_score(game)
  }
  day <- plumtide:::daily_game("2026-12-17")
  while (!plumtide:::game_finished(day)) {
    day <- if (day$over) continue_game(day) else {
      drop_tile(day, legal_columns(day)[1])
    }
  }
  plumtide:::add_high_score(day)
  table <- high_scores()
  path <- withr::local_tempfile(fileext = ".json")
  expect_identical(export_scores(path), path)
  local_data_dir()
  added <- import_scores(path)
  expect_identical(as.vector(added), 4L)
  expect_identical(high_scores(), table)
  # again: nothing new
  expect_identical(as.vector(import_scores(path)), 0L)
  # one configuration only
  one <- withr::local_tempfile(fileext = ".json")
  export_scores(one, other)
  expect_length(jsonlite::read_json(one)$entries, 1)
  # an entry that does not replay is set aside, with a message
  fields <- jsonlite::read_json(path)
  fields$entries[[1]]$score <- fields$entries[[1]]$score + 4
  write_json_fields(fields, path)
  local_data_dir()
  expect_message(added <- import_scores(path), paste(
    "was set aside: its moves give a score of"), fixed = TRUE)
  expect_identical(as.vector(added), 3L)
  expect_identical(scores_sql("SELECT COUNT(*) AS n FROM plumtide_set_aside")$n,
                   1L)
  # a file that is not one is refused by name
  writeLines("[]", path)
  expect_error(import_scores(path), paste0(
    'Cannot read the best scores in "', path, '": it does not hold a JSON',
    " object."), fixed = TRUE, class = "plumtide_file_error")
  expect_error(export_scores(file.path(path, "x.json")), "Cannot export",
               class = "plumtide_file_error")
})

# A small file system of its own (a tmpfs mounted by the test, which needs
# root), unmounted when the calling test ends; NULL where none can be made.
local_small_disk <- function(size = "1m", env = parent.frame()) {
  if (!identical(Sys.info()[["effective_user"]], "root") ||
      !nzchar(Sys.which("mount"))) {
    return(NULL)
  }
  folder <- withr::local_tempdir(.local_envir = env)
  status <- system2("mount", c("-t", "tmpfs", "-o", paste0("size=", size),
                               "tmpfs", shQuote(folder)),
                    stdout = FALSE, stderr = FALSE)
  if (!identical(as.integer(status), 0L)) return(NULL)
  withr::defer({
    plumtide:::forget_store()
    system2("umount", shQuote(folder), stdout = FALSE, stderr = FALSE)
  }, envir = env, priority = "first")
  folder
}

test_that("a full disk or a read-only database is told by name, and nothing finished is lost", {
  skip_unless_full_run()
  disk <- local_small_disk("1m")
  if (is.null(disk)) {
    if (identical(Sys.getenv("CI"), "true")) stop("CI=true and no tmpfs could be mounted")
    skip("needs root to mount a small file system")
  }
  withr::local_options(plumtide.data_dir = disk)
  path <- scores_db(disk)
  cfg <- game_config(rows = 3, cols = 3, max_continues = 0)
  first <- play_leftmost(cfg, 1)
  plumtide:::add_high_score(first)
  before <- high_scores(cfg)
  # the disk fills up: the add is refused, the game kept in its save (on
  # another disk), the table as it was
  filler <- file.path(disk, "filler")
  system2("dd", c("if=/dev/zero", paste0("of=", filler), "bs=4096"),
          stdout = FALSE, stderr = FALSE)
  game <- play_leftmost(cfg, 2)
  err <- tryCatch(plumtide:::add_high_score(game), error = identity)
  expect_s3_class(err, "plumtide_scores_error")
  expect_match(conditionMessage(err), paste0(
    '^Cannot (add to|open) the best scores in "', path, '": the disk is full',
    " [(]database or disk is full[)][.]$"))
  slot <- file.path(withr::local_tempdir(), "unfinished-full.json")
  notes <- plumtide:::finish_game(game, slot)
  expect_match(notes[1], "the disk is full", fixed = TRUE)
  expect_identical(load_game(slot), game)
  unlink(filler)
  expect_identical(high_scores(cfg), before)
  expect_identical(scores_sql("PRAGMA integrity_check")[[1]], "ok")
  # with room again, the game goes in
  plumtide:::add_high_score(game)
  expect_setequal(high_scores(cfg)$seed, 1:2)
  # a database on a disk that cannot be written: reading works, an add is
  # refused by name
  plumtide:::forget_store()
  system2("mount", c("-o", "remount,ro", shQuote(disk)), stdout = FALSE,
          stderr = FALSE)
  err <- tryCatch(plumtide:::add_high_score(play_leftmost(cfg, 3)),
                  error = identity)
  expect_s3_class(err, "plumtide_scores_error")
  expect_match(conditionMessage(err), paste0(
    '^Cannot (add to|open) the best scores in "', path, '": (it is read-only',
    " [(](attempt to write a )?readonly database[)]|the file cannot be opened",
    " [(]unable to open database file[)])[.]$"))
  system2("mount", c("-o", "remount,rw", shQuote(disk)), stdout = FALSE,
          stderr = FALSE)
  expect_setequal(high_scores(cfg)$seed, 1:2)
})

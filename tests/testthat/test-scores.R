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
  # configurations are kept apart
  expect_identical(nrow(high_scores(other)), 1L)
  expect_identical(high_scores(other)$seed, 2L)
  expect_identical(nrow(high_scores()), 11L)
  expect_identical(nrow(high_scores(game_config())), 0L)
  # a game already in the table is not added twice
  expect_identical(plumtide:::add_high_score(games[[best[2]]]), 2L)
  expect_identical(nrow(high_scores(small)), 10L)
  # every entry replays to its game
  for (i in 1:3) {
    expect_identical(replay(table[i, ]), games[[best[i]]])
  }
  expect_error(replay(table), "`config` must be a single row of high_scores().",
               fixed = TRUE)
  expect_true(file.exists(file.path(dir, "high-scores.json")))
})

test_that("a broken best-score file is reported, then set aside by the next game", {
  dir <- local_data_dir()
  path <- file.path(dir, "high-scores.json")
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  plumtide:::add_high_score(game)
  fields <- jsonlite::parse_json(paste(readLines(path), collapse = "\n"))
  cases <- list(
    list("{", "it is not JSON (parse error: premature EOF)."),
    list(within(fields, format <- "plumtide-game"),
         "it is not a plumtide best-score file (its format is \"plumtide-game\")."),
    list(within(fields, entries <- list(a = 1)),
         "the field \"entries\" must be an array."),
    list(within(fields, entries[[1]]$date <- "yesterday"),
         "entry 1: the field \"date\" must be a date and time such as \"2024-05-01T12:30:00Z\"."),
    list(within(fields, entries[[1]]$largest_tile <- NULL),
         "entry 1: the field \"largest_tile\" is missing."),
    list(within(fields, entries[[1]]$seed <- "3"),
         "entry 1: its seed is invalid")
  )
  for (case in cases) {
    if (is.character(case[[1]])) {
      writeLines(case[[1]], path)
    } else {
      write_json_fields(case[[1]], path)
    }
    before <- readLines(path)
    message <- paste0('Cannot read the best scores in "', path, '": ',
                      case[[2]])
    expect_error(high_scores(), message, fixed = TRUE,
                 class = "plumtide_file_error")
    expect_identical(readLines(path), before)
    # adding a game moves the file aside, whole, and starts a new table
    rank <- plumtide:::add_high_score(game)
    moved <- list.files(dir, pattern = "[.]unreadable$", full.names = TRUE)
    expect_length(moved, 1)
    expect_identical(readLines(moved), before)
    note <- attr(rank, "notes")
    expect_length(note, 1)
    expect_true(startsWith(note, paste0(
      'The best scores in "', path, '" could not be read: ', case[[2]])))
    expect_true(endsWith(note, paste0(
      '. The file was moved to "', moved, '" and a new table started.')))
    expect_identical(as.vector(rank), 1L)
    expect_identical(high_scores()$seed, 3L)
    unlink(moved)
  }
})

test_that("a tampered best-score entry cannot be replayed or watched", {
  dir <- local_data_dir()
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  plumtide:::add_high_score(game)
  entry <- high_scores()[1, ]
  entry$score <- entry$score + 2
  expect_error(replay(entry), "The record cannot be replayed: its moves give",
               fixed = TRUE)
  expect_error(watch(entry), "The game cannot be watched: its moves give",
               fixed = TRUE)
})

test_that("two R sessions adding best scores at once lose nothing", {
  skip_unless_full_run()
  skip_if_not_installed("callr")
  dir <- local_data_dir()
  configs <- lapply(1:3, function(k) tiny_config(max_continues = 0,
                                                 next_count = k))
  # 2 sessions x 3 configurations x 5 games: 10 games per configuration
  batches <- lapply(0:1, function(session) {
    unlist(lapply(configs, function(cfg) {
      lapply(session * 5 + 1:5, function(seed) play_leftmost(cfg, seed))
    }), recursive = FALSE)
  })
  # Each session says it is ready, then waits for the word to go, so that
  # the two really write at the same time.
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
  signals <- withr::local_tempdir()
  go <- file.path(signals, "go")
  ready <- file.path(signals, c("ready-1", "ready-2"))
  sessions <- lapply(1:2, function(i) {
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
})

# The fields of the best-score file, to be changed and written back.
scores_fields <- function(dir) {
  path <- file.path(dir, "high-scores.json")
  jsonlite::parse_json(paste(readLines(path), collapse = "\n"))
}

test_that("best scores are checked on read: sorted, merged, ten kept, fakes set aside", {
  dir <- local_data_dir()
  path <- file.path(dir, "high-scores.json")
  small <- tiny_config(max_continues = 0)
  games <- lapply(1:12, function(seed) play_leftmost(small, seed))
  scores <- vapply(games, `[[`, numeric(1), "score")
  for (i in 1:10) plumtide:::add_high_score(games[[i]])
  fields <- scores_fields(dir)
  # by hand: the entries reversed, one twice, and two more (12 in all)
  extra <- lapply(11:12, function(i) {
    e <- fields$entries[[1]]
    e$seed <- i
    e$moves <- as.list(game_moves(games[[i]]))
    e$score <- games[[i]]$score
    e$move_count <- games[[i]]$moves
    e$largest_tile <- max(games[[i]]$board, games[[i]]$max_observed_tile)
    e
  })
  fields$entries <- c(rev(fields$entries), fields$entries[3], extra)
  write_json_fields(fields, path)
  table <- high_scores(small)
  best <- order(-scores)[1:10]
  expect_identical(table$rank, 1:10)
  expect_identical(table$score, scores[best])
  expect_identical(anyDuplicated(table$seed), 0L)
  expect_null(attr(table, "notes"))

  # a faked score is not shown or ranked, but told and kept aside
  fields <- scores_fields(dir)
  fields$entries[[1]]$score <- fields$entries[[1]]$score + 1e6
  write_json_fields(fields, path)
  table <- high_scores(small)
  faked <- fields$entries[[1]]
  expect_false(faked$seed %in% table$seed)
  expect_identical(attr(table, "notes"), sprintf(paste(
    "A best score (seed %d, score %s) was set aside and is not shown: its",
    "moves give a score of %s after %d moves, but it says %s after %d",
    "moves: it has been changed or damaged. It is moved to a file of its",
    'own ("high-scores.json.<date>T<time>Z.set-aside") when the next game',
    "is added."),
    faked$seed, format_score(faked$score), format_score(faked$score - 1e6),
    faked$move_count, format_score(faked$score), faked$move_count))
  # the next game added writes the table without it, and the entry aside
  rank <- plumtide:::add_high_score(play_leftmost(small, 40))
  side <- list.files(dir, "[.]set-aside$", full.names = TRUE)
  expect_length(side, 1)
  expect_match(basename(side),
               "^high-scores[.]json[.][0-9-]{10}T[0-9]{6}Z[.]set-aside$")
  expect_identical(attr(rank, "notes"), sub(
    "It is moved to .*$", sprintf('It is kept in "%s".', side),
    attr(table, "notes")))
  aside <- jsonlite::parse_json(paste(readLines(side), collapse = "\n"))
  expect_length(aside, 1)
  expect_identical(aside[[1]]$seed, faked$seed)
  expect_match(aside[[1]]$problem, "it has been changed or damaged")
  expect_null(attr(high_scores(small), "notes"))
  # a faked largest tile is caught too
  fields <- scores_fields(dir)
  fields$entries[[2]]$largest_tile <- 1024
  write_json_fields(fields, path)
  expect_match(attr(high_scores(small), "notes"),
               "its moves give a largest tile of [0-9]+ and 0 continues used")
})

test_that("scores are compared exactly, and said exactly", {
  dir <- local_data_dir()
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  plumtide:::add_high_score(game)
  fields <- scores_fields(dir)
  fields$entries[[1]]$score <- game$score + 1e-7
  write_json_fields(fields, file.path(dir, "high-scores.json"))
  table <- high_scores()
  expect_identical(nrow(table), 0L)
  expect_match(attr(table, "notes"), sprintf(
    "its moves give a score of %s after %d moves, but it says %s after",
    game$score, game$moves, format(game$score + 1e-7, digits = 15)),
    fixed = TRUE)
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
  dir <- local_data_dir()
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

test_that("a reader of the best scores never fails while others write", {
  skip_unless_processes()
  dir <- local_data_dir()
  lib <- dirname(find.package("plumtide"))
  configs <- lapply(1:3, function(k) tiny_config(max_continues = 0,
                                                 next_count = k))
  games <- lapply(configs, function(cfg) {
    lapply(1:8, function(seed) play_leftmost(cfg, seed))
  })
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

test_that("a lock held too long by another session is told, naming the file", {
  skip_unless_processes()
  dir <- local_data_dir()
  path <- file.path(dir, "high-scores.json")
  held <- file.path(dir, "held")
  holder <- callr::r_bg(function(lock_path, held) {
    lock <- filelock::lock(lock_path, exclusive = TRUE)
    file.create(held)
    Sys.sleep(30)
  }, list(paste0(path, ".lock"), held))
  on.exit(holder$kill(), add = TRUE)
  waited <- 0
  while (!file.exists(held) && waited < 30) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  err <- tryCatch(plumtide:::lock_scores(path, TRUE, timeout = 200),
                  error = identity)
  expect_s3_class(err, "plumtide_file_error")
  expect_identical(conditionMessage(err), paste0(
    'Cannot add to "', path, '": another R session has kept it locked for ',
    "0.2 seconds."))
  expect_identical(err$path, path)
})

test_that("each set-aside gets a file of its own; none is replaced", {
  dir <- local_data_dir()
  small <- tiny_config(max_continues = 0)
  for (seed in 1:2) plumtide:::add_high_score(play_leftmost(small, seed))
  when <- as.POSIXct("2024-05-01 12:30:00", tz = "UTC")
  for (i in 1:2) {
    fields <- scores_fields(dir)
    fields$entries[[1]]$score <- fields$entries[[1]]$score + 1e6
    write_json_fields(fields, file.path(dir, "high-scores.json"))
    tidy <- plumtide:::tidy_entries(
      plumtide:::read_scores(file.path(dir, "high-scores.json")))
    plumtide:::write_set_aside(tidy$set_aside,
                               file.path(dir, "high-scores.json"), when)
  }
  side <- sort(list.files(dir, "set-aside$"))
  expect_identical(side, c("high-scores.json.2024-05-01T123000Z-2.set-aside",
                           "high-scores.json.2024-05-01T123000Z.set-aside"))
})

test_that("a checked entry is not replayed again, unless it changed", {
  dir <- local_data_dir()
  small <- tiny_config(max_continues = 0)
  for (seed in 1:3) plumtide:::add_high_score(play_leftmost(small, seed))
  # a new session: nothing remembered, but the file keeps the digests
  verified <- plumtide:::verified_entries
  rm(list = ls(verified), envir = verified)
  count <- local_call_count("replay_problem")
  expect_identical(nrow(high_scores()), 3L)
  expect_identical(count$n, 0L)
  # an entry changed by hand no longer matches its digest: replayed, caught
  fields <- scores_fields(dir)
  fields$entries[[2]]$largest_tile <- 4096
  write_json_fields(fields, file.path(dir, "high-scores.json"))
  table <- high_scores()
  expect_identical(count$n, 1L)
  expect_identical(nrow(table), 2L)
  expect_match(attr(table, "notes"), "it has been changed or damaged")
  # a file without digests (written before them) is replayed once
  fields <- scores_fields(dir)
  fields$entries <- lapply(fields$entries, function(e) {
    e$replayed <- NULL
    e
  })
  write_json_fields(fields, file.path(dir, "high-scores.json"))
  rm(list = ls(verified), envir = verified)
  count$n <- 0L
  high_scores()
  high_scores()
  # the two that hold up once, the changed one on each read
  expect_identical(count$n, 4L)
})

test_that("a table read again unchanged is not parsed again", {
  dir <- local_data_dir()
  path <- file.path(dir, "high-scores.json")
  small <- tiny_config(max_continues = 0)
  for (seed in 1:3) plumtide:::add_high_score(play_leftmost(small, seed))
  last <- plumtide:::last_scores
  rm(list = ls(last), envir = last)
  count <- local_call_count("scores_file_entries")
  first <- high_scores()
  expect_identical(high_scores(), first)
  expect_identical(count$n, 1L)
  # one byte more is another file
  cat(" ", file = path, append = TRUE)
  expect_identical(high_scores(), first)
  expect_identical(count$n, 2L)
  # a file refused is refused every time, by name
  good <- readBin(path, "raw", file.size(path))
  writeBin(good[-1], path)
  for (i in 1:2) {
    expect_error(high_scores(), paste0(
      'Cannot read the best scores in "', path, '": it is not JSON'),
      fixed = TRUE, class = "plumtide_file_error")
  }
  expect_identical(count$n, 2L)
})

test_that("entries are keyed alike one by one and many at once", {
  configs <- list(
    game_config(), game_config(rows = 50, cols = 50, spawn_weight_decay = 0.1,
                               max_spawn_value = 2^30,
                               spawn_distribution = "weighted_low"),
    game_config(spawn_weight_decay = -0),
    game_config(spawn_weight_decay = 5e-324),
    game_config(spawn_weight_decay = 1e300))
  odd <- list(list(a = NA_integer_, b = NA_real_, c = NA_character_, d = NA),
              list(a = 100000L, b = 1e5, c = "\u00e9\n", d = TRUE))
  sets <- list(configs, odd, c(configs, odd), list(), list(list()),
               list(list(a = 1L), list(a = 2)),
               list(list(a = factor("x")), list(a = factor("y"))))
  for (set in sets) {
    expect_identical(plumtide:::config_keys(set),
                     vapply(set, plumtide:::config_key, character(1)))
  }
  # a setting of two values has no key, many at once or not
  expect_error(plumtide:::config_keys(list(list(a = 1:2), list(a = 3:4))),
               "values must be length 1")
  # the digests best-score files keep, as they have always been made
  entry <- plumtide:::new_entry(list(
    config = game_config(rows = 5, spawn_weight_decay = 0.1), seed = -7L,
    score = 0.1 + 0.2, move_count = 3L, continues_used = 1L,
    largest_tile = 8L, date = "2024-05-01T12:30:00Z", moves = c(1L, 0L, 5L),
    assists = c(hints = 2L, undos = 1L), daily = "2026-12-17"))
  plain <- plumtide:::new_entry(list(
    config = game_config(), seed = 42L, score = 1234, move_count = 0L,
    continues_used = 0L, largest_tile = 2L, date = "2024-05-01T12:30:00Z",
    moves = integer(0)))
  expect_identical(plumtide:::entry_digests(list(entry, plain)),
                   c("0c79f03c4931c77722d374a9e0a6d751",
                     "73fdaa52f97da5c285d63052551d3999"))
  expect_identical(plumtide:::game_keys(list(entry, plain)),
                   c("93bebe628b498886fe603704fc67a2ba",
                     "a363a092a100450f3fae459674dfaea9"))
  expect_identical(plumtide:::entry_digests(list()), character(0))
  # the same game once: same seed and number of moves is not enough
  other <- entry
  other$moves <- c(1L, 0L, 4L)
  later <- entry
  later$date <- "2024-05-02T12:30:00Z"
  expect_identical(plumtide:::repeated_games(list(entry, other, plain, later)),
                   c(FALSE, FALSE, FALSE, TRUE))
})

test_that("entries checked all at once are those checked one by one", {
  path <- test_path("fixtures", "files-format-1-plumtide-0.1.0",
                    "high-scores.json")
  value <- plumtide:::parse_json_bytes(readBin(path, "raw", 1e6), stop,
                                       plumtide:::scores_file_moves)
  one_by_one <- function(entries) {
    lapply(entries, plumtide:::new_entry, date_checked = TRUE)
  }
  all_at_once <- function(entries) {
    plumtide:::quick_entries(entries, plumtide:::utc_dates(entries))
  }
  entries <- value$entries
  entries[[2]]$assists <- list(hints = 2L, undos = 0L)
  entries[[3]]$daily <- "2024-02-29"
  entries[[4]]$unverified <- TRUE
  entries[[5]]$unverified <- FALSE
  expect_identical(all_at_once(entries), one_by_one(entries))
  # anything not plainly good is left to the one-by-one check
  changed <- list(
    no_such_day = function(e) { e$daily <- "2026-02-30"; e },
    daily_written_short = function(e) { e$daily <- "2026-1-7"; e },
    unverified_as_text = function(e) { e$unverified <- "yes"; e },
    seed_written_5.0 = function(e) { e$seed <- 5; e },
    moves_as_parsed_one_by_one = function(e) { e$moves <- as.list(e$moves); e },
    half_assists = function(e) { e$assists <- list(hints = 1L); e },
    no_date = function(e) { e$date <- NULL; e },
    negative_score = function(e) { e$score <- -1L; e }
  )
  for (name in names(changed)) {
    edited <- entries
    edited[[1]] <- changed[[name]](edited[[1]])
    expect_null(all_at_once(edited), label = name)
  }
  # the keys of the configurations, asked for again, are known to the bit
  zero <- list(game_config(spawn_weight_decay = 0))
  negative <- list(game_config(spawn_weight_decay = -0))
  expect_false(identical(plumtide:::config_keys(zero),
                         plumtide:::config_keys(negative)))
})

test_that("a configuration checked once is known again only bit for bit", {
  given <- list(rows = 4L, cols = 4L, next_count = 1L, max_spawn_value = 8L,
                spawn_distribution = "uniform", spawn_weight_decay = 0,
                max_continues = 0L, continue_clear_rows = 1L)
  expect_identical(plumtide:::field_config(given), plumtide:::as_config(given))
  expect_identical(plumtide:::field_config(given), plumtide:::as_config(given))
  # -0 equals 0, but is another configuration to the bit
  negative <- given
  negative$spawn_weight_decay <- -0
  decay <- plumtide:::field_config(negative)$spawn_weight_decay
  expect_identical(sprintf("%a", decay), "-0x0p+0")
  # a value of another type is checked anew, and refusals are not remembered
  as_double <- given
  as_double$rows <- 4
  expect_identical(plumtide:::field_config(as_double)$rows, 4L)
  bad <- given
  bad$rows <- 0L
  for (i in 1:2) {
    expect_error(plumtide:::field_config(bad),
                 "its configuration is invalid: `rows` must be at least 1.",
                 fixed = TRUE, class = "plumtide_record_error")
  }
})

test_that("a full table makes room: a game that ranks is never refused", {
  dir <- local_data_dir()
  path <- file.path(dir, "high-scores.json")
  # 100 configurations of ten entries each (checked, as their digests say)
  fake <- function(i, decay, moves = 2L) {
    plumtide:::new_entry(list(
      config = tiny_config(max_continues = 1, spawn_weight_decay = decay),
      seed = i, score = 1000 - i, move_count = 2L, continues_used = 0L,
      largest_tile = 4L, date = "2024-05-01T12:30:00Z",
      moves = rep(1L, moves)))
  }
  entries <- lapply(seq_len(1000), function(i) fake(i, (i - 1) %/% 10 / 100))
  plumtide:::write_scores(entries, path)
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
  # the move budget: two entries holding nearly all of it make room too
  budget <- plumtide:::max_scores_moves
  big <- list(fake(1, 0.9, budget / 2), fake(2, 0.9, budget / 2 - 5L))
  plumtide:::write_scores(big, path)
  rank <- plumtide:::add_high_score(game)
  expect_identical(as.integer(rank), 1L)
  table <- high_scores()
  expect_identical(sort(table$seed), c(1L, 3L))
})

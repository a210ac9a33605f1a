tiny_config <- function(...) {
  game_config(rows = 2, cols = 2, continue_clear_rows = 1, ...)
}

test_that("game_record() holds what fixes the game, and survives dput()", {
  game <- play_leftmost(tiny_config(max_continues = 1), seed = 13)
  record <- game_record(game)
  expect_s3_class(record, "plumtide_record")
  expect_identical(names(record), c("config", "seed", "moves", "animated",
                                    "score", "move_count"))
  expect_identical(record$config, game$config)
  expect_identical(record$seed, 13L)
  expect_identical(record$moves, game_moves(game))
  expect_true(0L %in% record$moves)
  expect_false(record$animated)
  expect_identical(record$score, game$score)
  expect_identical(record$move_count, game$moves)
  expect_identical(eval(parse(text = deparse(record$moves))), record$moves)
  text <- utils::capture.output(dput(record, control = "exact"))
  expect_identical(eval(parse(text = text)), record)
  expect_identical(replay(eval(parse(text = text))), game)
  expect_identical(format(record)[2], sprintf(
    "Seed 13, 2 x 2 board, score %s after %d moves and 1 continue",
    format(game$score, big.mark = ","), game$moves))
  one <- game_record(replay(game_config(rows = 2, cols = 2), 13, 1))
  expect_identical(format(one)[2],
                   "Seed 13, 2 x 2 board, score 0 after 1 move and 0 continues")
})

test_that("save_game() and load_game() round-trip games exactly", {
  dir <- withr::local_tempdir()
  tiny <- tiny_config(max_continues = 2)
  games <- list(
    new = new_game(tiny, seed = 1),
    drops = replay(game_config(), 42, c(4, 4, 3, 5, 4, 1)),
    continues = play_leftmost(tiny, seed = 3),
    unfinished = play_leftmost(tiny, seed = 4,
                               stop = function(g) g$continues_used == 1L &&
                                 !g$over),
    animated = drop_tile(replay(tiny, 5, c(1, 2)), 1, animate = TRUE),
    negative_seed = replay(tiny, -2147483647, 1)
  )
  expect_true(0L %in% game_moves(games$continues))
  expect_true(plumtide:::game_finished(games$continues))
  for (name in names(games)) {
    path <- file.path(dir, paste0(name, ".json"))
    expect_identical(save_game(games[[name]], path), path)
    expect_identical(load_game(path), games[[name]], label = name)
  }
  # a record saves like its game
  path <- file.path(dir, "record.json")
  save_game(game_record(games$continues), path)
  expect_identical(load_game(path), games$continues)
})

test_that("awkward doubles come back bit for bit", {
  dir <- withr::local_tempdir()
  decays <- c(0.1 + 0.2, 1 / 3, 5e-324, .Machine$double.xmax, 2 / 3 * 1e-300,
              0.5, 7)
  for (decay in decays) {
    cfg <- game_config(rows = 3, cols = 3, spawn_distribution = "weighted_low",
                       spawn_weight_decay = decay)
    game <- replay(cfg, 9, c(1, 2, 3, 1))
    path <- file.path(dir, "decay.json")
    save_game(game, path)
    loaded <- load_game(path)
    expect_identical(loaded$config$spawn_weight_decay, decay)
    expect_identical(loaded, game)
  }
  # the shortest text that reads back exactly is written
  expect_identical(unclass(plumtide:::json_double(0.1 + 0.2)),
                   "0.30000000000000004")
  expect_identical(unclass(plumtide:::json_double(0.5)), "0.5")
  expect_identical(unclass(plumtide:::json_double(1 / 3)),
                   "0.3333333333333333")
})

test_that("a saved game is small, readable JSON with its check", {
  path <- withr::local_tempfile(fileext = ".json")
  cfg <- tiny_config(max_continues = 1)
  game <- play_leftmost(cfg, seed = 6)
  save_game(game, path)
  text <- readLines(path)
  expect_true(any(grepl('"format": "plumtide-game"', text, fixed = TRUE)))
  fields <- jsonlite::fromJSON(path)
  expect_identical(fields$format, "plumtide-game")
  expect_identical(fields$version, 1L)
  expect_identical(fields$package_version,
                   as.character(utils::packageVersion("plumtide")))
  expect_identical(fields$config, unclass(cfg))
  expect_identical(fields$seed, 6L)
  expect_identical(fields$moves, game_moves(game))
  expect_identical(fields$animated, FALSE)
  expect_identical(fields$check, list(score = as.integer(game$score),
                                      move_count = game$moves))
  # the moves stay on one line
  expect_true(any(grepl(paste0('"moves": [',
                               paste(game_moves(game), collapse = ", "), "]"),
                        text, fixed = TRUE)))
})

test_that("broken and tampered files are refused, naming the file and the problem", {
  dir <- withr::local_tempdir()
  cfg <- game_config(rows = 3, cols = 3)
  good <- record_fields(replay(cfg, 7, c(1, 2, 2, 3)))
  change <- function(...) {
    fields <- good
    edits <- list(...)
    for (name in names(edits)) {
      path <- strsplit(name, ".", fixed = TRUE)[[1]]
      fields[[path]] <- edits[[name]]
    }
    fields
  }
  drop <- function(name) {
    path <- strsplit(name, ".", fixed = TRUE)[[1]]
    fields <- good
    if (length(path) == 1) {
      fields[[name]] <- NULL
    } else {
      fields[[path[1]]][[path[2]]] <- NULL
    }
    fields
  }
  mismatch <- paste("its moves give a score of 4 after 4 moves, but it",
                    "says %s: it has been changed or damaged.")
  cases <- list(
    list("text", "this is not { json", "it is not JSON (lexical error: invalid string in json text)."),
    list("text", "{\"format\": \"plumtide-game\",", "it is not JSON (parse error: premature EOF)."),
    list("text", "", "the file is empty."),
    list("text", "[1, 2]", "it does not hold a JSON object."),
    list("text", "\"plumtide-game\"", "it does not hold a JSON object."),
    list("raw", as.raw(c(0x7b, 0x00, 0x7d)), "it is not text."),
    list("raw", as.raw(c(0x22, 0xff, 0xfe, 0x22)), "it is not UTF-8 text."),
    list("fields", list(a = 1), "it is not a plumtide game (it has no \"format\" field)."),
    list("fields", change(format = "other-game"), "it is not a plumtide game (its format is \"other-game\")."),
    list("fields", change(format = 1), "it is not a plumtide game (its format is not a string)."),
    list("fields", change(version = 2, package_version = "9.0.0"),
         sprintf(paste("it was written by plumtide 9.0.0 in version 2 of the",
                       "format, and this plumtide (%s) reads up to version 1.",
                       "Update plumtide to read it."),
                 utils::packageVersion("plumtide"))),
    list("fields", change(version = "1"), "the field \"version\" must be a whole number, 1 or more."),
    list("fields", change(version = 0), "the field \"version\" must be a whole number, 1 or more."),
    list("fields", drop("version"), "the field \"version\" is missing."),
    list("fields", drop("package_version"), "the field \"package_version\" is missing."),
    list("fields", drop("seed"), "the field \"seed\" is missing."),
    list("fields", drop("moves"), "the field \"moves\" is missing."),
    list("fields", drop("animated"), "the field \"animated\" is missing."),
    list("fields", drop("check"), "the field \"check\" is missing."),
    list("fields", drop("config"), "the field \"config\" is missing."),
    list("fields", drop("check.score"), "the field \"check.score\" is missing."),
    list("fields", drop("check.move_count"), "the field \"check.move_count\" is missing."),
    list("fields", drop("config.rows"), "the configuration lacks \"rows\"."),
    list("fields", change(config = "3 x 3"), "the field \"config\" must be an object."),
    list("fields", change(config = list(1, 2)), "the field \"config\" must be an object."),
    list("fields", change(check = 4), "the field \"check\" must be an object."),
    list("fields", change(config.rows = 0), "its configuration is invalid: `rows` must be at least 1."),
    list("fields", change(config.rows = "3"), "its configuration is invalid: `rows` must be a single whole number."),
    list("fields", change(config.spawn_distribution = "wild"),
         "its configuration is invalid: `spawn_distribution` must be one of \"uniform\", \"weighted_low\", \"weighted_high\", not \"wild\"."),
    list("fields", change(config.colour = "red"), "its configuration is invalid: Unknown setting in `config`: colour."),
    list("fields", change(seed = "7"), "its seed is invalid: `seed` must be a single whole number between -2147483647 and 2147483647."),
    list("fields", change(seed = 2^31), "its seed is invalid: `seed` must be a single whole number between -2147483647 and 2147483647."),
    list("fields", change(seed = 7.5), "its seed is invalid: `seed` must be a single whole number between -2147483647 and 2147483647."),
    list("fields", change(moves = list(1, "2")), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(moves = list(1, 2.5)), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(moves = list(1, -2)), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(moves = "1 2 2 3"), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(animated = "no"), "the field \"animated\" must be true or false."),
    list("fields", change(check.score = "4"), "the field \"score\" must be a number, 0 or more."),
    list("fields", change(check.move_count = 4.5), "the field \"move_count\" must be a whole number, 0 or more."),
    list("fields", change(moves = list(1, 2, 2, 9)), "Move 4 (column 9) cannot be played: column is outside the board."),
    list("fields", change(moves = list(1, 2, 0, 3)), "Move 3 (continue) cannot be played: Game is not over."),
    list("fields", change(check.score = 8), sprintf(mismatch, "8 after 4 moves")),
    list("fields", change(check.move_count = 5), sprintf(mismatch, "4 after 5 moves")),
    list("fields", change(moves = list(1, 2, 2, 2)),
         paste("its moves give a score of 16 after 4 moves, but it says 4",
               "after 4 moves: it has been changed or damaged.")),
    list("text", sub('"seed": 7,', '"seed": 7, "seed": 8,',
                     paste(jsonlite::toJSON(good, auto_unbox = TRUE,
                                            pretty = TRUE), collapse = "\n"),
                     fixed = TRUE),
         "the field \"seed\" appears more than once.")
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    path <- file.path(dir, sprintf("case-%02d.json", i))
    switch(case[[1]],
      text = writeLines(case[[2]], path, sep = ""),
      raw = writeBin(case[[2]], path),
      fields = write_json_fields(case[[2]], path)
    )
    expect_error(load_game(path), paste0('Cannot load "', path, '": ',
                                         case[[3]]),
                 fixed = TRUE, class = "plumtide_error")
  }
  # the unchanged fields load, so each case fails for its own change
  write_json_fields(good, file.path(dir, "good.json"))
  expect_identical(load_game(file.path(dir, "good.json")),
                   replay(cfg, 7, c(1, 2, 2, 3)))
  # another seed gives other tiles, which the recorded moves do not fit
  moves <- c(1, 2, 2, 3, 3, 3, 3, 3, 3, 2, 2, 1, 1, 3, 2, 3)
  longer <- record_fields(replay(cfg, 7, moves))
  longer$seed <- 8
  path <- write_json_fields(longer, file.path(dir, "seed.json"))
  expect_error(load_game(path), paste0(
    'Cannot load "', path, '": Move 9 (column 3) cannot be played: ',
    "Column is full."), fixed = TRUE)
})

test_that("load_game() refuses missing files, folders and huge files", {
  dir <- withr::local_tempdir()
  missing <- file.path(dir, "nothing.json")
  expect_error(load_game(missing),
               paste0('Cannot load "', missing, '": the file does not exist.'),
               fixed = TRUE, class = "plumtide_error")
  expect_error(load_game(dir),
               paste0('Cannot load "', dir, '": it is a folder, not a file.'),
               fixed = TRUE)
  huge <- file.path(dir, "huge.json")
  con <- file(huge, "wb")
  seek(con, 16 * 1024^2 + 1, rw = "write")
  writeBin(as.raw(0x20), con)
  close(con)
  expect_error(load_game(huge), "at 16,777,218 bytes it is too large",
               fixed = TRUE)
  for (path in list(NA_character_, "", c("a", "b"), 1)) {
    expect_error(load_game(path), "`path` must be a single file name.",
                 fixed = TRUE)
    expect_error(save_game(new_game(seed = 1), path),
                 "`path` must be a single file name.", fixed = TRUE)
  }
})

test_that("nothing in a file is evaluated", {
  dir <- withr::local_tempdir()
  marker <- file.path(dir, "ran")
  code <- sprintf("file.create('%s')", marker)
  good <- record_fields(replay(game_config(), 3, 1))
  for (field in c("seed", "format", "version")) {
    fields <- good
    fields[[field]] <- code
    path <- write_json_fields(fields, file.path(dir, "code.json"))
    expect_error(load_game(path), class = "plumtide_error")
  }
  fields <- good
  fields$config$spawn_distribution <- code
  expect_error(load_game(write_json_fields(fields, file.path(dir, "c.json"))),
               "its configuration is invalid", fixed = TRUE)
  expect_false(file.exists(marker))
})

test_that("save_game() refuses games changed by hand and other objects", {
  path <- withr::local_tempfile(fileext = ".json")
  game <- replay(game_config(), 3, c(1, 2))
  changed <- game
  changed$board[1, 7] <- 64L
  expect_error(save_game(changed, path),
               "`game` is not what its moves give (its state was changed by hand)",
               fixed = TRUE, class = "plumtide_error")
  expect_false(file.exists(path))
  expect_error(save_game(list(1), path),
               "`game` must be a game state or a record from game_record().",
               fixed = TRUE)
  bad <- game_record(game)
  bad$score <- 100
  expect_error(save_game(bad, path),
               "`game` is not a valid record: its moves give a score of 4",
               fixed = TRUE)
  expect_false(file.exists(path))
  folder <- file.path(tempdir(), "no-such-folder-here", "game.json")
  expect_error(save_game(game, folder),
               sprintf('Cannot save to "%s": the folder "%s" does not exist.',
                       folder, dirname(folder)), fixed = TRUE)
})

test_that("a failed write leaves the previous file whole and no temporary file", {
  dir <- withr::local_tempdir()
  path <- file.path(dir, "game.json")
  first <- replay(game_config(), 3, c(1, 2, 3))
  save_game(first, path)
  before <- readBin(path, "raw", file.size(path))
  record <- game_record(replay(game_config(), 3, c(1, 2, 3, 4, 5)))

  half_then_fail <- function(file, bytes) {
    writeBin(bytes[seq_len(length(bytes) %/% 2)], file)
    stop("No space left on device")
  }
  short <- function(file, bytes) writeBin(bytes[-length(bytes)], file)
  changed <- function(file, bytes) {
    text <- sub('"seed": 3', '"seed": 4', rawToChar(bytes), fixed = TRUE)
    writeBin(charToRaw(text), file)
  }
  cases <- list(
    list(half_then_fail, "writing failed: No space left on device"),
    list(short, "writing failed: the file came out short (is the disk full?)."),
    list(changed, "the file written does not read back the same.")
  )
  for (case in cases) {
    expect_error(
      plumtide:::write_record(record, path, "Cannot save to",
                              write = case[[1]]),
      paste0('Cannot save to "', path, '": ', case[[2]]), fixed = TRUE,
      class = "plumtide_error"
    )
    expect_identical(readBin(path, "raw", file.size(path) + 1), before)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
                     "game.json")
    expect_identical(load_game(path), first)
  }
  # the same record written normally replaces the file
  plumtide:::write_record(record, path, "Cannot save to")
  expect_identical(load_game(path), replay(game_config(), 3, 1:5))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "game.json")
  # a folder in the way is not replaced
  expect_error(save_game(first, dir),
               paste0('Cannot save to "', dir, '": it is a folder.'),
               fixed = TRUE)
})

test_that("high_scores() is empty, and writes nothing, when there are none", {
  folder <- file.path(local_data_dir(), "not-yet")
  withr::local_options(plumtide.data_dir = folder)
  table <- high_scores()
  expect_identical(nrow(table), 0L)
  expect_identical(names(table), c("rank", "score", "largest_tile", "moves",
                                   "continues_used", "seed", "date", "config",
                                   "history"))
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

test_that("a broken best-score file is reported and left alone", {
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
                 class = "plumtide_error")
    expect_error(plumtide:::add_high_score(game), message, fixed = TRUE)
    expect_identical(readLines(path), before)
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
  skip_under_memcheck()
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

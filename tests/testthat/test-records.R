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
  good <- game_file_fields(replay(cfg, 7, c(1, 2, 2, 3)))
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
    list("fields", change(config.rows = 0), "its configuration is invalid: `rows` must be from 1 to 50, not 0."),
    list("fields", change(config.rows = "3"), "its configuration is invalid: `rows` must be a single whole number, not the string \"3\"."),
    list("fields", change(config.spawn_distribution = "wild"),
         "its configuration is invalid: `spawn_distribution` must be one of \"uniform\", \"weighted_low\", \"weighted_high\", not \"wild\"."),
    list("fields", change(config.colour = "red"), "its configuration is invalid: Unknown setting in `config`: colour."),
    list("fields", change(seed = "7"), "its seed is invalid: `seed` must be a single whole number between -2147483647 and 2147483647, not the string \"7\"."),
    list("fields", change(seed = 2^31), "its seed is invalid: `seed` must be a single whole number between -2147483647 and 2147483647, not 2147483648."),
    list("fields", change(seed = 7.5), "its seed is invalid: `seed` must be a single whole number between -2147483647 and 2147483647, not 7.5."),
    list("fields", change(moves = list(1, "2")), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(moves = list(1, 2.5)), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(moves = list(1, -2)), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(moves = "1 2 2 3"), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(moves = list(a = 1, b = 2, c = 2, d = 3)), "the field \"moves\" must be an array of whole numbers: the column of each drop, 0 for each continue."),
    list("fields", change(version = 1e10, package_version = "9"),
         sprintf(paste("it was written by plumtide 9 in version 10000000000",
                       "of the format, and this plumtide (%s) reads up to",
                       "version 1. Update plumtide to read it."),
                 utils::packageVersion("plumtide"))),
    list("fields", change(format = paste0("\033[2J", strrep("x", 70))),
         paste0("it is not a plumtide game (its format is \"",
                strrep("x", 59), "\u2026\").")),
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
  longer <- game_file_fields(replay(cfg, 7, moves))
  longer$seed <- 8
  path <- write_json_fields(longer, file.path(dir, "seed.json"))
  expect_error(load_game(path), paste0(
    'Cannot load "', path, '": Move 9 (column 3) cannot be played: ',
    "Column is full."), fixed = TRUE)
})

test_that("nothing in a file is evaluated", {
  dir <- withr::local_tempdir()
  marker <- file.path(dir, "ran")
  code <- sprintf("file.create('%s')", marker)
  good <- game_file_fields(replay(game_config(), 3, 1))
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

test_that("a record that does not hold up is a plumtide_record_error with its problem", {
  record <- game_record(replay(game_config(), 3, c(1, 2, 2)))
  record$score <- 10
  problem <- paste("its moves give a score of 4 after 3 moves, but it says",
                   "10 after 3 moves: it has been changed or damaged.")
  err <- tryCatch(plumtide:::rebuild(record), error = identity)
  expect_s3_class(err, c("plumtide_record_error", "plumtide_error"))
  expect_identical(err$problem, problem)
  # each caller says where the record came from
  expect_error(replay(record), paste("The record cannot be replayed:", problem),
               fixed = TRUE, class = "plumtide_error")
  expect_error(save_game(record, withr::local_tempfile()),
               paste("`game` is not a valid record:", problem), fixed = TRUE)
  record$seed <- "x"
  expect_error(replay(record), paste(
    "`config` is not a valid record: its seed is invalid: `seed` must be a",
    "single whole number"), fixed = TRUE)
})

test_that("text from files reaches no message, terminal or page raw", {
  local_reproducible_output()
  hostile <- list(
    csi = "\u001b[2J\u001b[31mred",
    title = "\u001b]0;owned\u0007x",
    bidi = "abc\u202edcba",
    controls = "a\u0001b\u007fc\u009bd",
    huge = strrep("w", 1e6)
  )
  clean <- function(text) {
    !grepl("[\u0001-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]", text,
           perl = TRUE) && nchar(text) < 2000
  }
  game <- replay(tiny_config(), 4, 1)
  for (kind in names(hostile)) {
    value <- hostile[[kind]]
    dir <- local_data_dir()
    # a game file whose spawn_distribution, and a key of it, are hostile
    fields <- game_file_fields(game)
    fields$config$spawn_distribution <- value
    path <- write_json_fields(fields, file.path(dir, "unfinished-bad.json"))
    err <- tryCatch(load_game(path), error = identity)
    expect_s3_class(err, "plumtide_file_error")
    expect_true(clean(conditionMessage(err)), label = kind)
    expect_true(clean(err$problem), label = kind)
    fields$config$spawn_distribution <- "uniform"
    fields$config[[substr(value, 1, 200)]] <- 1
    write_json_fields(fields, file.path(dir, "key.json"))
    err <- tryCatch(load_game(file.path(dir, "key.json")), error = identity)
    expect_true(clean(conditionMessage(err)), label = kind)
    # the app's refusal of the file
    page <- plumtide:::refusal_message(conditionMessage(err))
    expect_true(clean(jsonlite::fromJSON(page)$message), label = kind)
    expect_false(grepl("\\u001b|\\u202e", page), label = kind)
    # play(), as a terminal would see it
    output <- capture.output(
      plumtide:::play_console(tiny_config(), 5, FALSE, scripted("q"))
    )
    log <- paste(capture.output(
      plumtide:::choose_game(tiny_config(), 5, TRUE, scripted())
    ), collapse = " ")
    expect_true(clean(log), label = kind)
    expect_match(log, "its configuration is invalid", fixed = TRUE)
    # the best-score file reader, and an older table brought in
    unlink(path)
    plumtide:::add_high_score(play_leftmost(tiny_config(max_continues = 0), 3))
    scores <- file.path(dir, "high-scores.json")
    export_scores(scores)
    unlink(file.path(dir, c("scores.sqlite", "scores.sqlite-wal",
                            "scores.sqlite-shm")))
    fields <- jsonlite::parse_json(paste(readLines(scores), collapse = "\n"))
    fields$entries[[1]]$config$spawn_distribution <- value
    write_json_fields(fields, scores)
    err <- tryCatch(import_scores(scores), error = identity)
    expect_s3_class(err, "plumtide_file_error")
    expect_true(clean(conditionMessage(err)), label = kind)
    page <- plumtide:::scores_message(tiny_config(max_continues = 0))
    expect_true(clean(jsonlite::fromJSON(page)$note), label = kind)
    unlink(scores)
  }
  # a long text is cut with an ellipsis
  expect_identical(plumtide:::clean_text(strrep("a", 100), 10L),
                   paste0(strrep("a", 9), "\u2026"))
  expect_identical(plumtide:::clean_text(unname(unlist(hostile[1:4]))),
                   c("red", "x", "abcdcba", "abc"))
})

test_that("an empty table of best scores says there are none yet", {
  local_data_dir()
  best <- high_scores(game_config())
  expect_identical(nrow(best), 0L)
  message <- paste("is an empty table: there are no best scores yet for",
                   "this configuration.")
  # the table itself, and its first row taken anyway (a row of NAs)
  for (x in list(best, best[1, ])) {
    expect_error(watch(x), paste("`x`", message), fixed = TRUE,
                 class = "plumtide_argument_error")
    expect_error(replay(x), paste("`config`", message), fixed = TRUE,
                 class = "plumtide_argument_error")
  }
})

test_that("game_config() refuses boards and queues beyond the limits", {
  cases <- list(
    list(list(rows = 51), "`rows` must be from 1 to 50, not 51."),
    list(list(cols = 51), "`cols` must be from 1 to 50, not 51."),
    list(list(next_count = 101), "`next_count` must be from 1 to 100, not 101."),
    list(list(rows = 6000, cols = 6000), "`rows` must be from 1 to 50, not 6000.")
  )
  for (case in cases) {
    expect_error(do.call(game_config, case[[1]]), case[[2]], fixed = TRUE,
                 class = "plumtide_error")
    expect_error(replay(case[[1]], seed = 1), case[[2]], fixed = TRUE)
  }
  # the largest allowed board and queue are played
  big <- game_config(rows = 50, cols = 50, next_count = 100)
  game <- replay(big, seed = 1, moves = c(1, 50, 25))
  expect_identical(dim(game$board), c(50L, 50L))
  expect_length(game$next_tiles, 100L)
})

test_that("a game file asking for a huge board is refused by name", {
  dir <- withr::local_tempdir()
  fields <- game_file_fields(replay(game_config(rows = 3, cols = 3), 7, 1))
  for (size in list(c(6000, 6000), c(50000, 50000), c(3, 1e9))) {
    fields$config$rows <- size[1]
    fields$config$cols <- size[2]
    path <- write_json_fields(fields, file.path(dir, "huge.json"))
    setting <- if (size[1] > 50) "rows" else "cols"
    value <- if (size[1] > 50) size[1] else size[2]
    expect_error(load_game(path), paste0(
      'Cannot load "', path, '": its configuration is invalid: `', setting,
      "` must be from 1 to 50, not ", format(value, scientific = FALSE), "."),
      fixed = TRUE, class = "plumtide_file_error")
  }
})

test_that("the app refuses an upload asking for a huge board, by its name", {
  fields <- game_file_fields(replay(game_config(rows = 3, cols = 3), 7, 1))
  fields$config$rows <- 6000
  folder <- withr::local_tempdir(tmpdir = tempdir())
  path <- write_json_fields(fields, file.path(folder, "0.json"))
  upload <- data.frame(name = "friend.json", size = file.size(path),
                       type = "", datapath = path)
  err <- tryCatch(plumtide:::read_upload(upload), error = identity)
  expect_s3_class(err, "plumtide_file_error")
  expect_identical(conditionMessage(err), paste(
    'Cannot load "friend.json": its configuration is invalid: `rows` must',
    "be from 1 to 50, not 6000."))
  expect_identical(err$path, "friend.json")
})

test_that("a file holding more moves than the limit is refused unplayed", {
  skip_unless_full_run() # R's work on the largest files: once, in the plain run
  dir <- withr::local_tempdir()
  limit <- plumtide:::max_game_moves
  fields <- game_file_fields(replay(game_config(rows = 3, cols = 3), 7, 1))
  fields$moves <- I(rep(1L, limit + 1))
  path <- write_json_fields(fields, file.path(dir, "long.json"))
  expect_error(load_game(path), paste0(
    'Cannot load "', path, '": it holds 312,501 moves, more than the ',
    "312,500 a file may hold."), fixed = TRUE, class = "plumtide_file_error")
  # at the limit, the moves are played (and the first impossible one named)
  fields$moves <- I(rep(1L, limit))
  path <- write_json_fields(fields, file.path(dir, "long.json"))
  expect_error(load_game(path), "(column 1) cannot be played: Column is full.",
               fixed = TRUE, class = "plumtide_file_error")
})

test_that("a best-score file holding more moves than the limit is refused", {
  skip_unless_full_run() # R's work on the largest files: once, in the plain run
  file <- local_score_file()
  path <- file$path
  fields <- file$fields
  entry <- fields$entries[[1]]
  entry$moves <- I(rep(1L, 320000))
  fields$entries <- list(entry, entry)
  write_json_fields(fields, path)
  expect_error(import_scores(path), paste0(
    'Cannot read the best scores in "', path, '": it holds 640,000 moves, ',
    "more than the 625,000 a file may hold."), fixed = TRUE,
    class = "plumtide_file_error")
})

test_that("game_from_fields() turns untrusted fields into a checked game", {
  cfg <- game_config(rows = 4, cols = 4)
  from <- function(fields) {
    plumtide:::game_from_fields(fields, "the address")
  }
  expect_identical(from(list(config = cfg, seed = 5, moves = c(1, 2, 2))),
                   replay(cfg, 5, c(1, 2, 2)))
  # settings left out take their defaults; moves may come as a list
  expect_identical(from(list(config = list(rows = 4, cols = 4), seed = 5,
                             moves = list(1, 2))),
                   replay(cfg, 5, c(1, 2)))
  why <- function(problem) paste0("Cannot load the address: ", problem)
  cases <- list(
    list("game", "it does not hold the game's fields."),
    list(list(config = cfg, seed = 5), 'the field "moves" is missing.'),
    list(list(config = "big", seed = 5, moves = 1),
         'the field "config" must be an object.'),
    list(list(config = list(rows = 6000, cols = 6000), seed = 5, moves = 1),
         "its configuration is invalid: `rows` must be from 1 to 50, not 6000."),
    list(list(config = list(colour = 1), seed = 5, moves = 1),
         "its configuration is invalid: Unknown setting in `config`: colour."),
    list(list(config = cfg, seed = 2^40, moves = 1),
         paste("its seed is invalid: `seed` must be a single whole number",
               "between -2147483647 and 2147483647, not 1099511627776.")),
    list(list(config = cfg, seed = 5, moves = list(a = 1)),
         paste('the field "moves" must be an array of whole numbers: the',
               "column of each drop, 0 for each continue.")),
    list(list(config = cfg, seed = 5, moves = rep(1, 312501)),
         "it holds 312,501 moves, more than the 312,500 a file may hold."),
    list(list(config = cfg, seed = 5, moves = c(1, 9)),
         "Move 2 (column 9) cannot be played: column is outside the board.")
  )
  for (case in cases) {
    err <- tryCatch(from(case[[1]]), error = identity)
    expect_s3_class(err, "plumtide_record_error")
    expect_identical(conditionMessage(err), why(case[[2]]))
    expect_identical(err$problem, case[[2]])
    expect_identical(err$source, "the address")
  }
})

test_that("a best-score file with more entries than the limit is refused", {
  skip_unless_full_run() # R's work on the largest files: once, in the plain run
  file <- local_score_file()
  path <- file$path
  fields <- file$fields
  entry <- jsonlite::toJSON(fields$entries[[1]], auto_unbox = TRUE,
                            digits = NA)
  fields$entries <- list()
  text <- sub('"entries": *\\[\\]', paste0('"entries": [',
              paste(rep(entry, 1001), collapse = ","), "]"),
              jsonlite::toJSON(fields, auto_unbox = TRUE))
  writeLines(text, path)
  expect_error(import_scores(path), paste0(
    'Cannot read the best scores in "', path, '": it holds 1,001 entries, ',
    "more than the 1,000 a best-score file may hold."), fixed = TRUE,
    class = "plumtide_file_error")
})

# A file under 1 MB holds at most about 500,000 JSON values, fewer than a
# file may hold (the longest games need them), so such files are read
# whole; what is bounded is the memory that reading takes.
test_that("no file under 1 MB makes R allocate more than about 100 MB", {
  skip_unless_processes()
  lib <- dirname(find.package("plumtide"))
  dir <- withr::local_tempdir()
  # Crafted files, made in another process.
  craft <- function(lib, dir) {
    .libPaths(c(lib, .libPaths()))
    library(plumtide)
    options(plumtide.data_dir = file.path(dir, "data"))
    write <- function(x, name) {
      path <- file.path(dir, name)
      writeLines(jsonlite::toJSON(x, auto_unbox = TRUE, digits = NA), path)
      path
    }
    cfg <- game_config(rows = 3, cols = 3)
    base <- file.path(dir, "base.json")
    save_game(replay(cfg, 7, 1), base)
    good <- jsonlite::parse_json(paste(readLines(base), collapse = "\n"))
    big <- as.list(game_config(rows = 50, cols = 50))
    files <- list(
      huge_board = write(within(good, {
        config$rows <- 50000
        config$cols <- 50000
      }), "huge.json"),
      long_array = write(within(good, junk <- I(rep(1L, 300000))),
                         "array.json"),
      long_string = write(within(good, junk <- strrep("x", 999000)),
                          "string.json"),
      many_objects = write(within(good, junk <- rep(list(list()), 200000)),
                           "objects.json"),
      many_numbers = write(within(good, junk <- as.list(seq_len(100000) +
                                                         0.5)),
                           "numbers.json")
    )
    # a long game on the largest board, every move played (the longest a
    # file may hold is over 1 MB and would take minutes to play here)
    long <- new_game(within(big, max_continues <- 10000L), 1)
    for (i in seq_len(min(plumtide:::max_game_moves, 50000L))) {
      long <- if (long$over) continue_game(long) else {
        legal <- legal_columns(long)
        drop_tile(long, legal[1 + i %% length(legal)])
      }
    }
    files$most_moves <- file.path(dir, "moves.json")
    save_game(long, files$most_moves)
    files$deep <- file.path(dir, "deep.json")
    writeLines(strrep("[", 900000), files$deep)
    # a best-score file at its limits: 1,000 entries of 20 moves each, on
    # the largest board, none of which holds up
    plumtide:::add_high_score(replay(cfg, 7, c(1, 2, 3, 1, 2, 3)))
    scores <- file.path(dir, "data", "high-scores.json")
    export_scores(scores)
    fields <- jsonlite::parse_json(paste(readLines(scores), collapse = "\n"))
    entry <- fields$entries[[1]]
    entry$config <- big
    entry$moves <- I(rep_len(1:50, 20))
    fields$entries <- lapply(1:1000, function(i) within(entry, seed <- i))
    files$scores <- write(fields, "data/high-scores.json")
    unlist(files)
  }
  # One file read in a fresh process: R's memory use at its peak above
  # what was in use before (in MB), the outcome, and a guard on the time.
  measure <- function(lib, path, scores) {
    .libPaths(c(lib, .libPaths()))
    library(plumtide)
    options(plumtide.data_dir = tempfile())
    before <- sum(gc(reset = TRUE)[, 2])
    setTimeLimit(elapsed = 60, transient = TRUE)
    outcome <- tryCatch({
      if (scores) suppressMessages(import_scores(path)) else load_game(path)
      "read"
    }, plumtide_file_error = function(e) "refused")
    setTimeLimit()
    list(peak = sum(gc()[, 6]) - before, outcome = outcome)
  }
  files <- callr::r(craft, list(lib, dir))
  expect_true(all(file.size(files) < 1024^2))
  for (name in names(files)) {
    result <- callr::r(measure, list(lib, files[[name]], name == "scores"))
    expect_lt(result$peak, 100, label = name)
    expected <- if (name %in% c("huge_board", "deep")) "refused" else "read"
    expect_identical(result$outcome, expected, label = name)
  }
})

# --- records at their limits ---------------------------------------------------

test_that("a long game on the largest board saves, loads and joins the best scores", {
  # records' work in R on the largest files: once, outside the memory
  # checkers, which would take many minutes over it
  skip_unless_full_run()
  dir <- local_data_dir()
  # random columns on a 50 x 50 board: thousands of moves, past the length
  # at which the moves once made a name too long
  set.seed(11)
  game <- play_leftmost(game_config(rows = 50, cols = 50, max_continues = 0),
                        5, stop = function(game) FALSE)
  expect_gt(game$moves, 3500L)
  path <- file.path(dir, "long.json")
  save_game(game, path)
  expect_identical(load_game(path), game)
  rank <- plumtide:::add_high_score(game)
  expect_identical(as.integer(rank), 1L)
  table <- high_scores(game$config)
  expect_identical(table$moves, game$moves)
  expect_identical(table$history[[1]], game_moves(game))
  expect_identical(replay(table[1, ]), game)
})

test_that("the writers never write what the readers refuse, at every limit", {
  # records' work in R on the largest files: once, outside the memory
  # checkers, which would take many minutes over it
  skip_unless_full_run()
  dir <- withr::local_tempdir()
  limit <- plumtide:::max_game_moves
  record <- game_record(replay(game_config(rows = 3, cols = 3), 7, 1))
  # a game file at the move limit is written and read back whole
  record$moves <- rep(c(1L, 2L), length.out = limit)
  path <- file.path(dir, "limit.json")
  plumtide:::write_record(record, path, "Cannot save to")
  expect_identical(plumtide:::read_record_file(path), record)
  # one move more is refused by the writer, with the reader's reason
  record$moves <- c(record$moves, 1L)
  expect_error(plumtide:::write_record(record, path, "Cannot save to"),
               paste0('Cannot save to "', path, '": it holds 312,501 moves, ',
                      "more than the 312,500 a file may hold."),
               fixed = TRUE, class = "plumtide_file_error")
  # a best-score file at its entry and move limits is written and read back
  entries <- lapply(seq_len(plumtide:::max_scores_entries), function(i) {
    plumtide:::new_entry(list(
      config = game_config(rows = 2, cols = 2,
                           spawn_weight_decay = (i - 1) %/% 10 / 100),
      seed = i, score = 1000 - i, move_count = 625L, continues_used = 0L,
      largest_tile = 4L, date = "2024-05-01T12:30:00Z",
      moves = rep(1L, plumtide:::max_scores_moves /
                    plumtide:::max_scores_entries)))
  })
  scores <- file.path(dir, "high-scores.json")
  plumtide:::write_scores_file(entries, scores, "Cannot export the best scores to")
  expect_identical(plumtide:::read_scores_file(scores), entries)
  expect_lt(file.size(scores), plumtide:::max_file_bytes)
})

test_that("a game ends at the move limit, so every game fits in a file", {
  limit <- plumtide:::max_game_moves
  ended <- paste("Game over. A game ends after 312,500 moves.")
  # a game one move short of the limit, drops and continues together
  near <- function(continues_used = 0L) {
    game <- new_game(game_config(rows = 3, cols = 3), seed = 4)
    game$moves <- limit - 1L - continues_used
    game$continues_used <- continues_used
    game
  }
  for (used in c(0L, 2L)) {
    game <- drop_tile(near(used), 2)
    expect_identical(game$message, ended)
    expect_false(game$over)
    expect_true(plumtide:::game_finished(game))
    expect_identical(legal_columns(game), integer(0))
    expect_error(drop_tile(game, 1), ended, fixed = TRUE,
                 class = "plumtide_error")
    expect_error(continue_game(game), ended, fixed = TRUE,
                 class = "plumtide_error")
    expect_error(hint(game), class = "plumtide_hint_error")
  }
  # one move short, the game goes on as before
  expect_identical(drop_tile(near(), 2)$moves, limit)
  short <- near()
  short$moves <- limit - 2L
  expect_identical(drop_tile(short, 2)$message, "Dropped.")
  # the console and the page say why it ended, and offer no continue
  game <- drop_tile(near(), 2)
  game$continues_remaining <- 3L
  expect_match(paste(format(game), collapse = "\n"),
               "Continues: 0 used, 0 left", fixed = TRUE)
  expect_match(plumtide:::game_recap(game),
               "moves. A game ends after 312,500 moves.$")
  # a simulated game stops there too, as ended rather than run away
  leap <- function(state, seed) {
    state$moves <- state$moves + 100000L
    state
  }
  state <- plumtide:::play_game(1L, game_config(), leap)
  expect_identical(state$moves, 400000L)
})

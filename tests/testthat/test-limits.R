test_that("game_config() refuses boards and queues beyond the limits", {
  cases <- list(
    list(list(rows = 101), "`rows` must be at most 100."),
    list(list(cols = 101), "`cols` must be at most 100."),
    list(list(next_count = 101), "`next_count` must be at most 100."),
    list(list(rows = 6000, cols = 6000), "`rows` must be at most 100.")
  )
  for (case in cases) {
    expect_error(do.call(game_config, case[[1]]), case[[2]], fixed = TRUE,
                 class = "plumtide_error")
    expect_error(replay(case[[1]], seed = 1), case[[2]], fixed = TRUE)
  }
  # the largest allowed board and queue are played
  big <- game_config(rows = 100, cols = 100, next_count = 100)
  game <- replay(big, seed = 1, moves = c(1, 100, 50))
  expect_identical(dim(game$board), c(100L, 100L))
  expect_length(game$next_tiles, 100L)
})

test_that("a game file asking for a huge board is refused by name", {
  dir <- withr::local_tempdir()
  fields <- game_file_fields(replay(game_config(rows = 3, cols = 3), 7, 1))
  for (size in list(c(6000, 6000), c(50000, 50000), c(3, 1e9))) {
    fields$config$rows <- size[1]
    fields$config$cols <- size[2]
    path <- write_json_fields(fields, file.path(dir, "huge.json"))
    setting <- if (size[1] > 100) "rows" else "cols"
    expect_error(load_game(path), paste0(
      'Cannot load "', path, '": its configuration is invalid: `', setting,
      "` must be at most 100."), fixed = TRUE, class = "plumtide_file_error")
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
    "be at most 100."))
  expect_identical(err$path, "friend.json")
})

test_that("a file holding more moves than the limit is refused unplayed", {
  dir <- withr::local_tempdir()
  limit <- plumtide:::max_file_moves
  fields <- game_file_fields(replay(game_config(rows = 3, cols = 3), 7, 1))
  fields$moves <- I(rep(1L, limit + 1))
  path <- write_json_fields(fields, file.path(dir, "long.json"))
  expect_error(load_game(path), paste0(
    'Cannot load "', path, '": it holds 50,001 moves, more than the 50,000 ',
    "a file may hold."), fixed = TRUE, class = "plumtide_file_error")
  # at the limit, the moves are played (and the first impossible one named)
  fields$moves <- I(rep(1L, limit))
  path <- write_json_fields(fields, file.path(dir, "long.json"))
  expect_error(load_game(path), "(column 1) cannot be played: Column is full.",
               fixed = TRUE, class = "plumtide_file_error")
})

test_that("a best-score file holding more moves than the limit is refused", {
  dir <- local_data_dir()
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  plumtide:::add_high_score(game)
  path <- file.path(dir, "high-scores.json")
  fields <- jsonlite::parse_json(paste(readLines(path), collapse = "\n"))
  entry <- fields$entries[[1]]
  entry$moves <- I(rep(1L, 30000))
  fields$entries <- list(entry, entry)
  write_json_fields(fields, path)
  expect_error(high_scores(), paste0(
    'Cannot read the best scores in "', path, '": it holds 60,000 moves, ',
    "more than the 50,000 a file may hold."), fixed = TRUE,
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
         "its configuration is invalid: `rows` must be at most 100."),
    list(list(config = list(colour = 1), seed = 5, moves = 1),
         "its configuration is invalid: Unknown setting in `config`: colour."),
    list(list(config = cfg, seed = 2^40, moves = 1),
         paste("its seed is invalid: `seed` must be a single whole number",
               "between -2147483647 and 2147483647.")),
    list(list(config = cfg, seed = 5, moves = list(a = 1)),
         paste('the field "moves" must be an array of whole numbers: the',
               "column of each drop, 0 for each continue.")),
    list(list(config = cfg, seed = 5, moves = rep(1, 50001)),
         "it holds 50,001 moves, more than the 50,000 a file may hold."),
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

small_config <- function(...) game_config(rows = 3, cols = 4, ...)

test_that("new_game() returns a classed state that records its seed", {
  game <- new_game(small_config(), seed = 12)
  expect_s3_class(game, "plumtide_game")
  expect_identical(attr(game, "seed"), 12L)
  expect_identical(game$board, matrix(0L, 3, 4))
  expect_identical(game$config, small_config())
  expect_identical(game$message, "Ready.")
  expect_identical(game$next_tiles, c(2L, 2L, 2L))
})

test_that("new_game(seed = NULL) picks a seed with R's generator and replays", {
  set.seed(2024)
  expected_seed <- sample.int(.Machine$integer.max, 1L)
  set.seed(2024)
  game <- new_game(small_config())
  seed <- attr(game, "seed")
  expect_identical(seed, expected_seed)

  played <- integer(0)
  for (i in 1:8) {
    column <- legal_columns(game)[(i %% length(legal_columns(game))) + 1L]
    game <- drop_tile(game, column)
    played <- c(played, column)
  }
  expect_identical(game$moves, 8L)
  expect_identical(replay(small_config(), seed, played), game)
})

test_that("new_game() refuses seeds that are not whole numbers in range", {
  message <- "`seed` must be a single whole number between -2147483647 and 2147483647, not %s."
  cases <- list(list("1", "the string \"1\""), list(1.5, "1.5"),
                list(NA_real_, "NA"), list(c(1, 2), "a vector of length 2"),
                list(2^31, "2147483648"), list(-2^31, "-2147483648"),
                list(numeric(0), "a vector of length 0"))
  for (case in cases) {
    expect_error(new_game(small_config(), seed = case[[1]]),
                 sprintf(message, case[[2]]), fixed = TRUE,
                 class = "plumtide_argument_error")
  }
  expect_identical(attr(new_game(small_config(), seed = -5), "seed"), -5L)
})

test_that("drop_tile() keeps class and seed, and animation changes only the frames", {
  game <- replay(small_config(), 7, c(1, 2, 1))
  fast <- drop_tile(game, 1)
  animated <- drop_tile(game, 1, animate = TRUE)
  expect_s3_class(animated, "plumtide_game")
  expect_identical(attr(animated, "seed"), 7L)
  expect_gt(length(animated$animation$frames), 0)
  expect_identical(animated$animation$phases[length(animated$animation$phases)],
                   "final")
  expect_length(fast$animation$frames, 0)
  animated$animation <- fast$animation
  expect_identical(animated, fast)
})

test_that("drop_tile() and continue_game() report the game's own refusals", {
  game <- new_game(small_config(), seed = 3)
  full_column <- replay(game_config(rows = 1, cols = 2), 3, 1)
  over <- replay(game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                             max_continues = 1), 3, 1)
  spent <- drop_tile(continue_game(over), 1)

  cases <- list(
    list(quote(drop_tile(game, 0)), "column is outside the board."),
    list(quote(drop_tile(game, 5)), "column is outside the board."),
    list(quote(drop_tile(full_column, 1)), "Column is full."),
    list(quote(drop_tile(over, 1)), "Game is over. Start a new game."),
    list(quote(continue_game(game)), "Game is not over."),
    list(quote(continue_game(spent)), "No continues remain."),
    list(quote(drop_tile(game, 1, animate = NA)),
         "`animate` must be TRUE or FALSE, not NA."),
    list(quote(drop_tile(list(), 1)),
         "`game` must be a game state, as made by new_game()."),
    list(quote(continue_game(game$board)),
         "`game` must be a game state, as made by new_game().")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 class = "plumtide_error")
  }
})

test_that("continue_game() empties the top rows and keeps class and seed", {
  cfg <- game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                     max_continues = 1)
  over <- replay(cfg, 9, 1)
  expect_true(over$over)
  continued <- continue_game(over)
  expect_s3_class(continued, "plumtide_game")
  expect_identical(attr(continued, "seed"), 9L)
  expect_false(continued$over)
  expect_identical(continued$board, matrix(0L, 1, 1))
  expect_identical(continued$continues_used, 1L)
  expect_identical(continued$continues_remaining, 0L)
})

test_that("legal_columns() lists columns with an empty top cell, none when over", {
  game <- new_game(small_config(), seed = 1)
  expect_identical(legal_columns(game), 1:4)

  crafted <- game
  crafted$board[, 2] <- c(2L, 4L, 8L)
  crafted$board[, 4] <- c(16L, 2L, 4L)
  crafted$board[1:2, 3] <- c(8L, 2L)
  expect_identical(legal_columns(crafted), c(1L, 3L))

  crafted$over <- TRUE
  expect_identical(legal_columns(crafted), integer(0))

  full <- game
  full$board[] <- rep(c(2L, 4L), length.out = 12)
  expect_identical(legal_columns(full), integer(0))

  ended <- replay(game_config(rows = 1, cols = 1, continue_clear_rows = 1), 5, 1)
  expect_identical(legal_columns(ended), integer(0))
  expect_identical(legal_columns(continue_game(ended)), 1L)
})

test_that("replay() names the move that cannot be played and why", {
  cases <- list(
    list(small_config(), c(1, 5),
         "Move 2 (column 5) cannot be played: column is outside the board."),
    list(game_config(rows = 1, cols = 2), c(1, 1),
         "Move 2 (column 1) cannot be played: Column is full."),
    list(game_config(rows = 1, cols = 1, continue_clear_rows = 1), c(1, 1),
         "Move 2 (column 1) cannot be played: Game is over. Start a new game."),
    list(small_config(), -1,
         "Move 1 (column -1) cannot be played: column is outside the board."),
    list(small_config(), c(1, 0),
         "Move 2 (continue) cannot be played: Game is not over."),
    list(game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                     max_continues = 1), c(1, 0, 1, 0),
         "Move 4 (continue) cannot be played: No continues remain.")
  )
  for (case in cases) {
    expect_error(replay(case[[1]], 11, case[[2]]), case[[3]], fixed = TRUE,
                 class = "plumtide_error")
  }
})

test_that("replay() checks its seed and moves", {
  expect_error(replay(small_config(), NULL, 1),
               "`seed` must be given to replay a game.", fixed = TRUE)
  for (moves in list(c(1, NA), "1", 1.5, TRUE, list(1), 2^31)) {
    expect_error(replay(small_config(), 1, moves),
                 paste("`moves` must be a vector of whole numbers: the column",
                       "of each drop, 0 for each continue."),
                 fixed = TRUE, class = "plumtide_error")
  }
  withr::local_options(lifecycle_verbosity = "quiet")
  expect_error(replay(small_config(), 1, columns = 1.5),
               "`columns` must be a vector of whole numbers", fixed = TRUE)
  expect_error(replay(small_config(), 1, moves = 1, columns = 1),
               "Give `moves` or `columns`, not both.", fixed = TRUE)
  expect_identical(replay(small_config(), 4, integer(0)),
                   new_game(small_config(), 4))
  expect_identical(replay(small_config(), 4), new_game(small_config(), 4))
})

test_that("drop_tile() takes a single whole number as `column`", {
  game <- new_game(small_config(), seed = 2)
  cases <- list(
    list(3.5, "not 3.5."),
    list(TRUE, "not TRUE."),
    list("3", "not the string \"3\"."),
    list(NA, "not NA."),
    list(NA_real_, "not NA."),
    list(c(1, 2), "not a vector of length 2."),
    list(integer(0), "not a vector of length 0."),
    list(NULL, "not NULL."),
    list(list(2), "not an object of type list."),
    list(factor(2), "not an object of class \"factor\".")
  )
  for (case in cases) {
    expect_error(drop_tile(game, case[[1]]),
                 paste("`column` must be a single whole number,", case[[2]]),
                 fixed = TRUE, class = "plumtide_error")
  }
  # whole numbers of either type play the same column and record it once
  expect_identical(drop_tile(game, 3), drop_tile(game, 3L))
  expect_identical(game_moves(drop_tile(game, 3)), 3L)
  # whole numbers off the board are the rules' to refuse
  for (column in list(Inf, -Inf, 1e10)) {
    expect_error(drop_tile(game, column), "column is outside the board.",
                 fixed = TRUE, class = "plumtide_error")
  }
})

test_that("a game keeps its drops and continues, in order, beside its state", {
  cfg <- game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                     max_continues = 2)
  game <- new_game(cfg, seed = 8)
  expect_identical(game_moves(game), integer(0))
  game <- drop_tile(game, 1)
  game <- continue_game(game)
  game <- drop_tile(game, 1, animate = TRUE)
  game <- continue_game(game)
  game <- drop_tile(game, 1L)
  expect_identical(game_moves(game), c(1L, 0L, 1L, 0L, 1L))
  expect_identical(attr(game, "moves"), c(1L, 0L, 1L, 0L, 1L))
  # the state the routines read is the same 14 elements, unchanged
  expect_identical(names(game), names(new_game(cfg, 8)))
  expect_length(unclass(game), 14L)
  expect_identical(game$moves, 3L)
})

test_that("a state built without a history is not given a partial one", {
  game <- drop_tile(new_game(small_config(), seed = 4), 2)
  attr(game, "moves") <- NULL
  expect_null(attr(drop_tile(game, 3), "moves"))
  expect_error(game_moves(drop_tile(game, 3)),
               "`game` carries no history of its moves", fixed = TRUE,
               class = "plumtide_error")
})

test_that("replay() rebuilds games with continues, from parts, games and records", {
  cfg <- game_config(rows = 2, cols = 2, continue_clear_rows = 1,
                     max_continues = 2)
  played <- play_leftmost(cfg, seed = 21)
  moves <- game_moves(played)
  expect_true(sum(moves == 0L) == 2L)
  expect_true(played$over)
  expect_identical(replay(cfg, 21, moves), played)
  expect_identical(replay(cfg, 21, as.double(moves)), played)
  expect_identical(replay(played), played)
  expect_identical(replay(game_record(played)), played)
  # a game whose last drop was animated replays with the same frames
  animated <- drop_tile(replay(cfg, 21, moves[1:3]), 2, animate = TRUE)
  expect_gt(length(animated$animation$frames), 0)
  expect_identical(replay(animated), animated)
  expect_identical(replay(game_record(animated)), animated)
  # the former argument name still works, with a deprecation warning
  withr::local_options(lifecycle_verbosity = "warning")
  expect_warning(
    expect_identical(replay(cfg, 21, columns = moves[1:3]),
                     replay(cfg, 21, moves[1:3])),
    "`columns` argument of `replay()` is deprecated", fixed = TRUE,
    class = "lifecycle_warning_deprecated")
  expect_error(replay(played, seed = 21),
               "give neither `seed` nor `moves`", fixed = TRUE)
  expect_error(replay(played, moves = 1),
               "give neither `seed` nor `moves`", fixed = TRUE)
})

test_that("replay() of a game uses its history, not a changed state", {
  game <- replay(small_config(), 5, c(1, 2, 3))
  changed <- game
  changed$board[1, 4] <- 1024L
  changed$score <- 99
  expect_identical(replay(changed), game)
})

test_that("replay() refuses a record that does not match its moves", {
  record <- game_record(replay(small_config(), 5, c(1, 2, 2, 3)))
  cases <- list(
    list(within(unclass(record), score <- score + 2),
         paste("The record cannot be replayed: its moves give a score of 4",
               "after 4 moves, but it says 6 after 4 moves: it has been",
               "changed or damaged.")),
    list(within(unclass(record), move_count <- 3L),
         "but it says 4 after 3 moves"),
    list(within(unclass(record), moves[2] <- 4L),
         paste("The record cannot be replayed: its moves give a score of 16",
               "after 4 moves, but it says 4 after 4 moves")),
    list(within(unclass(record), moves <- c(moves, 9L)),
         paste("The record cannot be replayed: Move 5 (column 9) cannot be",
               "played: column is outside the board.")),
    list(within(unclass(record), seed <- "5"),
         "`config` is not a valid record: its seed is invalid"),
    list(record[setdiff(names(record), "moves")],
         "`config` is not a valid record: the field \"moves\" is missing.")
  )
  for (case in cases) {
    x <- structure(case[[1]], class = "plumtide_record")
    expect_error(replay(x), case[[2]], fixed = TRUE, class = "plumtide_error")
  }
  expect_error(replay(list(1)), "`seed` must be given", fixed = TRUE)
})

# Continue after game over, through the
# registered routine `_plumtide_cpp_continue_game`.

# An ended game on the 6 x 7 board: every column full, two continues left,
# and every pass-through field holding a value of its own.
ended_state <- function(board = fx_full_board(), ...) {
  fx_state(
    board,
    score = 1234,
    next_tiles = c(4L, 2L, 8L),
    rng_seed = 123456789,
    over = TRUE,
    moves = 17L,
    last_drop = list(column = 3L, row = 6, value = 4L, final_value = 4L,
                     merges = 0L, created = integer(0),
                     component_sizes = integer(0)),
    max_observed_tile = 64L,
    message = "Game over.",
    ...
  )
}

test_that("a continue returns exactly the expected state", {
  state <- ended_state()
  got <- fx_continue(state)
  board <- fx_full_board()
  board[5:6, ] <- 0L
  expected <- list(
    board = board,
    score = 1234,
    next_tiles = c(4L, 2L, 8L),
    rng_seed = 123456789,
    over = FALSE,
    moves = 17L,
    config = state$config,
    last_drop = state$last_drop,
    animation = list(frames = list(), frame_count = 0, fps = 8L,
                     final_frame = 0, phases = character(0)),
    continues_used = 1L,
    continues_remaining = 1L,
    max_observed_tile = 64L,
    last_continue = list(cleared_rows = 2L, continues_used = 1L,
                         continues_remaining = 1L),
    message = "Continued. Cleared top rows."
  )
  expect_identical(got, expected)
  # R's rows 5 and 6 emptied, rows 1 to 4 untouched
  expect_identical(got$board[1:4, ], fx_full_board()[1:4, ])
  expect_true(all(got$board[5:6, ] == 0L))
})

test_that("the refusals of a continue come in their order", {
  no_over <- "Game is not over."
  none <- "No continues remain."
  cases <- list(
    list(change = list(over = FALSE), message = no_over),
    list(change = list(over = FALSE, continues_remaining = 0L), message = no_over),
    list(change = list(over = FALSE, continues_remaining = 0L,
                       config = fx_config(.drop = c("max_continues",
                                                    "continue_clear_rows"))),
         message = no_over),
    list(change = list(over = 0L), message = no_over),
    # board and config are read before over
    list(change = list(over = FALSE, board = 1:42), message = "Not a matrix."),
    list(drop = "board", change = list(over = FALSE),
         message = "Index out of bounds: [index='board']."),
    list(drop = "config", change = list(over = FALSE),
         message = "Index out of bounds: [index='config']."),
    list(drop = "over", message = "Index out of bounds: [index='over']."),
    list(change = list(over = c(TRUE, FALSE)),
         message = "Expecting a single value: [extent=2]."),
    # the continues
    list(change = list(continues_remaining = 0L,
                       config = fx_config(max_continues = 5L)), message = none),
    list(change = list(continues_remaining = -1L), message = none),
    list(change = list(continues_remaining = 0.9), message = none),
    list(change = list(config = fx_config(max_continues = 0L)),
         drop = "continues_remaining", message = none),
    list(change = list(config = fx_config(max_continues = 3L), continues_used = 3L),
         drop = "continues_remaining", message = none),
    list(change = list(config = fx_config(max_continues = NA_integer_)),
         drop = "continues_remaining", message = none),
    list(change = list(config = fx_config(max_continues = -2147483647L),
                       continues_used = 2147483647L),
         drop = "continues_remaining", message = none),
    list(change = list(continues_used = 2147483647L),
         drop = "continues_remaining", message = none),
    # max_continues is read even when continues_remaining is stored
    list(change = list(config = fx_config(.drop = "max_continues")),
         message = "Index out of bounds: [index='max_continues']."),
    list(change = list(config = fx_config(max_continues = 1:2)),
         message = "Expecting a single value: [extent=2]."),
    list(change = list(config = fx_config(max_continues = "2")),
         message = paste0("Not compatible with requested type: ",
                          "[type=character; target=integer].")),
    # continue_clear_rows is read after the continues are counted
    list(change = list(config = fx_config(.drop = "continue_clear_rows")),
         message = "Index out of bounds: [index='continue_clear_rows']."),
    list(change = list(config = fx_config(.drop = "continue_clear_rows"),
                       continues_remaining = 0L), message = none),
    list(change = list(config = fx_config(continue_clear_rows = c(1L, 1L))),
         message = "Expecting a single value: [extent=2]."),
    # next_tiles is required
    list(drop = "next_tiles", message = "Index out of bounds: [index='next_tiles']."),
    # the lead's decision: a count at the top of the int range cannot go up
    list(change = list(continues_used = 2147483647L, continues_remaining = 1L),
         message = "continues_used cannot be counted up from 2147483647.")
  )
  for (case in cases) {
    args <- c(case$change, list(.drop = if (is.null(case$drop)) character() else case$drop))
    state <- do.call(ended_state, args)
    fx_expect_error(fx_continue(state), case$message,
                    label = paste(deparse(case[c("change", "drop")]), collapse = ""))
  }
})

test_that("the state's fields are read in the continue's order", {
  # Two faults in each case: the one in the field read first is reported.
  not_type <- function(type, target) {
    sprintf("Not compatible with requested type: [type=%s; target=%s].",
            type, target)
  }
  cases <- list(
    list(change = list(over = FALSE, continues_used = "5"), message = "Game is not over."),
    list(change = list(config = fx_config(.drop = "max_continues"),
                       continues_used = "5"),
         message = "Index out of bounds: [index='max_continues']."),
    list(change = list(continues_used = "5", continues_remaining = list(1L)),
         message = not_type("character", "integer")),
    list(change = list(continues_remaining = list(1L), max_observed_tile = "5"),
         message = not_type("list", "integer")),
    list(change = list(max_observed_tile = "5",
                       config = fx_config(.drop = "continue_clear_rows")),
         message = not_type("character", "integer")),
    list(change = list(config = fx_config(.drop = "continue_clear_rows"),
                       moves = "5"),
         message = "Index out of bounds: [index='continue_clear_rows']."),
    list(change = list(moves = "5", rng_seed = "1"),
         message = not_type("character", "integer")),
    list(change = list(rng_seed = "1", score = "0"),
         message = not_type("character", "double")),
    list(change = list(rng_seed = "1"), drop = "next_tiles",
         message = not_type("character", "double")),
    list(change = list(score = "0"), drop = "next_tiles",
         message = "Index out of bounds: [index='next_tiles']."),
    list(change = list(next_tiles = "2", score = list(0)),
         message = not_type("character", "integer"))
  )
  for (case in cases) {
    args <- c(case$change, list(.drop = if (is.null(case$drop)) character() else case$drop))
    fx_expect_error(fx_continue(do.call(ended_state, args)), case$message,
                    label = paste(deparse(case[c("change", "drop")]), collapse = ""))
  }
})

test_that("continues_used and continues_remaining are counted up and down", {
  cases <- list(
    list(change = list(), used = 1L, remaining = 1L),
    # a stored continues_remaining overrides max_continues
    list(change = list(continues_remaining = 2L, config = fx_config(max_continues = 0L)),
         used = 1L, remaining = 1L),
    list(change = list(continues_used = 5L, continues_remaining = 3L),
         used = 6L, remaining = 2L),
    list(change = list(continues_remaining = 1.9), used = 1L, remaining = 0L),
    # fallbacks: without either field, with max_continues 3
    list(change = list(config = fx_config(max_continues = 3L)),
         drop = c("continues_used", "continues_remaining"), used = 1L, remaining = 2L),
    list(change = list(config = fx_config(max_continues = 3L), continues_used = 1L),
         drop = "continues_remaining", used = 2L, remaining = 1L),
    list(change = list(config = fx_config(max_continues = 3L),
                       continues_used = NULL, continues_remaining = NA),
         used = 1L, remaining = 2L),
    # the fallback is computed in 64 bits and clamped to the int range
    list(change = list(config = fx_config(max_continues = 2147483647L),
                       continues_used = -5L),
         drop = "continues_remaining", used = -4L, remaining = 2147483646L),
    list(change = list(config = fx_config(max_continues = 2147483647L),
                       continues_used = -2147483647L),
         drop = "continues_remaining", used = -2147483646L, remaining = 2147483646L),
    # NA in over counts as true
    list(change = list(over = NA), used = 1L, remaining = 1L),
    list(change = list(over = NA_real_), used = 1L, remaining = 1L)
  )
  for (case in cases) {
    args <- c(case$change, list(.drop = if (is.null(case$drop)) character() else case$drop))
    got <- fx_continue(do.call(ended_state, args))
    label <- paste(deparse(case[c("change", "drop")]), collapse = "")
    expect_identical(got$continues_used, case$used, label = label)
    expect_identical(got$continues_remaining, case$remaining, label = label)
    expect_identical(got$last_continue,
                     list(cleared_rows = 2L, continues_used = case$used,
                          continues_remaining = case$remaining), label = label)
    expect_false(got$over)
  }
})

test_that("continue_clear_rows is clamped to 1 .. rows and only the top rows are emptied", {
  cases <- list(
    list(k = 2L, cleared = 2L),
    list(k = 1L, cleared = 1L),
    list(k = 0L, cleared = 1L),
    list(k = -4L, cleared = 1L),
    list(k = NA_integer_, cleared = 1L),
    list(k = NA_real_, cleared = 1L),
    list(k = 2.9, cleared = 2L),
    list(k = 6L, cleared = 6L),
    list(k = 7L, cleared = 6L),
    list(k = 2147483647L, cleared = 6L),
    list(k = TRUE, cleared = 1L)
  )
  for (case in cases) {
    got <- fx_continue(ended_state(config = fx_config(continue_clear_rows = case$k)))
    label <- paste("continue_clear_rows", deparse(case$k))
    expected <- fx_full_board()
    expected[seq(7L - case$cleared, 6L), ] <- 0L
    expect_identical(got$board, expected, label = label)
    expect_identical(got$last_continue$cleared_rows, case$cleared, label = label)
  }
})

test_that("nothing but the top rows changes: no gravity, no merge, no draw", {
  # a board that is neither settled nor free of groups below the cleared rows
  board <- matrix(0L, 4L, 3L)
  board[1, ] <- c(2L, 2L, 0L)   # a group that could merge
  board[2, ] <- c(4L, 0L, 0L)
  board[3, ] <- c(0L, 8L, 16L)  # floating tiles
  board[4, ] <- c(32L, 64L, 128L)
  state <- ended_state(board = board,
                       config = fx_config(rows = 4L, cols = 3L,
                                          continue_clear_rows = 1L))
  got <- fx_continue(state)
  expected <- board
  expected[4, ] <- 0L
  expect_identical(got$board, expected)
  expect_identical(got$next_tiles, state$next_tiles)
  expect_identical(got$rng_seed, state$rng_seed)
  expect_identical(got$score, state$score)
  expect_identical(got$moves, state$moves)
  # the largest tile stood in the cleared row and still counts
  expect_identical(got$max_observed_tile, 128L)
})

test_that("the largest tile seen is taken before any row is emptied", {
  cases <- list(
    list(stored = 64L, top = 2048L, want = 2048L),
    list(stored = 4096L, top = 2048L, want = 4096L),
    list(stored = NULL, top = 2048L, want = 2048L),
    list(stored = NA_integer_, top = 512L, want = 512L),
    list(stored = 2L, top = 1L, want = 64L)
  )
  for (case in cases) {
    board <- fx_full_board()
    board[6, 4] <- case$top
    got <- fx_continue(ended_state(board = board, max_observed_tile = case$stored))
    expect_identical(got$max_observed_tile, case$want)
    expect_identical(got$board[6, 4], 0L)
  }
  # board_max_value is never below 2, even on a board of 1s
  ones <- matrix(1L, 2L, 2L)
  got <- fx_continue(ended_state(board = ones, max_observed_tile = NULL,
                                 config = fx_config(continue_clear_rows = 1L)))
  expect_identical(got$max_observed_tile, 2L)
})

test_that("the other fields pass through, rng_seed normalised", {
  cases <- list(
    list(change = list(rng_seed = 0), rng_seed = 1),
    list(change = list(rng_seed = 4294967295), rng_seed = 4294967295),
    list(change = list(rng_seed = 1), rng_seed = 1),
    list(change = list(rng_seed = 2^32 + 7), rng_seed = 7)
  )
  for (case in cases) {
    state <- do.call(ended_state, case$change)
    got <- fx_continue(state)
    expect_identical(got$rng_seed, case$rng_seed)
    expect_identical(got$next_tiles, state$next_tiles)
    expect_identical(got$score, state$score)
    expect_identical(got$moves, state$moves)
    expect_identical(got$config, state$config)
    expect_identical(got$last_drop, state$last_drop)
    expect_identical(got$animation, fx_empty_animation())
    expect_identical(got$message, "Continued. Cleared top rows.")
    expect_false(got$over)
  }
  # the queue is read as an integer vector
  got <- fx_continue(ended_state(next_tiles = c(2, 4)))
  expect_identical(got$next_tiles, c(2L, 4L))
  got <- fx_continue(ended_state(next_tiles = integer(0)))
  expect_identical(got$next_tiles, integer(0))
  # a missing last_drop becomes an empty list
  expect_identical(fx_continue(ended_state(.drop = "last_drop"))$last_drop, list())
  # a configuration that is not a list comes back as the list that was read
  config <- unlist(fx_config(.drop = "spawn_distribution"))
  got <- fx_continue(ended_state(config = config))
  expect_identical(got$config, as.list(config))
  # the state's order does not matter, and extra elements are dropped
  state <- ended_state()
  shuffled <- c(rev(state), list(extra = "dropped"))
  expect_identical(fx_continue(shuffled), fx_continue(state))
  expect_identical(names(fx_continue(shuffled)), names(state))
})

test_that("next_tiles comes back equal to the input, attributes included", {
  # A continue draws nothing: the queue is a copy of the state's queue,
  # unchanged, and an integer vector is taken as it is, names included.
  state <- ended_state(next_tiles = c(first = 4L, second = 2L, third = 8L))
  got <- fx_continue(state)
  expect_identical(got$next_tiles, state$next_tiles)
})

test_that("a board without rows is not emptied but a continue is still spent", {
  state <- ended_state(board = matrix(0L, 0L, 7L),
                       config = fx_config(rows = 0L, continue_clear_rows = 3L))
  got <- fx_continue(state)
  expect_identical(got$board, matrix(0L, 0L, 7L))
  expect_identical(got$last_continue,
                   list(cleared_rows = 0L, continues_used = 1L,
                        continues_remaining = 1L))
  expect_false(got$over)
  expect_identical(got$continues_used, 1L)
  expect_identical(got$continues_remaining, 1L)
  expect_identical(got$max_observed_tile, 64L)
  # the same from a real new game with rows 0
  fresh <- fx_new(fx_config(rows = 0L), 1L)
  fresh$over <- TRUE
  got <- fx_continue(fresh)
  expect_identical(dim(got$board), c(0L, 7L))
  expect_identical(got$last_continue$cleared_rows, 0L)
  expect_identical(got$continues_remaining, 1L)
  expect_identical(got$max_observed_tile, 2L)
  # and a board without columns
  got <- fx_continue(ended_state(board = matrix(0L, 6L, 0L)))
  expect_identical(dim(got$board), c(6L, 0L))
  expect_identical(got$last_continue$cleared_rows, 2L)
})

# Plays fast drops into the first column with room, counting from a column
# that moves on with every move, until the game is over.
play_until_over <- function(state, limit = 5000L) {
  rows <- nrow(state$board)
  for (i in seq_len(limit)) {
    if (isTRUE(state$over)) return(state)
    open <- which(state$board[rows, ] == 0L)
    column <- open[(state$moves %% length(open)) + 1L]
    state <- fx_drop_fast(state, column)
  }
  stop("the game did not end within ", limit, " moves")
}

test_that("a seeded game plays until over, continues and plays on, as often as allowed", {
  config <- fx_config(rows = 4L, cols = 3L, next_count = 3L,
                      max_spawn_value = 64L, spawn_distribution = "uniform",
                      max_continues = 2L, continue_clear_rows = 2L)
  run <- function() {
    states <- list()
    state <- fx_new(config, 2024L)
    fx_expect_error(fx_continue(state), "Game is not over.")
    for (round in 1:3) {
      state <- play_until_over(state)
      states[[length(states) + 1L]] <- state
      if (round == 3) break
      state <- fx_continue(state)
      states[[length(states) + 1L]] <- state
    }
    states
  }
  states <- run()
  ended <- states[c(1, 3, 5)]
  continued <- states[c(2, 4)]
  for (i in 1:3) {
    expect_true(ended[[i]]$over)
    expect_identical(ended[[i]]$message, "Game over.")
    expect_true(all(ended[[i]]$board[4, ] != 0L))
    fx_expect_error(fx_drop_fast(ended[[i]], 1L), "Game is over. Start a new game.")
  }
  for (i in 1:2) {
    before <- ended[[i]]
    after <- continued[[i]]
    expect_false(after$over)
    expect_identical(after$message, "Continued. Cleared top rows.")
    expect_identical(after$board[1:2, ], before$board[1:2, ])
    expect_true(all(after$board[3:4, ] == 0L))
    for (field in c("next_tiles", "rng_seed", "score", "moves", "config",
                    "last_drop")) {
      expect_identical(after[[field]], before[[field]], label = field)
    }
    expect_identical(after$continues_used, as.integer(i))
    expect_identical(after$continues_remaining, as.integer(2 - i))
    expect_identical(after$last_continue,
                     list(cleared_rows = 2L, continues_used = as.integer(i),
                          continues_remaining = as.integer(2 - i)))
    expect_identical(after$max_observed_tile,
                     max(before$max_observed_tile, max(before$board)))
    expect_identical(after$animation, fx_empty_animation())
    fx_expect_error(fx_continue(after), "Game is not over.")
    # the game plays on from the continued state, and the next ending
    # carries the continue's counts and record along
    expect_gt(ended[[i + 1]]$moves, after$moves)
    expect_identical(ended[[i + 1]]$continues_used, after$continues_used)
    expect_identical(ended[[i + 1]]$continues_remaining, after$continues_remaining)
    expect_identical(ended[[i + 1]]$last_continue, after$last_continue)
    expect_gte(ended[[i + 1]]$score, after$score)
  }
  # the first drop after a continue draws from the stored generator state
  first <- fx_drop_fast(continued[[1]], 1L)
  expect_identical(first$moves, continued[[1]]$moves + 1L)
  expect_identical(first$next_tiles[1:2], continued[[1]]$next_tiles[2:3])
  # the third ending has no continue left
  fx_expect_error(fx_continue(ended[[3]]), "No continues remain.")
  expect_identical(ended[[3]]$continues_remaining, 0L)
  # the whole game replays exactly
  expect_identical(run(), states)
})

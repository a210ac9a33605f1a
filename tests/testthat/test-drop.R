# One drop turn as R sees it: where the tile lands, which drops are
# refused and in what order, and every element of the state that comes
# back. Boards are written top row first (see helper-fixtures.R).

test_that("a drop returns the whole next state, element by element", {
  board <- fx_board(c(0, 0, 0),
                    c(0, 0, 0),
                    c(8, 4, 0))
  state <- fx_state(board, next_tiles = c(16L, 32L, 64L), score = 12,
                    rng_seed = 77, moves = 5L, max_observed_tile = 8L)
  res <- fx_drop_fast(state, 3L)
  expect_identical(res, list(
    board = fx_board(c(0, 0, 0),
                     c(0, 0, 0),
                     c(8, 4, 16)),
    score = 12,
    next_tiles = c(32L, 64L, 2L),
    rng_seed = 77,
    over = FALSE,
    moves = 6L,
    config = state$config,
    last_drop = fx_last_drop(column = 3, row = 1, value = 16, final_value = 16),
    animation = fx_empty_animation(),
    continues_used = 0L,
    continues_remaining = 2L,
    max_observed_tile = 16L,
    last_continue = state$last_continue,
    message = "Dropped."
  ))
})

test_that("the tile rests on the lowest empty cell of its column", {
  board <- fx_board(c(0, 0, 0),
                    c(0, 0, 0),
                    c(0, 16, 0),
                    c(8, 4, 0))
  cases <- list(
    list(column = 1L, row = 2,
         board = fx_board(c(0, 0, 0),
                          c(0, 0, 0),
                          c(2, 16, 0),
                          c(8, 4, 0))),
    list(column = 2L, row = 3,
         board = fx_board(c(0, 0, 0),
                          c(0, 2, 0),
                          c(0, 16, 0),
                          c(8, 4, 0))),
    list(column = 3L, row = 1,
         board = fx_board(c(0, 0, 0),
                          c(0, 0, 0),
                          c(0, 16, 0),
                          c(8, 4, 2)))
  )
  for (case in cases) {
    for (drop in list(fx_drop, fx_drop_fast)) {
      res <- drop(fx_state(board), case$column)
      label <- paste("column", case$column)
      expect_identical(res$board, case$board, label = label)
      expect_identical(res$last_drop,
                       fx_last_drop(case$column, case$row, 2, 2), label = label)
      expect_identical(res$message, "Dropped.", label = label)
    }
  }
})

test_that("a tile into the empty board of a new game lands in the bottom row", {
  config <- fx_config(rows = 4L, cols = 5L, max_spawn_value = 64L)
  game <- fx_new(config, 9L)
  res <- fx_drop_fast(game, 5L)
  expected <- fx_empty_board(4L, 5L)
  expected[1, 5] <- 2L
  expect_identical(res$board, expected)
  expect_identical(res$last_drop, fx_last_drop(5, 1, 2, 2))
  fx_expect_state_form(res)
  fx_expect_state_form(fx_drop(game, 1L))
})

test_that("every refusal carries its own message", {
  room <- fx_board(c(0, 4, 0),
                   c(0, 2, 0),
                   c(8, 16, 0))
  full <- fx_board(c(2, 4, 2),
                   c(4, 2, 4),
                   c(2, 4, 2))
  outside <- "column is outside the board."
  over <- "Game is over. Start a new game."
  cases <- list(
    list("column 0", fx_state(room), 0L, outside),
    list("column cols + 1", fx_state(room), 4L, outside),
    list("negative column", fx_state(room), -1L, outside),
    list("NA column", fx_state(room), NA_integer_, outside),
    list("board without columns", fx_state(matrix(0L, 3L, 0L)), 1L, outside),
    list("over TRUE on an empty board", fx_state(fx_empty_board(3L, 3L), over = TRUE),
         1L, over),
    list("over NA", fx_state(fx_empty_board(3L, 3L), over = NA), 1L, over),
    list("every column full, over FALSE", fx_state(full), 2L, over),
    list("drop column full", fx_state(room), 2L, "Column is full."),
    list("empty queue", fx_state(room, next_tiles = integer(0)), 1L,
         "state must contain at least one next tile.")
  )
  for (case in cases) {
    for (drop in list(fx_drop, fx_drop_fast)) {
      expect_identical(fx_error(drop(case[[2]], case[[3]])), case[[4]],
                       label = case[[1]])
    }
  }
  # Column 1 and column cols are inside the board.
  expect_identical(fx_drop_fast(fx_state(room), 1L)$last_drop$column, 1L)
  expect_identical(fx_drop_fast(fx_state(room), 3L)$last_drop$column, 3L)
})

test_that("when several checks fail, the first in turn order decides", {
  room <- fx_board(c(0, 4, 0),
                   c(0, 2, 0),
                   c(8, 16, 0))
  full <- fx_board(c(2, 4, 2),
                   c(4, 2, 4),
                   c(2, 4, 2))
  no_queue <- integer(0)
  outside <- "column is outside the board."
  over <- "Game is over. Start a new game."
  absent <- function(name) sprintf("Index out of bounds: [index='%s'].", name)
  cases <- list(
    list("outside before over TRUE and empty queue",
         fx_state(room, over = TRUE, next_tiles = no_queue), 0L, outside),
    list("outside before a full board",
         fx_state(full), 4L, outside),
    list("outside before a missing over",
         fx_state(room, .drop = "over"), 5L, outside),
    list("missing over after the column test",
         fx_state(room, .drop = "over"), 1L, absent("over")),
    list("over TRUE before a full drop column and empty queue",
         fx_state(room, over = TRUE, next_tiles = no_queue), 2L, over),
    list("full board with over FALSE before an empty queue",
         fx_state(full, next_tiles = no_queue), 1L, over),
    list("full drop column before an empty queue",
         fx_state(room, next_tiles = no_queue), 2L, "Column is full."),
    list("full drop column before a missing max_continues",
         fx_state(room, config = fx_config(.drop = "max_continues")), 2L,
         "Column is full."),
    list("missing max_continues before an empty queue",
         fx_state(room, next_tiles = no_queue,
                  config = fx_config(.drop = "max_continues")), 1L,
         absent("max_continues")),
    list("missing next_tiles",
         fx_state(room, .drop = "next_tiles"), 1L, absent("next_tiles")),
    list("missing config before the column test",
         fx_state(room, .drop = "config"), 0L, absent("config")),
    list("missing board",
         fx_state(room, .drop = "board"), 1L, absent("board")),
    list("board that is no matrix, before the column test",
         fx_state(c(0L, 0L, 0L)), 0L,
         "Not a matrix."),
    list("missing score before missing rng_seed",
         fx_state(room, .drop = c("score", "rng_seed")), 1L, absent("score")),
    list("missing rng_seed before missing moves",
         fx_state(room, .drop = c("rng_seed", "moves")), 1L,
         absent("rng_seed")),
    list("missing moves",
         fx_state(room, .drop = "moves"), 1L, absent("moves"))
  )
  for (case in cases) {
    for (drop in list(fx_drop, fx_drop_fast)) {
      expect_identical(fx_error(drop(case[[2]], case[[3]])), case[[4]],
                       label = case[[1]])
    }
  }
})

test_that("a board without rows refuses every drop as game over", {
  # Such a board comes from a new game with 0 rows: there is no cell for a
  # tile, so each column inside the board is refused like a finished game,
  # and nothing may be read outside the board.
  state <- fx_state(matrix(0L, 0L, 3L))
  over <- "Game is over. Start a new game."
  for (drop in list(fx_drop, fx_drop_fast)) {
    for (column in 1:3) {
      expect_identical(fx_error(drop(state, column)), over)
    }
    expect_identical(fx_error(drop(state, 4L)), "column is outside the board.")
    expect_identical(fx_error(drop(state, 0L)), "column is outside the board.")
  }
  config <- fx_config(rows = 0L, cols = 2L)
  game <- fx_new(config, 1L)
  expect_identical(fx_error(fx_drop(game, 2L)), over)
  expect_identical(fx_error(fx_drop_fast(game, 3L)), "column is outside the board.")
})

test_that("the queue moves forward by one and ends with the drawn tile", {
  board <- fx_empty_board(3L, 3L)
  cases <- list(
    list(queue = 16L, dropped = 16L, after = 2L),
    list(queue = c(16L, 32L), dropped = 16L, after = c(32L, 2L)),
    list(queue = c(16L, 32L, 64L, 8L), dropped = 16L, after = c(32L, 64L, 8L, 2L)),
    # A queue held as doubles comes back as integers.
    list(queue = c(4, 8), dropped = 4L, after = c(8L, 2L))
  )
  for (case in cases) {
    for (drop in list(fx_drop, fx_drop_fast)) {
      res <- drop(fx_state(board, next_tiles = case$queue), 2L)
      label <- paste("queue", paste(case$queue, collapse = " "))
      expect_identical(res$next_tiles, case$after, label = label)
      expect_identical(res$board[1, 2], case$dropped, label = label)
      expect_identical(res$last_drop$value, case$dropped, label = label)
    }
  }
})

test_that("the new tile is drawn once, from the largest tile seen so far", {
  # With "weighted_high" and decay 0.5 the candidates 2, 4, 8 weigh 0.25,
  # 0.5 and 1 (sum 1.75). The generator state s steps to
  # (s * 1664525 + 1013904223) mod 2^32 and picks by state / 2^32 * 1.75:
  #   1          -> 1015568748, 0.4138 -> 4
  #   1015568748 -> 1586005467, 0.6462 -> 4
  #   1586005467 -> 2165703038, 0.8824 -> 8
  # Only 2 as a candidate leaves the state where it was.
  config <- fx_config(max_spawn_value = 64L)
  eight_on_board <- fx_board(c(0, 0, 0),
                             c(8, 0, 0))
  lone_two <- fx_board(c(0, 0, 0),
                       c(2, 0, 0))
  lone_four <- fx_board(c(0, 0, 0),
                        c(4, 0, 0))
  cases <- list(
    list("state 1, observed 8 on the board", eight_on_board, 2L, 1, 8L, 3L,
         4L, 1015568748),
    list("state 0 draws as state 1", eight_on_board, 2L, 0, 8L, 3L,
         4L, 1015568748),
    list("second state", eight_on_board, 2L, 1015568748, 8L, 3L,
         4L, 1586005467),
    list("third state", eight_on_board, 2L, 1586005467, 8L, 3L,
         8L, 2165703038),
    list("only 2 observed: state untouched", lone_two, 2L, 1, 2L, 3L,
         2L, 1),
    list("largest state stays exact", lone_two, 2L, 4294967295, 2L, 3L,
         2L, 4294967295),
    list("observed 8 only in max_observed_tile", lone_two, 2L, 1, 8L, 3L,
         4L, 1015568748),
    list("observed 8 only after the merge (4 + 4)", lone_four, 4L, 1, 2L, 1L,
         4L, 1015568748),
    list("observed 8 only from the dropped tile", lone_two, 8L, 1, 2L, 3L,
         4L, 1015568748)
  )
  for (case in cases) {
    state <- fx_state(case[[2]], next_tiles = c(case[[3]], 2L), rng_seed = case[[4]],
                      max_observed_tile = case[[5]], config = config)
    for (drop in list(fx_drop, fx_drop_fast)) {
      res <- drop(state, case[[6]])
      expect_identical(res$next_tiles, c(2L, case[[7]]), label = case[[1]])
      expect_identical(res$rng_seed, case[[8]], label = case[[1]])
    }
  }
})

test_that("score grows by exactly the values created and keeps its fraction", {
  # 4 lands on 4: 8 falls onto 8, 16 falls next to 16, 32 stays.
  board <- fx_board(c(0, 0),
                    c(0, 0),
                    c(4, 0),
                    c(8, 16))
  for (drop in list(fx_drop, fx_drop_fast)) {
    res <- drop(fx_state(board, next_tiles = 4L, score = 10.5), 1L)
    expect_identical(res$last_drop$created, c(8L, 16L, 32L))
    expect_identical(res$score, 10.5 + 8 + 16 + 32)
    # Without a merge the score is carried over, and an integer score comes
    # back as a double.
    res <- drop(fx_state(board, next_tiles = 2L, score = 7L), 2L)
    expect_identical(res$score, 7)
    big <- drop(fx_state(board, next_tiles = 4L, score = 2^52), 1L)
    expect_identical(big$score, 2^52 + 56)
  }
})

test_that("moves counts up by one and refuses to leave the integer range", {
  board <- fx_empty_board(2L, 2L)
  for (drop in list(fx_drop, fx_drop_fast)) {
    expect_identical(drop(fx_state(board, moves = 0L), 1L)$moves, 1L)
    expect_identical(drop(fx_state(board, moves = 41), 1L)$moves, 42L)
    expect_identical(drop(fx_state(board, moves = 2147483646L), 1L)$moves,
                     2147483647L)
    for (moves in list(NA_integer_, NA_real_, 2147483647L)) {
      expect_identical(fx_error(drop(fx_state(board, moves = moves), 1L)),
                       "moves cannot be counted up from NA or 2147483647.",
                       label = paste("moves", moves))
    }
  }
})

test_that("continue counters and last_continue pass through untouched", {
  board <- fx_empty_board(2L, 2L)
  last_continue <- list(cleared_rows = 2L, continues_used = 1L,
                        continues_remaining = 4L)
  state <- fx_state(board, continues_used = 1L, continues_remaining = 4L,
                    last_continue = last_continue,
                    config = fx_config(max_continues = 9L))
  for (drop in list(fx_drop, fx_drop_fast)) {
    res <- drop(state, 1L)
    expect_identical(res$continues_used, 1L)
    expect_identical(res$continues_remaining, 4L)
    expect_identical(res$last_continue, last_continue)
    # Doubles are stored as integers.
    res <- drop(fx_state(board, continues_used = 3, continues_remaining = 1), 1L)
    expect_identical(res$continues_used, 3L)
    expect_identical(res$continues_remaining, 1L)
  }
})

test_that("missing continue counters fall back to max(0, max_continues - used)", {
  # The difference is taken without overflow and kept inside 0 .. 2^31 - 1.
  board <- fx_empty_board(2L, 2L)
  cases <- list(
    list(max = 3L, used = NULL, remaining = NULL, out_used = 0L, out = 3L),
    list(max = 3L, used = 1L, remaining = NULL, out_used = 1L, out = 2L),
    list(max = 3L, used = 5L, remaining = NULL, out_used = 5L, out = 0L),
    list(max = 3L, used = 1L, remaining = NA_integer_, out_used = 1L, out = 2L),
    list(max = 3L, used = NA_integer_, remaining = integer(0), out_used = 0L, out = 3L),
    list(max = NA_integer_, used = 0L, remaining = NULL, out_used = 0L, out = 0L),
    list(max = 2147483647L, used = -5L, remaining = NULL, out_used = -5L,
         out = 2147483647L),
    list(max = -2147483647L, used = 2147483647L, remaining = NULL,
         out_used = 2147483647L, out = 0L),
    list(max = 2147483647L, used = NULL, remaining = NULL, out_used = 0L,
         out = 2147483647L)
  )
  for (case in cases) {
    # A NULL in the table stands for an element absent from the state.
    counters <- list(continues_used = case$used,
                     continues_remaining = case$remaining)
    absent <- vapply(counters, is.null, NA)
    state <- fx_state(board, config = fx_config(max_continues = case$max),
                      .drop = names(counters)[absent])
    state <- fx_modify(state, counters[!absent], character())
    label <- sprintf("max_continues %s, continues_used %s", case$max,
                     deparse(case$used))
    for (drop in list(fx_drop, fx_drop_fast)) {
      res <- drop(state, 1L)
      expect_identical(res$continues_used, case$out_used, label = label)
      expect_identical(res$continues_remaining, case$out, label = label)
    }
  }
  # A NULL element counts as missing.
  state <- fx_state(board, config = fx_config(max_continues = 4L),
                    continues_remaining = NULL, continues_used = NULL)
  res <- fx_drop(state, 1L)
  expect_identical(res$continues_used, 0L)
  expect_identical(res$continues_remaining, 4L)
})

test_that("a missing last_continue comes back as an empty list", {
  board <- fx_empty_board(2L, 2L)
  state <- fx_state(board, .drop = "last_continue")
  null_state <- fx_state(board, last_continue = NULL)
  for (drop in list(fx_drop, fx_drop_fast)) {
    expect_identical(drop(state, 1L)$last_continue, list())
    expect_identical(drop(null_state, 1L)$last_continue, list())
  }
})

test_that("max_observed_tile never falls and sees the board before and after", {
  board <- fx_board(c(0, 0, 0),
                    c(0, 0, 0),
                    c(8, 4, 0))
  cases <- list(
    list("kept when larger than the board", 2L, 64L, 3L, 64L),
    list("raised to the board's largest tile", 2L, 4L, 3L, 8L),
    list("NA falls back to the board", 2L, NA_integer_, 3L, 8L),
    list("absent falls back to the board", 2L, NULL, 3L, 8L),
    list("raised by the dropped tile", 32L, 8L, 3L, 32L),
    list("raised by a merge (4 + 4 = 8, then 8 + 8 = 16)", 4L, 8L, 2L, 16L)
  )
  for (case in cases) {
    state <- fx_state(board, next_tiles = case[[2]], max_observed_tile = case[[3]],
                      .drop = if (is.null(case[[3]])) "max_observed_tile" else character())
    for (drop in list(fx_drop, fx_drop_fast)) {
      expect_identical(drop(state, case[[4]])$max_observed_tile, case[[5]],
                       label = case[[1]])
    }
  }
  # An empty board has seen at least 2.
  state <- fx_state(fx_empty_board(2L, 2L), .drop = "max_observed_tile")
  expect_identical(fx_drop_fast(state, 1L)$max_observed_tile, 2L)
})

test_that("the message and over follow the board after the turn", {
  last_gap <- fx_board(c(0, 8),
                       c(4, 16))
  two_gaps <- fx_board(c(0, 0),
                       c(4, 16))
  pair <- fx_board(c(0, 0),
                   c(2, 16))
  for (drop in list(fx_drop, fx_drop_fast)) {
    res <- drop(fx_state(last_gap), 1L)
    expect_identical(res$board, fx_board(c(2, 8),
                                         c(4, 16)))
    expect_identical(res$over, TRUE)
    expect_identical(res$message, "Game over.")

    res <- drop(fx_state(two_gaps), 1L)
    expect_identical(res$over, FALSE)
    expect_identical(res$message, "Dropped.")

    res <- drop(fx_state(pair), 1L)
    expect_identical(res$board, fx_board(c(0, 0),
                                         c(4, 16)))
    expect_identical(res$over, FALSE)
    expect_identical(res$message, "Merged.")
  }
})

test_that("elements in any order and extra elements make no difference", {
  board <- fx_board(c(0, 0),
                    c(0, 0),
                    c(4, 0),
                    c(8, 16))
  state <- fx_state(board, next_tiles = c(4L, 8L), score = 3, moves = 2L)
  shuffled <- c(list(extra_front = "ignored"), rev(state),
                list(extra_back = list(1, 2)))
  for (drop in list(fx_drop, fx_drop_fast)) {
    plain <- drop(state, 1L)
    res <- drop(shuffled, 1L)
    expect_identical(res, plain)
    expect_identical(names(res), fx_state_names)
  }
})

test_that("the caller's state is never changed, also when tiles merge", {
  board <- fx_board(c(0, 0),
                    c(0, 0),
                    c(4, 0),
                    c(8, 16))
  queue <- c(4L, 8L, 2L)
  state <- fx_state(board, next_tiles = queue)
  copy <- fx_deep_copy(state)
  board_copy <- fx_deep_copy(board)
  queue_copy <- fx_deep_copy(queue)
  animated <- fx_drop(state, 1L)
  fast <- fx_drop_fast(state, 1L)
  expect_identical(state, copy)
  expect_identical(board, board_copy)
  expect_identical(queue, queue_copy)
  # The turn really changed its own board and queue.
  expect_identical(fast$board, fx_board(c(0, 0),
                                        c(0, 0),
                                        c(0, 0),
                                        c(32, 0)))
  expect_identical(animated$next_tiles, c(8L, 2L, 2L))
  # A second turn from the same state gives the same result.
  expect_identical(fx_drop_fast(state, 1L), fast)
})

test_that("a game can be played to its end with either variant", {
  for (drop in list(fx_drop, fx_drop_fast)) {
    config <- fx_config(rows = 3L, cols = 3L, max_spawn_value = 64L,
                        spawn_distribution = "uniform")
    state <- fx_new(config, 5L)
    turns <- 0L
    while (!state$over && turns < 500L) {
      open <- which(state$board[3, ] == 0L)
      score_before <- state$score
      state <- drop(state, open[[1]])
      turns <- turns + 1L
      fx_expect_state_form(state)
      expect_identical(state$moves, turns)
      expect_identical(state$score - score_before, sum(as.double(state$last_drop$created)))
    }
    expect_true(state$over)
    expect_identical(state$message, "Game over.")
    expect_identical(fx_error(drop(state, 1L)), "Game is over. Start a new game.")
  }
})

# A turn builds its counts, texts and records from the values alone, and
# states share the objects that many of them hold alike; these tests pin
# down that what the given state's elements carry never shows in the
# result, and that sharing never lets a change to one state reach another.

test_that("elements with attributes, other types or -0 are never handed back", {
  board <- fx_board(c(0, 0, 0),
                    c(0, 0, 0),
                    c(8, 4, 0))
  clean <- fx_state(board, score = 12, max_observed_tile = 8L,
                    message = "Dropped.")
  clean <- fx_drop_fast(clean, 1L)  # a state as a turn returns it
  odd <- clean
  odd$score <- structure(12, names = "points")
  odd$continues_used <- structure(0L, note = "kept")
  odd$continues_remaining <- 2
  odd$max_observed_tile <- structure(clean$max_observed_tile, class = "tile")
  odd$message <- structure("Dropped.", names = "m")
  odd$animation$frame_count <- -0
  odd$last_drop$created <- structure(integer(0), note = "none")
  odd$last_drop <- structure(odd$last_drop, class = "record")
  odd <- structure(odd, note = "extra")
  expected <- fx_drop_fast(clean, 3L)
  res <- fx_drop_fast(odd, 3L)
  expect_identical(res, expected)
  expect_true(identical(res, expected, num.eq = FALSE))
  expect_identical(attributes(res), list(names = fx_state_names))
  fx_expect_state_form(res)
})

test_that("a change to one state never reaches the state it came from", {
  state <- fx_drop_fast(fx_state(), 1L)
  before <- fx_deep_copy(state)
  after <- fx_drop_fast(state, 2L)
  after$score[1] <- 99
  after$continues_used[1] <- 5L
  after$max_observed_tile[1] <- 4L
  after$animation$fps[1] <- 1L
  after$last_drop$merges[1] <- 3L
  names(after)[1] <- "changed"
  names(after$last_drop)[1] <- "changed"
  expect_identical(state, before)
  # The next turn from the untouched state is the same as from its copy.
  expect_identical(fx_drop_fast(state, 2L), fx_drop_fast(before, 2L))
})

test_that("a change to one state never reaches another game's state", {
  # Two games that play the same turns hold the same names, counts, tiles,
  # texts and empty records; changing everything in one leaves the other,
  # later turns and new games as they were.
  play <- function() {
    state <- fx_drop_fast(fx_state(), 1L)
    fx_drop_fast(state, 1L)  # merges: the records are not empty
  }
  changed <- play()
  other <- play()
  expected <- fx_deep_copy(other)
  changed$message[1] <- "changed"
  changed$moves[1] <- 77L
  changed$over[1] <- TRUE
  changed$last_drop$column[1] <- 9L
  changed$last_drop$row[1] <- 9
  changed$last_drop$value[1] <- 3L
  changed$last_drop$created[2] <- 5L
  changed$animation$frames[[1]] <- "frame"
  changed$animation$phases[1] <- "phase"
  changed$animation$fps[1] <- 1L
  names(changed)[14] <- "changed"
  names(changed$last_drop)[2] <- "changed"
  names(changed$animation)[1] <- "changed"
  expect_identical(other, expected)
  expect_identical(play(), expected)
  expect_identical(fx_drop_fast(fx_state(), 1L)$message, "Dropped.")
  fresh <- fx_new(fx_config(), 1L)
  expect_identical(fresh$message, "Ready.")
  expect_identical(names(fresh), fx_state_names)
  expect_identical(fresh$animation$fps, 8L)
  expect_identical(fresh$animation$frames, list())
})

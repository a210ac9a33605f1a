# The frames that an animated drop records, and the one difference between
# the animated and the fast turn. Boards and highlights are written top row
# first; in a highlight 2 marks the cell in focus and 1 the cells of the
# group about to merge.

frame <- function(i, phase, board, highlight) {
  list(frame = as.integer(i), phase = phase, board = board, highlight = highlight)
}

# The animation record for the given frames, numbered in order.
animation_of <- function(...) {
  frames <- list(...)
  for (i in seq_along(frames)) frames[[i]]$frame <- i
  n <- length(frames)
  list(frames = frames, frame_count = n, fps = 8L, final_frame = n,
       phases = vapply(frames, `[[`, "", "phase"))
}

test_that("a turn without a merge: the fall, the landing and the final frame", {
  # Each "drop" frame shows the board as it was before the turn with the
  # falling tile alone at its current row.
  state <- fx_state(fx_board(c(0, 0),
                             c(0, 0),
                             c(0, 4)), next_tiles = 8L)
  res <- fx_drop(state, 1L)
  expect_identical(res$animation, animation_of(
    frame(1, "drop",   fx_board(c(8, 0), c(0, 0), c(0, 4)),
                       fx_board(c(2, 0), c(0, 0), c(0, 0))),
    frame(2, "drop",   fx_board(c(0, 0), c(8, 0), c(0, 4)),
                       fx_board(c(0, 0), c(2, 0), c(0, 0))),
    frame(3, "drop",   fx_board(c(0, 0), c(0, 0), c(8, 4)),
                       fx_board(c(0, 0), c(0, 0), c(2, 0))),
    frame(4, "landed", fx_board(c(0, 0), c(0, 0), c(8, 4)),
                       fx_board(c(0, 0), c(0, 0), c(2, 0))),
    frame(5, "final",  fx_board(c(0, 0), c(0, 0), c(8, 4)),
                       fx_board(c(0, 0), c(0, 0), c(0, 0)))
  ))
  expect_identical(res$animation$frame_count, 5L)
  expect_identical(res$animation$final_frame, 5L)
  expect_identical(res$animation$fps, 8L)
})

test_that("a turn with chained merges: a merge and a result frame per step", {
  # 4 lands on 4; 8 falls onto 8; 16 falls beside 16; 32.
  state <- fx_state(fx_board(c(0, 0),
                             c(0, 0),
                             c(4, 0),
                             c(8, 16)), next_tiles = 4L)
  res <- fx_drop(state, 1L)
  expect_identical(res$animation, animation_of(
    frame(1, "drop",   fx_board(c(4, 0), c(0, 0), c(4, 0), c(8, 16)),
                       fx_board(c(2, 0), c(0, 0), c(0, 0), c(0, 0))),
    frame(2, "drop",   fx_board(c(0, 0), c(4, 0), c(4, 0), c(8, 16)),
                       fx_board(c(0, 0), c(2, 0), c(0, 0), c(0, 0))),
    frame(3, "landed", fx_board(c(0, 0), c(4, 0), c(4, 0), c(8, 16)),
                       fx_board(c(0, 0), c(2, 0), c(0, 0), c(0, 0))),
    frame(4, "merge",  fx_board(c(0, 0), c(4, 0), c(4, 0), c(8, 16)),
                       fx_board(c(0, 0), c(1, 0), c(1, 0), c(0, 0))),
    frame(5, "result", fx_board(c(0, 0), c(0, 0), c(8, 0), c(8, 16)),
                       fx_board(c(0, 0), c(0, 0), c(2, 0), c(0, 0))),
    frame(6, "merge",  fx_board(c(0, 0), c(0, 0), c(8, 0), c(8, 16)),
                       fx_board(c(0, 0), c(0, 0), c(1, 0), c(1, 0))),
    frame(7, "result", fx_board(c(0, 0), c(0, 0), c(0, 0), c(16, 16)),
                       fx_board(c(0, 0), c(0, 0), c(0, 0), c(2, 0))),
    frame(8, "merge",  fx_board(c(0, 0), c(0, 0), c(0, 0), c(16, 16)),
                       fx_board(c(0, 0), c(0, 0), c(0, 0), c(1, 1))),
    frame(9, "result", fx_board(c(0, 0), c(0, 0), c(0, 0), c(32, 0)),
                       fx_board(c(0, 0), c(0, 0), c(0, 0), c(2, 0))),
    frame(10, "final", fx_board(c(0, 0), c(0, 0), c(0, 0), c(32, 0)),
                       fx_board(c(0, 0), c(0, 0), c(0, 0), c(0, 0)))
  ))
})

test_that("a merge found elsewhere marks its own group and tile", {
  state <- fx_state(fx_board(c(0, 0, 0),
                             c(0, 8, 0),
                             c(0, 8, 4)), next_tiles = 2L)
  res <- fx_drop(state, 3L)
  landed <- fx_board(c(0, 0, 0), c(0, 8, 2), c(0, 8, 4))
  after <- fx_board(c(0, 0, 0), c(0, 0, 2), c(0, 16, 4))
  expect_identical(res$animation, animation_of(
    frame(1, "drop",   fx_board(c(0, 0, 2), c(0, 8, 0), c(0, 8, 4)),
                       fx_board(c(0, 0, 2), c(0, 0, 0), c(0, 0, 0))),
    frame(2, "drop",   landed,
                       fx_board(c(0, 0, 0), c(0, 0, 2), c(0, 0, 0))),
    frame(3, "landed", landed,
                       fx_board(c(0, 0, 0), c(0, 0, 2), c(0, 0, 0))),
    frame(4, "merge",  landed,
                       fx_board(c(0, 0, 0), c(0, 1, 0), c(0, 1, 0))),
    frame(5, "result", after,
                       fx_board(c(0, 0, 0), c(0, 0, 0), c(0, 2, 0))),
    frame(6, "final",  after,
                       fx_board(c(0, 0, 0), c(0, 0, 0), c(0, 0, 0)))
  ))
})

test_that("frame count is the rows fallen + 2 + 2 per merge step", {
  cases <- list(
    list("empty column of five rows", fx_empty_board(5L, 1L), 2L, 1L,
         c(rep("drop", 5), "landed", "final")),
    list("landing in the top row gives one drop frame",
         fx_board(c(0, 4), c(8, 16)), 2L, 1L,
         c("drop", "landed", "final")),
    list("board of one row", fx_board(c(4, 0, 8)), 2L, 2L,
         c("drop", "landed", "final")),
    list("L of three merges in one step",
         fx_board(c(0, 0), c(0, 4), c(4, 8)), 4L, 1L,
         c("drop", "drop", "landed", "merge", "result", "final")),
    list("two searches of the whole board",
         fx_board(c(0, 0, 0), c(0, 16, 0), c(4, 4, 0), c(2, 16, 8)), 32L, 3L,
         c("drop", "drop", "drop", "landed", "merge", "result",
           "merge", "result", "final")),
    list("refused pair: no merge frames",
         fx_board(c(0, 0), c(1073741824, 0)), 1073741824L, 2L,
         c("drop", "drop", "landed", "final"))
  )
  for (case in cases) {
    res <- fx_drop(fx_state(case[[2]], next_tiles = case[[3]]), case[[4]])
    anim <- res$animation
    expect_identical(anim$phases, case[[5]], label = case[[1]])
    expect_identical(anim$frame_count, length(case[[5]]), label = case[[1]])
    expect_identical(anim$final_frame, length(case[[5]]), label = case[[1]])
    expect_identical(anim$fps, 8L, label = case[[1]])
    fx_expect_state_form(res)
    # The final frame shows the returned board and marks nothing.
    last <- anim$frames[[length(anim$frames)]]
    expect_identical(last$board, res$board, label = case[[1]])
    expect_identical(last$highlight, fx_empty_board(nrow(res$board), ncol(res$board)),
                     label = case[[1]])
  }
})

test_that("a merge frame marks every cell of the group, a result frame one cell", {
  res <- fx_drop(fx_state(fx_board(c(8, 0, 16),
                                   c(2, 0, 2),
                                   c(2, 0, 2)), next_tiles = 2L), 2L)
  merge <- res$animation$frames[[5]]
  result <- res$animation$frames[[6]]
  expect_identical(merge$phase, "merge")
  expect_identical(merge$board, fx_board(c(8, 0, 16),
                                         c(2, 0, 2),
                                         c(2, 2, 2)))
  expect_identical(merge$highlight, fx_board(c(0, 0, 0),
                                             c(1, 0, 1),
                                             c(1, 1, 1)))
  expect_identical(result$phase, "result")
  expect_identical(result$board, fx_board(c(0, 0, 0),
                                          c(0, 0, 0),
                                          c(8, 32, 16)))
  expect_identical(result$highlight, fx_board(c(0, 0, 0),
                                              c(0, 0, 0),
                                              c(0, 2, 0)))
})

test_that("fast and animated turns differ only in the animation record", {
  big <- 1073741824
  cases <- list(
    list("no merge", fx_board(c(0, 0, 0), c(8, 4, 0)), c(16L, 4L), 3L),
    list("chained merges", fx_board(c(0, 0), c(0, 0), c(4, 0), c(8, 16)),
         c(4L, 2L), 1L),
    list("merge found elsewhere",
         fx_board(c(0, 0, 0), c(0, 8, 0), c(0, 8, 4)), 2L, 3L),
    list("refused pair passed over",
         fx_board(c(0, 0, 0, 0), c(big, 0, 4, 4)), as.integer(big), 2L),
    list("game over", fx_board(c(0, 8), c(4, 16)), 2L, 1L)
  )
  # A draw with several candidates, so that the generator state moves too.
  config <- fx_config(max_spawn_value = 64L)
  for (case in cases) {
    state <- fx_state(case[[2]], next_tiles = case[[3]], score = 3, moves = 4L,
                      rng_seed = 123456789, config = config)
    animated <- fx_drop(state, case[[4]])
    fast <- fx_drop_fast(state, case[[4]])
    expect_identical(fast$animation, fx_empty_animation(), label = case[[1]])
    expect_gt(length(animated$animation$frames), 0L)
    animated$animation <- fx_empty_animation()
    expect_identical(animated, fast, label = case[[1]])
  }
})

test_that("every frame board carries the board's attributes, highlights only their dim", {
  # The chained merges of 4 into the first column show every phase: drop,
  # landed, merge, result and final.
  plain <- fx_board(c(0, 0),
                    c(0, 0),
                    c(4, 0),
                    c(8, 16))
  rows <- c("bottom", "low", "high", "top")
  cols <- c("left", "right")
  cases <- list(
    list("row and column names", list(dimnames = list(rows, cols))),
    list("row names only", list(dimnames = list(rows, NULL))),
    list("column names only", list(dimnames = list(NULL, cols))),
    list("named dimnames and another attribute",
         list(dimnames = list(row = rows, column = cols), note = "kept")),
    list("another attribute alone", list(origin = list(seed = 7L, by = "hand")))
  )
  reference <- fx_drop(fx_state(plain, next_tiles = 4L), 1L)
  for (case in cases) {
    board <- plain
    attributes(board) <- c(attributes(plain), case[[2]])
    state <- fx_state(board, next_tiles = 4L)
    animated <- fx_drop(state, 1L)
    fast <- fx_drop_fast(state, 1L)
    # The board in the new state keeps them, whichever drop made it.
    expect_identical(attributes(animated$board), attributes(board), label = case[[1]])
    expect_identical(fast$board, animated$board, label = case[[1]])
    frames <- animated$animation$frames
    expect_identical(animated$animation$phases, reference$animation$phases,
                     label = case[[1]])
    expect_setequal(animated$animation$phases,
                    c("drop", "landed", "merge", "result", "final"))
    for (i in seq_along(frames)) {
      label <- sprintf("%s, frame %d (%s)", case[[1]], i, frames[[i]]$phase)
      expected <- reference$animation$frames[[i]]$board
      attributes(expected) <- attributes(board)
      expect_identical(frames[[i]]$board, expected, label = label)
      expect_identical(frames[[i]]$highlight,
                       reference$animation$frames[[i]]$highlight, label = label)
      expect_identical(attributes(frames[[i]]$highlight), list(dim = c(4L, 2L)),
                       label = label)
    }
    # Otherwise the turn is the one on the plain board.
    animated$board <- reference$board
    animated$animation <- reference$animation
    expect_identical(animated, reference, label = case[[1]])
  }
})

# The routines under gctorture: R collects garbage at every allocation, so
# an R object the compiled code forgot to protect is freed and reused at
# once, and the results come out wrong or R crashes.

test_that("routine calls give the same results under gctorture", {
  skip_on_cran()
  config <- fz_config(rows = 3L, cols = 2L, next_count = 2L,
                      max_continues = 1L, continue_clear_rows = 1L)
  start <- fz_new_game(config, 7L)
  # A 2 at the bottom of column 1 and a 2 to drop: the drop merges.
  merging <- start
  merging$board[1L, 1L] <- 2L
  ended <- start
  ended$board[] <- c(2L, 4L, 8L, 4L, 8L, 16L)
  ended$over <- TRUE
  # The same merge on a board with names and another attribute, which every
  # frame board copies.
  named <- merging
  dimnames(named$board) <- list(c("r1", "r2", "r3"), c("a", "b"))
  attr(named$board, "note") <- list(kept = TRUE)

  calls <- list(
    function() fz_new_game(config, 7L),
    function() fz_drop(merging, 1L),
    function() fz_drop_fast(merging, 2L),
    function() fz_continue(ended),
    # The state arrives as a pairlist and goes through as.list.
    function() fz_drop(as.pairlist(merging), 2L),
    # A refusal: the error is built and signalled under the torture too.
    function() tryCatch(fz_drop(merging, 3L), error = conditionMessage),
    function() fz_drop(named, 1L)
  )
  expected <- lapply(calls, function(f) f())

  gctorture(TRUE)
  on.exit(gctorture(FALSE), add = TRUE)
  tortured <- lapply(calls, function(f) f())
  gctorture(FALSE)

  expect_identical(tortured, expected)
  # The calls did what they were chosen for.
  expect_identical(expected[[2]]$last_drop$created, 4L)
  # The tile falls from row 3 to row 2, lands on the 2 and merges.
  expect_identical(expected[[2]]$animation$phases,
                   c("drop", "drop", "landed", "merge", "result", "final"))
  expect_identical(expected[[4]]$board[3L, ], c(0L, 0L))
  expect_identical(expected[[6]], "column is outside the board.")
  for (frame in expected[[7]]$animation$frames) {
    expect_identical(attributes(frame$board), attributes(named$board))
  }
})

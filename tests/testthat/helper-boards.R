# Shared fixtures of the drop, merge and animation tests. Every name starts
# with `dt_` so that these helpers cannot collide with the ones of other
# suites.

# --- boards ---------------------------------------------------------------

# A board written the way it looks on screen: the first vector given is
# the TOP row. The matrix that the routines take keeps the bottom in its
# first row, so the rows are flipped on the way in. Highlight matrices are
# written the same way.
dt_board <- function(...) {
  rows <- list(...)
  m <- do.call(rbind, rows)
  m <- m[rev(seq_len(nrow(m))), , drop = FALSE]
  storage.mode(m) <- "integer"
  dimnames(m) <- NULL
  m
}

# The cells of a board in the order the player reads them, top row first;
# handy in failure output.
dt_show <- function(board) board[rev(seq_len(nrow(board))), , drop = FALSE]

dt_empty_board <- function(rows, cols) matrix(0L, rows, cols)

# A highlight of the board's shape with `code` at the given 1-based
# (row, column) cells, row 1 being the bottom.
dt_highlight <- function(rows, cols, cells = list(), code = 2L) {
  h <- matrix(0L, rows, cols)
  for (cell in cells) h[cell[[1]], cell[[2]]] <- as.integer(code)
  h
}

# --- state lists ----------------------------------------------------------

# A complete configuration. The cap `max_spawn_value` 2 keeps the drawn
# tile at 2 and the generator state where it was, so tests that are not
# about the draw can predict the queue and `rng_seed` without arithmetic.
# Named arguments replace keys (NULL removes one).
dt_config <- function(...) {
  dt_modify(list(rows = 6L, cols = 7L, next_count = 3L,
                 max_spawn_value = 2L, spawn_distribution = "weighted_high",
                 spawn_weight_decay = 0.5, max_continues = 2L,
                 continue_clear_rows = 2L),
            list(...))
}

dt_empty_last_drop <- function() {
  list(column = NA_integer_, row = NA_integer_, value = NA_integer_,
       final_value = NA_integer_, merges = 0, created = integer(0),
       component_sizes = integer(0))
}

dt_empty_animation <- function() {
  list(frames = list(), frame_count = 0, fps = 8L, final_frame = 0,
       phases = character(0))
}

dt_empty_last_continue <- function(max_continues = 2L) {
  list(cleared_rows = 0, continues_used = 0,
       continues_remaining = max_continues)
}

# A state list of 14 elements around `board`, as a game in progress would
# hold it. Named arguments replace elements; NULL removes one (to store a
# NULL element, assign `state[name] <- list(NULL)` afterwards). The queue
# defaults to 2, 2, 2.
dt_state <- function(board, ...) {
  state <- list(
    board = board,
    score = 0,
    next_tiles = c(2L, 2L, 2L),
    rng_seed = 1,
    over = FALSE,
    moves = 0L,
    config = dt_config(),
    last_drop = dt_empty_last_drop(),
    animation = dt_empty_animation(),
    continues_used = 0L,
    continues_remaining = 2L,
    max_observed_tile = as.integer(max(2L, board)),
    last_continue = dt_empty_last_continue(),
    message = "Ready."
  )
  dt_modify(state, list(...))
}

dt_modify <- function(x, changes) {
  for (name in names(changes)) x[[name]] <- changes[[name]]
  x
}

dt_without <- function(x, ...) x[setdiff(names(x), c(...))]

# The filled `last_drop` record with the element types a drop writes:
# `row` is a double, everything else integer.
dt_last_drop <- function(column, row, value, final_value,
                         created = integer(0), sizes = integer(0)) {
  list(column = as.integer(column), row = as.double(row),
       value = as.integer(value), final_value = as.integer(final_value),
       merges = length(created), created = as.integer(created),
       component_sizes = as.integer(sizes))
}

dt_state_names <- c("board", "score", "next_tiles", "rng_seed", "over",
                    "moves", "config", "last_drop", "animation",
                    "continues_used", "continues_remaining",
                    "max_observed_tile", "last_continue", "message")

# --- calling the routines -------------------------------------------------

dt_deep_copy <- function(x) unserialize(serialize(x, NULL))

# Both wrappers also check, on success and on failure alike, that the
# caller's list and column come back identical to deep copies taken before
# the call: a turn that wrote into the caller's board or queue fails every
# test that uses them.
dt_call_drop <- function(routine, state, column) {
  before <- dt_deep_copy(list(state, column))
  on.exit(testthat::expect_identical(
    list(state, column), before,
    label = "the caller's state and column after the drop"
  ), add = TRUE)
  .Call(routine, state, column, PACKAGE = "plumtide")
}

dt_drop <- function(state, column) {
  dt_call_drop("_plumtide_cpp_drop_tile", state, column)
}

dt_drop_fast <- function(state, column) {
  dt_call_drop("_plumtide_cpp_drop_tile_fast", state, column)
}

# The message of the error that `expr` raises, or NA when it raises none;
# compared exactly, never as a pattern.
dt_error <- function(expr) {
  tryCatch({
    force(expr)
    NA_character_
  }, error = function(e) conditionMessage(e))
}

# --- form of a returned state ---------------------------------------------

dt_is_int1 <- function(x) is.integer(x) && length(x) == 1L && is.null(attributes(x))
dt_is_dbl1 <- function(x) is.double(x) && length(x) == 1L && is.null(attributes(x))

# Every element of a state that a drop returned has its place, name and
# type; `last_drop` is the filled form, the animation record either the
# empty one (fast) or one with integer counts and well-formed frames.
dt_expect_state_form <- function(s) {
  testthat::expect_identical(names(s), dt_state_names)
  b <- s$board
  testthat::expect_true(is.integer(b) && is.matrix(b))
  testthat::expect_identical(names(attributes(b)), "dim")
  testthat::expect_true(dt_is_dbl1(s$score))
  testthat::expect_true(is.integer(s$next_tiles) && is.null(attributes(s$next_tiles)))
  testthat::expect_true(dt_is_dbl1(s$rng_seed))
  testthat::expect_true(is.logical(s$over) && length(s$over) == 1L && !is.na(s$over))
  testthat::expect_true(dt_is_int1(s$moves))
  testthat::expect_true(is.list(s$config))
  ld <- s$last_drop
  testthat::expect_identical(names(ld), c("column", "row", "value", "final_value",
                                          "merges", "created", "component_sizes"))
  testthat::expect_true(dt_is_int1(ld$column))
  testthat::expect_true(dt_is_dbl1(ld$row))
  testthat::expect_true(dt_is_int1(ld$value))
  testthat::expect_true(dt_is_int1(ld$final_value))
  testthat::expect_true(dt_is_int1(ld$merges))
  testthat::expect_true(is.integer(ld$created) && is.null(attributes(ld$created)))
  testthat::expect_true(is.integer(ld$component_sizes))
  a <- s$animation
  testthat::expect_identical(names(a), c("frames", "frame_count", "fps",
                                         "final_frame", "phases"))
  if (length(a$frames) == 0L) {
    testthat::expect_identical(a, dt_empty_animation())
  } else {
    n <- length(a$frames)
    testthat::expect_null(names(a$frames))
    testthat::expect_identical(a$frame_count, n)
    testthat::expect_identical(a$final_frame, n)
    testthat::expect_identical(a$fps, 8L)
    testthat::expect_identical(a$phases, vapply(a$frames, `[[`, "", "phase"))
    for (i in seq_len(n)) {
      f <- a$frames[[i]]
      testthat::expect_identical(names(f), c("frame", "phase", "board", "highlight"))
      testthat::expect_identical(f$frame, i)
      testthat::expect_identical(dim(f$board), dim(b))
      testthat::expect_identical(dim(f$highlight), dim(b))
      testthat::expect_true(is.integer(f$board) && is.integer(f$highlight))
    }
  }
  testthat::expect_true(dt_is_int1(s$continues_used))
  testthat::expect_true(dt_is_int1(s$continues_remaining))
  testthat::expect_true(dt_is_int1(s$max_observed_tile))
  testthat::expect_true(is.list(s$last_continue))
  testthat::expect_true(is.character(s$message) && length(s$message) == 1L)
  invisible(s)
}

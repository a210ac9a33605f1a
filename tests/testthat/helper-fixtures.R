# The fixtures that the tests of the compiled routines share: calling the
# routines, watching errors and the console, building configurations,
# states, boards and records, checking the form of a returned state, and a
# reference model of the tile generator. Every name starts with `fx_` so
# that helpers of other suites cannot collide with these.

# --- calling the routines -------------------------------------------------

# A deep copy that shares no memory with `x`: if a routine changed its
# argument in place, the original would change and the copy would not.
fx_deep_copy <- function(x) unserialize(serialize(x, NULL))

# Each wrapper calls a routine through the package's own wrapper (whose
# refusals stay the routine's plain errors) and, unless `check = FALSE`,
# asserts afterwards (also when the call failed) that the arguments are
# identical to deep copies taken before the call: a routine that wrote
# into the caller's board or queue fails every test that uses them. The arguments are passed as values, never spliced into a
# call, so a language object stays data on the way in. A failure of the
# routine is signalled again only after the check, so that the error is the
# last result a test records (a result recorded after an error would hide
# it from the data frame of results that tools/run-tests.R sums up).
fx_checked <- function(args, call, check) {
  if (!check) return(call())
  before <- fx_deep_copy(args)
  result <- tryCatch(call(), error = function(e) e)
  testthat::expect_identical(args, before,
                             label = "the routine's arguments after the call")
  if (inherits(result, "error")) stop(result)
  result
}

fx_new <- function(config, seed, check = TRUE) {
  fx_checked(list(config, seed), function() {
    plumtide:::engine_new_game_hot(config, seed)
  }, check)
}

fx_drop <- function(state, column, check = TRUE) {
  fx_checked(list(state, column), function() {
    plumtide:::engine_drop_hot(state, column)
  }, check)
}

fx_drop_fast <- function(state, column, check = TRUE) {
  fx_checked(list(state, column), function() {
    plumtide:::engine_drop_fast_hot(state, column)
  }, check)
}

fx_continue <- function(state, check = TRUE) {
  fx_checked(list(state), function() {
    plumtide:::engine_continue_hot(state)
  }, check)
}

# --- errors and the console -----------------------------------------------

# The message of the error that `expr` raises, or NA when it raises none;
# compared exactly, never as a pattern.
fx_error <- function(expr) {
  tryCatch({
    force(expr)
    NA_character_
  }, error = function(e) conditionMessage(e))
}

# Expects `expr` to fail with exactly `message` (not a pattern).
fx_expect_error <- function(expr, message, label = NULL) {
  got <- fx_error(expr)
  testthat::expect_identical(got, message, label = label)
}

# Evaluates `expr` and returns list(value, output): `value` is the result
# or the error condition raised, `output` everything that reached the
# console while it ran: standard output, standard error (where R prints
# errors and warnings itself) and the texts of any warnings or messages.
# `expr` must not contain expectations (a reporter may print while one is
# recorded), so call the fx_ wrappers with `check = FALSE` inside it.
fx_quiet <- function(expr) {
  err_lines <- character(0)
  signalled <- character(0)
  err_con <- textConnection("err_lines", "w", local = TRUE)
  sink(err_con, type = "message")
  value <- NULL
  out_lines <- tryCatch(
    utils::capture.output(
      value <- withCallingHandlers(
        tryCatch(expr, error = function(e) e),
        warning = function(w) {
          signalled <<- c(signalled, conditionMessage(w))
          invokeRestart("muffleWarning")
        },
        message = function(m) {
          signalled <<- c(signalled, conditionMessage(m))
          invokeRestart("muffleMessage")
        }
      )
    ),
    finally = {
      sink(type = "message")
      close(err_con)
    }
  )
  list(value = value, output = c(out_lines, err_lines, signalled))
}

# Expects `expr` to print nothing and to fail with exactly `message`.
fx_expect_quiet_error <- function(expr, message, label = NULL) {
  got <- fx_quiet(expr)
  testthat::expect_identical(got$output, character(0), label = label)
  testthat::expect_identical(
    if (inherits(got$value, "error")) conditionMessage(got$value) else NA_character_,
    message, label = label)
}

# Expects `expr` to print nothing and to succeed; returns its value.
fx_expect_quiet <- function(expr, label = NULL) {
  got <- fx_quiet(expr)
  testthat::expect_identical(got$output, character(0), label = label)
  testthat::expect_false(inherits(got$value, "error"), label = label)
  invisible(got$value)
}

# --- boards ---------------------------------------------------------------

# A board written the way it looks on screen: the first vector given is
# the TOP row. The matrix that the routines take keeps the bottom in its
# first row, so the rows are flipped on the way in. Highlight matrices are
# written the same way.
fx_board <- function(...) {
  rows <- list(...)
  m <- do.call(rbind, rows)
  m <- m[rev(seq_len(nrow(m))), , drop = FALSE]
  storage.mode(m) <- "integer"
  dimnames(m) <- NULL
  m
}

# The cells of a board in the order the player reads them, top row first;
# handy in failure output.
fx_show <- function(board) board[rev(seq_len(nrow(board))), , drop = FALSE]

fx_empty_board <- function(rows, cols) matrix(0L, rows, cols)

# A settled board without equal neighbours (every column full), with
# values from 2 to 64; 6 x 7 unless asked otherwise.
fx_full_board <- function(rows = 6L, cols = 7L) {
  values <- outer(seq_len(rows), seq_len(cols),
                  function(r, c) as.integer(2^(((r + 2 * c) %% 6) + 1)))
  storage.mode(values) <- "integer"
  values
}

# --- configurations, states and records -----------------------------------

# A complete configuration list. The cap `max_spawn_value` 2 keeps every
# drawn tile at 2 and the generator state where it was, so tests that are
# not about the draw can predict the queue and `rng_seed` without
# arithmetic. Named arguments replace or add keys (a NULL value stores
# NULL), and `.drop` removes keys.
fx_config <- function(..., .drop = character()) {
  config <- list(rows = 6L, cols = 7L, next_count = 3L,
                 max_spawn_value = 2L, spawn_distribution = "weighted_high",
                 spawn_weight_decay = 0.5, max_continues = 2L,
                 continue_clear_rows = 2L)
  fx_modify(config, list(...), .drop)
}

# A state list of 14 elements around `board` (by default the empty 6 x 7
# board of a new game), as a game in progress would hold it: queue 2, 2, 2,
# generator state 1, two continues left. Other arguments as for
# fx_config().
fx_state <- function(board = fx_empty_board(6L, 7L), ..., .drop = character()) {
  state <- list(
    board = board,
    score = 0,
    next_tiles = c(2L, 2L, 2L),
    rng_seed = 1,
    over = FALSE,
    moves = 0L,
    config = fx_config(),
    last_drop = fx_empty_last_drop(),
    animation = fx_empty_animation(),
    continues_used = 0L,
    continues_remaining = 2L,
    max_observed_tile = 2L,
    last_continue = fx_empty_last_continue(),
    message = "Ready."
  )
  fx_modify(state, list(...), .drop)
}

# Changes are applied in order, so a later value of the same name wins.
fx_modify <- function(x, changes, drop) {
  for (i in seq_along(changes)) {
    x[names(changes)[i]] <- list(changes[[i]])
  }
  x[setdiff(names(x), drop)]
}

# The empty records of a new game, with exactly their element types.
fx_empty_last_drop <- function() {
  list(column = NA_integer_, row = NA_integer_, value = NA_integer_,
       final_value = NA_integer_, merges = 0, created = integer(0),
       component_sizes = integer(0))
}

fx_empty_last_continue <- function(max_continues = 2L) {
  list(cleared_rows = 0, continues_used = 0,
       continues_remaining = max_continues)
}

fx_empty_animation <- function() {
  list(frames = list(), frame_count = 0, fps = 8L, final_frame = 0,
       phases = character(0))
}

# The filled `last_drop` record with the element types a drop writes:
# `row` is a double, everything else integer.
fx_last_drop <- function(column, row, value, final_value,
                         created = integer(0), sizes = integer(0)) {
  list(column = as.integer(column), row = as.double(row),
       value = as.integer(value), final_value = as.integer(final_value),
       merges = length(created), created = as.integer(created),
       component_sizes = as.integer(sizes))
}

fx_state_names <- c("board", "score", "next_tiles", "rng_seed", "over",
                    "moves", "config", "last_drop", "animation",
                    "continues_used", "continues_remaining",
                    "max_observed_tile", "last_continue", "message")

# --- form of a returned state ---------------------------------------------

fx_is_int1 <- function(x) is.integer(x) && length(x) == 1L && is.null(attributes(x))
fx_is_dbl1 <- function(x) is.double(x) && length(x) == 1L && is.null(attributes(x))

# Every element of a state that a drop returned has its place, name and
# type; `last_drop` is the filled form, the animation record either the
# empty one (fast) or one with integer counts and well-formed frames, whose
# boards carry the board's attributes and whose highlights only a `dim`.
# The checks are plain R, one expectation per state: a game played turn by
# turn checks every turn without thousands of expectations' overhead, and a
# failure names each check that failed.
fx_expect_state_form <- function(s) {
  testthat::expect_identical(fx_state_form_problems(s), character(0),
                             label = "the checks of the state's form that failed")
  invisible(s)
}

# The names of the checks of a state's form that fail.
fx_state_form_problems <- function(s) {
  b <- s$board
  ld <- s$last_drop
  a <- s$animation
  checks <- c(
    "names" = identical(names(s), fx_state_names),
    "board: an integer matrix" = is.integer(b) && is.matrix(b),
    "board: a dim alone" = identical(names(attributes(b)), "dim"),
    "score" = fx_is_dbl1(s$score),
    "next_tiles" = is.integer(s$next_tiles) && is.null(attributes(s$next_tiles)),
    "rng_seed" = fx_is_dbl1(s$rng_seed),
    "over" = is.logical(s$over) && length(s$over) == 1L && !is.na(s$over),
    "moves" = fx_is_int1(s$moves),
    "config" = is.list(s$config),
    "last_drop: names" = identical(names(ld), c("column", "row", "value",
                                                "final_value", "merges",
                                                "created", "component_sizes")),
    "last_drop: column" = fx_is_int1(ld$column),
    "last_drop: row" = fx_is_dbl1(ld$row),
    "last_drop: value" = fx_is_int1(ld$value),
    "last_drop: final_value" = fx_is_int1(ld$final_value),
    "last_drop: merges" = fx_is_int1(ld$merges),
    "last_drop: created" = is.integer(ld$created) && is.null(attributes(ld$created)),
    "last_drop: component_sizes" = is.integer(ld$component_sizes),
    "animation: names" = identical(names(a), c("frames", "frame_count", "fps",
                                               "final_frame", "phases")),
    "continues_used" = fx_is_int1(s$continues_used),
    "continues_remaining" = fx_is_int1(s$continues_remaining),
    "max_observed_tile" = fx_is_int1(s$max_observed_tile),
    "last_continue" = is.list(s$last_continue),
    "message" = is.character(s$message) && length(s$message) == 1L
  )
  c(names(checks)[!checks], fx_animation_problems(a, b))
}

# The names of the checks of an animation record against its board that
# fail: the empty record, or counts and frames that match.
fx_animation_problems <- function(a, b) {
  n <- length(a$frames)
  if (n == 0L) {
    return(if (identical(a, fx_empty_animation())) character(0)
           else "animation: the empty record")
  }
  checks <- c(
    "animation: frames unnamed" = is.null(names(a$frames)),
    "animation: frame_count" = identical(a$frame_count, n),
    "animation: final_frame" = identical(a$final_frame, n),
    "animation: fps" = identical(a$fps, 8L),
    "animation: phases" = identical(a$phases,
                                    vapply(a$frames, `[[`, "", "phase"))
  )
  frames <- lapply(seq_len(n), function(i) {
    f <- a$frames[[i]]
    frame_checks <- c(
      "names" = identical(names(f), c("frame", "phase", "board", "highlight")),
      "number" = identical(f$frame, i),
      "board's dim" = identical(dim(f$board), dim(b)),
      "highlight's dim" = identical(dim(f$highlight), dim(b)),
      "integer cells" = is.integer(f$board) && is.integer(f$highlight),
      "board's attributes" = identical(attributes(f$board), attributes(b)),
      "highlight's attributes" = identical(attributes(f$highlight),
                                           list(dim = dim(b)))
    )
    sprintf("animation: frame %d: %s", i, names(frame_checks)[!frame_checks])
  })
  c(names(checks)[!checks], unlist(frames))
}

# --- a reference model of the tile generator -------------------------------
# Written from the rules; every product stays below 2^53, so the
# arithmetic on doubles is exact.

fx_next_seed <- function(s) {
  r <- (s * 1664525 + 1013904223) %% 4294967296
  if (r == 0) 1 else r
}

fx_candidates <- function(observed, cap) {
  if (is.na(cap)) cap <- -2147483648
  limit <- max(max(observed, 2), 2)
  limit <- max(min(limit, cap), 2)
  values <- 2
  while (values[length(values)] * 2 <= limit) {
    values <- c(values, values[length(values)] * 2)
  }
  as.integer(values)
}

fx_weights <- function(name, decay, n) {
  if (identical(name, "uniform")) return(rep(1, n))
  weights <- numeric(n)
  w <- 1
  for (i in 0:(n - 1)) {
    if (identical(name, "weighted_high")) {
      weights[n - i] <- w
    } else {
      weights[i + 1] <- w
    }
    w <- w * decay
  }
  weights
}

# One weighted draw: list(value, seed).
fx_draw <- function(values, weights, seed) {
  if (length(values) == 1) return(list(value = values[[1]], seed = seed))
  total <- 0
  for (w in weights) total <- total + w
  seed <- fx_next_seed(seed)
  target <- (seed / 4294967296) * total
  running <- 0
  for (i in seq_along(values)) {
    running <- running + weights[[i]]
    if (isTRUE(running >= target)) {
      return(list(value = values[[i]], seed = seed))
    }
  }
  list(value = values[[length(values)]], seed = seed)
}

# A state built to show one draw of the generator through a fast drop: an
# empty board of 2 rows and 5 columns, the queue 2, 2, 2, the given
# generator state and observed value, and a configuration whose spawn keys
# are "uniform" up to 64 unless `...` says otherwise. Dropping into
# columns 1, 3 and 5 never merges, so after each drop the last queued tile
# is the drawn one.
fx_draw_state <- function(rng_seed, observed, ..., .drop = character()) {
  fx_state(board = fx_empty_board(2L, 5L), rng_seed = rng_seed,
           max_observed_tile = observed,
           config = fx_config(rows = 2L, cols = 5L, max_spawn_value = 64L,
                              spawn_distribution = "uniform", ...,
                              .drop = .drop))
}

# The tiles drawn and the generator states after each of `length(columns)`
# fast drops from `state`.
fx_draws <- function(state, columns = c(1L, 3L, 5L)) {
  tiles <- integer(0)
  seeds <- numeric(0)
  for (column in columns) {
    state <- fx_drop_fast(state, column)
    tiles <- c(tiles, state$next_tiles[length(state$next_tiles)])
    seeds <- c(seeds, state$rng_seed)
  }
  list(tiles = tiles, seeds = seeds, state = state)
}

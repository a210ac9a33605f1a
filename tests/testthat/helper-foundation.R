# Shared fixtures of the foundation, generator, boundary and continue
# tests. Every name starts with `fd_` so that helpers written for other
# suites cannot collide with these.

# --- calling the routines -------------------------------------------------

# A deep copy that shares no memory with `x`: if a routine changed its
# argument in place, the original would change and the copy would not.
fd_deep_copy <- function(x) unserialize(serialize(x, NULL))

# Each wrapper calls the registered routine by name through `.Call` and,
# unless `check = FALSE`, asserts afterwards (also when the call failed)
# that the arguments are identical to deep copies taken before the call.
# The arguments are passed as values, never spliced into a call, so a
# language object stays data on the way in. A failure of the routine is
# signalled again only after the check, so that the error is the last
# result a test records (a result recorded after an error would hide it
# from the data frame of results that tools/run-tests.R sums up).
fd_checked <- function(args, call, check) {
  if (!check) return(call())
  before <- fd_deep_copy(args)
  result <- tryCatch(call(), error = function(e) e)
  testthat::expect_identical(args, before,
                             label = "the routine's arguments after the call")
  if (inherits(result, "error")) stop(result)
  result
}

fd_new <- function(config, seed, check = TRUE) {
  fd_checked(list(config, seed), function() {
    .Call("_plumtide_cpp_new_game", config, seed, PACKAGE = "plumtide")
  }, check)
}

fd_drop <- function(state, column, check = TRUE) {
  fd_checked(list(state, column), function() {
    .Call("_plumtide_cpp_drop_tile", state, column, PACKAGE = "plumtide")
  }, check)
}

fd_drop_fast <- function(state, column, check = TRUE) {
  fd_checked(list(state, column), function() {
    .Call("_plumtide_cpp_drop_tile_fast", state, column, PACKAGE = "plumtide")
  }, check)
}

fd_continue <- function(state, check = TRUE) {
  fd_checked(list(state), function() {
    .Call("_plumtide_cpp_continue_game", state, PACKAGE = "plumtide")
  }, check)
}

# The message of the error that `expr` raises, or NA when it raises none.
fd_error_message <- function(expr) {
  tryCatch({
    force(expr)
    NA_character_
  }, error = function(e) conditionMessage(e))
}

# Expects `expr` to fail with exactly `message` (not a pattern).
fd_expect_error <- function(expr, message, label = NULL) {
  got <- fd_error_message(expr)
  testthat::expect_identical(got, message, label = label)
}

# --- building lists -------------------------------------------------------

# A complete configuration list; named arguments replace or add keys (a
# NULL value stores NULL), and `.drop` removes keys.
fd_config <- function(..., .drop = character()) {
  config <- list(rows = 6L, cols = 7L, next_count = 3L,
                 max_spawn_value = 64L, spawn_distribution = "uniform",
                 spawn_weight_decay = 0.5, max_continues = 2L,
                 continue_clear_rows = 2L)
  fd_modify(config, list(...), .drop)
}

# A complete, playable state list of 14 elements (empty 6 x 7 board, queue
# 2, 2, 2, generator state 1); arguments as for fd_config().
fd_state <- function(..., .drop = character()) {
  state <- list(
    board = matrix(0L, 6L, 7L),
    score = 0,
    next_tiles = c(2L, 2L, 2L),
    rng_seed = 1,
    over = FALSE,
    moves = 0L,
    config = fd_config(),
    last_drop = fd_empty_last_drop(),
    animation = fd_empty_animation(),
    continues_used = 0L,
    continues_remaining = 2L,
    max_observed_tile = 2L,
    last_continue = fd_empty_last_continue(2L),
    message = "Ready."
  )
  fd_modify(state, list(...), .drop)
}

# Changes are applied in order, so a later value of the same name wins.
fd_modify <- function(x, changes, drop) {
  for (i in seq_along(changes)) {
    x[names(changes)[i]] <- list(changes[[i]])
  }
  x[setdiff(names(x), drop)]
}

# The empty records of a new game, with exactly their element types.
fd_empty_last_drop <- function() {
  list(column = NA_integer_, row = NA_integer_, value = NA_integer_,
       final_value = NA_integer_, merges = 0, created = integer(0),
       component_sizes = integer(0))
}

fd_empty_last_continue <- function(max_continues) {
  list(cleared_rows = 0, continues_used = 0,
       continues_remaining = max_continues)
}

fd_empty_animation <- function() {
  list(frames = list(), frame_count = 0, fps = 8L, final_frame = 0,
       phases = character(0))
}

# A settled, over 6 x 7 board without equal neighbours (every column full),
# with values from 2 to 64.
fd_full_board <- function(rows = 6L, cols = 7L) {
  values <- outer(seq_len(rows), seq_len(cols),
                  function(r, c) as.integer(2^(((r + 2 * c) %% 6) + 1)))
  storage.mode(values) <- "integer"
  values
}

# --- a reference model of the tile generator -------------------------------
# Written from the rules; every product stays below 2^53, so the
# arithmetic on doubles is exact.

fd_next_seed <- function(s) {
  r <- (s * 1664525 + 1013904223) %% 4294967296
  if (r == 0) 1 else r
}

fd_candidates <- function(observed, cap) {
  if (is.na(cap)) cap <- -2147483648
  limit <- max(max(observed, 2), 2)
  limit <- max(min(limit, cap), 2)
  values <- 2
  while (values[length(values)] * 2 <= limit) {
    values <- c(values, values[length(values)] * 2)
  }
  as.integer(values)
}

fd_weights <- function(name, decay, n) {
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
fd_draw <- function(values, weights, seed) {
  if (length(values) == 1) return(list(value = values[[1]], seed = seed))
  total <- 0
  for (w in weights) total <- total + w
  seed <- fd_next_seed(seed)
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
# generator state and observed value, and a configuration with the given
# spawn keys. Dropping into columns 1, 3 and 5 never merges, so after
# each drop the last queued tile is the drawn one.
fd_draw_state <- function(rng_seed, observed, ..., .drop = character()) {
  fd_state(board = matrix(0L, 2L, 5L), rng_seed = rng_seed,
           max_observed_tile = observed,
           config = fd_config(rows = 2L, cols = 5L, ..., .drop = .drop))
}

# The tiles drawn and the generator states after each of `length(columns)`
# fast drops from `state`.
fd_draws <- function(state, columns = c(1L, 3L, 5L)) {
  tiles <- integer(0)
  seeds <- numeric(0)
  for (column in columns) {
    state <- fd_drop_fast(state, column)
    tiles <- c(tiles, state$next_tiles[length(state$next_tiles)])
    seeds <- c(seeds, state$rng_seed)
  }
  list(tiles = tiles, seeds = seeds, state = state)
}

# --- watching the console ---------------------------------------------------

# Evaluates `expr` and returns list(value, output): `value` is the result
# or the error condition raised, `output` everything that reached the
# console while it ran: standard output, standard error (where R prints
# errors and warnings itself) and the texts of any warnings or messages.
# `expr` must not contain expectations (a reporter may print while one is
# recorded), so call the fd_ wrappers with `check = FALSE` inside it.
fd_quiet <- function(expr) {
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
fd_expect_quiet_error <- function(expr, message, label = NULL) {
  got <- fd_quiet(expr)
  testthat::expect_identical(got$output, character(0), label = label)
  testthat::expect_identical(
    if (inherits(got$value, "error")) conditionMessage(got$value) else NA_character_,
    message, label = label)
}

# Expects `expr` to print nothing and to succeed; returns its value.
fd_expect_quiet <- function(expr, label = NULL) {
  got <- fd_quiet(expr)
  testthat::expect_identical(got$output, character(0), label = label)
  testthat::expect_false(inherits(got$value, "error"), label = label)
  invisible(got$value)
}

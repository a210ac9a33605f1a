# Registration, routine glue, conversions at the
# boundary and the list accessors, all seen through the four routines.

routine_names <- c("_plumtide_cpp_new_game", "_plumtide_cpp_drop_tile",
                   "_plumtide_cpp_drop_tile_fast",
                   "_plumtide_cpp_continue_game")

# Defines an S3 method of as.list in the global environment (where the
# routines evaluate as.list) for the duration of the calling test.
local_as_list_method <- function(class, method, env = parent.frame()) {
  name <- paste0("as.list.", class)
  assign(name, method, envir = globalenv())
  withr::defer(rm(list = name, envir = globalenv()), envir = env)
}

# Removes `name` from the global environment now and after the test.
local_absent_global <- function(name, env = parent.frame()) {
  if (exists(name, envir = globalenv(), inherits = FALSE)) {
    rm(list = name, envir = globalenv())
  }
  withr::defer(if (exists(name, envir = globalenv(), inherits = FALSE)) {
    rm(list = name, envir = globalenv())
  }, envir = env)
}

# An over state that every routine can read: full board, continues left.
over_state <- function(board = fx_full_board(), ...) {
  fx_state(board, over = TRUE, max_observed_tile = 64L, ...)
}

test_that("exactly the four .Call routines are registered, in order, and nothing else", {
  routines <- getDLLRegisteredRoutines("plumtide")
  expect_identical(names(routines$.Call), routine_names)
  expect_identical(
    vapply(routines$.Call, function(r) r$numParameters, 0L),
    setNames(c(2L, 2L, 2L, 1L), routine_names)
  )
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  # dynamic symbol lookup is off
  expect_false(getLoadedDLLs()[["plumtide"]][["dynamicLookup"]])
  # the registered names resolve
  for (name in routine_names) {
    expect_true(is.loaded(name, PACKAGE = "plumtide"), label = name)
  }
})

test_that(".Call of a name that is not registered fails", {
  for (name in c("R_init_plumtide", "cpp_new_game", "cpp_continue_game",
                 "_plumtide_cpp_new_gam", "_plumtide_cpp_new_game ",
                 "_PLUMTIDE_CPP_NEW_GAME", "_plumtide_RcppExport_registerCCallable",
                 "Rf_allocVector")) {
    expect_false(is.loaded(name, PACKAGE = "plumtide"), label = name)
    expect_error(.Call(name, fx_config(), 1L, PACKAGE = "plumtide"),
                 "not available for .Call() for package \"plumtide\"",
                 fixed = TRUE, label = name)
  }
  # the registered arity is enforced
  expect_error(.Call("_plumtide_cpp_new_game", fx_config(), PACKAGE = "plumtide"),
               "Incorrect number of arguments (1), expecting 2", fixed = TRUE)
  expect_error(.Call("_plumtide_cpp_continue_game", over_state(), 1L,
                     PACKAGE = "plumtide"),
               "Incorrect number of arguments (2), expecting 1", fixed = TRUE)
})

test_that("a refusal is an ordinary R error with exactly the action's text, and nothing is printed", {
  cases <- list(
    list(call = quote(fx_new(fx_config(.drop = "rows"), 1L, check = FALSE)),
         message = "Index out of bounds: [index='rows']."),
    list(call = quote(fx_drop(fx_state(), 0L, check = FALSE)),
         message = "column is outside the board."),
    list(call = quote(fx_drop_fast(fx_state(over = TRUE), 1L, check = FALSE)),
         message = "Game is over. Start a new game."),
    list(call = quote(fx_continue(fx_state(), check = FALSE)),
         message = "Game is not over.")
  )
  for (case in cases) {
    got <- fx_quiet(eval(case$call))
    expect_identical(got$output, character(0))
    expect_s3_class(got$value, "error")
    expect_identical(conditionMessage(got$value), case$message)
  }
  # and a successful call prints nothing either, even for a double seed
  # beyond the integer range (converted to NA without a warning)
  fx_expect_quiet(fx_new(fx_config(), 3e9, check = FALSE))
  fx_expect_quiet(fx_drop(fx_state(), 4L, check = FALSE))
  fx_expect_quiet(fx_drop_fast(fx_state(), 4L, check = FALSE))
  fx_expect_quiet(fx_continue(over_state(), check = FALSE))
  fx_expect_quiet(fx_drop_fast(fx_state(score = 1e300 * 10, rng_seed = 1e30,
                                        continues_used = 3e9), 4L,
                               check = FALSE))
})

test_that("the integer argument is converted before the list argument", {
  not_int <- "Not compatible with requested type: [type=character; target=integer]."
  bad_lists <- list(NULL, list(1, 2), new("externalptr"),
                    quote(stop("list argument evaluated")))
  for (bad in bad_lists) {
    fx_expect_error(fx_new(bad, c(1L, 2L), check = FALSE),
                    "Expecting a single value: [extent=2].")
    fx_expect_error(fx_new(bad, "7", check = FALSE), not_int)
    fx_expect_error(fx_drop(bad, c(1L, 2L), check = FALSE),
                    "Expecting a single value: [extent=2].")
    fx_expect_error(fx_drop_fast(bad, "1", check = FALSE), not_int)
    fx_expect_error(fx_drop_fast(bad, integer(0), check = FALSE),
                    "Expecting a single value: [extent=0].")
  }
  # with a good integer argument, the list argument's own error shows
  fx_expect_error(fx_drop(list(1, 2), 1L), "Object was created without names.")
})

test_that("a language object or a symbol is converted with as.list and never evaluated", {
  local_absent_global("pwned")
  attack <- quote(assign("pwned", TRUE, envir = globalenv()))
  symbol <- as.symbol("pwned")
  noisy <- quote(cat("PRINTED\n"))
  failing <- quote(stop("I was evaluated"))
  expression_vector <- expression(assign("pwned", TRUE, envir = globalenv()))
  # as.list of the call has the names "", "", "" and "envir": the first
  # required key is missing; as.list of a symbol, of a call without tags
  # and of an expression vector has no names at all.
  no_names <- "Object was created without names."
  cases <- list(
    list(value = attack, new = "Index out of bounds: [index='rows'].",
         state = "Index out of bounds: [index='board']."),
    list(value = symbol, new = no_names, state = no_names),
    list(value = noisy, new = no_names, state = no_names),
    list(value = failing, new = no_names, state = no_names),
    list(value = expression_vector, new = no_names, state = no_names)
  )
  for (case in cases) {
    copy <- fx_deep_copy(case$value)
    fx_expect_quiet_error(fx_new(case$value, 1L, check = FALSE), case$new)
    fx_expect_quiet_error(fx_drop(case$value, 1L, check = FALSE), case$state)
    fx_expect_quiet_error(fx_drop_fast(case$value, 1L, check = FALSE),
                          case$state)
    fx_expect_quiet_error(fx_continue(case$value, check = FALSE), case$state)
    expect_identical(case$value, copy)
    expect_false(exists("pwned", envir = globalenv(), inherits = FALSE))
  }
  # the same holds for lists read out of a state: config, last_drop
  # (continue) and last_continue (drop)
  fx_expect_quiet_error(fx_continue(over_state(config = attack), check = FALSE),
                        "Index out of bounds: [index='max_continues'].")
  fx_expect_quiet_error(fx_drop_fast(fx_state(config = attack), 1L,
                                     check = FALSE),
                        "Index out of bounds: [index='max_continues'].")
  continued <- fx_expect_quiet(fx_continue(over_state(last_drop = attack),
                                           check = FALSE))
  dropped <- fx_expect_quiet(fx_drop_fast(fx_state(last_continue = failing),
                                          1L, check = FALSE))
  expect_false(exists("pwned", envir = globalenv(), inherits = FALSE))
  expect_identical(continued$last_drop, as.list(attack))
  expect_identical(dropped$last_continue, as.list(failing))
})

test_that("a failing as.list gives exactly the conversion text and prints nothing", {
  local_as_list_method("fx_unlistable", function(x, ...) {
    stop("as.list method failed")
  })
  unlistable <- structure(1, class = "fx_unlistable")
  pointer <- new("externalptr")
  text <- "Could not convert using R function: as.list."
  for (bad in list(unlistable, pointer)) {
    fx_expect_quiet_error(fx_new(bad, 1L, check = FALSE), text)
    fx_expect_quiet_error(fx_drop(bad, 1L, check = FALSE), text)
    fx_expect_quiet_error(fx_drop_fast(bad, 1L, check = FALSE), text)
    fx_expect_quiet_error(fx_continue(bad, check = FALSE), text)
  }
  expect_identical(unlistable, structure(1, class = "fx_unlistable"))
  # a list element that fails in as.list, at the places that convert one
  for (bad in list(unlistable, pointer)) {
    fx_expect_quiet_error(fx_continue(over_state(config = bad), check = FALSE),
                          text)
    fx_expect_quiet_error(fx_continue(over_state(last_drop = bad),
                                      check = FALSE), text)
    fx_expect_quiet_error(fx_drop_fast(fx_state(config = bad), 1L,
                                       check = FALSE), text)
    fx_expect_quiet_error(fx_drop_fast(fx_state(last_continue = bad), 1L,
                                       check = FALSE), text)
  }
})

test_that("values that are not lists are converted as R's as.list converts them", {
  # S3 dispatch of as.list is honoured for a value that is not a list ...
  local_as_list_method("fx_config_maker", function(x, ...) fx_config(rows = 3L))
  made <- fx_new(structure(1, class = "fx_config_maker"), 1L)
  expect_identical(made$config, fx_config(rows = 3L))
  expect_identical(dim(made$board), c(3L, 7L))
  # ... while a list is used as it is, even with such a class
  fx_expect_error(fx_new(structure(list(), class = "fx_config_maker"), 1L),
                  "Object was created without names.")
  classed <- structure(fx_config(rows = 4L), class = "fx_config_maker")
  expect_identical(fx_new(classed, 1L)$config, classed)
  # a pairlist
  from_pairlist <- fx_new(as.pairlist(fx_config()), 1L)
  expect_identical(from_pairlist, fx_new(fx_config(), 1L))
  # an environment holding a state (its elements in no particular order)
  env <- list2env(over_state())
  expect_identical(fx_continue(env, check = FALSE), fx_continue(over_state()))
  # a named numeric vector as a state: its board is no matrix
  fx_expect_error(fx_continue(c(board = 1, over = 1)), "Not a matrix.")
})

test_that("the conversions of the boundary fail with Rcpp's texts", {
  not_type <- function(type, target) {
    sprintf("Not compatible with requested type: [type=%s; target=%s].",
            type, target)
  }
  cases <- list(
    # board: integer matrix
    list(change = list(board = 1:42), message = "Not a matrix."),
    list(change = list(board = as.numeric(1:42)), message = "Not a matrix."),
    list(change = list(board = matrix("0", 6, 7)),
         message = not_type("character", "integer")),
    list(change = list(board = letters), message = not_type("character", "integer")),
    list(change = list(board = list(matrix(0L, 6, 7))),
         message = not_type("list", "integer")),
    list(change = list(board = NULL), message = not_type("NULL", "integer")),
    # over: one logical
    list(change = list(over = c(TRUE, TRUE)),
         message = "Expecting a single value: [extent=2]."),
    list(change = list(over = logical(0)),
         message = "Expecting a single value: [extent=0]."),
    list(change = list(over = NULL), message = "Expecting a single value: [extent=0]."),
    list(change = list(over = "TRUE"), message = not_type("character", "logical")),
    # next_tiles: integer vector
    list(change = list(next_tiles = "2"), message = not_type("character", "integer")),
    list(change = list(next_tiles = list(2L)), message = not_type("list", "integer"))
  )
  for (case in cases) {
    label <- paste(deparse(case$change), collapse = "")
    fx_expect_error(fx_continue(do.call(over_state, case$change)),
                    case$message, label = label)
    # the drop on a playable board with the same change
    fx_expect_error(fx_drop_fast(do.call(fx_state, case$change), 1L),
                    case$message, label = label)
  }
  # the drop's required scalars
  fx_expect_error(fx_drop_fast(fx_state(score = "0"), 1L),
                  not_type("character", "double"))
  fx_expect_error(fx_drop_fast(fx_state(rng_seed = c(1, 2)), 1L),
                  "Expecting a single value: [extent=2].")
  fx_expect_error(fx_drop_fast(fx_state(moves = "0"), 1L),
                  not_type("character", "integer"))
  # the board's other numeric types are coerced
  board <- fx_full_board()
  for (other in list(board * 1.0, board + 0i)) {
    got <- fx_continue(over_state(board = other))
    expect_identical(typeof(got$board), "integer")
    expect_identical(got$board[1:4, ], board[1:4, ])
  }
})

test_that("required-field access takes the first of two equal names and never an NA name", {
  # two boards: the first one is read
  state <- fx_state(board = matrix(0L, 2L, 3L),
                    config = fx_config(rows = 2L, cols = 3L))
  state <- c(state, list(board = matrix(0L, 9L, 9L)))
  expect_identical(dim(fx_drop_fast(state, 1L)$board), c(2L, 3L))
  fx_expect_error(fx_drop_fast(state, 4L), "column is outside the board.")
  # two `over`: the first (FALSE) decides
  state <- c(over_state(over = FALSE), list(over = TRUE))
  fx_expect_error(fx_continue(state), "Game is not over.")
  state <- c(over_state(), list(over = FALSE))
  expect_false(fx_continue(state)$over)
  # two max_continues in the configuration: the first (0) is the fallback
  config <- c(fx_config(max_continues = 0L), list(max_continues = 5L))
  fx_expect_error(
    fx_continue(over_state(config = config, .drop = "continues_remaining")),
    "No continues remain.")
  # an NA name is never matched
  state <- over_state()
  names(state)[names(state) == "board"] <- NA
  fx_expect_error(fx_continue(state), "Index out of bounds: [index='board'].")
  state <- over_state(continues_used = 5L)
  names(state)[names(state) == "continues_used"] <- NA
  expect_identical(fx_continue(state)$continues_used, 1L)
  # names are compared exactly
  state <- over_state(continues_used = 5L)
  names(state)[names(state) == "continues_used"] <- "Continues_used"
  expect_identical(fx_continue(state)$continues_used, 1L)
})

# A list whose names R keeps as the dimnames of a one-dimensional array:
# names() gives them, and so does reading by name.
fx_as_1d_array <- function(x) {
  labels <- names(x)
  dim(x) <- length(x)
  dimnames(x) <- list(labels)
  x
}

test_that("a list's names are found where names() finds them, or it is refused", {
  no_names <- "Object was created without names."
  # Each case: a state, or a configuration, in some form, and the error
  # every routine that reads it raises, or NULL when it is read as the
  # plain list is.
  cases <- list(
    list(form = "no names", make = unname, error = no_names),
    list(form = "empty list", make = function(x) list(), error = no_names),
    list(form = "NULL", make = function(x) NULL, error = no_names),
    list(form = "empty names", make = function(x) setNames(list(), character(0)),
         state_error = "Index out of bounds: [index='board'].",
         config_error = "Index out of bounds: [index='rows']."),
    list(form = "names held as one-dimensional dimnames", make = fx_as_1d_array)
  )
  for (case in cases) {
    state_error <- case$state_error %||% case$error
    config_error <- case$config_error %||% case$error
    over <- case$make(over_state())
    playing <- case$make(fx_state())
    config <- case$make(fx_config())
    if (is.null(state_error)) {
      expect_identical(fx_continue(over), fx_continue(over_state()),
                       label = case$form)
      expect_identical(fx_drop(playing, 1L), fx_drop(fx_state(), 1L),
                       label = case$form)
      expect_identical(fx_drop_fast(playing, 1L), fx_drop_fast(fx_state(), 1L),
                       label = case$form)
    } else {
      fx_expect_error(fx_continue(over), state_error, label = case$form)
      fx_expect_error(fx_drop(playing, 1L), state_error, label = case$form)
      fx_expect_error(fx_drop_fast(playing, 1L), state_error, label = case$form)
    }
    if (is.null(config_error)) {
      got <- fx_new(config, 1L)
      # the configuration comes back as it was given
      expect_identical(got$config, config, label = case$form)
      got$config <- NULL
      want <- fx_new(fx_config(), 1L)
      want$config <- NULL
      expect_identical(got, want, label = case$form)
    } else {
      fx_expect_error(fx_new(config, 1L), config_error, label = case$form)
    }
  }
  # the optional fields of such a state are found as well
  state <- fx_as_1d_array(over_state(continues_used = 5L, score = 12.5))
  got <- fx_continue(state)
  expect_identical(got$continues_used, 6L)
  expect_identical(got$score, 12.5)
})

test_that("list_int_or, list_double_or and list_field_or_empty fall back to their defaults (through the continue)", {
  not_type <- function(type, target) {
    sprintf("Not compatible with requested type: [type=%s; target=%s].",
            type, target)
  }
  # Each case: a field of the input state (absent when `value` is the
  # string "<absent>"), the element of the continue's result to look at,
  # and the value expected there, or the error expected.
  absent <- "<absent>"
  board <- fx_full_board()
  board[1, 1] <- 1024L
  cases <- list(
    # list_int_or: continues_used (the result counts this continue)
    list(field = "continues_used", value = absent, out = "continues_used", want = 1L),
    list(field = "continues_used", value = NULL, out = "continues_used", want = 1L),
    list(field = "continues_used", value = integer(0), out = "continues_used", want = 1L),
    list(field = "continues_used", value = NA_integer_, out = "continues_used", want = 1L),
    list(field = "continues_used", value = NA_real_, out = "continues_used", want = 1L),
    list(field = "continues_used", value = NA, out = "continues_used", want = 1L),
    list(field = "continues_used", value = c(NA, 4L), out = "continues_used", want = 1L),
    list(field = "continues_used", value = 3.9, out = "continues_used", want = 4L),
    list(field = "continues_used", value = -3.9, out = "continues_used", want = -2L),
    list(field = "continues_used", value = c(5L, 7L), out = "continues_used", want = 6L),
    list(field = "continues_used", value = TRUE, out = "continues_used", want = 2L),
    list(field = "continues_used", value = "5", error = not_type("character", "integer")),
    list(field = "continues_used", value = character(0),
         error = not_type("character", "integer")),
    list(field = "continues_used", value = list(5L), error = not_type("list", "integer")),
    # list_int_or: moves
    list(field = "moves", value = absent, out = "moves", want = 0L),
    list(field = "moves", value = NULL, out = "moves", want = 0L),
    list(field = "moves", value = NA, out = "moves", want = 0L),
    list(field = "moves", value = 3.9, out = "moves", want = 3L),
    list(field = "moves", value = c(8, 1), out = "moves", want = 8L),
    list(field = "moves", value = "5", error = not_type("character", "integer")),
    # list_int_or: max_observed_tile, default the board's largest value
    list(field = "max_observed_tile", value = absent, out = "max_observed_tile",
         want = 1024L),
    list(field = "max_observed_tile", value = NA, out = "max_observed_tile",
         want = 1024L),
    list(field = "max_observed_tile", value = 4096.9, out = "max_observed_tile",
         want = 4096L),
    list(field = "max_observed_tile", value = 8L, out = "max_observed_tile",
         want = 1024L),
    list(field = "max_observed_tile", value = "5",
         error = not_type("character", "integer")),
    # list_double_or: score
    list(field = "score", value = absent, out = "score", want = 0),
    list(field = "score", value = NULL, out = "score", want = 0),
    list(field = "score", value = numeric(0), out = "score", want = 0),
    list(field = "score", value = NA_real_, out = "score", want = 0),
    list(field = "score", value = NaN, out = "score", want = 0),
    list(field = "score", value = NA_integer_, out = "score", want = 0),
    list(field = "score", value = 12.5, out = "score", want = 12.5),
    list(field = "score", value = 7L, out = "score", want = 7),
    list(field = "score", value = c(3, 4), out = "score", want = 3),
    list(field = "score", value = -Inf, out = "score", want = -Inf),
    list(field = "score", value = "5", error = not_type("character", "double")),
    # list_double_or: rng_seed, then sanitize_seed
    list(field = "rng_seed", value = absent, out = "rng_seed", want = 1),
    list(field = "rng_seed", value = NULL, out = "rng_seed", want = 1),
    list(field = "rng_seed", value = NaN, out = "rng_seed", want = 1),
    list(field = "rng_seed", value = c(42.9, 7), out = "rng_seed", want = 42),
    list(field = "rng_seed", value = "7", error = not_type("character", "double")),
    # list_field_or_empty: last_drop
    list(field = "last_drop", value = absent, out = "last_drop", want = list()),
    list(field = "last_drop", value = NULL, out = "last_drop", want = list()),
    list(field = "last_drop", value = c(a = 1, b = 2), out = "last_drop",
         want = list(a = 1, b = 2)),
    list(field = "last_drop", value = 1:2, out = "last_drop", want = list(1L, 2L)),
    list(field = "last_drop", value = list(), out = "last_drop", want = list()),
    list(field = "last_drop", value = list(x = list(y = 1)), out = "last_drop",
         want = list(x = list(y = 1)))
  )
  for (case in cases) {
    label <- paste(case$field, paste(deparse(case$value), collapse = ""))
    state <- over_state(board = board, max_observed_tile = 8L,
                        continues_remaining = 2L)
    if (identical(case$value, absent)) {
      state[[case$field]] <- NULL
    } else {
      state[case$field] <- list(case$value)
    }
    if (!is.null(case$error)) {
      fx_expect_error(fx_continue(state), case$error, label = label)
    } else {
      got <- fx_continue(state)
      expect_identical(got[[case$out]], case$want, label = label)
    }
  }
})

test_that("the drop falls back the same way for the fields it reads with a default", {
  not_int <- "Not compatible with requested type: [type=character; target=integer]."
  cases <- list(
    list(change = list(continues_used = NULL, continues_remaining = NULL),
         used = 0L, remaining = 2L),
    list(change = list(continues_used = 1.9, continues_remaining = NA),
         used = 1L, remaining = 1L),
    list(change = list(continues_used = integer(0), continues_remaining = 7.5),
         used = 0L, remaining = 7L),
    list(change = list(continues_used = 5L, continues_remaining = NULL),
         used = 5L, remaining = 0L)
  )
  for (case in cases) {
    got <- fx_drop_fast(do.call(fx_state, case$change), 1L)
    expect_identical(got$continues_used, case$used)
    expect_identical(got$continues_remaining, case$remaining)
  }
  fx_expect_error(fx_drop_fast(fx_state(continues_used = "5"), 1L), not_int)
  fx_expect_error(fx_drop_fast(fx_state(max_observed_tile = "5"), 1L), not_int)
  expect_identical(fx_drop_fast(fx_state(last_continue = NULL), 1L)$last_continue,
                   list())
  expect_identical(
    fx_drop_fast(fx_state(.drop = "last_continue"), 1L)$last_continue, list())
  expect_identical(
    fx_drop_fast(fx_state(last_continue = c(cleared_rows = 2)), 1L)$last_continue,
    list(cleared_rows = 2))
})

test_that("every routine leaves R's random numbers alone, on success and on failure", {
  calls <- list(
    quote(fx_new(fx_config(), 5L)),
    quote(fx_new(fx_config(.drop = "max_continues"), 5L)),
    quote(fx_drop(fx_state(), 1L)),
    quote(fx_drop(fx_state(), 99L)),
    quote(fx_drop_fast(fx_state(), 1L)),
    quote(fx_drop_fast(fx_state(next_tiles = integer(0)), 1L)),
    quote(fx_continue(over_state())),
    quote(fx_continue(over_state(continues_remaining = 0L)))
  )
  for (call in calls) {
    set.seed(4242)
    before <- .Random.seed
    try(eval(call), silent = TRUE)
    expect_identical(.Random.seed, before, label = deparse(call))
  }
})

test_that("every routine enters and leaves R's random-number scope, on success and on failure", {
  # Entering the scope fetches R's generator state (seeding it afresh when
  # there is none) and leaving it writes the state back to .Random.seed,
  # so a call made without a .Random.seed leaves one behind, and it does
  # so on the failure path too (the scope was left).
  saved <- if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    get(".Random.seed", envir = globalenv())
  }
  withr::defer(if (is.null(saved)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", saved, envir = globalenv())
  })
  calls <- list(
    quote(fx_new(fx_config(), 5L)),
    quote(fx_new(fx_config(.drop = "rows"), 5L)),
    quote(fx_new(fx_config(), "not a seed")),
    quote(fx_drop(fx_state(), 1L)),
    quote(fx_drop(fx_state(), 0L)),
    quote(fx_drop_fast(fx_state(), 1L)),
    quote(fx_drop_fast(fx_state(over = TRUE), 1L)),
    quote(fx_continue(over_state())),
    quote(fx_continue(fx_state()))
  )
  for (call in calls) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    try(eval(call), silent = TRUE)
    expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE),
                label = paste(".Random.seed after", deparse(call)))
  }
})

test_that("the input lists are never changed, even when they share memory with others", {
  # R shares one matrix between `board` and the states built from it, so
  # a change made in place would show through every name
  board <- fx_full_board()
  snapshot <- fx_deep_copy(board)
  over <- over_state(board = board)
  alias <- over
  fx_continue(over)
  expect_identical(board, snapshot)
  expect_identical(alias$board, snapshot)
  half <- board
  half[5:6, ] <- 0L
  half_snapshot <- fx_deep_copy(half)
  playing <- fx_state(board = half, next_tiles = c(4L, 8L, 2L))
  for (column in 1:7) {
    fx_drop(playing, column)
    fx_drop_fast(playing, column)
  }
  expect_identical(half, half_snapshot)
  expect_identical(playing$board, half_snapshot)
  expect_identical(playing$next_tiles, c(4L, 8L, 2L))
})

# Errors and argument checks shared by every file. Each checker either
# returns its argument in its one type or raises a `plumtide_error` whose
# message names the argument.

# --- errors ------------------------------------------------------------------

# Raises a condition of class `plumtide_error` (and of `class`, a more
# specific kind, first) carrying `message` and the fields in `...`, so that
# callers can handle a kind of failure and read its data.
abort <- function(message, ..., class = NULL, call = NULL) {
  stop(plumtide_condition(message, ..., class = class, call = call))
}

# The condition abort() raises, built but not signalled.
plumtide_condition <- function(message, ..., class = NULL, call = NULL) {
  structure(
    class = c(class, "plumtide_error", "error", "condition"),
    list(message = message, call = call, ...)
  )
}

# A warning of this package, built but not signalled: class
# `plumtide_warning` (and `class`, a more specific kind, first).
plumtide_warning <- function(message, ..., class = NULL) {
  structure(class = c(class, "plumtide_warning", "warning", "condition"),
            list(message = message, call = NULL, ...))
}

# --- predicates --------------------------------------------------------------

# Whether `x` is a single number, not NA, with no fractional part; an
# infinite one counts only when `finite` is FALSE.
is_whole_number <- function(x, finite = TRUE) {
  is.numeric(x) && length(x) == 1 && is_whole_numbers(x, finite)
}

# Whether every element of `x` is a number, not NA, with no fractional
# part; infinite ones count only when `finite` is FALSE.
is_whole_numbers <- function(x, finite = TRUE) {
  is.numeric(x) && !anyNA(x) && (!finite || all(is.finite(x))) &&
    all(x == trunc(x))
}

# Whether `x` is a single TRUE or FALSE.
is_flag <- function(x) {
  isTRUE(x) || isFALSE(x)
}

# Whether `x` is a single string that is not NA.
is_string <- function(x) {
  is.character(x) && length(x) == 1 && !is.na(x)
}

# --- checkers ----------------------------------------------------------------

# A single whole number between `min` and `max`, returned as an integer.
check_count <- function(x, name, min = -Inf, max = .Machine$integer.max) {
  if (!is_whole_number(x)) {
    abort(sprintf("`%s` must be a single whole number.", name))
  }
  if (x < min) {
    abort(sprintf("`%s` must be at least %s.", name, format(min)))
  }
  if (x > max) {
    abort(sprintf("`%s` must be at most %s.", name,
                  format(max, scientific = FALSE)))
  }
  as.integer(x)
}

# A single TRUE or FALSE; `message` overrides the standard refusal.
check_flag <- function(x, name, message = NULL) {
  if (!is_flag(x)) {
    abort(message %||% sprintf("`%s` must be TRUE or FALSE.", name))
  }
  x
}

# A single string that is not NA.
check_string <- function(x, name) {
  if (!is_string(x)) {
    abort(sprintf("`%s` must be a single string.", name))
  }
  x
}

# One of `choices`.
check_choice <- function(x, name, choices) {
  check_string(x, name)
  if (!x %in% choices) {
    abort(sprintf("`%s` must be one of %s, not \"%s\".", name,
                  paste0("\"", choices, "\"", collapse = ", "), x))
  }
  x
}

# Moves as integers: 0 for a continue, the column of each drop otherwise.
check_moves <- function(moves, arg = "moves") {
  moves <- moves_or_null(moves)
  if (is.null(moves)) {
    abort(sprintf(paste0("`%s` must be a vector of whole numbers: the ",
                         "column of each drop, 0 for each continue."), arg))
  }
  moves
}

# Moves as integers, or NULL when `moves` is not a vector of whole numbers
# from `min` to the largest integer.
moves_or_null <- function(moves, min = -.Machine$integer.max) {
  if (!is_whole_numbers(moves, finite = FALSE) || any(moves < min) ||
      any(moves > .Machine$integer.max)) {
    return(NULL)
  }
  as.integer(moves)
}

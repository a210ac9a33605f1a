# Errors and argument checks shared by every file. Each checker either
# returns its argument in its one type or raises a `plumtide_error` whose
# message names the argument.

# --- errors ------------------------------------------------------------------

# Raises a condition of class `plumtide_error` (and of `class`, a more
# specific kind, first) through cli::cli_abort(), carrying `message` and the
# fields in `...`, so that callers can handle a kind of failure and read its
# data. `message` is shown as it is (braces and all: it is not a cli
# template). The error names the package's function the user called (see
# user_frame()) unless `call` says otherwise.
abort <- function(message, ..., class = NULL, call = NULL) {
  cli::cli_abort("{message}", ..., class = c(class, "plumtide_error"),
                 call = call %||% user_frame(), .envir = environment())
}

# An error of the package as abort() raises it (classes, fields, an
# rlang error), built but not signalled, for the callers that add fields
# to it before they signal it with stop(). `message` is plain text.
plumtide_condition <- function(message, ..., class = NULL, call = NULL) {
  rlang::error_cnd(class = c(class, "plumtide_error"), message = message,
                   call = call, ...)
}

# A warning of this package, built but not signalled: class
# `plumtide_warning` (and `class`, a more specific kind, first).
plumtide_warning <- function(message, ..., class = NULL) {
  structure(class = c(class, "plumtide_warning", "warning", "condition"),
            list(message = message, call = NULL, ...))
}

#' @export
conditionMessage.plumtide_error <- function(c) {
  # The message as written, on one line: the console shows it wrapped to
  # its width (through cli), but a program, a page or another message that
  # quotes it gets the same text whatever the width.
  paste(c$message, collapse = "\n")
}

# The call the user made into the package, so that an error says which of
# the user's calls failed (`Error in drop_tile()`), however deep inside it
# the check was: the innermost call of a function the package exports (or
# of one of its S3 methods) that came from outside the package (the
# console, a script, a policy of the user's, an argument evaluated as a
# promise). A function called through do.call() is named by its name.
# NULL when there is none (an internal function called directly).
user_frame <- function() {
  ns <- environment(user_frame)
  public <- public_functions()
  parents <- sys.parents()
  for (i in rev(seq_len(sys.nframe()))) {
    fn <- sys.function(i)
    if (!identical(environment(fn), ns)) next
    found <- vapply(public, identical, logical(1), fn)
    if (!any(found)) next
    caller <- parents[[i]]
    if (caller == 0L || !from_package(sys.function(caller), ns)) {
      call <- sys.call(i)
      if (!is.symbol(call[[1]]) && !is.call(call[[1]])) {
        call[[1]] <- as.name(names(public)[found][1])
      }
      return(call)
    }
  }
  NULL
}

# Whether `fn` is the package's code: a function of its namespace, or a
# closure made inside one.
from_package <- function(fn, ns) {
  env <- environment(fn)
  !is.null(env) && identical(topenv(env), ns)
}

# The package's exported functions and S3 methods (`generic.plumtide_*`),
# looked up once.
public_functions <- function() {
  if (is.null(public_cache$functions)) {
    ns <- environment(public_functions)
    names <- c(getNamespaceExports(ns),
               grep("[.]plumtide_[a-z_]+$", ls(ns, all.names = TRUE),
                    value = TRUE))
    fns <- mget(unique(names), envir = ns, mode = "function",
                ifnotfound = list(NULL))
    public_cache$functions <- Filter(function(f) {
      is.function(f) && identical(environment(f), ns)
    }, fns)
  }
  public_cache$functions
}

public_cache <- new.env(parent = emptyenv())

# Refuses the argument `argument`: a `plumtide_argument_error` carrying its
# name.
argument_abort <- function(message, argument) {
  abort(message, argument = argument, class = "plumtide_argument_error")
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
# A refusal says what was given and what is allowed.
check_count <- function(x, name, min = -Inf, max = .Machine$integer.max) {
  if (!is_whole_number(x)) {
    argument_abort(sprintf("`%s` must be a single whole number, not %s.",
                           name, describe_value(x)), name)
  }
  if (x < min || x > max) {
    argument_abort(sprintf("`%s` must be %s, not %s.", name,
                           range_words(min, max), format_number(x)), name)
  }
  as.integer(x)
}

# The range from `min` to `max` in words: "from 1 to 50", "at least 1" (no
# upper bound but an integer's), "at most 10".
range_words <- function(min, max) {
  has_max <- max < .Machine$integer.max
  if (is.finite(min) && has_max) {
    sprintf("from %s to %s", format_number(min), format_number(max))
  } else if (is.finite(min)) {
    sprintf("at least %s", format_number(min))
  } else {
    sprintf("at most %s", format_number(max))
  }
}

# A number as a message shows it: whole numbers in full, never in
# scientific notation, others with up to 15 digits.
format_number <- function(x) {
  if (is.finite(x) && x == trunc(x) && abs(x) < 1e15) {
    format(x, scientific = FALSE)
  } else {
    format(x, digits = 15)
  }
}

# A single TRUE or FALSE; `message` overrides the standard refusal.
check_flag <- function(x, name, message = NULL) {
  if (!is_flag(x)) {
    argument_abort(message %||% sprintf("`%s` must be TRUE or FALSE, not %s.",
                                        name, describe_value(x)), name)
  }
  x
}

# A single string that is not NA.
check_string <- function(x, name) {
  if (!is_string(x)) {
    argument_abort(sprintf("`%s` must be a single string, not %s.", name,
                           describe_value(x)), name)
  }
  x
}

# One of `choices`.
check_choice <- function(x, name, choices) {
  check_string(x, name)
  if (!x %in% choices) {
    argument_abort(sprintf("`%s` must be one of %s, not \"%s\".", name,
                           paste0("\"", choices, "\"", collapse = ", "),
                           clean_text(x)), name)
  }
  x
}

# How a value that was not what was asked for looks, for error messages.
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (!is.atomic(x)) return(sprintf("an object of type %s", typeof(x)))
  if (length(x) != 1) return(sprintf("a vector of length %d", length(x)))
  if (is.numeric(x) && is.nan(x)) return("NaN")
  if (is.na(x)) return("NA")
  if (is.character(x)) return(sprintf("the string \"%s\"", clean_text(x)))
  if (is.logical(x)) return(as.character(x))
  if (is.numeric(x)) return(format(x, digits = 15))
  sprintf("an object of class \"%s\"", class(x)[1])
}

# Moves as integers: 0 for a continue, the column of each drop otherwise.
check_moves <- function(moves, arg = "moves") {
  moves <- moves_or_null(moves)
  if (is.null(moves)) {
    argument_abort(sprintf(paste0("`%s` must be a vector of whole numbers: ",
                                  "the column of each drop, 0 for each ",
                                  "continue."), arg), arg)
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

# Checking the entries of a best-score file all at once. A table at its
# limits holds 1,000 entries; checked one at a time, each field by its own
# function, they take a good part of a second. Here each field is checked
# across all entries at once. Only entries whose every field is plainly
# what new_entry() accepts go this way, and they come out identical to
# what it makes; anything else (a number written as a fraction, an odd
# optional field, any fault) sends the whole table through new_entry(),
# which names the first problem exactly.

# The fields every entry holds.
entry_fields <- c("config", "seed", "moves", "score", "move_count",
                  "continues_used", "largest_tile", "date")

# The entries of a parsed best-score file as new_entry() makes them, or
# NULL when one of them is not plainly good. `dates` says which entries
# hold a good date (see utc_dates()).
quick_entries <- function(entries, dates) {
  if (length(entries) == 0L || !all(dates)) return(NULL)
  if (!all(vapply(entries, plain_entry, NA))) return(NULL)
  field <- function(name) lapply(entries, .subset2, name)
  configs <- tryCatch(lapply(field("config"), field_config),
                      plumtide_record_error = function(e) NULL)
  if (is.null(configs)) return(NULL)
  seed <- field("seed")
  moves <- field("moves")
  score <- field("score")
  counts <- lapply(c("move_count", "continues_used", "largest_tile"), field)
  assists <- lapply(field("assists"), plain_assists)
  daily <- field("daily")
  unverified <- field("unverified")
  good <- all_scalars(seed, is.integer) &&
    all(vapply(moves, plain_moves, NA)) &&
    all_scalars(score, is.numeric) && all(is.finite(unlist(score))) &&
    all(unlist(score) >= 0) &&
    all(vapply(counts, function(values) {
      all_scalars(values, is.integer) && all(unlist(values) >= 0L)
    }, NA)) &&
    !any(vapply(assists, identical, NA, FALSE)) &&
    plain_days(daily) && all(vapply(unverified, is_flag_or_null, NA))
  if (!good) return(NULL)
  Map(function(entry, config, assists) {
    out <- list(config = config, seed = entry$seed, moves = entry$moves,
                score = as.double(entry$score),
                move_count = entry$move_count,
                continues_used = entry$continues_used,
                largest_tile = entry$largest_tile, date = entry$date)
    if (!is.null(assists)) out$assists <- assists
    if (!is.null(entry$daily)) out$daily <- entry$daily
    if (isTRUE(entry$unverified)) out$unverified <- TRUE
    out
  }, entries, configs, assists, USE.NAMES = FALSE)
}

# Whether the days of the games of the day (NULL for other games) are each
# a real day written "YYYY-MM-DD", as entry_daily() wants.
plain_days <- function(days) {
  given <- days[!vapply(days, is.null, NA)]
  if (length(given) == 0L) return(TRUE)
  all_scalars(given, is.character) && all(is_day(unlist(given)))
}

# Whether `x` is absent (NULL), TRUE or FALSE.
is_flag_or_null <- function(x) {
  is.null(x) || is_flag(x)
}

# Whether an entry is an object with every field once and a date that is
# one string.
plain_entry <- function(entry) {
  if (!is.list(entry)) return(FALSE)
  keys <- names(entry)
  !is.null(keys) && !anyDuplicated(keys) && all(entry_fields %in% keys) &&
    is.character(entry[["date"]])
}

# Whether each of `values` is a single value, not NA, that `is_type()`.
all_scalars <- function(values, is_type) {
  all(lengths(values) == 1L) && all(vapply(values, is_type, NA)) &&
    !anyNA(unlist(values))
}

# Whether moves are as the file's moves are read (see parse_json_moves()):
# whole numbers, none negative.
plain_moves <- function(moves) {
  is.integer(moves) && !anyNA(moves) && all(moves >= 0L)
}

# An entry's hints and undos, as field_assists() makes them, when they are
# the two whole numbers, none negative; NULL when there are none; FALSE
# when they are anything else.
plain_assists <- function(assists) {
  if (is.null(assists)) return(NULL)
  if (!is.list(assists) || length(assists) != 2L ||
      !setequal(names(assists), c("hints", "undos")) ||
      !all_scalars(assists, is.integer) || any(unlist(assists) < 0L)) {
    return(FALSE)
  }
  c(hints = assists[["hints"]], undos = assists[["undos"]])
}

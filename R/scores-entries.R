# Best-score entries: a finished game's fields as the store and the
# best-score files hold them, each field checked and of one type.

# The best-score entry of a finished game, ended at `date`.
game_entry <- function(game, date) {
  record <- game_record(game)
  new_entry(c(list(
    config = record$config, seed = record$seed, moves = record$moves,
    score = record$score, move_count = record$move_count,
    continues_used = game$continues_used,
    largest_tile = largest_tile(game),
    date = format(date, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
  ), if (!is.null(record$assists)) list(assists = record$assists),
  if (!is.null(game_day(game))) list(daily = game_day(game)),
  entry_unverified(isTRUE(attr(game, "unverified", exact = TRUE)))))
}

# The field that marks an entry unverified (a game the app restored from
# an address it did not sign, or loaded from a file), or none.
entry_unverified <- function(unverified) {
  if (unverified) list(unverified = TRUE)
}

# A best-score entry: a record's fields (less the animation flag) and what
# the table shows, each checked and of one type. Problems are record
# errors. `date_checked` says that is_utc_date() already passed the date.
new_entry <- function(fields, date_checked = FALSE) {
  field_missing(fields, c("continues_used", "largest_tile", "date"))
  record <- new_record(c(fields[setdiff(names(fields), "animated")],
                         list(animated = FALSE)))
  date <- fields$date
  if (!is_string(date) || !(date_checked || is_utc_date(date))) {
    record_error(paste('the field "date" must be a date and time such as',
                       '"2024-05-01T12:30:00Z".'))
  }
  c(list(
    config = record$config, seed = record$seed, moves = record$moves,
    score = record$score, move_count = record$move_count,
    continues_used = field_count(fields$continues_used, "continues_used"),
    largest_tile = field_count(fields$largest_tile, "largest_tile"),
    date = date
  ), if (!is.null(record$assists)) list(assists = record$assists),
  entry_daily(fields$daily),
  if (!is.null(fields$unverified)) {
    entry_unverified(field_flag(fields$unverified, "unverified"))
  })
}

# The optional field "daily" of an entry: the date ("YYYY-MM-DD") of a game
# of the day, whose best scores are that day's own.
entry_daily <- function(daily) {
  if (is.null(daily)) return(NULL)
  if (!is_string(daily) || !is_day(daily)) {
    record_error(paste('the field "daily" must be a date such as',
                       '"2026-12-17".'))
  }
  list(daily = daily)
}

# Whether each text is a date and time as the best scores write them:
# a real day and a time of day from 00:00:00 to 23:59:59, written back
# alike (R would read "24:00:00" or a 60th second as the next minute).
is_utc_date <- function(text) {
  good <- grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$",
                text)
  if (!any(good)) return(good)
  time <- as.POSIXlt(parse_date(text[good]))
  good[good] <- !is.na(time) & text[good] == sprintf(
    "%04d-%02d-%02dT%02d:%02d:%02dZ", time$year + 1900L, time$mon + 1L,
    time$mday, time$hour, time$min, as.integer(time$sec))
  good
}

# A date written in the best scores, as a time in UTC.
parse_date <- function(text) {
  as.POSIXct(text, format = "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
}

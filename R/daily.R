# The game of the day: one game for everybody on a UTC date, and its own
# best scores (the result to share: R/share.R).
#
# The rule: the game of a date is the default configuration (game_config())
# with the date's seed, the date written as the number YYYYMMDD (so
# 17 December 2026 plays seed 20261217). Any game of the default
# configuration whose seed is a date's seed, from 2000-01-01 to
# 2099-12-31, is that date's game of the day, however it was started, once
# that date has begun somewhere on Earth (see latest_day()); until then it
# is an ordinary game of its seed, and no game of the day.

# The UTC date of `time` as "YYYY-MM-DD".
utc_date <- function(time = Sys.time()) {
  format(as.POSIXct(time), "%Y-%m-%d", tz = "UTC")
}

# The seed of the game of the day `date` ("YYYY-MM-DD", a Date, or a time,
# read in UTC): the date as the number YYYYMMDD.
daily_seed <- function(date = utc_date()) {
  day <- check_daily_date(date)
  as.integer(gsub("-", "", day, fixed = TRUE))
}

# The date "YYYY-MM-DD" of `date`, checked to lie between 2000-01-01 and
# 2099-12-31 and to have begun somewhere on Earth at `now`.
check_daily_date <- function(date, now = Sys.time()) {
  day <- if (inherits(date, "Date")) format(date) else {
    if (inherits(date, "POSIXt")) utc_date(date) else date
  }
  if (!is_string(day) || !is_day(day) || !startsWith(day, "20")) {
    abort(paste("The day of a daily game must be a date from 2000-01-01 to",
                "2099-12-31, such as \"2026-12-17\"."))
  }
  if (!day_has_begun(day, now)) {
    abort(sprintf(paste("The game of the day %s cannot be played yet: that",
                        "day has not begun anywhere on Earth (the first",
                        "places to reach it, at UTC+14, do so at %s UTC)."),
                  day, format(day_start(day), "%Y-%m-%d %H:%M", tz = "UTC")),
          class = "plumtide_future_day_error")
  }
  day
}

# The latest date that has begun somewhere on Earth at `now`: the date at
# UTC+14, the furthest ahead of the time zones.
latest_day <- function(now = Sys.time()) {
  utc_date(as.POSIXct(now) + 14 * 3600)
}

# Whether the day "YYYY-MM-DD" has begun somewhere on Earth at `now`.
# (Dates written so compare as text.)
day_has_begun <- function(day, now = Sys.time()) {
  day <= latest_day(now)
}

# When the day "YYYY-MM-DD" begins at UTC+14, as a time.
day_start <- function(day) {
  as.POSIXct(paste(day, "00:00:00"), tz = "UTC") - 14 * 3600
}

# Whether each text is a real day written "YYYY-MM-DD".
is_day <- function(text) {
  grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}$", text) &
    !is.na(as.Date(text, format = "%Y-%m-%d", optional = TRUE))
}

# The game of the day `date`, at its start.
daily_game <- function(date = utc_date()) {
  new_game(game_config(), daily_seed(date))
}

# The date ("YYYY-MM-DD") whose game of the day `game` is, or NULL (also
# for a date that has not begun anywhere at `now`).
game_day <- function(game, now = Sys.time()) {
  day <- seed_day(game)
  if (!is.null(day) && day_has_begun(day, now)) day else NULL
}

# The date of a game of the day that has not begun anywhere at `now`,
# whose seed `game` has (it plays as an ordinary game), or NULL.
future_day <- function(game, now = Sys.time()) {
  day <- seed_day(game)
  if (!is.null(day) && !day_has_begun(day, now)) day else NULL
}

# The date ("YYYY-MM-DD") that the seed of `game`, of the default
# configuration, is the day's seed of, or NULL.
seed_day <- function(game) {
  seed <- attr(game, "seed")
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed) ||
      !identical(config_key(game$config), config_key(game_config()))) {
    return(NULL)
  }
  text <- sprintf("%08d", as.integer(seed))
  day <- paste(substr(text, 1, 4), substr(text, 5, 6), substr(text, 7, 8),
               sep = "-")
  ok <- nchar(text) == 8 && grepl("^20", text) && is_day(day) &&
    identical(format(as.Date(day)), day)
  if (ok) day else NULL
}

# The rows of a best-score table (from high_scores()) of the game of the
# day `day`, or, when `day` is NULL, of the games that are not.
day_scores <- function(table, day = NULL) {
  daily <- table$daily %||% rep(NA_character_, nrow(table))
  keep <- if (is.null(day)) is.na(daily) else daily %in% day
  kept <- table[keep, , drop = FALSE]
  attr(kept, "notes") <- attr(table, "notes")
  kept
}

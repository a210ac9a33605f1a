# The player's own record of games of the day in the console: one ranked
# attempt per day, kept in the data folder ("daily.json"), with the file
# of that attempt's game while it is unfinished and its result once it
# has ended, and the statistics made from it (streak, days played, best
# score) and the time to the next game. A later game of the same day is
# practice: it is played as any other but not ranked. (The app keeps its
# player's record in the browser in the same way; see play_app().)

daily_format <- "plumtide-daily-record"

# Where the console's record of games of the day is kept.
daily_record_path <- function() {
  file.path(data_dir(), "daily.json")
}

# The record's days, each list(day, started, slot, finished, score,
# largest_tile): the day of the game, the day (UTC) its ranked attempt
# began, the file of that game while unfinished, and its result. None when
# there is no file. A file that cannot be read is refused, naming it.
read_daily_record <- function(path = daily_record_path()) {
  if (!file.exists(path)) return(list())
  action <- "Cannot read the record of games of the day in"
  value <- read_json_file(path, action)
  reword_record_error(daily_days(value), function(problem) {
    file_error(path, action, problem)
  })
}

# The checked days of a parsed record.
daily_days <- function(value) {
  obj <- json_object(value, "it does not hold a JSON object.")
  check_header(obj, daily_format, "a plumtide record of games of the day")
  days <- json_field(obj, "days")
  if (!is.list(days) || !is.null(names(days))) {
    record_error('the field "days" must be an array.')
  }
  if (length(days) > max_daily_days) {
    record_error(sprintf("it holds more than %d days.", max_daily_days))
  }
  lapply(seq_along(days), function(i) {
    reword_record_error(daily_day(days[[i]]), function(problem) {
      record_error(sprintf("day %d: %s", i, problem))
    })
  })
}

# The most days the record keeps: a little over five years.
max_daily_days <- 2000L

# One day of the record, checked.
daily_day <- function(x) {
  obj <- json_object(x, "it is not an object.")
  day <- json_field(obj, "day")
  if (!is_string(day) || !is_day(day)) {
    record_error('the field "day" must be a date such as "2026-12-17".')
  }
  started <- json_field(obj, "started")
  if (!is_string(started) || !is_day(started)) {
    record_error('the field "started" must be a date such as "2026-12-17".')
  }
  slot <- obj$slot
  if (!is.null(slot) && (!is_string(slot) ||
                         !grepl("^unfinished-[A-Za-z0-9._-]+[.]json$", slot))) {
    record_error('the field "slot" must name a saved game of the data folder.')
  }
  finished <- field_flag(json_field(obj, "finished"), "finished")
  list(day = day, started = started, slot = slot, finished = finished,
       score = if (!is.null(obj$score)) field_number(obj$score, "score"),
       largest_tile = if (!is.null(obj$largest_tile)) {
         field_count(obj$largest_tile, "largest_tile")
       })
}

# Writes the record's days (the most recent `max_daily_days`), atomically.
write_daily_record <- function(days, path = daily_record_path()) {
  ensure_data_dir()
  days <- utils::tail(days[order(vapply(days, `[[`, "", "day"))],
                      max_daily_days)
  text <- to_json(list(
    format = daily_format, version = format_version,
    package_version = package_version_text(),
    days = lapply(days, function(d) {
      drop_null(c(d[c("day", "started", "slot", "finished")],
                  list(score = if (!is.null(d$score)) json_double(d$score),
                       largest_tile = d$largest_tile)))
    })
  ))
  write_file_atomic(path, text,
                    "Cannot write the record of games of the day to")
}

# Changes the record under a lock, so that two R sessions do not lose each
# other's days: `change(days)` gives the new days, or NULL to leave the
# file as it is. A record that cannot be read is set aside (never
# deleted) and a new one started, which the notes say. Returns
# list(days, notes).
update_daily_record <- function(change, path = daily_record_path()) {
  ensure_data_dir()
  lock <- lock_daily_record(path)
  on.exit(filelock::unlock(lock))
  notes <- character(0)
  days <- tryCatch(read_daily_record(path), plumtide_file_error = function(e) {
    moved <- set_aside(path, "unreadable")
    notes <<- sprintf(paste('The record of games of the day in "%s" could',
                            'not be read: %s It was moved to "%s" and a new',
                            "one started."), path, e$problem, moved)
    list()
  })
  changed <- change(days)
  if (!is.null(changed)) {
    write_daily_record(changed, path)
    days <- changed
  }
  list(days = days, notes = notes)
}

# Takes the record's lock (".lock" beside it), waiting up to 10 seconds.
lock_daily_record <- function(path, timeout = 10000) {
  lock_path <- paste0(path, ".lock")
  lock <- with_os_cause(
    filelock::lock(lock_path, exclusive = TRUE, timeout = timeout),
    function(cause) file_error(lock_path, "Cannot lock", cause_sentence(cause))
  )
  if (is.null(lock)) {
    file_error(path, "Cannot write to", paste(
      "another R session has kept it locked for", timeout / 1000, "seconds."))
  }
  lock
}

# The day of `days` that is `day`, or NULL.
daily_entry <- function(days, day) {
  for (d in days) if (identical(d$day, day)) return(d)
  NULL
}

# Whether the game of the day `day` in the file `slot` is the player's
# ranked attempt: it is when the record says so, or when the record holds
# no attempt of that day yet (it is then written down as the attempt,
# begun `today`). Returns list(ranked, notes).
claim_daily <- function(day, slot, today = utc_date()) {
  ranked <- FALSE
  done <- update_daily_record(function(days) {
    entry <- daily_entry(days, day)
    if (!is.null(entry)) {
      ranked <<- !entry$finished && identical(entry$slot, basename(slot))
      return(NULL)
    }
    ranked <<- TRUE
    c(days, list(list(day = day, started = today, slot = basename(slot),
                      finished = FALSE)))
  })
  list(ranked = ranked, notes = done$notes)
}

# Writes the result of the ranked attempt `game` (a game of the day that
# has ended for good) into the record. Returns the record's days.
record_daily_result <- function(game) {
  day <- game_day(game)
  largest <- largest_tile(game)
  update_daily_record(function(days) {
    lapply(days, function(d) {
      if (!identical(d$day, day)) return(d)
      d$slot <- NULL
      d$finished <- TRUE
      d$score <- as.double(game$score)
      d$largest_tile <- as.integer(largest)
      d
    })
  })$days
}

# The player's statistics on `today`: `played`, the days whose game was
# begun on the day itself; `streak`, the days in a row of those up to
# today (or yesterday, while today's is not begun); `best`, the best score
# of a ranked game of the day (NA before one has ended).
daily_stats <- function(days, today = utc_date()) {
  on_time <- Filter(function(d) identical(d$day, d$started), days)
  played <- as.Date(vapply(on_time, `[[`, "", "day"))
  streak <- 0L
  day <- as.Date(today)
  if (!day %in% played) day <- day - 1
  while (day %in% played) {
    streak <- streak + 1L
    day <- day - 1
  }
  scores <- unlist(lapply(days, `[[`, "score"))
  list(played = length(played), streak = streak,
       best = if (length(scores) > 0) max(scores) else NA_real_)
}

# The statistics in a line, with the time to the next game of the day:
# "Streak 3 . Played 12 . Best 1,024 . Next game in 5 h 12 min", with
# middle dots.
daily_stats_text <- function(stats, now = Sys.time()) {
  paste(c(sprintf("Streak %d", stats$streak),
          sprintf("Played %d", stats$played),
          if (!is.na(stats$best)) paste("Best", format_count(stats$best)),
          paste("Next game in", time_to_next_day(now))),
        collapse = " \u00b7 ")
}

# The time from `now` to the next game of the day (midnight UTC), in hours
# and minutes: "5 h 12 min" (under a minute: "1 min").
time_to_next_day <- function(now = Sys.time()) {
  midnight <- as.POSIXct(paste(utc_date(now), "00:00:00"), tz = "UTC") +
    24 * 3600
  left <- difftime(midnight, now, units = "mins")
  minutes <- max(1, ceiling(as.numeric(left)))
  hours <- minutes %/% 60
  if (hours == 0) return(sprintf("%d min", minutes))
  sprintf("%d h %d min", hours, minutes %% 60)
}

# --- in the console ----------------------------------------------------------

# `game`, marked as practice unless it is the player's ranked attempt of
# its day (see claim_daily()); any other game as it is. For a game of the
# day, the player's statistics are shown first, and whether it is
# practice. When the record cannot be had, the game is ranked (and the
# reason shown).
daily_standing <- function(game, slot) {
  day <- game_day(game)
  if (is.null(day)) return(game)
  claimed <- tryCatch(claim_daily(day, slot), plumtide_error = function(e) {
    list(ranked = TRUE, notes = conditionMessage(e))
  })
  if (length(claimed$notes) > 0) cat(claimed$notes, sep = "\n")
  attr(game, "practice") <- if (!claimed$ranked) TRUE
  days <- tryCatch(read_daily_record(), plumtide_error = function(e) list())
  cat(daily_stats_text(daily_stats(days)), "\n", sep = "")
  if (!claimed$ranked) {
    cat("You have played this day's game: this one is practice and is not",
        "ranked.\n")
  }
  game
}

# The line above the console's board: the title of a game of the day
# ("practice, not ranked" when it is), nothing for another game.
console_caption <- function(game) {
  day <- game_day(game)
  if (is.null(day)) return(NULL)
  paste0(day_title(day),
         if (isTRUE(attr(game, "practice", exact = TRUE))) {
           " (practice, not ranked)"
         })
}

# What the console shows when a game of the day has ended for good: its
# title and score, the player's statistics, and the result to share.
daily_end_lines <- function(game) {
  day <- game_day(game)
  if (is.null(day)) return(character(0))
  days <- tryCatch(read_daily_record(), plumtide_error = function(e) list())
  c("", sprintf("%s: score %s.", console_caption(game),
                format_count(game$score)),
    daily_stats_text(daily_stats(days)),
    "", "Share your result (copy these lines):", share_text(game))
}

# A game in a few words, for the console's offers to resume: "the game of
# the day, 3 January 2027" or "the game with seed 42".
game_name <- function(game) {
  day <- game_day(game)
  if (!is.null(day)) return(paste("the game of the day,", day_words(day)))
  paste("the game with seed", attr(game, "seed"))
}

# The app's side of the best scores: a game that ended for good in a tab
# while the best scores could not be reached is kept in the data folder
# (see R/scores-kept.R) and in the tab, and is added as soon as they
# answer, the tab told if it is still open; every few seconds, from its
# start, the process also adds the games kept in the data folder by tabs
# since closed, of this process or any other.

# How long the app waits for a busy or unreachable store before it keeps
# the game for later (every tab of the process waits with it), and how
# often it tries again, in seconds; a process that finds the store down
# when it adds the kept games tries them again later each time, up to
# `app_kept_pause_max` seconds apart.
app_scores_wait <- 2
app_scores_retry <- 5
app_kept_pause_max <- 60

# When the tabs of this process may try their kept games again
# (`next_try`), and, by data folder, when the process next adds the games
# kept there (`rounds`).
app_scores_state <- new.env(parent = emptyenv())

# The games of one tab that wait to be added: an environment whose
# `games` are kept, each as list(game, verified, date, path), `path` the
# file that keeps it in the data folder (NULL when it could not be
# written).
new_pending_scores <- function() {
  pending <- new.env(parent = emptyenv())
  pending$games <- list()
  pending
}

# Adds a game that ended for good in a tab, at `date`, as add_to_scores()
# does; when the store cannot be reached, the game is kept in the data
# folder and in `pending`, and the answer says so.
add_or_keep_score <- function(game, verified, pending, date = Sys.time()) {
  added <- add_to_scores(game, verified, date)
  if (!isTRUE(added$kept)) return(added)
  path <- tryCatch(keep_finished(scored_game(game, verified), date),
                   plumtide_error = function(e) e)
  added$problem <- paste(added$problem, if (inherits(path, "error")) {
    paste("The game is kept in this tab (it could not be kept in the data",
          "folder:", conditionMessage(path), ") and added as soon as the",
          "best scores answer.")
  } else {
    paste("The game is kept in the data folder and added as soon as the best",
          "scores answer, even if this tab is closed.")
  })
  pending$games[[length(pending$games) + 1L]] <- list(
    game = game, verified = verified, date = date,
    path = if (!inherits(path, "error")) path)
  added
}

# Tries, every `app_scores_retry` seconds while the tab is open, to add the
# games kept in `pending`; each one added is taken off (its file removed)
# and the tab is sent the table it joined (`send`, as app_server() sends).
retry_pending_scores <- function(session, pending, send) {
  shiny::observe({
    shiny::invalidateLater(app_scores_retry * 1000)
    if (length(pending$games) == 0 ||
        Sys.time() < (app_scores_state$next_try %||% 0)) {
      return()
    }
    kept <- list()
    for (item in pending$games) {
      if (Sys.time() < (app_scores_state$next_try %||% 0)) {
        kept[[length(kept) + 1L]] <- item
        next
      }
      added <- add_to_scores(item$game, item$verified, item$date)
      if (isTRUE(added$kept)) {
        # the store is down for every tab of the process: the others wait
        # for the next round rather than each wait for it again
        app_scores_state$next_try <- Sys.time() + app_scores_retry / 2
        kept[[length(kept) + 1L]] <- item
        next
      }
      if (!is.null(item$path)) unlink(item$path)
      if (is.null(added$problem)) {
        added$notes <- c(paste("The game kept while the best scores could",
                               "not be reached has now been added."),
                         added$notes)
      }
      game <- item$game
      send(session, scores_message(game$config, added, game_day(game)))
    }
    pending$games <- kept
  })
}

# Starts the process's rounds of adding the games kept in the data folder
# (retry_kept_scores()): from the app's start, every `app_scores_retry`
# seconds, whether or not a tab is open; they stop with the app.
start_kept_rounds <- function() {
  round <- shiny::observe({
    shiny::invalidateLater(app_scores_retry * 1000)
    retry_kept_scores()
  })
  shiny::onStop(function() round$destroy())
  invisible(round)
}

# Adds the games kept in the data folder (see add_kept_scores()) when this
# process's round for the folder is due: every `app_scores_retry` seconds
# while there are any, at most `kept_round_size` a round, not while a tab
# has just found the store down, and after a round that found it down a
# little later each time (twice as long, up to `app_kept_pause_max`). What
# a round adds, sets aside or cannot reach is written to R's console for
# whoever runs the app (a failing store once, until it answers again).
# Nothing here stops the app.
retry_kept_scores <- function(now = Sys.time()) {
  tryCatch(kept_round(now), error = function(e) {
    log_app_error(e, "adding the kept games")
  })
  invisible()
}

# One round of retry_kept_scores(), when it is due; the round's result.
kept_round <- function(now = Sys.time()) {
  folder <- data_dir()
  round <- app_scores_state$rounds[[folder]] %||% list(due = 0, pause = NULL)
  if (now < round$due || now < (app_scores_state$next_try %||% 0)) {
    return(invisible())
  }
  done <- add_kept_scores(app_scores_wait, kept_round_size)
  for (note in done$notes) message("plumtide app: ", note)
  if (length(done$added) > 0) {
    message(sprintf(paste("plumtide app: %s kept in the data folder %s now",
                          "in the best scores."),
                    count_of(length(done$added), "finished game"),
                    if (length(done$added) == 1) "is" else "are"))
  }
  if (is.null(done$problem)) {
    round <- list(due = Sys.time() + app_scores_retry, pause = NULL)
  } else {
    if (is.null(round$pause)) {
      message(sprintf("plumtide app: %s kept in the data folder %s: %s",
                      count_of(done$left, "finished game"),
                      if (done$left == 1) "waits for the best scores" else
                        "wait for the best scores",
                      conditionMessage(done$problem)))
    }
    pause <- min(2 * (round$pause %||% (app_scores_retry / 2)),
                 app_kept_pause_max)
    round <- list(due = Sys.time() + pause, pause = pause)
    app_scores_state$next_try <- Sys.time() + app_scores_retry / 2
  }
  app_scores_state$rounds[[folder]] <- round
  invisible(done)
}

# Lets the process's next round add the games kept in the data folder at
# once (the store has just answered a tab).
kept_round_now <- function() {
  rounds <- app_scores_state$rounds
  if (!is.null(rounds[[data_dir()]])) {
    app_scores_state$rounds[[data_dir()]]$due <- 0
  }
  invisible()
}

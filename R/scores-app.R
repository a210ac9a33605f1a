# The app's side of the best scores: a game that ended for good in a tab
# while the best scores could not be reached stays in the tab's session
# and is added as soon as they answer, and the tab is told.

# How long the app waits for a busy or unreachable store before it keeps
# the game for later (every tab of the process waits with it), and how
# often it tries again, in seconds.
app_scores_wait <- 2
app_scores_retry <- 5

# When the tabs of this process may try their kept games again.
app_scores_state <- new.env(parent = emptyenv())

# The games of one tab that wait to be added: an environment whose
# `games` are kept, each with its `verified` mark.
new_pending_scores <- function() {
  pending <- new.env(parent = emptyenv())
  pending$games <- list()
  pending
}

# Adds a game that ended for good in a tab, as add_to_scores() does; when
# the store cannot be reached, the game is kept in `pending` and the
# answer says so.
add_or_keep_score <- function(game, verified, pending) {
  added <- add_to_scores(game, verified)
  if (isTRUE(added$kept)) {
    pending$games[[length(pending$games) + 1L]] <-
      list(game = game, verified = verified)
  }
  added
}

# Tries, every `app_scores_retry` seconds while the tab is open, to add the
# games kept in `pending`; each one added is taken off and the tab is sent
# the table it joined (`send`, as app_server() sends).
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
      added <- add_to_scores(item$game, item$verified)
      if (isTRUE(added$kept)) {
        # the store is down for every tab of the process: the others wait
        # for the next round rather than each wait for it again
        app_scores_state$next_try <- Sys.time() + app_scores_retry / 2
        kept[[length(kept) + 1L]] <- item
        next
      }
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

#' Watch a game again
#'
#' Replays a game move by move in the console with the same drawing as
#' [play()]: in a terminal every turn is animated in place at [play()]'s
#' pace (a quick fall, and each merge of a chain long enough to follow),
#' times `speed`, with a short pause between turns; elsewhere the board is
#' printed after each move. [animate_game()] writes the same turns to an
#' animated GIF or a video.
#'
#' The testthat package has a function called `watch()` too (it reruns
#' tests when files change): with both packages attached, the one attached
#' last is found, so in a session with testthat attached after plumtide
#' call `plumtide::watch()`.
#'
#' @param x A game, a record from [game_record()], the path of a file
#'   written by [save_game()], a row of [high_scores()], or a row of
#'   [simulate_games()] run with `keep_moves = TRUE`.
#' @param speed How many times faster than the normal pace to play; `Inf`
#'   shows every frame without waiting.
#'
#' @return The game at its end, invisibly. A record, file or entry whose
#'   score or number of moves differs from the replay's is refused.
#' @export
#' @examples
#' game <- replay(game_config(rows = 4, cols = 4), seed = 7,
#'                moves = c(1, 1, 2, 3))
#' watch(game, speed = Inf)
watch <- function(x, speed = 1) {
  record <- as_record(x, "x", files = TRUE)
  check_speed(speed)
  # A record that does not hold up is refused before anything is shown.
  if (!inherits(x, "plumtide_game")) {
    reword_record_error(rebuild(record), function(problem) {
      abort(paste("The game cannot be watched:", problem))
    })
  }
  invisible(watch_record(record, speed, animate = can_redraw()))
}

# Shows the new game, then each move under a caption; animated, each
# picture is drawn over the last, with a pause between turns.
watch_record <- function(record, speed = 1, animate = FALSE) {
  game <- new_game(record$config, record$seed)
  above <- show_game(game, "Start")
  pause <- 0.25 / speed
  on_move <- function(game, i, move) {
    caption <- sprintf("Move %d: %s", i, describe_move(move))
    if (!animate) cat("\n")
    if (!animate || move == 0L) {
      above <<- if (animate) redraw(c(caption, format(game)), above) else {
        show_game(game, caption)
      }
    } else {
      above <<- show_turn(game, TRUE, above, speed, caption)
    }
    if (animate) Sys.sleep(pause)
  }
  game <- tryCatch(
    replay_moves(record$config, record$seed, record$moves, animate, on_move),
    plumtide_error = function(e) {
      abort(paste("The game cannot be watched:", conditionMessage(e)))
    }
  )
  cat(sprintf("\nEnd: score %s after %s.\n", format_score(game$score),
              count_of(game$moves, "move")))
  game
}

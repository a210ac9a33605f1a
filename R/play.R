# Playing in the console: play() and its help page, the console session
# and its loop of moves. The game it starts with is chosen in
# play-choose.R, a game that ends is kept or joins the best scores in
# play-end.R, and the demonstration without a console is in play-demo.R.

#' Play in the console
#'
#' Starts a game and reads your moves from the console: type a column
#' number to drop the next tile there, `h` for a hint (the column that
#' [hint()] suggests is marked under the board), `u` to take back the last
#' move ([undo()]), `c` to continue a game that is over, `n` to start a new
#' game and `q` to quit. A game in which you used a hint or took a move
#' back counts them (see [undo()]); a game that has ended for good (over,
#' with no continue left) cannot be taken back, as it has joined the best
#' scores. A column outside the board is refused with the range ("Column 9
#' is outside the board: columns are 1 to 7."). Each turn is animated (the
#' tile falls, groups merge, a chain of merges step by step) by redrawing
#' the board in place where the console allows it, at the pace `speed`
#' sets; elsewhere, such as in a console that cannot move its cursor, the
#' board is shown once the turn is done. What you type while a turn plays
#' is not shown over the board: it waits for the next prompt, which takes
#' it as if typed there.
#'
#' Tiles are coloured in the colours the terminal has (see
#' [print()][print.plumtide_game]): with 256 colours each value has a
#' colour of its own; with 8, values within a factor of 16 differ in
#' colour and the others in bold and underline too.
#'
#' Nothing is lost when you stop: after every move the game is saved in
#' its own file in the data folder (see [data_folder()]), so quitting,
#' pressing Ctrl-C or closing R leaves it there, and the next `play()`
#' offers to resume the most recent one (type `o` to pick another). Games
#' played in two R sessions at once are kept apart. A saved file that
#' cannot be read is reported, and you can set it aside (it is renamed,
#' never deleted). When a game ends for good (over, with no continue
#' left), it joins the best scores of its configuration and the table is
#' shown, your game marked when it made the list; its save is removed only
#' once the best scores hold it.
#'
#' Without a console to read from (R running a script with no terminal,
#' as in a build job), `play()` plays a short demonstration game with the
#' `"greedy"` policy of [simulate_games()] instead, printing the board
#' after every move; it saves nothing. Setting `options(plumtide.demo =
#' TRUE)` asks for the demonstration even when a console is there, and
#' `options(plumtide.demo_policy = "lookahead")` has the stronger
#' lookahead player (see [policy_lookahead()]) play it.
#'
#' @section The game of the day:
#' `play(daily = TRUE)` plays the game of the day: the same game for
#' everybody on the same date in UTC, in the console and in [play_app()]
#' alike, shown under its title ("Game of the day, 3 January 2027"). Its
#' seed comes from the date by a fixed rule: the default [game_config()]
#' with the date written as the number `YYYYMMDD` as seed (17 December
#' 2026 plays seed `20261217`). Any game of the default configuration
#' with such a seed counts as that day's game. Games of the day keep best
#' scores of their own, one table per date (the field `daily` of
#' [high_scores()]); `config`, `seed` and `resume` are not used.
#'
#' Each player has one ranked attempt a day. The console keeps the
#' player's record in the data folder (the file `daily.json`): the day's
#' attempt, its game's file while it is unfinished, and its result.
#' `play(daily = TRUE)` resumes the day's attempt while it is unfinished;
#' once it has ended, the day's game can be played again as practice,
#' which the title says ("practice, not ranked") and which does not join
#' the best scores. A game of the day started or resumed any other way
#' is ranked only when it is the day's attempt (or the first of the day).
#' The game's start and its end show the player's streak (days in a row
#' on which the day's game was begun), the days played, the best score
#' and the time to the next game; at its end, the result to share: a few
#' lines without a link and without a move: the title, the score and
#' largest tile ("Score 1,304, largest tile 128"), the merges and the
#' longest chain ("94 merges, longest chain x4", with a times sign), and a
#' row of coloured squares, one per doubling up to the largest tile, their
#' colour rising every three doublings.
#'
#' @inheritParams new_game
#' @param daily `TRUE` to play the game of the day (see below).
#' @param speed How many times faster than the normal pace turns play:
#'   `2` twice as fast, `Inf` without waiting (as in [watch()]). At the
#'   normal pace a drop that merges nothing takes about a third of a
#'   second and each merge of a chain about a third more.
#' @param resume What to do when unfinished games are saved: `NULL` (the
#'   default) shows the most recent one's seed, score and moves and asks;
#'   `TRUE` resumes it without asking; `FALSE` starts a new game (the
#'   saved ones stay for later). `config` and `seed` apply to new games
#'   only.
#'
#' @return The last game state, invisibly.
#' @seealso [watch()] to see a game again, [save_game()] to keep one
#'   elsewhere.
#' @export
#' @examples
#' if (interactive()) {
#'   play()
#'   play(game_config(rows = 8, cols = 5), seed = 2024, resume = FALSE)
#' }
play <- function(config = game_config(), seed = NULL, resume = NULL,
                 daily = FALSE, speed = 1) {
  check_flag(daily, "daily", "`daily` must be TRUE or FALSE.")
  check_speed(speed)
  if (daily) {
    config <- game_config()
    seed <- daily_seed()
    resume <- FALSE
  }
  config <- as_config(config)
  if (!is.null(seed)) seed <- check_seed(seed)
  if (!is.null(resume)) {
    check_flag(resume, "resume",
               "`resume` must be TRUE, FALSE or NULL (to ask).")
  }
  if (isTRUE(getOption("plumtide.demo"))) {
    return(invisible(play_demo(new_game(config, seed))))
  }
  if (interactive()) {
    read <- function(prompt) readline(prompt)
  } else if (isatty(stdin())) {
    # A script run from a terminal (Rscript): read the terminal directly.
    con <- file("stdin")
    open(con)
    on.exit(close(con))
    read <- function(prompt) read_terminal_line(con, prompt)
  } else {
    return(invisible(play_demo(new_game(config, seed))))
  }
  invisible(play_console(config, seed, resume, read, animate = can_redraw(),
                         daily = daily, speed = speed))
}

# The console session: the finished games the app kept for the best
# scores added first, then the saved game or a new one (with `daily`, the
# game of the day), then the game itself.
play_console <- function(config, seed, resume, read, animate = FALSE,
                         daily = FALSE, speed = 1) {
  add_kept_games()
  chosen <- if (daily) choose_daily(read) else {
    choose_game(config, seed, resume, read)
  }
  play_loop(chosen$game, read, animate, slot = chosen$slot, speed = speed)
}

# The console game. `read` shows a prompt and returns the line typed (NA at
# the end of input); `animate` says whether frames can be drawn in place,
# at `speed` times the normal pace. `above` counts the lines written since
# the top of the last picture of the board, so that an animation knows
# how far up to start redrawing. Every move is kept (see keep_game())
# before it is shown, so an interrupt loses nothing; it ends the game like
# `q`. `slot` is the file the game is saved in; a new game gets a new
# one. A game of the day is shown under its title, and is practice
# unless it is the player's ranked attempt of its day (see
# daily_standing()).
play_loop <- function(game, read, animate = FALSE, slot = new_save_path(),
                      speed = 1) {
  claim_save(slot)
  on.exit(release_save(slot))
  game <- daily_standing(game, slot)
  caption <- console_caption(game)
  above <- show_game(game, caption)
  failed <- FALSE
  interrupted <- tryCatch({
    repeat {
      answer <- read(console_prompt(game))
      if (is.na(answer)) break
      above <- above + 1L
      answer <- tolower(trimws(answer))
      if (answer == "q") break
      moved <- NULL
      note <- NULL
      animate_turn <- animate
      if (answer == "n") {
        game <- new_game(game$config)
        release_save(slot)
        slot <- new_save_path()
        claim_save(slot)
        game <- daily_standing(game, slot)
        caption <- console_caption(game)
        above <- show_game(game, caption)
      } else if (answer == "c") {
        moved <- attempt(continue_game(game))
      } else if (answer == "h") {
        hinted <- console_hint(game)
        if (!is.null(hinted)) {
          game <- hinted$game
          keep_game(game, slot)
          above <- show_hint(game, hinted$hint, caption)
          next
        }
      } else if (answer == "u") {
        moved <- console_undo(game)
        if (!is.null(moved)) note <- took_back_text(game)
        animate_turn <- FALSE
      } else if (grepl("^[0-9]+$", answer)) {
        if (on_board(as.numeric(answer), ncol(game$board))) {
          moved <- attempt(drop_tile(game, as.numeric(answer),
                                     animate = animate))
        } else {
          cat(column_outside_text(sub("^0+(?=.)", "", answer, perl = TRUE),
                                  ncol(game$board)), "\n", sep = "")
        }
      } else {
        cat("Type a column number, h, u, c, n or q.\n")
      }
      if (!is.null(moved)) {
        game <- moved
        kept <- keep_game(game, slot)
        above <- hold_typing(animate_turn, show_turn(
          game, animate_turn, above, speed, caption, message = note))
        # A failure to save is told once, until saving works again.
        notes <- if (failed && !kept$saved) character(0) else kept$notes
        failed <- !kept$saved
        if (length(notes) > 0) cat(notes, sep = "\n")
        above <- above + length(notes)
      } else if (answer != "n") {
        above <- above + 1L
      }
    }
    FALSE
  }, interrupt = function(e) TRUE)
  if (interrupted) {
    cat("\nStopped.", if (!game_finished(game) && !failed) {
      "The game is saved: play() offers to resume it."
    }, "\n")
  }
  game
}

# What the console asks for next: a column while the game goes on; a
# continue or undo while one can be used, else a new game or quit.
console_prompt <- function(game) {
  left <- continues_left(game)
  if (game_is_over(game) && left > 0L) {
    sprintf(paste("Game over. c = continue (%d left), u = undo,",
                  "n = new game, q = quit: "), left)
  } else if (game_is_over(game)) {
    "Game over. n = new game, q = quit: "
  } else {
    sprintf("Column (1-%d), h = hint, u = undo, n = new game, q = quit: ",
            ncol(game$board))
  }
}

# The game's own refusals ("Column is full." and so on) are told to the
# player, who can then try something else.
attempt <- function(expr) {
  tryCatch(expr, plumtide_error = function(e) {
    cat(conditionMessage(e), "\n", sep = "")
    NULL
  })
}

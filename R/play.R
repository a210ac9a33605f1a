#' Play in the console
#'
#' Starts a game and reads your moves from the console: type a column
#' number to drop the next tile there, `h` for a hint (the column that
#' [hint()] suggests is marked under the board), `u` to take back the last
#' move ([undo()]), `c` to continue a game that is over, `n` to start a new
#' game and `q` to quit. A game in which you used a hint or took a move
#' back counts them (see [undo()]). Each turn is animated (the tile
#' falls, groups merge) by redrawing the board in place where the console
#' allows it; elsewhere, such as in a console that cannot move its cursor,
#' the board is shown once the turn is done.
#'
#' Nothing is lost when you stop: after every move the game is saved in
#' the data folder (see [high_scores()]), so quitting, pressing Ctrl-C or
#' closing R leaves it there, and the next `play()` offers to resume it.
#' When a game ends for good (over, with no continue left), it joins the
#' best scores of its configuration and the table is shown, your game
#' marked when it made the list.
#'
#' Without a console to read from (R running a script with no terminal,
#' as in a build job), `play()` plays a short demonstration game with the
#' `"greedy"` policy of [simulate_games()] instead, printing the board
#' after every move; it saves nothing. Setting `options(plumtide.demo =
#' TRUE)` asks for the demonstration even when a console is there, and
#' `options(plumtide.demo_policy = "lookahead")` has the stronger
#' lookahead player (see [policy_lookahead()]) play it.
#'
#' @inheritParams new_game
#' @param resume What to do when an unfinished game is saved: `NULL` (the
#'   default) shows its seed, score and moves and asks; `TRUE` resumes it
#'   without asking; `FALSE` starts a new game (which replaces the saved
#'   one once you make a move). `config` and `seed` apply to new games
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
play <- function(config = game_config(), seed = NULL, resume = NULL) {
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
    read <- function(prompt) {
      cat(prompt)
      utils::flush.console()
      line <- readLines(con, n = 1L)
      if (length(line) == 0) NA_character_ else line
    }
  } else {
    return(invisible(play_demo(new_game(config, seed))))
  }
  invisible(play_console(config, seed, resume, read, animate = can_redraw()))
}

# The console session: the saved game or a new one, then the game itself.
play_console <- function(config, seed, resume, read, animate = FALSE) {
  game <- choose_game(config, seed, resume, read)
  play_loop(game, read, animate)
}

# Resumes the unfinished game in the data folder when `resume` says so (or
# the player does, when `resume` is NULL); otherwise starts a new game. A
# saved game that cannot be loaded is reported and left for the new game
# to replace.
choose_game <- function(config, seed, resume, read) {
  if (isFALSE(resume)) return(new_game(config, seed))
  saved <- tryCatch(load_unfinished(), plumtide_error = function(e) {
    cat(conditionMessage(e), "\nStarting a new game.\n", sep = "")
    NULL
  })
  if (is.null(saved) || game_finished(saved)) {
    if (isTRUE(resume)) {
      cat("No unfinished game is saved; starting a new one.\n")
    }
    return(new_game(config, seed))
  }
  if (is.null(resume)) resume <- ask_resume(saved, read)
  if (!resume) return(new_game(config, seed))
  cat("Resuming the game with seed ", attr(saved, "seed"), ".\n", sep = "")
  saved
}

# Asks whether to resume the saved game; the end of input means no.
ask_resume <- function(saved, read) {
  cat(sprintf(paste(
    "An unfinished game is saved: seed %d, %d x %d board,",
    "score %s after %s.\n"),
    attr(saved, "seed"), nrow(saved$board), ncol(saved$board),
    format_score(saved$score), count_of(saved$moves, "move")))
  repeat {
    answer <- read("Resume it? y = resume, n = new game: ")
    if (is.na(answer)) return(FALSE)
    answer <- tolower(trimws(answer))
    if (answer %in% c("y", "yes")) return(TRUE)
    if (answer %in% c("n", "no")) return(FALSE)
    cat("Type y or n.\n")
  }
}

# The console game. `read` shows a prompt and returns the line typed (NA at
# the end of input); `animate` says whether frames can be drawn in place.
# `above` counts the lines written since the top of the last picture of the
# board, so that an animation knows how far up to start redrawing. Every
# move is kept (see keep_game()) before it is shown, so an interrupt loses
# nothing; it ends the game like `q`.
play_loop <- function(game, read, animate = FALSE) {
  above <- show_game(game)
  failed <- FALSE
  interrupted <- tryCatch({
    repeat {
      left <- continues_left(game)
      prompt <- if (game_is_over(game) && left > 0L) {
        sprintf(paste("Game over. c = continue (%d left), u = undo,",
                      "n = new game, q = quit: "), left)
      } else if (game_is_over(game)) {
        "Game over. n = new game, q = quit: "
      } else {
        sprintf("Column (1-%d), h = hint, u = undo, n = new game, q = quit: ",
                ncol(game$board))
      }
      answer <- read(prompt)
      if (is.na(answer)) break
      above <- above + 1L
      answer <- tolower(trimws(answer))
      if (answer == "q") break
      moved <- NULL
      animate_turn <- animate
      if (answer == "n") {
        game <- new_game(game$config)
        above <- show_game(game)
      } else if (answer == "c") {
        moved <- attempt(continue_game(game))
      } else if (answer == "h") {
        hinted <- console_hint(game)
        if (!is.null(hinted)) {
          game <- hinted$game
          keep_game(game)
          above <- show_hint(game, hinted$hint)
          next
        }
      } else if (answer == "u") {
        moved <- console_undo(game)
        animate_turn <- FALSE
      } else if (grepl("^[0-9]+$", answer)) {
        moved <- attempt(drop_tile(game, as.numeric(answer),
                                   animate = animate))
      } else {
        cat("Type a column number, h, u, c, n or q.\n")
      }
      if (!is.null(moved)) {
        game <- moved
        kept <- keep_game(game)
        above <- show_turn(game, animate_turn, above)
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

# Saves an unfinished game for resuming; a game that has ended for good
# leaves the save and joins the best scores, whose table is returned as
# notes to show. Nothing here stops the game: problems become notes.
keep_game <- function(game) {
  saved <- TRUE
  notes <- tryCatch({
    if (!game_finished(game)) {
      save_unfinished(game)
      character(0)
    } else {
      forget_unfinished()
      rank <- add_high_score(game)
      format_high_scores(high_scores(game$config), rank, game$score)
    }
  }, error = function(e) {
    saved <<- FALSE
    paste("The game could not be saved:", conditionMessage(e))
  })
  list(saved = saved, notes = notes)
}

# The best-score table of one configuration, the new entry marked.
format_high_scores <- function(table, rank, score) {
  head <- c("", "Best scores for this configuration:",
            sprintf("%3s %12s %8s %6s %11s  %s", "#", "Score", "Largest",
                    "Moves", "Seed", "Date"))
  rows <- sprintf("%3d %12s %8d %6d %11d  %s%s", table$rank,
                  format_score(table$score), table$largest_tile, table$moves,
                  table$seed, format(table$date, "%Y-%m-%d %H:%M"),
                  ifelse(!is.na(rank) & table$rank == rank, "  <- new", ""))
  tail <- if (is.na(rank)) {
    sprintf("Your score of %s is not among the ten best.",
            format_score(score))
  }
  c(head, rows, tail)
}

# The game's own refusals ("Column is full." and so on) are told to the
# player, who can then try something else.
attempt <- function(expr) {
  tryCatch(expr, plumtide_error = function(e) {
    cat(conditionMessage(e), "\n", sep = "")
    NULL
  })
}

# A hands-off game for when nobody can type: a fixed number of moves of a
# built-in policy, greedy unless the option plumtide.demo_policy names
# another (using continues when the board fills), each followed by the
# board.
play_demo <- function(game, moves = 12L,
                      policy = getOption("plumtide.demo_policy", "greedy")) {
  step <- as_policy(check_choice(policy, "plumtide.demo_policy",
                                 names(builtin_policies)))
  cat("No console to read moves from, so here is a short demonstration:",
      "the computer plays", moves, "moves with the", policy, "policy.\n\n")
  print(game)
  while (game$moves < moves) {
    if (game_is_over(game)) {
      if (continues_left(game) < 1L) break
      game <- continue_game(game)
      cat("\nContinue\n")
      print(game)
      next
    }
    column <- step(game, attr(game, "seed"))$last_drop$column
    game <- drop_tile(game, column)
    cat(sprintf("\nMove %d: column %d\n", game$moves, column))
    print(game)
  }
  cat("\nDemonstration over. Run plumtide::play() in an interactive R",
      "session or from a terminal to play yourself.\n")
  game
}

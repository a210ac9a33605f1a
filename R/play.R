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
#' TRUE)` asks for the demonstration even when a console is there.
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

# Writes the game, under a caption when one is given; returns the number
# of lines written.
show_game <- function(game, caption = NULL) {
  lines <- c(caption, format(game))
  cat(lines, sep = "\n")
  length(lines)
}

# Writes `lines` over the previous picture, which starts `above` lines up.
redraw <- function(lines, above) {
  cat(sprintf("\033[%dA\r\033[J", above))
  cat(lines, sep = "\n")
  length(lines)
}

# Plays a turn's frames at the recorded rate times `speed`, each drawn over
# the previous picture (which starts `above` lines up), and ends with the
# full state. Returns the number of lines of the last picture.
show_turn <- function(game, animate, above, speed = 1, caption = NULL) {
  frames <- game$animation$frames
  if (!animate || length(frames) == 0) {
    return(show_game(game, caption))
  }
  delay <- 1 / (scalar_or(game$animation$fps, 8L) * speed)
  for (frame in frames) {
    above <- redraw(c(caption, format_game(game, frame$board, frame$highlight,
                                           phase_label(frame$phase))), above)
    Sys.sleep(delay)
  }
  redraw(c(caption, format(game)), above)
}

# The message shown under each kind of animation frame.
phase_label <- function(phase) {
  switch(phase,
    drop = "Falling...",
    landed = "Landed.",
    merge = "Merging...",
    result = "Merged.",
    final = "Settled.",
    phase
  )
}

# Whether the console can move its cursor to draw over a picture.
can_redraw <- function() {
  cli::is_ansi_tty(stdout())
}

# A hands-off game for when nobody can type: a fixed number of greedy moves
# (using continues when the board fills), each followed by the board.
play_demo <- function(game, moves = 12L) {
  cat("No console to read moves from, so here is a short demonstration:",
      "the computer plays", moves, "moves with the greedy policy.\n\n")
  print(game)
  while (game$moves < moves) {
    if (game_is_over(game)) {
      if (continues_left(game) < 1L) break
      game <- continue_game(game)
      cat("\nContinue\n")
      print(game)
      next
    }
    column <- policy_greedy(game)
    game <- drop_tile(game, column)
    cat(sprintf("\nMove %d: column %d\n", game$moves, column))
    print(game)
  }
  cat("\nDemonstration over. Run plumtide::play() in an interactive R",
      "session or from a terminal to play yourself.\n")
  game
}

#' Watch a game again
#'
#' Replays a game move by move in the console with the same drawing as
#' [play()]: in a terminal every turn is animated in place at the recorded
#' 8 frames per second (times `speed`); elsewhere the board is printed
#' after each move.
#'
#' @param x A game, a record from [game_record()], the path of a file
#'   written by [save_game()], or a row of [high_scores()].
#' @param speed How many times faster than the recorded rate to play; `Inf`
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
  if (!is.numeric(speed) || length(speed) != 1 || is.na(speed) ||
      speed <= 0) {
    abort("`speed` must be a single positive number.")
  }
  # A record that does not hold up is refused before anything is shown.
  if (!inherits(x, "plumtide_game")) {
    rebuild(record, function(problem) {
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
  pause <- 2 / (scalar_or(game$animation$fps, 8L) * speed)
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

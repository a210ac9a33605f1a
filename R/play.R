#' Play in the console
#'
#' Starts a game and reads your moves from the console: type a column
#' number to drop the next tile there, `c` to continue a game that is over,
#' `n` to start a new game and `q` to quit. Each turn is animated (the tile
#' falls, groups merge) by redrawing the board in place where the console
#' allows it; elsewhere, such as in a console that cannot move its cursor,
#' the board is shown once the turn is done.
#'
#' Without a console to read from (R running a script with no terminal,
#' as in a build job), `play()` plays a short demonstration game with the
#' `"greedy"` policy of [simulate_games()] instead, printing the board
#' after every move. Setting `options(plumtide.demo = TRUE)` asks for the
#' demonstration even when a console is there.
#'
#' @inheritParams new_game
#'
#' @return The last game state, invisibly.
#' @export
#' @examples
#' if (interactive()) {
#'   play()
#'   play(game_config(rows = 8, cols = 5), seed = 2024)
#' }
play <- function(config = game_config(), seed = NULL) {
  game <- new_game(config, seed)
  if (isTRUE(getOption("plumtide.demo"))) {
    return(invisible(play_demo(game)))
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
    return(invisible(play_demo(game)))
  }
  invisible(play_loop(game, read, animate = can_redraw()))
}

# The console game. `read` shows a prompt and returns the line typed (NA at
# the end of input); `animate` says whether frames can be drawn in place.
# `above` counts the lines written since the top of the last picture of the
# board, so that an animation knows how far up to start redrawing.
play_loop <- function(game, read, animate = FALSE) {
  above <- show_game(game)
  repeat {
    prompt <- if (game_is_over(game)) {
      sprintf("Game over. c = continue (%d left), n = new game, q = quit: ",
              scalar_or(game$continues_remaining, 0L))
    } else {
      sprintf("Column (1-%d), n = new game, q = quit: ", ncol(game$board))
    }
    answer <- read(prompt)
    if (is.na(answer)) break
    above <- above + 1L
    answer <- tolower(trimws(answer))
    if (answer == "q") break
    moved <- NULL
    if (answer == "n") {
      game <- new_game(game$config)
      above <- show_game(game)
    } else if (answer == "c") {
      moved <- attempt(continue_game(game))
      if (!is.null(moved)) {
        game <- moved
        above <- show_game(game)
      }
    } else if (grepl("^[0-9]+$", answer)) {
      moved <- attempt(drop_tile(game, as.numeric(answer), animate = animate))
      if (!is.null(moved)) {
        game <- moved
        above <- show_turn(game, animate, above)
      }
    } else {
      cat("Type a column number, c, n or q.\n")
    }
    if (answer != "n" && is.null(moved)) above <- above + 1L
  }
  game
}

# The game's own refusals ("Column is full." and so on) are told to the
# player, who can then try something else.
attempt <- function(expr) {
  tryCatch(expr, plumtide_error = function(e) {
    cat(conditionMessage(e), "\n", sep = "")
    NULL
  })
}

show_game <- function(game) {
  lines <- format(game)
  cat(lines, sep = "\n")
  length(lines)
}

# Plays a turn's frames at the recorded rate, each drawn over the previous
# picture (which starts `above` lines up), and ends with the full state.
# Returns the number of lines of the last picture.
show_turn <- function(game, animate, above) {
  frames <- game$animation$frames
  if (!animate || length(frames) == 0) {
    return(show_game(game))
  }
  delay <- 1 / scalar_or(game$animation$fps, 8L)
  redraw <- function(lines) {
    cat(sprintf("\033[%dA\r\033[J", above))
    cat(lines, sep = "\n")
    length(lines)
  }
  for (frame in frames) {
    above <- redraw(format_game(game, frame$board, frame$highlight,
                                phase_label(frame$phase)))
    Sys.sleep(delay)
  }
  redraw(format(game))
}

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
      if (scalar_or(game$continues_remaining, 0L) < 1L) break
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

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

# The console session: the saved game or a new one (with `daily`, the
# game of the day), then the game itself.
play_console <- function(config, seed, resume, read, animate = FALSE,
                         daily = FALSE, speed = 1) {
  chosen <- if (daily) choose_daily(read) else {
    choose_game(config, seed, resume, read)
  }
  play_loop(chosen$game, read, animate, slot = chosen$slot, speed = speed)
}

# The game of the day to play, as list(game, slot): the day's attempt
# while it is unfinished and its file can be had, else the day's game
# afresh in a file of its own (ranked or practice, as play_loop() finds).
choose_daily <- function(read, day = utc_date()) {
  fresh <- list(game = daily_game(day), slot = new_save_path())
  days <- tryCatch(read_daily_record(), plumtide_error = function(e) {
    cat(conditionMessage(e), "\n", sep = "")
    list()
  })
  entry <- daily_entry(days, day)
  if (is.null(entry) || entry$finished || is.null(entry$slot)) return(fresh)
  slot <- file.path(data_dir(), entry$slot)
  game <- tryCatch(load_game(slot), error = function(e) NULL)
  if (is.null(game) || !identical(game_day(game), day) ||
      !claim_save(slot)) {
    return(fresh)
  }
  cat("Resuming today's game.\n")
  list(game = game, slot = slot)
}

# The game to play and the file to keep it in, as list(game, slot): a
# saved unfinished game when `resume` says so (or the player does, when
# `resume` is NULL), else a new game with a file of its own. Saved files
# that cannot be read are reported (and, when asking, may be set aside);
# finished games left in a save, when the best scores could not take them,
# are added to the best scores first. Nothing here stops play().
choose_game <- function(config, seed, resume, read) {
  start <- function() list(game = new_game(config, seed),
                           slot = new_save_path())
  if (isFALSE(resume)) return(start())
  saves <- tryCatch(read_saves(), error = function(e) {
    cat(conditionMessage(e), "\n", sep = "")
    list()
  })
  busy <- Filter(function(s) isTRUE(s$in_use), saves)
  if (length(busy) > 0) {
    cat(sprintf(paste("%s %s being played in another R session and %s not",
                      "offered here.\n"),
                count_of(length(busy), "saved game"),
                if (length(busy) == 1) "is" else "are",
                if (length(busy) == 1) "is" else "are"))
  }
  saves <- Filter(function(s) !isTRUE(s$in_use), saves)
  broken <- Filter(function(s) is.null(s$game), saves)
  for (save in broken) offer_set_aside(save, ask = is.null(resume), read)
  saves <- Filter(function(s) !is.null(s$game), saves)
  finished <- vapply(saves, function(s) game_finished(s$game), logical(1))
  for (save in saves[finished]) add_saved_score(save)
  saves <- saves[!finished]
  if (length(saves) == 0) {
    if (isTRUE(resume)) {
      cat("No unfinished game is saved; starting a new one.\n")
    } else if (length(broken) > 0) {
      cat("Starting a new game.\n")
    }
    return(start())
  }
  chosen <- if (isTRUE(resume)) saves[[1]] else ask_resume(saves, read)
  if (is.null(chosen)) return(start())
  if (!claim_save(chosen$path)) {
    cat("That game has just been resumed in another R session.\n")
    return(start())
  }
  cat("Resuming ", game_name(chosen$game), ".\n", sep = "")
  list(game = chosen$game, slot = chosen$path)
}

# Reports a saved file that cannot be read and, when `ask`, offers to set
# it aside (renamed beside itself, never deleted) so it is not read again.
offer_set_aside <- function(save, ask, read) {
  cat(save$problem, "\n", sep = "")
  if (!ask) return(invisible())
  repeat {
    answer <- read(paste("Set this file aside so that it is not read",
                         "again? y = set aside, n = leave it: "))
    if (is.na(answer)) return(invisible())
    answer <- tolower(trimws(answer))
    if (answer %in% c("n", "no")) return(invisible())
    if (answer %in% c("y", "yes")) break
    cat("Type y or n.\n")
  }
  tryCatch({
    moved <- set_aside(save$path, "unreadable")
    cat(sprintf('It is now "%s".\n', moved))
  }, plumtide_error = function(e) cat(conditionMessage(e), "\n", sep = ""))
  invisible()
}

# Adds a finished game found in a save to the best scores, then removes
# the save; if the best scores still cannot take it, the save stays.
add_saved_score <- function(save) {
  tryCatch({
    rank <- add_high_score(save$game, date = save$time)
    unlink(save$path)
    notes <- attr(rank, "notes")
    if (length(notes) > 0) cat(notes, sep = "\n")
    cat(sprintf(paste("A finished game (seed %d, score %s) saved earlier",
                      "was added to the best scores.\n"),
                attr(save$game, "seed"), format_score(save$game$score)))
  }, error = function(e) {
    cat(conditionMessage(e), "\n", sep = "")
  })
  invisible()
}

# Asks whether to resume the most recent saved game or, with `o`, another
# one; returns the save chosen or NULL for a new game. The end of input
# means a new game.
ask_resume <- function(saves, read) {
  game <- saves[[1]]$game
  cat(sprintf(paste(
    "An unfinished game is saved: %s, %d x %d board,",
    "score %s after %s.\n"),
    sub("^the game with ", "", game_name(game)), nrow(game$board),
    ncol(game$board), format_score(game$score),
    count_of(game$moves, "move")))
  others <- length(saves) - 1L
  prompt <- if (others == 0) "Resume it? y = resume, n = new game: " else {
    sprintf("Resume it? y = resume, n = new game, o = %s: ",
            count_of(others, "other saved game"))
  }
  repeat {
    answer <- read(prompt)
    if (is.na(answer)) return(NULL)
    answer <- tolower(trimws(answer))
    if (answer %in% c("y", "yes")) return(saves[[1]])
    if (answer %in% c("n", "no")) return(NULL)
    if (others > 0 && answer == "o") return(pick_save(saves, read))
    cat(if (others == 0) "Type y or n.\n" else "Type y, n or o.\n")
  }
}

# Lists the saved games and asks for one by number; NULL for a new game.
pick_save <- function(saves, read) {
  cat(sprintf("%3d. %s\n", seq_along(saves),
              vapply(saves, describe_save, character(1))), sep = "")
  repeat {
    answer <- read(sprintf("Which game? 1-%d, n = new game: ",
                           length(saves)))
    if (is.na(answer)) return(NULL)
    answer <- tolower(trimws(answer))
    if (answer %in% c("n", "no")) return(NULL)
    if (grepl("^[0-9]+$", answer) && as.numeric(answer) >= 1 &&
        as.numeric(answer) <= length(saves)) {
      return(saves[[as.integer(answer)]])
    }
    cat(sprintf("Type a number from 1 to %d, or n.\n", length(saves)))
  }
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

# Saves an unfinished game in its file for resuming; a game that has ended
# for good joins the best scores (a practice game does not), and only then
# is its file removed; the table comes back as notes to show. Nothing here
# stops the game: problems become notes.
keep_game <- function(game, slot) {
  saved <- TRUE
  notes <- tryCatch({
    if (!game_finished(game)) {
      save_unfinished(game, slot)
      character(0)
    } else {
      finish_game(game, slot)
    }
  }, error = function(e) {
    saved <<- FALSE
    paste("The game could not be saved:", conditionMessage(e))
  })
  list(saved = saved, notes = notes)
}

# Adds a game that has ended for good to the best scores and removes its
# file; when the best scores cannot take it, the finished game is kept in
# its file instead, for the next play() to add. Returns the notes to show.
finish_game <- function(game, slot) {
  if (isTRUE(attr(game, "practice", exact = TRUE))) {
    unlink(slot)
    return(c("", "A practice game is not ranked.", daily_end_lines(game)))
  }
  day_lines <- if (!is.null(game_day(game))) {
    tryCatch({
      record_daily_result(game)
      daily_end_lines(game)
    }, plumtide_error = function(e) conditionMessage(e))
  }
  rank <- tryCatch(add_high_score(game), plumtide_error = function(e) e)
  if (inherits(rank, "error")) {
    save_unfinished(game, slot)
    return(c(paste("The game could not be added to the best scores:",
                   conditionMessage(rank)),
             sprintf('It is kept in "%s"; the next play() adds it.', slot)))
  }
  unlink(slot)
  day <- game_day(game)
  table <- best_scores(game$config, day)
  c(attr(rank, "notes"), format_high_scores(table, rank, game$score, day),
    day_lines)
}

# The best-score table of one configuration, the new entry marked, and
# notes on entries set aside.
format_high_scores <- function(table, rank, score, day = NULL) {
  text <- scores_text(table)
  title <- if (is.null(day)) "Best scores for this configuration:" else {
    sprintf("Best scores of the game of the day, %s:", day_words(day))
  }
  head <- c("", title,
            sprintf("%3s %12s %8s %6s %11s  %s", "#", "Score", "Largest",
                    "Moves", "Seed", "Date"))
  rows <- sprintf("%3s %12s %8s %6s %11s  %s%s%s", text$rank, text$score,
                  text$largest_tile, text$moves, text$seed, text$date,
                  ifelse(nzchar(text$assisted),
                         paste0("  ", text$assisted), ""),
                  ifelse(!is.na(rank) & table$rank == rank, "  <- new", ""))
  tail <- if (is.na(rank)) {
    sprintf("Your score of %s is not among the ten best.",
            format_score(score))
  }
  c(head, rows, tail, attr(table, "notes"))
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

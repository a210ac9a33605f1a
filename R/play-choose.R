# The game play() starts with: the game of the day's attempt, a saved
# unfinished game (offered, or picked from a list) or a new one; saved
# files that cannot be read are reported and may be set aside, and
# finished games left in saves, or kept by the app, join the best scores
# first.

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
  start <- function() {
    list(game = new_game(config, seed), slot = new_save_path())
  }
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

# Adds the finished games kept in the data folder (games the app could not
# add when they ended; see R/scores-kept.R) to the best scores, and says
# so. Nothing here stops play().
add_kept_games <- function() {
  done <- tryCatch(add_kept_scores(), error = function(e) {
    cat(conditionMessage(e), "\n", sep = "")
    NULL
  })
  lines <- if (!is.null(done)) kept_scores_lines(done)
  if (length(lines) > 0) cat(lines, sep = "\n")
  invisible()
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

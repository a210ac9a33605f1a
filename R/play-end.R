# What the console does with each move's game: an unfinished game is saved
# for resuming, a game that ends for good joins the best scores (kept in
# its save when they cannot take it), and the table is shown.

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

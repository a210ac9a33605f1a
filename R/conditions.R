# The errors and warnings plumtide signals, in one table; the help page
# ?plumtide_conditions is written from it, and a test holds it to the
# classes the package's code uses.

# One row per condition class: `class`; `kind`, "error" or "warning";
# `fields`, the data it carries beyond `message` and `call` (Markdown);
# `when`, when it is signalled (Markdown). A new class is one more row.
condition_classes <- function() {
  rows <- list(
    c("plumtide_error", "error", "",
      paste("Every error of plumtide: a bad argument, a move the rules do",
            "not allow, a file that cannot be read or written. Every",
            "class below that ends in `_error` is one too.")),
    c("plumtide_argument_error", "error", "`argument`, the argument's name",
      paste("An argument that is not what the function takes: the message",
            "names the argument, what it must be and what it was.")),
    c("plumtide_file_error", "error",
      paste("`path`, the file; `action`, what was being done (such as",
            "`\"Cannot load\"`); `problem`, what is wrong with it"),
      paste("A file that cannot be read, written or set aside, by",
            "[load_game()], [save_game()], [high_scores()], [play()],",
            "[load_player()], [save_player()], the checkpoints of",
            "[simulate_games()] and [train_player()], and the app.")),
    c("plumtide_record_error", "error",
      "`problem`; `source`, where the record came from, when known",
      paste("A record, a best-score entry or a game's fields that do not",
            "hold up: a field missing or of the wrong type, a move that",
            "cannot be played, a check that does not match.")),
    c("plumtide_scores_error", "error",
      paste("`store`, the database (never with a password); `action`;",
            "`problem`; `path`, the file of an SQLite store (such an error",
            "is also a `plumtide_file_error`)"),
      paste("The best scores' database cannot be opened, read or written",
            "(busy for longer than plumtide waits, a server gone away, a",
            "full disk), by [high_scores()], [play()], the app,",
            "[export_scores()] and [import_scores()].")),
    c("plumtide_address_error", "error", "`problem`",
      "An address of the app that does not hold a game it can restore."),
    c("plumtide_future_day_error", "error", "",
      paste("The game of the day of a date that has not begun anywhere on",
            "Earth yet (at UTC+14).")),
    c("plumtide_port_error", "error", "`port`, when it is the public one",
      paste("[serve_app()] on a port that another program holds, named",
            "in the message.")),
    c("plumtide_hint_error", "error", "",
      "[hint()] on a game that is over."),
    c("plumtide_undo_error", "error", "",
      "[undo()] on a game with no move to take back."),
    c("plumtide_search_error", "error",
      "`depth`; `drops`, the drops the search could try",
      paste("[policy_lookahead()] with `search = \"full\"` and a depth",
            "whose search would be too large.")),
    c("plumtide_policy_error", "error",
      paste("`game`, the game as it was when the policy failed (with its",
            "seed and moves); `seed`; `row` and `label`, the game's row",
            "and run in [simulate_games()]; `parent`, the policy's own",
            "error, when it raised one"),
      paste("A policy of [simulate_games()] that failed: it raised an",
            "error or returned a column that cannot be played.")),
    c("plumtide_runaway_error", "error",
      "`game`, `seed`, `row` and `label`, as of a `plumtide_policy_error`",
      paste("A game of [simulate_games()] that did not end within",
            "`max_moves`; also a `plumtide_policy_error`.")),
    c("plumtide_move_time_error", "error",
      "`game`, `seed`, `row` and `label`, as of a `plumtide_policy_error`",
      paste("A move of [simulate_games()] that took longer than",
            "`move_seconds`; also a `plumtide_policy_error`.")),
    c("plumtide_lost_error", "error", "`parent`, the last loss's error",
      paste("A chunk of [simulate_games()] whose worker or job was lost",
            "more often than it is played again.")),
    c("plumtide_checkpoint_error", "error",
      "`path`, the folder; `differs`, the settings that differ",
      paste("A `checkpoint` folder of [simulate_games()] that holds",
            "another run, or of [train_player()] that holds another",
            "training.")),
    c("plumtide_training_error", "error",
      "`round`, the round of the training that diverged",
      paste("A network of [train_player()] that diverged (its values no",
            "longer finite numbers): a `learning_rate` too large.")),
    c("plumtide_unpaired_error", "error", "",
      paste("[compare_runs()] given runs that did not play the same",
            "games.")),
    c("plumtide_same_run_error", "error", "",
      "[compare_runs()] given the same run twice."),
    c("plumtide_comparison_error", "error", "",
      paste("A comparison cut to columns that",
            "[tidy()][tidy.plumtide_comparison()] or [plot()][compare_runs()]",
            "need.")),
    c("plumtide_label_error", "error", "",
      paste("`dplyr::bind_rows()` of runs that share a label but are",
            "different runs (another policy, configuration or limit);",
            "[rbind()] gives the later one a label of its own.")),
    c("plumtide_warning", "warning", "",
      paste("Every warning of plumtide; the classes below that end in",
            "`_warning` are ones too.")),
    c("plumtide_lost_warning", "warning", "",
      paste("A chunk of [simulate_games()] whose worker or job was lost;",
            "its games are played again.")),
    c("plumtide_checkpoint_warning", "warning", "",
      paste("A checkpoint file that could not be read; it is set aside and",
            "its games are played again. Of [train_player()]: a network",
            "that could not be read, or that another training kept; it is",
            "set aside and the training starts again.")),
    c("plumtide_label_warning", "warning", "",
      paste("Runs stacked with [rbind()] that had the same label but were",
            "different experiments; they are relabelled.")),
    c("plumtide_unpaired_warning", "warning", "",
      paste("Runs that [compare_runs()] leaves out because they did not",
            "play the same games as the others.")),
    c("lifecycle_warning_deprecated", "warning", "",
      paste("An argument that is going away, such as `columns` of",
            "[replay()] (use `moves`), from the lifecycle package."))
  )
  table <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  names(table) <- c("class", "kind", "fields", "when")
  table
}

# The help page's list of classes, from condition_classes(), as Markdown
# for roxygen: the errors, then the warnings.
condition_classes_rd <- function(table = condition_classes()) {
  item <- function(i) {
    fields <- table$fields[i]
    sprintf("* `%s`: %s%s", table$class[i], table$when[i],
            if (nzchar(fields)) paste0(" Fields: ", fields, ".") else "")
  }
  paste(vapply(seq_len(nrow(table)), item, ""), collapse = "\n")
}

#' Errors and warnings
#'
#' plumtide's errors say what went wrong and where: the function you
#' called, the argument or file at fault, what was given and what is
#' allowed ("`rows` must be from 1 to 50, not 99."). Each carries classes
#' that say what kind of failure it is, so that a program can handle one
#' kind and let others through, and fields with its data.
#'
#' Errors are signalled with [cli::cli_abort()], so they are also of class
#' `rlang_error`: the console shows them wrapped to its width, under the
#' call that failed, and [rlang::last_error()] shows where they came from.
#' [conditionMessage()] gives the message on one line, as written, and
#' [conditionCall()] the call. Messages from the game's rules (a full
#' column, a continue while the game goes on) are the rules' own, word for
#' word.
#'
#' @section Classes:
#' `r condition_classes_rd()`
#'
#' @name plumtide_conditions
#' @seealso [plumtide_options] for the settings plumtide reads.
#' @examples
#' # Handle one kind of failure, let the others through
#' path <- tempfile(fileext = ".json")
#' writeLines("not a game", path)
#' tryCatch(load_game(path), plumtide_file_error = function(e) {
#'   cat("Could not load", basename(e$path), "because", e$problem, "\n")
#' })
#'
#' # An argument error names the argument
#' e <- tryCatch(game_config(rows = 99), plumtide_error = function(e) e)
#' conditionMessage(e)
#' e$argument
#' unlink(path)
NULL

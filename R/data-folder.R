# The data folder as the user sees it: which files it may hold, listed by
# data_folder() and removed by clear_data(). Every kind of file lives in
# one table, data_files(); the help page ?plumtide_data is written from it.

# --- the files ---------------------------------------------------------------

# The files the data folder may hold, one row per kind of file: `kind`, the
# group clear_data(what = ) names; `file`, the file's name as the help page
# shows it; `pattern`, a regular expression its name (not its path)
# matches; `about`, what it is, for the help page (Markdown); `remove`, the
# name of the function that removes files of the row (see remove_files()).
# The first row whose pattern matches a name gives the file's kind. A new
# kind of file is one more row here.
data_files <- function() {
  rows <- list(
    c("saves", "unfinished-<date>-<time>-<process>-<random>.json",
      "^unfinished-.*[.]json$",
      paste("A game in progress, saved after every move by [play()], in",
            "the format [save_game()] writes; at most 20 that can be read",
            "are kept, the oldest removed first. A game being played in",
            "another R session is never removed."),
      "remove_saves"),
    c("saves", ".unfinished-<...>.json.lock",
      "^[.]unfinished-.*[.]json[.]lock$",
      paste("The lock that the R session playing a saved game holds, so",
            "that no other session resumes it meanwhile."),
      "remove_saves"),
    c("scores", "scores.sqlite",
      "^scores[.]sqlite$",
      paste("The best scores (see [high_scores()]): an SQLite database,",
            "unless the option `plumtide.scores` names another. Cleared, its",
            "tables are emptied and the file stays, as other R sessions may",
            "have it open."),
      "remove_scores"),
    c("scores", "scores.sqlite-wal, scores.sqlite-shm",
      "^scores[.]sqlite-(wal|shm|journal)$",
      paste("SQLite's log and shared memory of the database, beside it",
            "while it is in use; they stay with it."),
      "remove_scores"),
    c("scores", "high-scores.json",
      "^high-scores[.]json$",
      paste("The best scores of plumtide 0.1.0.9002 and earlier, brought",
            "into the database on first use and only read since."),
      "remove_scores"),
    c("scores", "high-scores.json.lock",
      "^high-scores[.]json[.]lock$",
      "That file's lock, left by those versions.",
      "remove_scores"),
    c("finished", "finished-<date>-<time>-<process>-<random>.json",
      "^finished-.*[.]json$",
      paste("A game that ended for good in [play_app()] while the best",
            "scores could not be reached (a database busy or gone away),",
            "kept, as a best-score file of one game, until they can take",
            "it: the app adds it as soon as they answer, even after its tab",
            "is closed, and so does any later app or [play()]; the file is",
            "removed once the best scores hold the game."),
      "remove_files"),
    c("daily", "daily.json",
      "^daily[.]json$",
      paste("Your record of games of the day in the console (see [play()]):",
            "each day's ranked attempt, its saved game while it is",
            "unfinished, and its result, from which the streak, days played",
            "and best score come. Removed, they start again."),
      "remove_daily"),
    c("daily", "daily.json.lock",
      "^daily[.]json[.]lock$",
      paste("That record's lock, so that two R sessions do not write it at",
            "once; one a live session holds is left alone."),
      "remove_daily"),
    c("key", "app-key",
      "^app-key$",
      paste("The key that signs the app's addresses and vouches for the",
            "best scores (random bytes, readable by you only). Removed, a",
            "new one is made: addresses written before are no longer",
            "trusted, and best scores it vouched for are left out, so",
            "`clear_data()` removes it only with the best scores."),
      "remove_files"),
    c("set-aside", "<file>.<date>T<time>Z.unreadable",
      "[.][0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}Z(-[0-9]+)?[.]unreadable$",
      paste("A file that could not be read (a damaged save, best-score",
            "file, key, record of games of the day or kept finished game),",
            "moved aside whole rather than deleted or overwritten, under its",
            "own name and the time (UTC)."),
      "remove_files"),
    c("set-aside", "<file>.<date>T<time>Z.set-aside",
      "[.][0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}Z(-[0-9]+)?[.]set-aside$",
      paste("Games that did not replay to their scores, moved aside whole:",
            "a kept finished game (`finished-...json`) that was changed or",
            "damaged, or best-score entries that plumtide 0.1.0.9002 and",
            "earlier set aside from `high-scores.json` (the database keeps",
            "such games in a table of its own)."),
      "remove_files"),
    c("temporary", ".<file>-<process>-<random>.tmp",
      "^[.].+-[0-9]+-[0-9a-f]+[.]tmp$",
      paste("A file being written, renamed into place when it is complete;",
            "one left by an R session that was killed is removed by the",
            "next write to the folder once it is a day old."),
      "remove_files"),
    c("temporary", "app-key-<random>",
      "^app-key-[0-9a-f]+$",
      "A key being made, left by an R session that was killed.",
      "remove_files")
  )
  table <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  names(table) <- c("kind", "file", "pattern", "about", "remove")
  table
}

# The kind of each file name, by the first row of data_files() whose
# pattern it matches; NA for a file of no known kind.
file_kinds <- function(names, table = data_files()) {
  kinds <- rep(NA_character_, length(names))
  for (i in rev(seq_len(nrow(table)))) {
    kinds[grepl(table$pattern[i], names, perl = TRUE)] <- table$kind[i]
  }
  kinds
}

# The help page's list of files, from data_files(): one item per file,
# grouped by kind, as Markdown for roxygen.
data_files_rd <- function(table = data_files()) {
  items <- sprintf("* `%s` (%s): %s", table$file, table$kind, table$about)
  paste(items, collapse = "\n")
}

# The kinds of file, as the help page lists them: `"saves"`, ... and
# `"temporary"`.
data_kinds_rd <- function(table = data_files()) {
  kinds <- sprintf('`"%s"`', unique(table$kind))
  paste(paste(kinds[-length(kinds)], collapse = ", "), "and",
        kinds[length(kinds)])
}

# --- seeing the folder -------------------------------------------------------

#' The data folder
#'
#' [play()] and [play_app()] keep their files in one folder: the games in
#' progress, the best scores (and the finished games they could not take
#' yet), the record of games of the day, the app's key, and the files set
#' aside because they could not be read. `data_folder()` shows which files it
#' holds; `clear_data()` removes those of the kinds you name.
#'
#' The folder is `tools::R_user_dir("plumtide", "data")` unless the option
#' `plumtide.data_dir` names another (see [plumtide_options]); it is made
#' when something is first written to it. Nothing in it is ever deleted by
#' plumtide on its own except what is described below: a file that cannot
#' be read is set aside, never deleted or overwritten, so set-aside files
#' stay until you clear them.
#'
#' @section The files:
#' `r data_files_rd()`
#'
#' Files of no known kind (put there by hand, or by a newer version of
#' plumtide) are listed as `"other"` and never removed by `clear_data()`.
#'
#' @section Clearing:
#' `clear_data(what = "set-aside")` removes the files set aside;
#' `what = "all"` removes every file of a known kind. In an interactive
#' session it first lists what it would remove and asks; `ask = FALSE`
#' removes without asking (as it does in a script). A game being played in
#' another R session is left alone, and so is its lock; the best scores and
#' the record of games of the day are removed under their locks, so that
#' what is being written meanwhile is not half written. `what =
#' "finished"` removes the finished games that the best scores have not
#' taken yet, which are then lost. The folder itself stays.
#'
#' @param what The kinds of file to remove: one or more of
#'   `r data_kinds_rd()`, or `"all"` for all of them.
#' @param ask Whether to list the files and ask before removing them; by
#'   default in an interactive session only.
#'
#' @return `data_folder()`: a data frame of class `plumtide_data_folder`,
#'   one row per file, with the columns `file` (its name), `kind`, `size`
#'   (bytes) and `modified` (a time), and the folder's path in the
#'   attribute `"path"`; printed, it shows the folder and its files.
#'   `clear_data()`: the same for the files it removed, invisibly.
#' @seealso [save_game()] for the format of the saved games,
#'   [high_scores()] for the best scores.
#' @export
#' @examples
#' # A data folder of its own, so that yours is left alone
#' old <- options(plumtide.data_dir = tempfile("plumtide-"))
#' data_folder()
#'
#' # A best-score table, and a file set aside
#' dir.create(getOption("plumtide.data_dir"))
#' file.copy(system.file("extdata", "high-scores.json", package = "plumtide"),
#'           getOption("plumtide.data_dir"))
#' writeLines("{", file.path(getOption("plumtide.data_dir"),
#'                           "app-key.2026-01-01T120000Z.unreadable"))
#' data_folder()
#'
#' clear_data("set-aside", ask = FALSE)
#' data_folder()
#' options(old)
data_folder <- function() {
  folder <- data_dir()
  names <- list.files(folder, all.files = TRUE, no.. = TRUE)
  names <- names[!dir.exists(file.path(folder, names))]
  folder_table(folder, names)
}

# The files `names` of `folder` as data_folder() shows them, sorted by
# kind (in the order of data_files(), unknown ones last), then by name.
folder_table <- function(folder, names) {
  kinds <- file_kinds(names)
  order <- order(match(kinds, unique(data_files()$kind)), names,
                 na.last = TRUE)
  names <- names[order]
  kinds <- kinds[order]
  paths <- file.path(folder, names)
  info <- file.info(paths, extra_cols = FALSE)
  table <- data.frame(
    file = names,
    kind = ifelse(is.na(kinds), "other", kinds),
    size = as.numeric(info$size),
    modified = info$mtime,
    stringsAsFactors = FALSE
  )
  rownames(table) <- NULL
  structure(table, path = folder,
            class = c("plumtide_data_folder", "data.frame"))
}

#' @export
format.plumtide_data_folder <- function(x, ...) {
  folder <- attr(x, "path")
  head <- sprintf('plumtide\'s data folder: "%s"', clean_text(folder, 500L))
  if (nrow(x) == 0) {
    return(c(head, if (dir.exists(folder)) "It holds no files." else {
      "It does not exist yet: it is made when a game is first saved."
    }))
  }
  counts <- table(factor(x$kind, unique(x$kind)))
  summary <- paste(sprintf("%s (%d)", names(counts), as.vector(counts)),
                   collapse = ", ")
  shown <- data.frame(
    file = clean_text(x$file),
    kind = x$kind,
    size = vapply(x$size, format_bytes, ""),
    modified = format(x$modified, "%Y-%m-%d %H:%M"),
    stringsAsFactors = FALSE
  )
  c(head, paste0("It holds ", count_of(nrow(x), "file"), ": ", summary, "."),
    "", utils::capture.output(print(shown, row.names = FALSE, right = FALSE)))
}

#' @export
print.plumtide_data_folder <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# A size in bytes as people read it: "512 B", "3.2 kB", "1.4 MB".
format_bytes <- function(bytes) {
  if (is.na(bytes)) return("?")
  units <- c("B", "kB", "MB", "GB")
  power <- max(0, min(length(units) - 1, floor(log(max(bytes, 1), 1000))))
  if (power == 0) return(paste(bytes, "B"))
  paste(format(bytes / 1000^power, digits = 2, nsmall = 1), units[power + 1])
}

# --- clearing it -------------------------------------------------------------

#' @rdname data_folder
#' @export
clear_data <- function(what, ask = interactive()) {
  kinds <- unique(data_files()$kind)
  if (missing(what)) {
    abort(sprintf("Say which files to remove: `what` is one or more of %s.",
                  paste0("\"", c(kinds, "all"), "\"", collapse = ", ")))
  }
  what <- check_kinds(what, kinds)
  check_flag(ask, "ask")
  listed <- data_folder()
  if ("key" %in% what && !"scores" %in% what &&
      any(listed$file == scores_file_name)) {
    argument_abort(paste(
      "The key vouches for the best scores in the data folder: without it",
      "they would be left out. Clear it with them (`what = c(\"key\",",
      "\"scores\")`), or not at all."), "what")
  }
  chosen <- listed[listed$kind %in% what, , drop = FALSE]
  if (nrow(chosen) == 0) {
    cli::cli_inform(c(i = "There is nothing of that kind to remove."))
    return(invisible(chosen))
  }
  if (ask && !confirm_removal(chosen)) {
    cli::cli_inform(c(i = "Nothing was removed."))
    return(invisible(chosen[0, , drop = FALSE]))
  }
  removed <- remove_chosen(chosen)
  inform_removed(removed, chosen)
  invisible(removed)
}

# `what` as kinds of file, "all" standing for every kind; anything else is
# refused, naming the kinds.
check_kinds <- function(what, kinds) {
  allowed <- c(kinds, "all")
  if (!is.character(what) || length(what) == 0 || anyNA(what) ||
      !all(what %in% allowed)) {
    bad <- if (is.character(what)) setdiff(what, allowed) else character(0)
    abort(sprintf("`what` must be one or more of %s, not %s.",
                  paste0("\"", allowed, "\"", collapse = ", "),
                  if (length(bad) > 0) {
                    paste0("\"", clean_text(bad[1]), "\"")
                  } else describe_value(what)),
          class = "plumtide_argument_error")
  }
  if ("all" %in% what) kinds else unique(what)
}

# Shows the files about to be removed and asks; TRUE to go on.
confirm_removal <- function(chosen) {
  shown <- chosen
  attr(shown, "path") <- attr(chosen, "path")
  lines <- format(shown)[-2]
  cat(lines[1], "\n", sep = "")
  cat(lines[-1], sep = "\n")
  isTRUE(ask_yes_no(sprintf("Remove %s?", count_of(nrow(chosen), "file"))))
}

# Asks a yes-or-no question in the console: TRUE, FALSE, or NA when there
# was no answer.
ask_yes_no <- function(question) {
  utils::askYesNo(question, default = FALSE)
}

# Removes the chosen files, each row's by the remover its kind names in
# data_files(); returns the rows of the files dealt with (removed, or a
# database emptied).
remove_chosen <- function(chosen) {
  folder <- attr(chosen, "path")
  table <- data_files()
  remover <- table$remove[match(chosen$kind, table$kind)]
  gone <- logical(nrow(chosen))
  for (name in unique(remover)) {
    rows <- which(remover == name)
    paths <- file.path(folder, chosen$file[rows])
    gone[rows] <- match.fun(name)(paths)
  }
  removed <- chosen[gone, , drop = FALSE]
  attr(removed, "path") <- folder
  removed
}

# Tells what was removed, and what was left and why.
inform_removed <- function(removed, chosen) {
  # read by cli's "{folder}", which the linter cannot see
  folder <- clean_text(attr(chosen, "path"), 500L) # nolint: object_usage.
  gone <- nrow(removed)
  left <- nrow(chosen) - gone
  cli::cli_inform(c(
    v = "Cleared {gone} file{?s} in \"{folder}\".",
    i = if (any(removed$file == scores_file_name)) {
      paste("The best scores' database is emptied; its file stays, as",
            "other R sessions may have it open.")
    },
    i = if (left > 0) {
      paste("Left {left} file{?s}: a file another R session is using (a",
            "game it plays, the record of games of the day it writes, or",
            "their locks), or one that could not be removed.")
    }
  ))
}

# Removes files; what cannot be removed stays, and is counted as left.
# Returns which of `paths` are gone (as every remover returns which of its
# paths it dealt with).
remove_files <- function(paths) {
  suppressWarnings(unlink(paths))
  !file.exists(paths)
}

# Removes saved games and their locks, except a game another live R
# session is playing, and its lock.
remove_saves <- function(paths) {
  games <- paths[!grepl("[.]lock$", paths)]
  locks <- paths[grepl("[.]lock$", paths)]
  busy <- games[vapply(games, save_in_use, logical(1))]
  busy_locks <- save_lock_path(busy)
  # A lock whose game is gone: removed unless a live session holds it.
  orphans <- setdiff(locks, save_lock_path(games))
  held <- orphans[vapply(orphans, lock_held, logical(1))]
  remove_files(setdiff(c(games, locks), c(busy, busy_locks, held)))
  !file.exists(paths)
}

# Removes the record of games of the day under its lock (a session writing
# it meanwhile finishes first; one that keeps it locked leaves it in
# place), then the lock unless a live session holds it. Returns which of
# `paths` are gone.
remove_daily <- function(paths) {
  folder <- dirname(paths[1])
  record <- file.path(folder, "daily.json")
  if (record %in% paths) {
    lock <- tryCatch(lock_daily_record(record, timeout = 2000),
                     plumtide_error = function(e) NULL)
    if (!is.null(lock)) {
      remove_files(record)
      filelock::unlock(lock)
    }
  }
  lock_file <- paste0(record, ".lock")
  if (file.exists(lock_file) && !file.exists(record) && !lock_held(lock_file)) {
    remove_files(lock_file)
  }
  !file.exists(paths)
}

# Whether a live R session holds the lock file `path`.
lock_held <- function(path) {
  lock <- tryCatch(suppressWarnings(
    filelock::lock(path, exclusive = TRUE, timeout = 0)),
    error = function(e) NULL)
  if (is.null(lock)) return(TRUE)
  filelock::unlock(lock)
  FALSE
}

# Clears the best scores of the data folder: the database's games and
# set-aside games are deleted in one transaction, which waits for any
# writer (so a game being added is added before, or after, whole), and
# the file stays, as other R sessions may have it open; an older
# plumtide's best-score file and its lock are removed (the database keeps
# the note that it took that file in, so it is not brought in again).
# Returns which of `paths` are dealt with.
remove_scores <- function(paths) {
  names <- basename(paths)
  database <- paths[names == scores_file_name]
  if (length(database) == 1) empty_scores_database(database)
  kept <- grepl("^scores[.]sqlite", names)
  remove_files(paths[!kept])
  kept | !file.exists(paths)
}

# Deletes every game of the SQLite best-score store in `path`.
empty_scores_database <- function(path) {
  store <- open_store(sqlite_target(path))
  on.exit(forget_store())
  clear <- function(s) {
    sql_run(s, "DELETE FROM plumtide_games")
    sql_run(s, "DELETE FROM plumtide_set_aside")
  }
  scores_attempt(store$target, "Cannot clear", in_store(store, TRUE, clear))
  invisible(path)
}

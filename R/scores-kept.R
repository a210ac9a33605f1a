# Finished games kept for the best scores: a game that ended for good in
# the app while the best scores could not be reached (a busy or unreachable
# store) is kept in the data folder until a process reaches them, each in a
# file of its own, "finished-<time>-<process>-<random>.json", a best-score
# file of one game (the format export_scores() writes), written atomically
# and flushed to the disk. Any process that reaches the store adds the
# games it finds there: the app's processes every few seconds (see
# R/scores-app.R) and play() as it starts. Each game is replayed as it is
# added, and its file is removed only once the store holds it; a second
# addition of a game changes nothing (the store's unique key), so two
# processes that find one file at once store its game once. A file that
# cannot be read, or whose game does not replay to what it says, is set
# aside beside itself, never deleted.

kept_prefix <- "finished"

# How long a process looking for the store to add the kept games waits for
# it, in seconds, before it leaves them for the next try; and how many one
# app round adds at most (each takes a replay and a transaction).
kept_scores_wait <- 2
kept_round_size <- 10L

# The files of kept games in the data folder, the oldest first (their
# names begin with the time).
kept_paths <- function() {
  paths <- list.files(data_dir(), pattern = "^finished-.*[.]json$",
                      full.names = TRUE)
  paths[order(basename(paths))]
}

# Keeps a finished game (marked as its attributes say, ended at `date`) in
# a new file of the data folder; returns the file. Failures are file errors
# naming it.
keep_finished <- function(game, date = Sys.time()) {
  ensure_data_dir()
  path <- stamped_path(kept_prefix, date)
  write_scores_file(list(game_entry(game, date)), path,
                    "Cannot keep the finished game in")
  path
}

# The one game of a kept file, checked (not replayed). Problems are file
# errors naming it.
read_kept <- function(path) {
  entries <- read_scores_file(path)
  if (length(entries) != 1) {
    file_error(path, "Cannot read the best scores in",
               sprintf("it holds %s, not one.",
                       count_of(length(entries), "game")))
  }
  entries[[1]]
}

# Adds the games kept in the data folder to the best scores, the oldest
# first and at most `limit` of them, each in a transaction of its own, and
# removes each file once the store holds its game. A store that cannot be
# reached within `wait` seconds ends the round: its files stay for the
# next. Returns list(added, left, notes, problem): the entries added, the
# number of files left, the notes to show (files set aside, the store's
# own) and the store's failure, if any. Nothing else stops it.
add_kept_scores <- function(wait = kept_scores_wait, limit = Inf) {
  paths <- kept_paths()
  done <- list(added = list(), left = length(paths), notes = character(0),
               problem = NULL)
  for (path in utils::head(paths, limit)) {
    taken <- take_kept(path)
    done$notes <- c(done$notes, taken$note)
    if (!is.null(taken$entry)) {
      rank <- tryCatch(store_entries(list(taken$entry), wait),
                       error = function(e) e)
      if (inherits(rank, "plumtide_scores_error")) {
        done$problem <- rank
        break
      }
      if (inherits(rank, "error")) {
        done$notes <- c(done$notes, sprintf(
          'The finished game kept in "%s" could not be added: %s', path,
          conditionMessage(rank)))
        next
      }
      unlink(path)
      done$added[[length(done$added) + 1L]] <- taken$entry
      done$notes <- c(done$notes, attr(rank, "notes"))
    }
    done$left <- done$left - 1L
  }
  done
}

# The game of a kept file, as list(entry), ready to add; or, for a file
# that cannot be read or whose game does not hold up, the file set aside
# and list(note) saying so; or NULL for a file gone meanwhile (added and
# removed, or set aside, by another process).
take_kept <- function(path) {
  entry <- tryCatch(read_kept(path), plumtide_file_error = function(e) e)
  if (!inherits(entry, "error")) {
    problem <- replay_problem(entry)
    if (is.na(problem)) return(list(entry = entry))
    why <- "set-aside"
    text <- paste("its game does not hold up:", problem)
  } else {
    if (!file.exists(path)) return(NULL)
    why <- "unreadable"
    text <- entry$problem
  }
  moved <- tryCatch(set_aside(path, why), plumtide_file_error = function(e) e)
  if (inherits(moved, "error")) {
    if (!file.exists(path)) return(NULL)
    return(list(note = sprintf(
      'The finished game kept in "%s" cannot join the best scores: %s %s',
      path, text, conditionMessage(moved))))
  }
  list(note = sprintf(paste('The finished game kept in "%s" cannot join the',
                            'best scores: %s It was moved to "%s".'),
                      path, text, moved))
}

# What play() says of the kept games it found as it starts: each one
# added, the files set aside, and, when the best scores could not be
# reached, how many wait for the next try.
kept_scores_lines <- function(done) {
  added <- vapply(done$added, function(entry) {
    sprintf(paste("A finished game (seed %d, score %s) kept in the data",
                  "folder was added to the best scores."),
            entry$seed, format_score(entry$score))
  }, character(1))
  waiting <- if (!is.null(done$problem)) {
    sprintf(paste("%s kept in the data folder could not be added to the",
                  "best scores yet: %s %s for the next try."),
            count_of(done$left, "finished game"),
            conditionMessage(done$problem),
            if (done$left == 1) "It waits there" else "They wait there")
  }
  c(done$notes, added, waiting)
}

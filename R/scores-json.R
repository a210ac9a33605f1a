# The best scores as a JSON file: the format an older plumtide kept them
# in (`high-scores.json` in the data folder), which export_scores() writes
# and import_scores() reads, to move tables between machines and people.
# Such a file is read by jsonlite alone and every entry in it is replayed;
# nothing it says about itself is trusted.

# The best-score file of an older plumtide, in the data folder.
legacy_scores_path <- function() {
  file.path(data_dir(), "high-scores.json")
}

#' Export and import best scores
#'
#' `export_scores()` writes the best scores (all of them, or those of one
#' configuration) to a JSON file, the format described by the schema
#' `system.file("schema", "plumtide-high-scores.schema.json", package =
#' "plumtide")`, in which an older plumtide kept them. `import_scores()`
#' reads such a file and adds its games to the best scores as if each had
#' just ended: every one is replayed, and one whose moves do not give its
#' score, moves, largest tile and continues is set aside, with a message;
#' a game the table holds already is not added twice. Tables move between
#' machines and people this way.
#'
#' The file is read as JSON data (never evaluated) and refused, with a
#' message naming it and the problem, when it is not such a file or passes
#' the format's limits (1,000 games, 625,000 moves). It is written to a
#' temporary file beside `path`, read back, flushed to the disk and only
#' then renamed over `path`, so that a crash leaves the old file or the
#' new one, whole.
#'
#' @param path The file to write or read.
#' @param config A configuration, to export its best scores only, or
#'   `NULL` for all of them.
#' @return `export_scores()`: `path`, invisibly. `import_scores()`: the
#'   number of games it added, invisibly, with the messages it gave as the
#'   attribute `"notes"`.
#' @seealso [high_scores()].
#' @export
#' @examples
#' old <- options(plumtide.data_dir = tempfile("plumtide-"))
#' example <- system.file("extdata", "high-scores.json", package = "plumtide")
#' import_scores(example)
#' nrow(high_scores())
#' path <- tempfile(fileext = ".json")
#' export_scores(path)
#' options(old)
export_scores <- function(path, config = NULL) {
  path <- check_path(path)
  table <- high_scores(config)
  entries <- frame_entries(table)
  action <- "Cannot export the best scores to"
  reword_record_error({
    check_move_count(sum(lengths(lapply(entries, `[[`, "moves"))),
                     max_scores_moves)
  }, function(problem) file_error(path, action, problem))
  write_scores_file(entries, path, action)
  invisible(path)
}

#' @rdname export_scores
#' @export
import_scores <- function(path) {
  path <- check_path(path)
  added <- import_file(path, replay_notes = TRUE)
  for (note in added$notes) message(note)
  invisible(structure(added$count, notes = added$notes))
}

# Adds the games of a best-score file to the store: each replayed, those
# that do not hold up set aside; list(count, notes). Refuses, as a file
# error, a file it cannot read.
import_file <- function(path, replay_notes = TRUE) {
  entries <- read_scores_file(path)
  problems <- vapply(entries, replay_problem, character(1))
  good <- entries[is.na(problems)]
  bad <- Map(function(entry, problem) list(entry = entry, problem = problem),
             entries[!is.na(problems)], problems[!is.na(problems)])
  key <- scores_key()
  rows <- lapply(good, entry_row, key = key)
  with_scores("Cannot add to", write = TRUE, function(store) {
    import_rows(store, rows, bad, path, replay_notes)
  })
}

# Inside a transaction: the rows of an imported file, each put into its
# table, and the entries that did not hold up set aside.
import_rows <- function(store, rows, bad, path, replay_notes = TRUE) {
  before <- store_count(store)
  notes <- character(0)
  for (row in rows) notes <- c(notes, put_row(store, row)$notes)
  for (item in bad) set_aside_entry(store, item$entry, item$problem)
  count <- store_count(store) - before
  if (replay_notes) {
    notes <- c(notes, vapply(bad, function(item) {
      sprintf(paste('A best score (seed %d, score %s) in "%s" was set aside:',
                    "%s It is kept in plumtide_set_aside, in %s."),
              item$entry$seed, exact_number(item$entry$score), path,
              item$problem, quoted_store(store))
    }, character(1)))
  }
  list(count = max(0L, as.integer(count)), notes = unique(notes), bad = bad)
}

# The number of games in the store.
store_count <- function(store) {
  as.numeric(sql_get(store, "SELECT COUNT(*) AS n FROM plumtide_games")$n)
}

# Keeps an entry that did not hold up in `plumtide_set_aside`, with its
# reason, as the file had it.
set_aside_entry <- function(store, entry, problem) {
  text <- as.character(to_json(entry_json(entry)))
  sql_run(store, paste("INSERT INTO plumtide_set_aside",
                       "(set_aside_at, game_key, problem, entry)",
                       "VALUES (?, ?, ?, ?)"),
          list(utc_now(), NA_character_, problem, text))
}

# --- the first use -----------------------------------------------------------

# Brings an older plumtide's best-score file of the data folder into the
# store, once for each version of the file (the store notes the digest of
# each one it took in, or found unreadable), and keeps what the player
# should hear of for the next result (see take_store_notes()). The file is
# only read.
ensure_imported <- function(store) {
  folder <- data_dir()
  if (identical(open_stores$current$imported, folder)) return(invisible())
  path <- legacy_scores_path()
  notes <- if (file.exists(path)) import_legacy(store, path)
  open_stores$current$imported <- folder
  open_stores$notes <- c(open_stores$notes, notes)
  invisible()
}

# Imports `path` unless the store took in this version of it before;
# the notes to show.
import_legacy <- function(store, path) {
  bytes <- tryCatch(read_file_bytes(path, "Cannot read the best scores in"),
                    plumtide_file_error = function(e) e)
  if (inherits(bytes, "error")) return(unreadable_legacy(path, bytes$problem))
  name <- paste0("imported:", as.character(openssl::sha256(bytes)))
  if (nrow(sql_get(store, "SELECT value FROM plumtide_meta WHERE name = ?",
                   list(name))) > 0) {
    return(character(0))
  }
  entries <- tryCatch(scores_bytes_entries(bytes, path),
                      plumtide_file_error = function(e) e)
  if (inherits(entries, "error")) {
    note_meta(store, name, paste("unreadable:", entries$problem))
    return(unreadable_legacy(path, entries$problem))
  }
  problems <- vapply(entries, replay_problem, character(1))
  bad <- Map(function(entry, problem) list(entry = entry, problem = problem),
             entries[!is.na(problems)], problems[!is.na(problems)])
  rows <- lapply(entries[is.na(problems)], entry_row, key = scores_key())
  done <- in_store(store, TRUE, function(s) {
    if (nrow(sql_get(s, "SELECT value FROM plumtide_meta WHERE name = ?",
                     list(name))) > 0) {
      return(NULL)
    }
    imported <- import_rows(s, rows, bad, path)
    note_meta(s, name, sprintf("imported %s: %d games", utc_now(),
                               imported$count))
    imported
  })
  if (is.null(done)) return(character(0))
  c(sprintf(paste('The best scores of "%s" (%s) were brought into %s; the',
                  "file is kept as it was and no longer written."),
            path, count_of(length(entries), "game"), quoted_store(store)),
    done$notes)
}

# The note on an older best-score file that cannot be read.
unreadable_legacy <- function(path, problem) {
  sprintf(paste('The best scores in "%s" could not be brought in: %s The file',
                "is left as it is; import_scores() reads it once it is",
                "mended."), path, problem)
}

# Notes `value` under `name` in the store's own table, once.
note_meta <- function(store, name, value) {
  there <- sql_get(store, "SELECT value FROM plumtide_meta WHERE name = ?",
                   list(name))
  if (nrow(there) == 0) {
    sql_run(store, "INSERT INTO plumtide_meta (name, value) VALUES (?, ?)",
            list(name, value))
  }
  invisible()
}

# The notes kept for the next result (from the first use), taken.
take_store_notes <- function() {
  notes <- open_stores$notes
  open_stores$notes <- NULL
  notes
}

# --- reading the file --------------------------------------------------------

# The entries of a best-score file, checked (not replayed). Problems are
# file errors naming it.
read_scores_file <- function(path) {
  action <- "Cannot read the best scores in"
  scores_bytes_entries(read_file_bytes(path, action), path)
}

# The entries in the bytes of a best-score file at `path`, checked.
scores_bytes_entries <- function(bytes, path) {
  fail <- function(problem) {
    file_error(path, "Cannot read the best scores in", problem)
  }
  value <- parse_json_bytes(bytes, fail)
  reword_record_error(scores_file_entries(value), fail)
}

# The entries of a parsed best-score file, checked. Problems are record
# errors.
scores_file_entries <- function(value) {
  obj <- json_object(value, "it does not hold a JSON object.")
  check_header(obj, scores_format, "a plumtide best-score file")
  entries <- json_field(obj, "entries")
  if (!is.list(entries) || !is.null(names(entries))) {
    record_error('the field "entries" must be an array.')
  }
  if (length(entries) > max_scores_entries) {
    record_error(sprintf(
      "it holds %s entries, more than the %s a best-score file may hold.",
      format_score(length(entries)), format_score(max_scores_entries)))
  }
  moves <- vapply(entries, function(e) {
    if (is.list(e)) length(e[["moves"]]) else 0L
  }, integer(1))
  check_move_count(sum(moves), max_scores_moves)
  lapply(seq_along(entries), function(i) {
    reword_record_error({
      fields <- json_object(entries[[i]], "it is not an object.")
      new_entry(fields)
    }, function(problem) record_error(sprintf("entry %d: %s", i, problem)))
  })
}

# --- writing the file --------------------------------------------------------

# The entries of a best-score table (from high_scores()).
frame_entries <- function(table) {
  lapply(seq_len(nrow(table)), function(i) {
    row <- table[i, , drop = FALSE]
    c(list(config = row$config[[1]], seed = row$seed,
           moves = row$history[[1]], score = row$score,
           move_count = row$moves, continues_used = row$continues_used,
           largest_tile = row$largest_tile,
           date = format(row$date, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")),
      if (!is.null(row$assists[[1]])) list(assists = row$assists[[1]]),
      if (!is.na(row$daily)) list(daily = row$daily),
      if (isTRUE(row$unverified)) list(unverified = TRUE))
  })
}

# Writes entries as a best-score file, atomically and durably, checked by
# reading them back.
write_scores_file <- function(entries, path, action) {
  text <- to_json(list(
    format = scores_format,
    version = format_version,
    package_version = package_version_text(),
    entries = lapply(entries, entry_json)
  ))
  write_file_atomic(path, text, action, verify = function(written) {
    identical(read_scores_file(written), entries)
  })
}

# An entry ready for JSON.
entry_json <- function(entry) {
  entry$config <- json_config(entry$config)
  entry$moves <- I(entry$moves)
  entry$score <- json_double(entry$score)
  if (!is.null(entry$assists)) entry$assists <- as.list(entry$assists)
  entry
}

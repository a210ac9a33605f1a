#' Best scores
#'
#' When a game played with [play()] ends for good (over, with no continue
#' left), it joins the best scores: the ten best finished games of each
#' configuration are kept in the data folder, with the moves themselves,
#' so any of them can be replayed or watched again. Two R sessions that
#' finish games at the same time take turns through a lock on the file, so
#' neither loses an entry.
#'
#' The data folder is `tools::R_user_dir("plumtide", "data")`; set
#' `options(plumtide.data_dir = folder)` to use another one. It also holds
#' the unfinished game that [play()] offers to resume.
#'
#' @param config A configuration, to see its best scores only, or `NULL`
#'   for those of every configuration.
#'
#' @return A data frame, best first within each configuration, with the
#'   columns `rank`, `score`, `largest_tile`, `moves` (the number of
#'   drops), `continues_used`, `seed`, `date` (when the game ended), and
#'   the list columns `config` and `history` (the moves, as [game_moves()]
#'   gives them). A row can be given to [replay()] or [watch()].
#' @export
#' @examples
#' old <- options(plumtide.data_dir = tempfile("plumtide-"))
#' high_scores()
#' options(old)
high_scores <- function(config = NULL) {
  if (!is.null(config)) config <- as_config(config)
  entries <- read_scores(scores_path())
  if (!is.null(config)) {
    key <- config_key(config)
    entries <- Filter(function(e) identical(config_key(e$config), key),
                      entries)
  }
  scores_frame(entries)
}

# --- best scores -------------------------------------------------------------

lock_timeout_ms <- 10000

# Adds a finished game to the best scores under the file's lock and
# returns its rank among the games of its configuration (NA when it is not
# among the ten best). A game already in the table is not added twice.
add_high_score <- function(game, date = Sys.time()) {
  entry <- game_entry(game, date)
  ensure_data_dir()
  path <- scores_path()
  lock <- lock_scores(path, exclusive = TRUE)
  on.exit(filelock::unlock(lock))
  entries <- read_scores(path)
  same <- vapply(entries, same_game, logical(1), entry)
  if (!any(same)) {
    entries <- c(entries, list(entry))
    same <- c(same, TRUE)
  }
  ranked <- rank_entries(entries)
  kept <- ranked$rank <= scores_kept
  position <- match(which(same), ranked$order)
  write_scores(entries[ranked$order[kept]], path)
  if (kept[position]) ranked$rank[position] else NA_integer_
}

# Takes the lock of the best-score file: exclusive to change it, shared to
# read it. Failures are file errors naming the lock file and the cause.
lock_scores <- function(path, exclusive) {
  lock_path <- paste0(path, ".lock")
  lock <- with_os_cause(
    filelock::lock(lock_path, exclusive = exclusive,
                   timeout = lock_timeout_ms),
    function(cause) file_error(lock_path, "Cannot lock", cause_sentence(cause))
  )
  if (is.null(lock)) {
    abort(sprintf(paste('Cannot add to "%s": another R session has kept it',
                        "locked for %d seconds."), path,
                  lock_timeout_ms / 1000),
          path = path, action = "Cannot add to",
          problem = "another R session has kept it locked.",
          class = "plumtide_file_error")
  }
  lock
}

# Whether two entries are the same game.
same_game <- function(a, b) {
  identical(a$seed, b$seed) && identical(a$moves, b$moves) &&
    identical(config_key(a$config), config_key(b$config))
}

# Entries grouped by configuration (in the order the configurations first
# appear), best score first; equal scores keep their order, so the earlier
# game ranks higher.
rank_entries <- function(entries) {
  keys <- vapply(entries, function(e) config_key(e$config), character(1))
  group <- match(keys, unique(keys))
  score <- vapply(entries, `[[`, numeric(1), "score")
  order <- order(group, -score)
  rank <- stats::ave(seq_along(order), group[order], FUN = seq_along)
  list(order = order, rank = as.integer(rank))
}

# The best-score entry of a finished game, ended at `date`.
game_entry <- function(game, date) {
  record <- game_record(game)
  new_entry(list(
    config = record$config, seed = record$seed, moves = record$moves,
    score = record$score, move_count = record$move_count,
    continues_used = game$continues_used,
    largest_tile = max(game$max_observed_tile, game$board),
    date = format(date, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
  ))
}

# A best-score entry: a record's fields (less the animation flag) and what
# the table shows, each checked and of one type. Problems are record
# errors.
new_entry <- function(fields) {
  field_missing(fields, c("continues_used", "largest_tile", "date"))
  record <- new_record(c(fields[setdiff(names(fields), "animated")],
                         list(animated = FALSE)))
  date <- fields$date
  if (!is_string(date) ||
      !grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$",
             date) || is.na(parse_date(date))) {
    record_error(paste('the field "date" must be a date and time such as',
                       '"2024-05-01T12:30:00Z".'))
  }
  list(
    config = record$config, seed = record$seed, moves = record$moves,
    score = record$score, move_count = record$move_count,
    continues_used = field_count(fields$continues_used, "continues_used"),
    largest_tile = field_count(fields$largest_tile, "largest_tile"),
    date = date
  )
}

# A date written in the best-score file, as a time in UTC.
parse_date <- function(text) {
  as.POSIXct(text, format = "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
}

# The entries of the best-score file, checked; none when there is no file.
read_scores <- function(path) {
  if (!file.exists(path)) return(list())
  action <- "Cannot read the best scores in"
  value <- read_json_file(path, action)
  reword_record_error(scores_file_entries(value), function(problem) {
    file_error(path, action, problem)
  })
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
  moves <- vapply(entries, function(e) {
    if (is.list(e)) length(e[["moves"]]) else 0L
  }, integer(1))
  check_move_count(sum(moves))
  lapply(seq_along(entries), function(i) {
    reword_record_error({
      entry <- json_object(entries[[i]], "it is not an object.")
      new_entry(entry)
    }, function(problem) record_error(sprintf("entry %d: %s", i, problem)))
  })
}

# Writes the best-score entries atomically, checked by reading them back.
write_scores <- function(entries, path) {
  text <- to_json(list(
    format = scores_format,
    version = format_version,
    package_version = package_version_text(),
    entries = lapply(entries, function(e) {
      e$config <- json_config(e$config)
      e$moves <- I(e$moves)
      e$score <- json_double(e$score)
      e
    })
  ))
  write_file_atomic(path, text, "Cannot write the best scores to",
                    verify = function(written) {
                      identical(read_scores(written), entries)
                    })
}

# The entries as the data frame high_scores() returns.
scores_frame <- function(entries) {
  field <- function(name, type) vapply(entries, `[[`, type, name)
  keys <- vapply(entries, function(e) config_key(e$config), character(1))
  data.frame(
    rank = as.integer(stats::ave(seq_along(keys), match(keys, unique(keys)),
                                 FUN = seq_along)),
    score = field("score", numeric(1)),
    largest_tile = field("largest_tile", integer(1)),
    moves = field("move_count", integer(1)),
    continues_used = field("continues_used", integer(1)),
    seed = field("seed", integer(1)),
    date = parse_date(field("date", character(1))),
    config = I(lapply(entries, `[[`, "config")),
    history = I(lapply(entries, `[[`, "moves"))
  )
}

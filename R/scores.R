#' Best scores
#'
#' When a game played with [play()] or the app ends for good (over, with
#' no continue left), it joins the best scores: the ten best finished
#' games of each configuration are kept in the data folder, with the moves
#' themselves, so any of them can be replayed or watched again. Two R
#' sessions that finish games at the same time take turns through a lock
#' on the file, held only while the file is written, so neither loses an
#' entry; readers take no lock and read the file whole (it is replaced in
#' one rename, never changed in place). A game's unfinished save is removed only once the
#' best scores hold it.
#'
#' The table is checked whenever it is read: every entry is replayed once,
#' and the check remembered as a digest of the entry stored with it (an
#' entry changed since no longer matches its digest and is replayed
#' again), so a table is read in a fraction of a second. An entry whose
#' moves do not give its score, number of moves, largest tile or
#' continues (edited by hand, say) is not shown but set aside with a note
#' (the `"notes"` attribute of the table, shown by [play()]) and, when the
#' next game is added, moved to a file of its own,
#' `high-scores.json.<date>T<time>Z.set-aside`. The same
#' game appears once; entries are sorted, best score first, the earlier
#' game first on a tie, ten per configuration. A best-score file that
#' cannot be read at all is refused by `high_scores()`; the next game
#' added moves it aside whole (to `high-scores.json.<date>T<time>Z
#' .unreadable`), starts a new table and says where the old file went.
#' The file holds at most 1,000 entries and 625,000 moves in all (two of
#' the longest games a file may hold; see [save_game()] for the other
#' limits and the data folder's files). When a new game would pass either,
#' the least valuable entries make room: the lowest ranked of the
#' configuration with the most entries go first, so a game that ranks is
#' never refused for lack of space.
#'
#' Games played with hints or undos ([hint()], [undo()]) rank with the
#' others, since their moves are played like any others, but they are
#' marked "assisted" wherever the table is shown and keep their counts in
#' the `assists` column. Games that [play_app()] cannot vouch for (restored
#' from an address it did not sign, or loaded from a file) are marked
#' "unverified" in the same way (see [play_app()] for what the mark can and
#' cannot prove).
#'
#' The data folder is `tools::R_user_dir("plumtide", "data")`; set
#' `options(plumtide.data_dir = folder)` to use another one. It also holds
#' the unfinished games that [play()] offers to resume.
#'
#' @param config A configuration, to see its best scores only, or `NULL`
#'   for those of every configuration.
#'
#' @return A data frame, best first within each configuration, with the
#'   columns `rank`, `score`, `largest_tile`, `moves` (the number of
#'   drops), `continues_used`, `seed`, `date` (when the game ended, a time
#'   in UTC; the console and the app show it in your time zone, named),
#'   and the list columns `config`, `history` (the moves, as
#'   [game_moves()] gives them) and `assists` (`c(hints = , undos = )` for
#'   an assisted game, `NULL` otherwise), `daily`: for a game of the
#'   day (see [play()]) its date, `"YYYY-MM-DD"`, else `NA`, and the logical
#'   column `unverified`. Games of the day rank among the games of their
#'   date only. A row can be given to [replay()] or [watch()].
#' @export
#' @examples
#' # A data folder of its own, holding an example table of best scores
#' # (as play() keeps them), so that yours are left alone
#' old <- options(plumtide.data_dir = tempfile("plumtide-"))
#' dir.create(getOption("plumtide.data_dir"))
#' file.copy(system.file("extdata", "high-scores.json", package = "plumtide"),
#'           getOption("plumtide.data_dir"))
#'
#' best <- high_scores()
#' best[, c("rank", "score", "largest_tile", "moves", "seed", "date")]
#'
#' # Those of one configuration; each row replays to its game
#' mine <- high_scores(game_config(rows = 4, cols = 4))
#' replay(mine[1, ])$score
#' options(old)
high_scores <- function(config = NULL) {
  if (!is.null(config)) config <- as_config(config)
  path <- scores_path()
  read <- read_scores_checked(path)
  tidy <- tidy_entries(read$entries, read$replayed)
  entries <- tidy$entries
  if (!is.null(config)) {
    keys <- config_keys(lapply(entries, `[[`, "config"))
    entries <- entries[keys == config_key(config)]
  }
  table <- scores_frame(entries)
  if (length(tidy$set_aside) > 0) {
    attr(table, "notes") <- set_aside_notes(tidy$set_aside, NULL)
  }
  table
}

# --- adding a game -----------------------------------------------------------

lock_timeout_ms <- 10000

# Adds a finished game to the best scores under the file's lock and
# returns its rank among the games of its configuration (NA when it is not
# among the ten best). A game already in the table is not added twice.
# What the player should hear of comes back as the attribute "notes": a
# best-score file that could not be read is moved aside (and a new table
# started), entries that do not replay to their scores are set aside.
add_high_score <- function(game, date = Sys.time()) {
  entry <- game_entry(game, date)
  ensure_data_dir()
  path <- scores_path()
  # Replaying takes the time; entries already checked are not replayed
  # again under the lock.
  entry_problem(entry)
  check_entries_quietly(path)
  with_scores_lock(path, TRUE, {
    notes <- character(0)
    read <- tryCatch(read_scores_checked(path),
                     plumtide_file_error = function(e) {
      moved <- set_aside(path, "unreadable")
      notes <<- sprintf(paste(
        'The best scores in "%s" could not be read: %s The file was moved',
        'to "%s" and a new table started.'), path, e$problem, moved)
      list(entries = list(), replayed = logical(0))
    })
    tidy <- tidy_entries(c(read$entries, list(entry)),
                         c(read$replayed, FALSE))
    if (length(tidy$set_aside) > 0) {
      side <- write_set_aside(tidy$set_aside, path)
      notes <- c(notes, set_aside_notes(tidy$set_aside, side))
    }
    room <- make_room(tidy$entries, entry)
    notes <- c(notes, room$notes)
    write_scores(room$entries, path)
    rank <- entry_rank(room$entries, entry)
    if (length(notes) > 0) attr(rank, "notes") <- notes
    rank
  })
}

# Replays, before the lock is taken, the entries of the best-score file
# that have not been checked yet, so that the time under the lock is
# spent writing. Problems are left to the reading under the lock.
check_entries_quietly <- function(path) {
  read <- tryCatch(read_scores_checked(path), error = function(e) NULL)
  if (is.null(read)) return(invisible())
  for (entry in read$entries[!read$replayed]) entry_problem(entry)
  invisible()
}

# The entries within the file's budgets (`max_scores_entries` entries,
# `max_scores_moves` moves): while they pass one, the lowest-ranked entry
# of the configuration with the most entries (the most moves on a tie)
# goes, never `keep`. `entries` are grouped by configuration, best first,
# as tidy_entries() leaves them. Returns list(entries, notes).
make_room <- function(entries, keep) {
  keys <- scores_groups(entries)
  moves <- vapply(entries, function(e) length(e$moves), integer(1))
  open <- game_keys(entries) != game_key(keep)
  alive <- rep(TRUE, length(entries))
  over <- function() {
    sum(alive) > max_scores_entries || sum(moves[alive]) > max_scores_moves
  }
  while (over() && any(alive & open)) {
    candidates <- alive & open
    count <- tapply(candidates, keys, sum)
    held <- tapply(ifelse(candidates, moves, 0L), keys, sum)
    fullest <- names(count)[order(-count, -held)[1]]
    last <- max(which(candidates & keys == fullest))
    alive[last] <- FALSE
  }
  dropped <- sum(!alive)
  notes <- if (dropped > 0) {
    sprintf(paste("To make room in the best scores, %s of the",
                  "configurations with the most entries %s dropped."),
            count_of(dropped, "lowest-ranked game"),
            if (dropped == 1) "was" else "were")
  }
  list(entries = entries[alive], notes = notes)
}

# The rank of `entry` among the kept entries of its configuration, or NA.
entry_rank <- function(entries, entry) {
  key <- scores_group(entry)
  same_config <- Filter(function(e) identical(scores_group(e), key),
                        entries)
  rank <- which(vapply(same_config, same_game, logical(1), entry))
  if (length(rank) == 0) NA_integer_ else as.integer(rank[1])
}

# The table an entry ranks in: its configuration's, or, for a game of the
# day, that day's (see R/daily.R).
scores_group <- function(entry) {
  scores_groups(list(entry))
}

# The tables many entries rank in, as scores_group() names them.
scores_groups <- function(entries) {
  paste(config_keys(lapply(entries, `[[`, "config")),
        vapply(entries, function(e) e$daily %||% "", character(1)))
}

# Evaluates `code` holding the best-score file's lock, which writers take
# (exclusive, to change the file) and readers do not need: the file is
# replaced whole in one rename.
with_scores_lock <- function(path, exclusive, code) {
  lock <- lock_scores(path, exclusive)
  on.exit(filelock::unlock(lock))
  code
}

# Takes the lock of the best-score file. Failures are file errors naming
# the lock file and the cause.
lock_scores <- function(path, exclusive, timeout = lock_timeout_ms) {
  lock_path <- paste0(path, ".lock")
  lock <- with_os_cause(
    filelock::lock(lock_path, exclusive = exclusive, timeout = timeout),
    function(cause) file_error(lock_path, "Cannot lock", cause_sentence(cause))
  )
  if (is.null(lock)) {
    abort(sprintf(paste('Cannot add to "%s": another R session has kept it',
                        "locked for %s seconds."), path,
                  format(timeout / 1000)),
          path = path, action = "Cannot add to",
          problem = "another R session has kept it locked.",
          class = "plumtide_file_error")
  }
  lock
}

# Moves a file that must not be read again out of the way, beside itself,
# under a name that says when and why ("high-scores.json.2024-05-01T123000Z
# .unreadable"); returns the new name. Nothing is deleted.
set_aside <- function(path, why, time = Sys.time()) {
  moved <- dated_path(path, why, time)
  with_os_cause(if (!file.rename(path, moved)) stop("the rename failed"),
                function(cause) {
                  file_error(path, "Cannot set aside", cause_sentence(cause))
                })
  moved
}

# A name beside `path` that says when and why and is not taken yet:
# "<path>.2024-05-01T123000Z.<why>", "-2", "-3"... added when taken.
dated_path <- function(path, why, time = Sys.time()) {
  stamp <- format(time, "%Y-%m-%dT%H%M%SZ", tz = "UTC")
  moved <- paste0(path, ".", stamp, ".", why)
  i <- 1L
  while (file.exists(moved) || !is.na(Sys.readlink(moved))) {
    i <- i + 1L
    moved <- paste0(path, ".", stamp, "-", i, ".", why)
  }
  moved
}

# --- checking the table ------------------------------------------------------

# The entries as the table keeps them: each replayed to check its score,
# moves, largest tile and continues (those that do not hold up are set
# aside, with the reason); the same game once; each configuration's best
# first (the earlier game first on a tie), ten at most. Entries whose
# stored digest says they were replayed (`replayed`, as
# read_scores_checked() tells) are not checked again.
tidy_entries <- function(entries, replayed = logical(length(entries))) {
  problems <- rep(NA_character_, length(entries))
  problems[!replayed] <- vapply(entries[!replayed], entry_problem,
                                character(1))
  bad <- !is.na(problems)
  set_aside <- Map(function(entry, problem) {
    c(entry, list(problem = problem))
  }, entries[bad], problems[bad])
  entries <- entries[!bad]
  entries <- entries[!repeated_games(entries)]
  ranked <- rank_entries(entries)
  kept <- ranked$order[ranked$rank <= scores_kept]
  list(entries = entries[kept], set_aside = unname(set_aside))
}

# The digests of entries that replay to what they say, in this session:
# an entry is replayed once. The file keeps each entry's digest too (see
# entry_json()), so a table read in a new session is not replayed again.
verified_entries <- new.env(parent = emptyenv())

# The digest of everything an entry says and its moves, as a short string
# (the moves hashed as their bytes, which is quicker than as text).
entry_digest <- function(entry) {
  entry_digests(list(entry))
}

# The digests of many entries (see entry_digest()), their texts made all
# at once.
entry_digests <- function(entries) {
  field <- function(name, type) vapply(entries, `[[`, type, name)
  texts <- paste(
    "plumtide best-score entry 1", config_keys(lapply(entries, `[[`, "config")),
    field("seed", integer(1)),
    json_doubles(field("score", numeric(1))),
    field("move_count", integer(1)), field("largest_tile", integer(1)),
    field("continues_used", integer(1)),
    vapply(entries, function(e) paste(e$assists, collapse = " "),
           character(1)),
    sep = "\n")
  hashes_with_moves(texts, entries)
}

# For each entry, the MD5 digest of its text in `texts` followed by its
# moves as bytes.
hashes_with_moves <- function(texts, entries) {
  vapply(seq_along(entries), function(i) {
    cli::hash_raw_md5(c(charToRaw(texts[i]), moves_bytes(entries[[i]]$moves)))
  }, character(1))
}

# Moves as bytes, the same on every platform.
moves_bytes <- function(moves) {
  writeBin(as.integer(moves), raw(), size = 4L, endian = "little")
}

# Remembers that the entries with these digests hold up.
remember_verified <- function(digests) {
  if (length(verified_entries) + length(digests) > 5000L) {
    rm(list = ls(verified_entries), envir = verified_entries)
  }
  for (digest in digests) assign(digest, TRUE, envir = verified_entries)
}

# Why an entry does not hold up, or NA when its moves replay to what it
# says (remembered for entries that hold up).
entry_problem <- function(entry) {
  digest <- entry_digest(entry)
  if (isTRUE(verified_entries[[digest]])) return(NA_character_)
  problem <- replay_problem(entry)
  if (is.na(problem)) remember_verified(digest)
  problem
}

# Replays an entry: why it does not hold up, or NA.
replay_problem <- function(entry) {
  record <- structure(entry[c("config", "seed", "moves", "score",
                              "move_count")], class = "plumtide_record")
  record$animated <- FALSE
  game <- tryCatch(rebuild(record), plumtide_record_error = function(e) e)
  if (inherits(game, "error")) return(game$problem)
  largest <- max(game$max_observed_tile, game$board)
  if (!identical(largest, entry$largest_tile) ||
      !identical(as.integer(game$continues_used), entry$continues_used)) {
    return(sprintf(paste(
      "its moves give a largest tile of %d and %d continues used, but it",
      "says %d and %d: it has been changed or damaged."),
      largest, game$continues_used, entry$largest_tile,
      entry$continues_used))
  }
  NA_character_
}

# Whether two entries are the same game.
same_game <- function(a, b) {
  identical(game_key(a), game_key(b))
}

# What makes an entry the game it is, as one short string: a digest of its
# configuration, seed and moves.
game_key <- function(entry) {
  game_keys(list(entry))
}

# The game keys of many entries (see game_key()).
game_keys <- function(entries) {
  texts <- paste(config_keys(lapply(entries, `[[`, "config")),
                 vapply(entries, `[[`, integer(1), "seed"))
  hashes_with_moves(texts, entries)
}

# Whether each entry is the same game as an earlier one. Only entries that
# share their seed and number of moves with another can be, so only those
# are digested.
repeated_games <- function(entries) {
  alike <- paste(vapply(entries, `[[`, integer(1), "seed"),
                 lengths(lapply(entries, `[[`, "moves")))
  maybe <- alike %in% alike[duplicated(alike)]
  repeated <- logical(length(entries))
  repeated[maybe] <- duplicated(game_keys(entries[maybe]))
  repeated
}

# Entries grouped by configuration (in the order the configurations first
# appear), best score first; equal scores go by date, then by their order,
# so the earlier game ranks higher.
rank_entries <- function(entries) {
  keys <- scores_groups(entries)
  group <- match(keys, unique(keys))
  score <- vapply(entries, `[[`, numeric(1), "score")
  date <- vapply(entries, `[[`, character(1), "date")
  order <- order(group, -score, date)
  rank <- stats::ave(seq_along(order), group[order], FUN = seq_along)
  list(order = order, rank = as.integer(rank))
}

# One line per entry set aside, for the player: where it is kept (`side`)
# or, when nothing was written yet, where it goes.
set_aside_notes <- function(set_aside, side) {
  where <- if (is.null(side)) {
    paste("It is moved to a file of its own",
          '("high-scores.json.<date>T<time>Z.set-aside") when the next game',
          "is added.")
  } else {
    sprintf('It is kept in "%s".', side)
  }
  vapply(set_aside, function(e) {
    sprintf(paste("A best score (seed %d, score %s) was set aside and is",
                  "not shown: %s %s"),
            e$seed, exact_number(e$score), e$problem, where)
  }, character(1))
}

# Writes entries that do not hold up, with their reasons, to a new file
# beside the best scores, named by the time ("high-scores.json
# .2024-05-01T123000Z.set-aside"), so that no earlier one is replaced;
# returns its name.
write_set_aside <- function(set_aside, path, time = Sys.time()) {
  side <- dated_path(path, "set-aside", time)
  text <- to_json(lapply(set_aside, entry_json, digest = FALSE))
  write_file_atomic(side, text, "Cannot set aside entries in")
  side
}

# --- entries -----------------------------------------------------------------

# The best-score entry of a finished game, ended at `date`.
game_entry <- function(game, date) {
  record <- game_record(game)
  new_entry(c(list(
    config = record$config, seed = record$seed, moves = record$moves,
    score = record$score, move_count = record$move_count,
    continues_used = game$continues_used,
    largest_tile = max(game$max_observed_tile, game$board),
    date = format(date, "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
  ), if (!is.null(record$assists)) list(assists = record$assists),
  if (!is.null(game_day(game))) list(daily = game_day(game)),
  entry_unverified(isTRUE(attr(game, "unverified", exact = TRUE)))))
}

# The field that marks an entry unverified (a game the app restored from
# an address it did not sign, or loaded from a file), or none.
entry_unverified <- function(unverified) {
  if (unverified) list(unverified = TRUE)
}

# A best-score entry: a record's fields (less the animation flag) and what
# the table shows, each checked and of one type. Problems are record
# errors. `date_checked` says that is_utc_date() already passed the date.
new_entry <- function(fields, date_checked = FALSE) {
  field_missing(fields, c("continues_used", "largest_tile", "date"))
  record <- new_record(c(fields[setdiff(names(fields), "animated")],
                         list(animated = FALSE)))
  date <- fields$date
  if (!is_string(date) || !(date_checked || is_utc_date(date))) {
    record_error(paste('the field "date" must be a date and time such as',
                       '"2024-05-01T12:30:00Z".'))
  }
  c(list(
    config = record$config, seed = record$seed, moves = record$moves,
    score = record$score, move_count = record$move_count,
    continues_used = field_count(fields$continues_used, "continues_used"),
    largest_tile = field_count(fields$largest_tile, "largest_tile"),
    date = date
  ), if (!is.null(record$assists)) list(assists = record$assists),
  entry_daily(fields$daily),
  if (!is.null(fields$unverified)) {
    entry_unverified(field_flag(fields$unverified, "unverified"))
  })
}

# The optional field "daily" of an entry: the date ("YYYY-MM-DD") of a game
# of the day, whose best scores are that day's own.
entry_daily <- function(daily) {
  if (is.null(daily)) return(NULL)
  if (!is_string(daily) || !is_day(daily)) {
    record_error(paste('the field "daily" must be a date such as',
                       '"2026-12-17".'))
  }
  list(daily = daily)
}

# Whether each text is a date and time as the best-score file writes them:
# a real day and a time of day from 00:00:00 to 23:59:59, written back
# alike (R would read "24:00:00" or a 60th second as the next minute).
is_utc_date <- function(text) {
  good <- grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$",
                text)
  if (!any(good)) return(good)
  time <- as.POSIXlt(parse_date(text[good]))
  good[good] <- !is.na(time) & text[good] == sprintf(
    "%04d-%02d-%02dT%02d:%02d:%02dZ", time$year + 1900L, time$mon + 1L,
    time$mday, time$hour, time$min, as.integer(time$sec))
  good
}

# A date written in the best-score file, as a time in UTC.
parse_date <- function(text) {
  as.POSIXct(text, format = "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
}

# --- the file ----------------------------------------------------------------

# The entries of the best-score file, checked; none when there is no file.
read_scores <- function(path) {
  read_scores_checked(path)$entries
}

# The entries of the best-score file, checked, as list(entries, replayed):
# `replayed` tells, for each entry, whether the file's digest says it was
# replayed and held up (see entry_digest()).
# A file read again unchanged, byte for byte, is not parsed and checked
# again (see last_scores).
read_scores_checked <- function(path) {
  if (!file.exists(path)) return(list(entries = list(), replayed = logical(0)))
  action <- "Cannot read the best scores in"
  fail <- function(problem) file_error(path, action, problem)
  bytes <- read_file_bytes(path, action)
  if (identical(bytes, last_scores$bytes)) return(last_scores$read)
  value <- parse_json_bytes(bytes, fail, scores_file_moves)
  read <- reword_record_error(scores_file_entries(value), fail)
  last_scores$bytes <- bytes
  last_scores$read <- read
  read
}

# The last best-score file read and checked whole: its bytes and what
# read_scores_checked() made of them (`read`).
last_scores <- new.env(parent = emptyenv())

# The entries of a parsed best-score file, checked, and whether each was
# replayed (as read_scores_checked() returns them). Problems are record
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
  dates <- utc_dates(entries)
  stored <- vapply(entries, function(e) {
    digest <- if (is.list(e)) e[["replayed"]]
    if (is_string(digest)) digest else NA_character_
  }, character(1))
  entries <- quick_entries(entries, dates) %||%
    lapply(seq_along(entries), function(i) {
      reword_record_error({
        fields <- json_object(entries[[i]], "it is not an object.")
        new_entry(fields, date_checked = dates[i])
      }, function(problem) record_error(sprintf("entry %d: %s", i, problem)))
    })
  replayed <- !is.na(stored)
  replayed[replayed] <- stored[replayed] == entry_digests(entries[replayed])
  remember_verified(stored[replayed])
  list(entries = entries, replayed = replayed)
}

# Whether each of the parsed entries holds a date as is_utc_date() wants,
# checked all at once (one at a time, dates take a good part of a read).
utc_dates <- function(entries) {
  dates <- vapply(entries, function(e) {
    date <- if (is.list(e)) e[["date"]]
    if (is_string(date)) date else NA_character_
  }, character(1))
  good <- !is.na(dates)
  good[good] <- is_utc_date(dates[good])
  good
}

# Writes the best-score entries atomically, checked by reading them back.
write_scores <- function(entries, path) {
  text <- to_json(list(
    format = scores_format,
    version = format_version,
    package_version = package_version_text(),
    entries = lapply(entries, entry_json)
  ))
  write_file_atomic(path, text, "Cannot write the best scores to",
                    verify = function(written) {
                      identical(read_scores(written), entries)
                    })
}

# An entry ready for JSON; with `digest`, the digest that says it was
# replayed and held up (see entry_digest()).
entry_json <- function(entry, digest = TRUE) {
  if (digest) entry$replayed <- entry_digest(entry)
  entry$config <- json_config(entry$config)
  entry$moves <- I(entry$moves)
  entry$score <- json_double(entry$score)
  if (!is.null(entry$assists)) entry$assists <- as.list(entry$assists)
  entry
}

# --- the table ---------------------------------------------------------------

# The entries as the data frame high_scores() returns.
scores_frame <- function(entries) {
  field <- function(name, type) vapply(entries, `[[`, type, name)
  keys <- scores_groups(entries)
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
    history = I(lapply(entries, `[[`, "moves")),
    assists = I(lapply(entries, `[[`, "assists")),
    daily = vapply(entries, function(e) e$daily %||% NA_character_,
                   character(1)),
    unverified = vapply(entries, function(e) isTRUE(e$unverified), logical(1))
  )
}

# The cells of a best-score table as text, one column per shown column:
# rank, score, largest tile, moves, continues, seed, the date in the local
# time zone with the zone's name, and "assisted" for games that used hints
# or undos, "unverified" for those marked so. The console's table and the
# app's show these.
scores_text <- function(table) {
  assisted <- vapply(table$assists %||% vector("list", nrow(table)),
                     function(a) length(a) > 0 && sum(a) > 0, logical(1))
  unverified <- table$unverified %||% logical(nrow(table))
  data.frame(
    rank = as.character(table$rank),
    score = format_score(table$score),
    largest_tile = as.character(table$largest_tile),
    moves = as.character(table$moves),
    continues_used = as.character(table$continues_used),
    seed = as.character(table$seed),
    date = format(table$date, "%Y-%m-%d %H:%M %Z", tz = ""),
    assisted = paste0(ifelse(assisted, "assisted", ""),
                      ifelse(assisted & unverified, ", ", ""),
                      ifelse(unverified, "unverified", "")),
    stringsAsFactors = FALSE
  )
}

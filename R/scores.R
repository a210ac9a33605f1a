#' Best scores
#'
#' When a game played with [play()] or the app ends for good (over, with
#' no continue left), it joins the best scores: the ten best finished
#' games of each configuration, with their moves, so that any of them can
#' be replayed or watched again. Games of the day rank among the games of
#' their date only (see [play()]).
#'
#' @section Where they are kept:
#' The best scores are a table of finished games in a database. By
#' default it is the SQLite file `scores.sqlite` in the data folder, made
#' when the first game is added; the data folder is
#' `tools::R_user_dir("plumtide", "data")`, or
#' `getOption("plumtide.data_dir")`. Several R sessions and app processes
#' on one machine share it: each addition is one transaction, and readers
#' read while a game is added (the file is in SQLite's WAL mode, beside its
#' `scores.sqlite-wal` and `scores.sqlite-shm`). Every addition is on the
#' disk before it returns, and a process killed in the middle of one
#' leaves the table as it was before.
#'
#' For servers on several machines, set `options(plumtide.scores = )` (or
#' the `scores` argument of [play_app()] and [serve_app()]) to another
#' database: a function that returns a DBI connection, such as
#' `function() DBI::dbConnect(RPostgres::Postgres(), host = "db.example.org",
#' dbname = "plumtide")`, or an address
#' `"postgresql://user@host:port/database"` (settings of PostgreSQL's
#' connections may follow `?`, as `?sslmode=require`; keep the password
#' in PostgreSQL's password file, `~/.pgpass`, rather than in the
#' address). PostgreSQL needs the RPostgres package. `"sqlite:<file>"`
#' names another SQLite file. plumtide makes its tables
#' (`plumtide_games`, `plumtide_set_aside`, `plumtide_meta` and
#' `plumtide_schema`, which holds the tables' version) on first use, and
#' brings those of an older plumtide up to date; it refuses, and leaves
#' alone, those of a newer one.
#'
#' A busy database (another writer's lock, a server that does not answer)
#' is tried again for up to 10 seconds. If the game still cannot be added,
#' it is not lost: [play()] keeps it in its save and adds it the next time
#' it starts, the app keeps it in the tab's session and adds it as soon as
#' the database answers, and both say so. Every failure names the
#' database and the cause.
#'
#' @section Checked once:
#' A game is replayed when it is added: one whose moves do not give its
#' score, number of moves, largest tile and continues is refused. The row
#' then keeps a digest of everything it says, keyed with the data folder's
#' secret key (HMAC-SHA256, with the key in the file `app-key` that also
#' signs the app's addresses; see [play_app()]), so it is never replayed
#' again: a row changed since it was added (by hand, say) no longer
#' matches its digest, and is not shown but left out with a note (the
#' `"notes"` attribute of the table, shown by [play()]); the next game
#' added to its table moves it to `plumtide_set_aside`, with the reason.
#' Machines that share one database must share the key: copy `app-key`
#' into each one's data folder (rows checked with another key are left out
#' with a note saying so).
#'
#' A game is the same game when its configuration, seed and moves are the
#' same; the table holds it once, as it was first added (a second addition,
#' from this process or another at the same moment, changes nothing). The
#' table keeps the ten best of each configuration and of each day's game,
#' best score first, the earlier game first on a tie, and at most 1,000
#' games and 625,000 moves in all (what one best-score file can carry, so
#' that [export_scores()] always writes the whole table). When a new game
#' would pass either, the lowest-ranked games of the tables with the most
#' games (those with the oldest best first) make room, so a game that ranks
#' is never refused.
#'
#' Games played with hints or undos ([hint()], [undo()]) rank with the
#' others, since their moves are played like any others, but they are
#' marked "assisted" wherever the table is shown and keep their counts in
#' the `assists` column. Games that [play_app()] cannot vouch for (restored
#' from an address it did not sign, or loaded from a file) are marked
#' "unverified" in the same way (see [play_app()] for what the mark can and
#' cannot prove).
#'
#' @section Older tables:
#' Up to version 0.1.0.9002 the best scores were the file
#' `high-scores.json` in the data folder. The first time this plumtide uses
#' the best scores with such
#' a file there, it brings its games into the database, each replayed as
#' it is added, and says so; the file is kept as it was and never written
#' again (a file changed since, by an older plumtide say, is brought in
#' again, adding only the games not yet in the table). A file that cannot
#' be read is left as it is, with a note. [export_scores()] and
#' [import_scores()] write and read the same format, to move tables between
#' machines and people.
#'
#' @section The data folder's files:
#' The database, its log and an older plumtide's best-score file are among
#' the files of the data folder that [data_folder()] lists and
#' [clear_data()] clears.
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
#' @seealso [export_scores()] and [import_scores()] to move the table.
#' @export
#' @examples
#' # A data folder of its own, holding an example table of best scores
#' # (as an older plumtide kept them: they are brought in on first use),
#' # so that yours are left alone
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
  read_table(if (!is.null(config)) config_key(config))
}

# The best scores of one table: those of `config` that are not games of
# the day, or with `day`, those of that day's game (of the default
# configuration), as high_scores() shows them. A busy or unreachable store
# is waited for `wait` seconds at most.
best_scores <- function(config, day = NULL, wait = scores_wait) {
  read_table(config_key(as_config(config)), day %||% NA_character_, wait)
}

# The rows of the store, checked, as the data frame of high_scores(): all
# of them, those of one configuration, or (with `day`, NA for the games
# that are not of a day) of one table. Rows that do not hold up are left
# out, with notes.
read_table <- function(config_key = NULL, day = NULL, wait = scores_wait) {
  read <- with_scores("Cannot read", create = FALSE, wait = wait,
                      function(store) {
    if (is.null(store)) return(list(entries = list(), notes = NULL))
    checked <- check_rows(store, select_rows(store, config_key, day))
    list(entries = checked$entries,
         notes = c(take_store_notes(),
                   left_out_notes(checked$left_out, store, moved = FALSE)))
  })
  table <- scores_frame(read$entries)
  if (length(read$notes) > 0) attr(table, "notes") <- read$notes
  table
}

# --- adding a game -----------------------------------------------------------

# Adds a finished game to the best scores, replayed first, and returns its
# rank among the games of its table (NA when it is not among the ten
# best). A game the table holds already changes nothing and gives its
# rank. What the player should hear of comes back as the attribute
# "notes". A game whose moves do not give what it says is refused (a
# record error); a store that cannot be reached within `wait` seconds is a
# `plumtide_scores_error`, and the caller keeps the game.
add_high_score <- function(game, date = Sys.time(), wait = scores_wait) {
  entry <- game_entry(game, date)
  problem <- replay_problem(entry)
  if (!is.na(problem)) {
    record_error(paste("The game cannot join the best scores:", problem))
  }
  store_entries(list(entry), wait)
}

# Adds a finished game that the caller has played through the rules
# itself, every move (the app's server, which played each move it was
# sent), without replaying it again: what the game's state says is what
# its moves gave. Anything that came from outside goes through
# add_high_score(), which replays it. As add_high_score() otherwise.
add_played_high_score <- function(game, date = Sys.time(), wait = scores_wait) {
  store_entries(list(game_entry(game, date)), wait)
}

# Adds checked entries in one transaction, each as add_high_score() does;
# the rank of the last, its notes and those of the others.
store_entries <- function(entries, wait = scores_wait) {
  key <- scores_key()
  rows <- lapply(entries, entry_row, key = key)
  with_scores("Cannot add to", write = TRUE, wait = wait, function(store) {
    notes <- take_store_notes()
    rank <- NA_integer_
    for (row in rows) {
      put <- put_row(store, row)
      notes <- c(notes, put$notes)
      rank <- put$rank
    }
    if (length(notes) > 0) attr(rank, "notes") <- notes
    rank
  })
}

# Puts one game's row into its table, inside the caller's transaction: its
# table then keeps its ten best rows that hold up (those that do not are
# moved aside), and the whole store its budgets. list(rank, notes).
put_row <- function(store, row) {
  inserted <- insert_row(store, row)
  group <- check_rows(store, select_rows(store, row$config_key,
                                         row$daily_date))
  move_aside(store, group$left_out)
  keys <- vapply(group$entries, `[[`, "", "game_key")
  beyond <- keys[-seq_len(scores_kept)]
  if (length(beyond) > 0) {
    sql_run(store, "DELETE FROM plumtide_games WHERE game_key = ?",
            list(beyond))
  }
  rank <- match(row$game_key, utils::head(keys, scores_kept))
  notes <- left_out_notes(group$left_out, store, moved = TRUE)
  if (inserted && !is.na(rank)) {
    notes <- c(notes, make_room(store, row$game_key))
  }
  list(rank = rank, notes = notes)
}

# Inserts a row unless its game is there already (the unique key decides,
# so two processes adding one game at once store it once). Whether it was
# inserted.
insert_row <- function(store, row) {
  columns <- names(game_columns)
  values <- lapply(row[columns], function(x) x)
  sql <- sprintf("INSERT INTO plumtide_games (%s) VALUES (%s)",
                 paste(columns, collapse = ", "),
                 paste(rep("?", length(columns)), collapse = ", "))
  if (store$dialect %in% c("sqlite", "postgres")) {
    return(sql_run(store, paste(sql, "ON CONFLICT (game_key) DO NOTHING"),
                   values) == 1)
  }
  there <- sql_get(store, paste("SELECT 1 AS one FROM plumtide_games",
                                "WHERE game_key = ?"), list(row$game_key))
  if (nrow(there) > 0) return(FALSE)
  sql_run(store, sql, values) == 1
}

# Keeps the store within its budgets (`max_scores_entries` games,
# `max_scores_moves` moves): while it passes one, the lowest-ranked game
# of the table with the most games goes (of those, the table whose latest
# game is oldest, then the one holding the most moves), never `keep`.
# Returns the note to show, if any.
make_room <- function(store, keep) {
  totals <- sql_get(store, paste("SELECT COUNT(*) AS games,",
                                 "COALESCE(SUM(move_total), 0) AS moves",
                                 "FROM plumtide_games"))
  if (as.numeric(totals$games) <= max_scores_entries &&
      as.numeric(totals$moves) <= max_scores_moves) {
    return(NULL)
  }
  rows <- sql_get(store, paste(
    "SELECT game_key, config_key, daily_date, move_total, ended_at",
    "FROM plumtide_games ORDER BY config_key, daily_date,",
    "score DESC, ended_at, added_at"))
  groups <- paste(rows$config_key, rows$daily_date)
  moves <- as.numeric(rows$move_total)
  open <- rows$game_key != keep
  alive <- rep(TRUE, nrow(rows))
  over <- function() {
    sum(alive) > max_scores_entries || sum(moves[alive]) > max_scores_moves
  }
  while (over() && any(alive & open)) {
    candidates <- alive & open
    count <- tapply(candidates, groups, sum)
    held <- tapply(ifelse(candidates, moves, 0), groups, sum)
    latest <- tapply(ifelse(candidates, rows$ended_at, ""), groups, max)
    fullest <- names(count)[order(-count, latest, -held)[1]]
    alive[max(which(candidates & groups == fullest))] <- FALSE
  }
  dropped <- rows$game_key[!alive]
  sql_run(store, "DELETE FROM plumtide_games WHERE game_key = ?",
          list(dropped))
  sprintf(paste("To make room in the best scores, %s of the",
                "configurations with the most entries %s dropped."),
          count_of(length(dropped), "lowest-ranked game"),
          if (length(dropped) == 1) "was" else "were")
}

# --- rows --------------------------------------------------------------------

# The rows of the store: all, those of one configuration, or those of one
# table (`day` NA for the games that are not of a day); the tables in the
# order they were begun, each best first, the earlier game first on a tie
# (the one added first, when they ended in the same second).
select_rows <- function(store, config_key = NULL, day = NULL) {
  sql <- sprintf(paste(
    "SELECT %s, MIN(added_at) OVER (PARTITION BY config_key, daily_date)",
    "AS begun FROM plumtide_games"),
    paste(names(game_columns), collapse = ", "))
  order <- paste("ORDER BY begun, config_key, daily_date, score DESC,",
                 "ended_at, added_at")
  if (is.null(config_key)) return(sql_get(store, paste(sql, order)))
  if (is.null(day)) {
    return(sql_get(store, paste(sql, "WHERE config_key = ?", order),
                   list(config_key)))
  }
  if (is.na(day)) {
    return(sql_get(store, paste(sql, "WHERE config_key = ? AND",
                                "daily_date IS NULL", order),
                   list(config_key)))
  }
  sql_get(store, paste(sql, "WHERE config_key = ? AND daily_date = ?", order),
          list(config_key, day))
}

# The row of an entry, with its identity and its digest under `key`.
entry_row <- function(entry, key) {
  moves <- entry$moves
  assists <- entry$assists
  row <- list(
    game_key = game_identity(entry$config, entry$seed, moves),
    config_key = config_key(entry$config),
    config = config_text(entry$config),
    seed = entry$seed,
    moves = list(moves_bytes(moves)),
    move_total = length(moves),
    score = entry$score,
    largest_tile = entry$largest_tile,
    move_count = entry$move_count,
    continues_used = entry$continues_used,
    ended_at = entry$date,
    daily_date = entry$daily %||% NA_character_,
    hints = if (is.null(assists)) NA_integer_ else assists[["hints"]],
    undos = if (is.null(assists)) NA_integer_ else assists[["undos"]],
    unverified = as.integer(isTRUE(entry$unverified)),
    added_at = added_stamp(),
    key_id = key_id(key))
  row$digest <- row_digests(row, key)
  row
}

# When a row is made, to the microsecond, for the order of games that
# ended in the same second (the first added ranks first) and of tables
# (the first begun first); each stamp of a process later than the last.
added_stamp <- function() {
  now <- max(as.numeric(Sys.time()), (open_stores$last_stamp %||% 0) + 1e-6)
  open_stores$last_stamp <- now
  format(as.POSIXct(now, origin = "1970-01-01", tz = "UTC"),
         "%Y-%m-%dT%H:%M:%OS6Z", tz = "UTC")
}

# A configuration as JSON text, its doubles exact.
config_text <- function(config) {
  as.character(jsonlite::toJSON(json_config(config), auto_unbox = TRUE,
                                json_verbatim = TRUE, digits = NA))
}

# Moves as bytes, one a move (a column is at most `max_cols`, 50).
moves_bytes <- function(moves) {
  if (any(moves > 255L)) record_error("its moves are not columns of a board.")
  as.raw(moves)
}

#' The identity of a game
#'
#' What makes a game the game it is, as one string, the same on every
#' machine: the SHA-256 digest of its configuration (every setting, to the
#' bit), its seed and its moves. Two games with the same identity are the
#' same game, whatever else differs between them (when it ended, the
#' hints and undos counted, the unverified mark): the best scores hold
#' each identity at most once (their unique key), as it was first added.
#'
#' @param config,seed,moves The game's configuration, seed and moves (as
#'   game_moves() gives them).
#' @return A string of 64 hexadecimal digits.
#' @noRd
game_identity <- function(config, seed, moves) {
  text <- paste("plumtide game 1", config_key(config), seed, "", sep = "\n")
  as.character(openssl::sha256(c(charToRaw(enc2utf8(text)),
                                 moves_bytes(moves))))
}

# The digests of rows (a data frame, or one row as a list): everything a
# row says and its moves, keyed with `key` (HMAC-SHA256).
row_digests <- function(rows, key) {
  blank <- function(x) ifelse(is.na(x), "", as.character(x))
  texts <- paste("plumtide best score 1", rows$game_key, rows$config_key,
                 rows$config, rows$seed, json_doubles(as.double(rows$score)),
                 rows$move_total, rows$largest_tile, rows$move_count,
                 rows$continues_used, rows$ended_at, blank(rows$daily_date),
                 blank(rows$hints), blank(rows$undos), rows$unverified,
                 rows$added_at, "",
                 sep = "\n")
  vapply(seq_along(texts), function(i) {
    as.character(openssl::sha256(c(charToRaw(enc2utf8(texts[i])),
                                   rows$moves[[i]]), key = key))
  }, character(1))
}

# A short name of a key, stored with each row so that a row checked with
# another data folder's key is told apart from a row changed by hand.
key_id <- function(key) {
  substr(as.character(openssl::sha256(charToRaw("plumtide key id"),
                                      key = key)), 1, 16)
}

# The data folder's key (see app_key()), made on first use.
scores_key <- function() {
  path <- app_key_path()
  key <- app_keys[[path]]
  if (length(key) != app_key_bytes) {
    key <- read_or_make_key(path)
    assign(path, key, envir = app_keys)
  }
  key
}

# Rows read from the store, checked against their digests: the entries of
# those that hold up (in order, each with its `game_key`) and, for those
# that do not, list(row, problem).
check_rows <- function(store, rows) {
  if (nrow(rows) == 0) return(list(entries = list(), left_out = list()))
  key <- scores_key()
  good <- row_digests(rows, key) == rows$digest
  good[is.na(good)] <- FALSE
  problems <- ifelse(!is.na(rows$key_id) & rows$key_id != key_id(key),
                     paste("it was checked with another data folder's key;",
                           "copy that folder's \"app-key\" here to show it."),
                     "it has been changed since it was checked.")
  texts <- unique(rows$config[good])
  configs <- lapply(texts, function(text) {
    tryCatch(field_config(jsonlite::parse_json(text)),
             error = function(e) NULL)
  })
  config_of <- match(rows$config, texts)
  unread <- good & vapply(config_of, function(k) {
    is.na(k) || is.null(configs[[k]])
  }, NA)
  problems[unread] <- "its configuration cannot be read."
  good <- good & !unread
  entries <- row_entries(rows, which(good), configs[config_of])
  left_out <- lapply(which(!good), function(i) {
    list(row = rows[i, , drop = FALSE], problem = problems[i])
  })
  list(entries = entries, left_out = left_out)
}

# The entries of the checked rows `at`, as new_entry() makes them, each
# with its `game_key`; `configs` holds each row's configuration.
row_entries <- function(rows, at, configs) {
  seed <- as.integer(rows$seed)
  score <- as.double(rows$score)
  move_count <- as.integer(rows$move_count)
  continues <- as.integer(rows$continues_used)
  largest <- as.integer(rows$largest_tile)
  hints <- as.integer(rows$hints)
  undos <- as.integer(rows$undos)
  unverified <- rows$unverified %in% 1
  lapply(at, function(i) {
    entry <- list(config = configs[[i]], seed = seed[i],
                  moves = as.integer(rows$moves[[i]]), score = score[i],
                  move_count = move_count[i], continues_used = continues[i],
                  largest_tile = largest[i], date = rows$ended_at[i])
    if (!is.na(hints[i])) {
      entry$assists <- c(hints = hints[i], undos = undos[i])
    }
    if (!is.na(rows$daily_date[i])) entry$daily <- rows$daily_date[i]
    if (unverified[i]) entry$unverified <- TRUE
    entry$game_key <- rows$game_key[i]
    entry
  })
}

# Moves rows that do not hold up (from check_rows()) out of the table of
# games into `plumtide_set_aside`, each with its reason, inside the
# caller's transaction. Nothing is deleted that is not kept there.
move_aside <- function(store, left_out) {
  for (item in left_out) {
    row <- item$row
    text <- as.character(jsonlite::toJSON(c(
      as.list(row[setdiff(names(row), "moves")]),
      list(moves = I(as.integer(row$moves[[1]])))),
      auto_unbox = TRUE, digits = NA, na = "null"))
    sql_run(store, paste("INSERT INTO plumtide_set_aside",
                         "(set_aside_at, game_key, problem, entry)",
                         "VALUES (?, ?, ?, ?)"),
            list(utc_now(), row$game_key, item$problem, text))
    sql_run(store, paste("DELETE FROM plumtide_games WHERE game_key = ?",
                         "AND digest = ?"), list(row$game_key, row$digest))
  }
  invisible()
}

# The time now, as the store writes times.
utc_now <- function() {
  format(Sys.time(), "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
}

# One line per row left out, for the player: why, and where it is kept
# (`moved`) or goes when the next game of its table is added.
left_out_notes <- function(left_out, store, moved) {
  vapply(left_out, function(item) {
    row <- item$row
    sprintf(paste("A best score (seed %s, score %s) was left out and is not",
                  "shown: %s %s"),
            row$seed, exact_number(as.double(row$score)), item$problem,
            if (moved) {
              sprintf("It is kept in plumtide_set_aside, in %s.",
                      quoted_store(store))
            } else {
              paste("It is moved to plumtide_set_aside when the next game",
                    "of its table is added.")
            })
  }, character(1))
}

# The store as notes name it.
quoted_store <- function(store) {
  if (is.null(store$target$path)) store$label else {
    paste0('"', store$label, '"')
  }
}

# --- checking a game ---------------------------------------------------------

# Replays an entry: why it does not hold up, or NA.
replay_problem <- function(entry) {
  record <- structure(entry[c("config", "seed", "moves", "score",
                              "move_count")], class = "plumtide_record")
  record$animated <- FALSE
  game <- tryCatch(rebuild(record), plumtide_record_error = function(e) e)
  if (inherits(game, "error")) return(game$problem)
  largest <- largest_tile(game)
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

# --- entries -----------------------------------------------------------------

# The best-score entry of a finished game, ended at `date`.
game_entry <- function(game, date) {
  record <- game_record(game)
  new_entry(c(list(
    config = record$config, seed = record$seed, moves = record$moves,
    score = record$score, move_count = record$move_count,
    continues_used = game$continues_used,
    largest_tile = largest_tile(game),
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

# Whether each text is a date and time as the best scores write them:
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

# A date written in the best scores, as a time in UTC.
parse_date <- function(text) {
  as.POSIXct(text, format = "%Y-%m-%dT%H:%M:%SZ", tz = "UTC")
}

# --- the table ---------------------------------------------------------------

# The tables many entries rank in: their configuration's, or, for a game
# of the day, that day's (see R/daily.R).
scores_groups <- function(entries) {
  paste(vapply(entries, function(e) config_key(e$config), character(1)),
        vapply(entries, function(e) e$daily %||% "", character(1)))
}

# The entries (grouped by table, best first) as the data frame
# high_scores() returns.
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

# The cells of a best-score table as text, one column per shown column
# (numbers with their thousands marked, as everywhere else): rank, score,
# largest tile, moves, continues, seed, the date in the local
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
    largest_tile = format_count(table$largest_tile),
    moves = format_count(table$moves),
    continues_used = as.character(table$continues_used),
    seed = as.character(table$seed),
    date = format(table$date, "%Y-%m-%d %H:%M %Z", tz = ""),
    assisted = paste0(ifelse(assisted, "assisted", ""),
                      ifelse(assisted & unverified, ", ", ""),
                      ifelse(unverified, "unverified", "")),
    stringsAsFactors = FALSE
  )
}

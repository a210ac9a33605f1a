# The rows of the best-score store: how an entry becomes a row (its
# identity and its keyed digest), how rows are read back and checked
# against their digests, and where rows that do not hold up go.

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

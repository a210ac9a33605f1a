# Adding finished games to the best scores: each one replayed first (or
# taken as played, when this process played every move), put into its
# table in one transaction, its table then keeping its ten best and the
# whole store its budgets.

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

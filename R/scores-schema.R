# The tables of the best-score store and their versions. The store's
# version is the one row of `plumtide_schema`; each step below brings a
# store from the version before it to its own, in one transaction, so a
# new store is made by every step in turn and an older one is brought up
# to date when it is first opened. A store of a newer version is refused,
# never changed.
#
# plumtide_games      one row per finished game that ranks (see ?high_scores)
# plumtide_set_aside  games that did not hold up, kept with the reason
# plumtide_meta       the store's own notes (which best-score files it
#                     imported), by name

scores_schema_version <- 2L

# The columns of a game's row, in order, with their kinds (see sql_type()).
game_columns <- c(
  game_key = "text", config_key = "text", config = "text", seed = "integer",
  moves = "bytes", move_total = "integer", score = "double",
  largest_tile = "integer", move_count = "integer",
  continues_used = "integer", ended_at = "text", daily_date = "text",
  hints = "integer", undos = "integer", unverified = "integer",
  added_at = "text", digest = "text", key_id = "text")

# The steps, one per version: step k makes version k of version k - 1.
schema_steps <- list(
  # 1: the games, keyed by the game itself (see game_identity()), with the
  # indexes of "best of a configuration" and "best of a day"
  function(store) {
    columns <- game_columns[names(game_columns) != "key_id"]
    nullable <- c("daily_date", "hints", "undos")
    definitions <- paste(names(columns),
                         vapply(columns, sql_type, "", store = store),
                         ifelse(names(columns) %in% nullable, "", "NOT NULL"))
    definitions[1] <- paste(definitions[1], "PRIMARY KEY")
    sql_run(store, paste0("CREATE TABLE plumtide_games (",
                          paste(definitions, collapse = ", "), ")"))
    sql_run(store, paste("CREATE INDEX plumtide_games_config_best ON",
                         "plumtide_games (config_key, daily_date,",
                         "score DESC, ended_at)"))
    sql_run(store, paste("CREATE INDEX plumtide_games_day_best ON",
                         "plumtide_games (daily_date, score DESC, ended_at)"))
  },
  # 2: which key checked each game, the games set aside and the store's
  # notes
  function(store) {
    sql_run(store, paste("ALTER TABLE plumtide_games ADD COLUMN key_id",
                         sql_type(store, "text")))
    text <- sql_type(store, "text")
    sql_run(store, sprintf(paste(
      "CREATE TABLE plumtide_set_aside (set_aside_at %s NOT NULL,",
      "game_key %s, problem %s NOT NULL, entry %s NOT NULL)"),
      text, text, text, text))
    sql_run(store, sprintf(paste(
      "CREATE TABLE plumtide_meta (name %s PRIMARY KEY, value %s NOT NULL)"),
      text, text))
  }
)

# Brings the open store to the current version, making it when it is
# empty. Two processes that open a new store at once take turns (the
# write transaction), and the second finds it made.
migrate_store <- function(store, to = scores_schema_version) {
  version <- store_version(store)
  if (identical(version, to)) return(invisible(store))
  migrate <- function(s) {
    version <- store_version(s) %||% 0L
    check_version(s, version, to)
    if (version == 0L) {
      sql_run(s, sprintf("CREATE TABLE plumtide_schema (version %s NOT NULL)",
                         sql_type(s, "integer")))
      sql_run(s, "INSERT INTO plumtide_schema (version) VALUES (0)")
    }
    for (step in seq_len(to)[seq_len(to) > version]) {
      schema_steps[[step]](s)
      sql_run(s, "UPDATE plumtide_schema SET version = ?", list(step))
    }
  }
  scores_attempt(store$target, "Cannot open", in_store(store, TRUE, migrate))
  invisible(store)
}

# The store's version, or NULL for a store without tables of plumtide's.
# A store holding games but no version, or more than one, is refused.
store_version <- function(store) {
  # one listing, so that a store made meanwhile by another process is seen
  # whole or not at all
  tables <- DBI::dbListTables(store$con)
  if (!"plumtide_schema" %in% tables) {
    if ("plumtide_games" %in% tables) {
      scores_error(store$label, "Cannot open", paste(
        "it holds a table of games (plumtide_games) but no schema version",
        "(plumtide_schema); it is left as it is."), path = store$target$path)
    }
    return(NULL)
  }
  rows <- sql_get(store, "SELECT version FROM plumtide_schema")
  if (nrow(rows) != 1 || !is_whole_number(rows$version[1])) {
    scores_error(store$label, "Cannot open", paste(
      "its schema version (plumtide_schema) is not one whole number;",
      "it is left as it is."), path = store$target$path)
  }
  as.integer(rows$version[1])
}

# Refuses a store of a newer version than this plumtide knows, which it
# would misread.
check_version <- function(store, version, to) {
  if (version > to) {
    scores_error(store$label, "Cannot open", sprintf(paste(
      "it is of schema version %d, made by a newer plumtide; this one (%s)",
      "knows up to version %d. Update plumtide to use it; it is left as it",
      "is."), version, package_version_text(), to), path = store$target$path)
  }
  invisible(version)
}

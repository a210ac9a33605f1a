# The best scores as people see them: high_scores() and its help page,
# the reading of a table from the store, and the table as the console and
# the app show it. Adding a game is in R/scores-add.R, the rows of the
# store in R/scores-rows.R, the entries in R/scores-entries.R, the store
# itself in R/scores-store.R.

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
#' it starts; the app keeps it in a file of the data folder (see
#' [data_folder()]) and adds it as soon as the database answers, even once
#' its tab is closed, and so does any later app or `play()` that reaches
#' the database (each game once); both say so. Every failure names the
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
  read_rows <- function(store) {
    if (is.null(store)) return(list(entries = list(), notes = NULL))
    checked <- check_rows(store, select_rows(store, config_key, day))
    list(entries = checked$entries,
         notes = c(take_store_notes(),
                   left_out_notes(checked$left_out, store, moved = FALSE)))
  }
  read <- with_scores("Cannot read", create = FALSE, wait = wait, read_rows)
  table <- scores_frame(read$entries)
  if (length(read$notes) > 0) attr(table, "notes") <- read$notes
  table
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

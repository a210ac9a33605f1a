#' The record of a game
#'
#' A record holds what fixes a game, its configuration, its seed and its
#' moves, and as a check its final score and number of moves. It is what
#' [save_game()] writes, what [replay()] and [watch()] accept, and it
#' survives [dput()].
#'
#' @param game A game state, as from [new_game()] and [drop_tile()].
#'
#' @return A list of class `plumtide_record` with the elements `config`,
#'   `seed`, `moves` (as [game_moves()] returns them), `animated` (whether
#'   the last drop was played with `animate = TRUE`, so that replaying it
#'   rebuilds its frames too), `score` and `move_count` (the drops made).
#' @seealso [replay()], [save_game()], [watch()].
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3))
#' record <- game_record(game)
#' record
#' identical(replay(record), game)
game_record <- function(game) {
  check_game(game)
  seed <- attr(game, "seed", exact = TRUE)
  if (is.null(seed)) {
    abort("`game` carries no seed; games started with new_game() do.")
  }
  new_record(list(
    config = game$config,
    seed = seed,
    moves = game_moves(game),
    animated = length(game$animation$frames) > 0,
    score = game$score,
    move_count = game$moves
  ), fail = function(problem) abort(paste("`game` cannot be recorded:",
                                          problem)))
}

#' @export
format.plumtide_record <- function(x, ...) {
  config <- x$config
  moves <- x$moves
  shown <- if (length(moves) > 30) {
    paste(c(moves[1:30], "..."), collapse = " ")
  } else if (length(moves) == 0) "none" else paste(moves, collapse = " ")
  c("plumtide game record",
    sprintf("Seed %d, %d x %d board, score %s after %s and %s",
            x$seed, config$rows, config$cols, format_score(x$score),
            count_of(x$move_count, "move"),
            count_of(sum(moves == 0L), "continue")),
    paste0("Moves (0 = continue): ", shown))
}

#' @export
print.plumtide_record <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' Save and load a game
#'
#' `save_game()` writes a game to a small JSON file that people can read:
#' the configuration, the seed and the moves, and as a check the final
#' score and number of moves. `load_game()` reads such a file and rebuilds
#' the game by replaying its moves.
#'
#' The file is written to a temporary file in the same folder, read back
#' and checked, then renamed over `path`, so a crash or a full disk never
#' leaves a half-written file and an existing file survives a failed write.
#' Numbers are written so that they come back bit for bit. Loading reads
#' the file as data only (nothing in it is evaluated) and refuses, with a
#' message naming the file and the problem, a file that is not JSON, not a
#' plumtide game or from a newer version of plumtide, lacks a field or has
#' one of the wrong type, an invalid configuration or seed, a move that
#' cannot be played, or a check that does not match the replay.
#'
#' @param game A game state (or a record from [game_record()]).
#' @param path The file to write or read.
#'
#' @return `save_game()`: `path`, invisibly. `load_game()`: the game,
#'   `identical()` to the one saved.
#' @seealso [play()], which saves the game after every move.
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3, 5))
#' path <- tempfile(fileext = ".json")
#' save_game(game, path)
#' cat(readLines(path), sep = "\n")
#' identical(load_game(path), game)
#' unlink(path)
save_game <- function(game, path) {
  path <- check_path(path)
  record <- saveable_record(game)
  write_record(record, path, "Cannot save to")
  invisible(path)
}

#' @rdname save_game
#' @export
load_game <- function(path) {
  path <- check_path(path)
  fail <- file_failure(path, "Cannot load")
  rebuild(read_record_file(path), fail)
}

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

# --- records -----------------------------------------------------------------

record_format <- "plumtide-game"
scores_format <- "plumtide-high-scores"
format_version <- 1L

# A record from its fields, each checked and converted to its one type, so
# that records read from files compare identical() to those made from
# games. Problems go to `fail`, which names where the fields came from.
new_record <- function(fields, fail) {
  for (name in c("config", "seed", "moves", "animated", "score",
                 "move_count")) {
    if (!name %in% names(fields)) fail(sprintf('the field "%s" is missing.',
                                               name))
  }
  structure(list(
    config = record_config(fields$config, fail),
    seed = record_seed(fields$seed, fail),
    moves = record_moves(fields$moves, fail),
    animated = record_flag(fields$animated, "animated", fail),
    score = record_number(fields$score, "score", fail),
    move_count = record_count(fields$move_count, "move_count", fail)
  ), class = "plumtide_record")
}

# The configuration, complete and valid.
record_config <- function(config, fail) {
  if (!is.list(config)) fail('the field "config" must be an object.')
  missing <- setdiff(names(formals(game_config)), names(config))
  if (length(missing) > 0) {
    fail(sprintf('the configuration lacks "%s".', missing[1]))
  }
  tryCatch(as_config(config), plumtide_error = function(e) {
    fail(paste("its configuration is invalid:", conditionMessage(e)))
  })
}

# The seed, a whole number in the generator's range.
record_seed <- function(seed, fail) {
  tryCatch(check_seed(seed), plumtide_error = function(e) {
    fail(paste("its seed is invalid:", conditionMessage(e)))
  })
}

# Moves arrive as an integer vector or, from JSON, as a list of numbers.
record_moves <- function(moves, fail) {
  if (is.list(moves) &&
      all(vapply(moves, function(m) is.numeric(m) && length(m) == 1,
                 logical(1)))) {
    moves <- as.numeric(unlist(moves))
  }
  if (!is.numeric(moves) || anyNA(moves) || any(moves != trunc(moves)) ||
      any(moves < 0) || any(moves > .Machine$integer.max)) {
    fail(paste('the field "moves" must be an array of whole numbers:',
               "the column of each drop, 0 for each continue."))
  }
  as.integer(moves)
}

# A single TRUE or FALSE.
record_flag <- function(x, name, fail) {
  if (!isTRUE(x) && !isFALSE(x)) {
    fail(sprintf('the field "%s" must be true or false.', name))
  }
  isTRUE(x)
}

# A single finite number, 0 or more, as a double.
record_number <- function(x, name, fail) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x < 0) {
    fail(sprintf('the field "%s" must be a number, 0 or more.', name))
  }
  as.double(x)
}

# A single whole number, 0 or more, as an integer.
record_count <- function(x, name, fail) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x < 0 ||
      x != trunc(x) || x > .Machine$integer.max) {
    fail(sprintf('the field "%s" must be a whole number, 0 or more.', name))
  }
  as.integer(x)
}

# Whether `replay()` got a whole game or record rather than a configuration.
is_replayable <- function(x) {
  inherits(x, c("plumtide_game", "plumtide_record")) || is.data.frame(x)
}

# A game replays from its own history; a record or a best-score entry
# must also agree with the score and moves it claims.
replay_from <- function(x) {
  if (inherits(x, "plumtide_game")) {
    return(rebuild(game_record(x), abort, verify = FALSE))
  }
  fail <- function(problem) abort(paste("The record cannot be replayed:",
                                        problem))
  rebuild(as_record(x, "config"), fail)
}

# Any of the things a game can be rebuilt from, as a record: a game, a
# record, a one-row best-score entry or, where `files` allows, a file.
as_record <- function(x, arg, files = FALSE) {
  if (inherits(x, "plumtide_game")) {
    return(game_record(x))
  }
  fail <- function(problem) abort(sprintf("`%s` is not a valid record: %s",
                                          arg, problem))
  if (inherits(x, "plumtide_record")) {
    return(new_record(unclass(x), fail))
  }
  if (inherits(x, "plumtide_simulation")) x <- simulation_entry(x, arg)
  if (is.data.frame(x)) {
    return(entry_record(x, arg, fail))
  }
  if (files && is.character(x)) {
    return(read_record_file(check_path(x, arg)))
  }
  abort(sprintf("`%s` must be a game, a record%s or a row of high_scores().",
                arg, if (files) ", a saved file" else ""))
}

# The record of a one-row best-score table.
entry_record <- function(x, arg, fail) {
  needed <- c("config", "seed", "history", "score", "moves")
  if (nrow(x) != 1 || !all(needed %in% names(x))) {
    abort(sprintf("`%s` must be a single row of high_scores().", arg))
  }
  new_record(list(config = x$config[[1]], seed = x$seed,
                  moves = x$history[[1]], animated = FALSE, score = x$score,
                  move_count = x$moves), fail)
}

# The record of a game or a record that is about to be saved: it must
# replay to exactly the game given, or the file would not bring it back.
saveable_record <- function(game) {
  if (!inherits(game, "plumtide_game")) {
    if (!inherits(game, "plumtide_record")) {
      abort("`game` must be a game state or a record from game_record().")
    }
    record <- as_record(game, "game")
    rebuild(record, function(problem) {
      abort(paste("`game` is not a valid record:", problem))
    })
    return(record)
  }
  record <- game_record(game)
  if (!identical(rebuild(record, abort, verify = FALSE), game)) {
    abort(paste("`game` is not what its moves give (its state was changed",
                "by hand), so a file of its moves would not bring it back."))
  }
  record
}

# Replays a record; with `verify`, its score and number of moves must be
# those of the replay. Problems go to `fail`.
rebuild <- function(record, fail, verify = TRUE) {
  moves <- record$moves
  animate <- record$animated & seq_along(moves) == length(moves)
  game <- tryCatch(
    replay_moves(record$config, record$seed, moves, animate),
    plumtide_error = function(e) fail(conditionMessage(e))
  )
  if (verify && (!identical(as.double(game$score), record$score) ||
                 !identical(as.integer(game$moves), record$move_count))) {
    fail(sprintf(paste(
      "its moves give a score of %s after %d moves, but it says %s after",
      "%d moves: it has been changed or damaged."),
      format_score(game$score), game$moves, format_score(record$score),
      record$move_count))
  }
  game
}

# --- JSON --------------------------------------------------------------------

# The text of a game file.
record_json <- function(record) {
  to_json(list(
    format = record_format,
    version = format_version,
    package_version = package_version_text(),
    config = json_config(record$config),
    seed = record$seed,
    moves = I(record$moves),
    animated = record$animated,
    check = list(score = json_double(record$score),
                 move_count = record$move_count)
  ))
}

# Readable JSON, doubles written as given (see json_double()).
to_json <- function(x) {
  jsonlite::toJSON(x, auto_unbox = TRUE, pretty = TRUE, json_verbatim = TRUE,
                   digits = NA)
}

# The version of plumtide that writes a file.
package_version_text <- function() {
  as.character(utils::packageVersion("plumtide"))
}

# A configuration ready for JSON, its doubles written exactly.
json_config <- function(config) {
  lapply(config, function(value) {
    if (is.double(value)) json_double(value) else value
  })
}

# A double as the shortest decimal (15 to 17 significant digits) that the
# JSON reader turns back into exactly the same number; 17 always suffice.
json_double <- function(x) {
  for (digits in 15:17) {
    text <- sprintf(paste0("%.", digits, "g"), x)
    if (identical(as.double(jsonlite::parse_json(text)), x)) break
  }
  structure(text, class = "json")
}

# The configuration as one canonical string, exact in every bit, to tell
# configurations apart.
config_key <- function(config) {
  as.character(jsonlite::toJSON(json_config(config), auto_unbox = TRUE,
                                json_verbatim = TRUE, digits = NA))
}

# The parts of a game file, checked; the caller replays the moves.
record_from_json <- function(value, fail) {
  obj <- json_object(value, "it does not hold a JSON object.", fail)
  check_header(obj, record_format, "a plumtide game", fail)
  config <- json_object(json_field(obj, "config", fail),
                        'the field "config" must be an object.', fail)
  check <- json_object(json_field(obj, "check", fail),
                       'the field "check" must be an object.', fail)
  new_record(list(
    config = config,
    seed = json_field(obj, "seed", fail),
    moves = json_field(obj, "moves", fail),
    animated = json_field(obj, "animated", fail),
    score = json_field(check, "score", fail, "check"),
    move_count = json_field(check, "move_count", fail, "check")
  ), fail)
}

# The format name and version every file of the package starts with.
check_header <- function(obj, format, what, fail) {
  if (!"format" %in% names(obj)) {
    fail(sprintf('it is not %s (it has no "format" field).', what))
  }
  if (!is_string(obj$format) || obj$format != format) {
    fail(sprintf('it is not %s (its format is %s).', what,
                 if (is_string(obj$format)) {
                   paste0('"', obj$format, '"')
                 } else "not a string"))
  }
  version <- json_field(obj, "version", fail)
  written_by <- json_field(obj, "package_version", fail)
  if (!is_string(written_by)) {
    fail('the field "package_version" must be a string.')
  }
  if (!is.numeric(version) || length(version) != 1 ||
      version != trunc(version) || version < 1) {
    fail('the field "version" must be a whole number, 1 or more.')
  }
  if (version > format_version) {
    fail(sprintf(paste(
      "it was written by plumtide %s in version %d of the format, and this",
      "plumtide (%s) reads up to version %d. Update plumtide to read it."),
      written_by, version, package_version_text(), format_version))
  }
}

# A JSON object (a named list) with no field twice, or `fail`.
json_object <- function(x, problem, fail) {
  if (!is.list(x) || is.null(names(x))) fail(problem)
  twice <- names(x)[duplicated(names(x))]
  if (length(twice) > 0) {
    fail(sprintf('the field "%s" appears more than once.', twice[1]))
  }
  x
}

# A field that must be there, or `fail` naming it.
json_field <- function(obj, name, fail, within = NULL) {
  if (!name %in% names(obj)) {
    fail(sprintf('the field "%s" is missing.',
                 if (is.null(within)) name else paste0(within, ".", name)))
  }
  obj[[name]]
}

# --- files -------------------------------------------------------------------

max_file_bytes <- 16 * 1024^2

# A file name given by the user: one non-empty string, `~` expanded.
check_path <- function(path, arg = "path") {
  if (!is_string(path) || !nzchar(path)) {
    abort(sprintf("`%s` must be a single file name.", arg))
  }
  path.expand(path)
}

# A function that refuses with a message naming the file.
file_failure <- function(path, what) {
  function(problem) abort(paste0(what, ' "', path, '": ', problem))
}

# The checked record in a game file (its moves not yet replayed).
read_record_file <- function(path) {
  fail <- file_failure(path, "Cannot load")
  record_from_json(read_json_file(path, fail), fail)
}

# Parses a file as JSON data (never as code), refusing with `fail` what is
# missing, too large, not UTF-8 text or not JSON.
read_json_file <- function(path, fail) {
  if (dir.exists(path)) fail("it is a folder, not a file.")
  if (!file.exists(path)) fail("the file does not exist.")
  size <- file.size(path)
  if (is.na(size)) fail("the file cannot be read.")
  if (size == 0) fail("the file is empty.")
  if (size > max_file_bytes) {
    fail(sprintf("at %s bytes it is too large to be a plumtide file.",
                 format_score(size)))
  }
  bytes <- tryCatch(readBin(path, "raw", n = size),
                    error = function(e) fail("the file cannot be read."),
                    warning = function(w) fail("the file cannot be read."))
  if (length(bytes) >= 3 && all(bytes[1:3] == as.raw(c(0xef, 0xbb, 0xbf)))) {
    bytes <- bytes[-(1:3)]
  }
  if (any(bytes == as.raw(0))) fail("it is not text.")
  text <- rawToChar(bytes)
  Encoding(text) <- "UTF-8"
  if (!validUTF8(text)) fail("it is not UTF-8 text.")
  tryCatch(jsonlite::parse_json(text, simplifyVector = FALSE),
           error = function(e) {
             why <- trimws(strsplit(conditionMessage(e), "\n")[[1]][1])
             fail(sprintf("it is not JSON (%s).", sub("[.:]$", "", why)))
           })
}

# Writes a record and checks that the file reads back as the same record
# before it replaces `path`.
write_record <- function(record, path, what, write = write_text) {
  write_file_atomic(path, record_json(record), what, write = write,
                    verify = function(written) {
                      identical(read_record_file(written), record)
                    })
}

# Writes `text` to a temporary file beside `path`, lets `verify` read it
# back, and only then renames it over `path`: readers see the old file or
# the new one, never a part of one, and a failure leaves `path` untouched.
write_file_atomic <- function(path, text, what, verify = NULL,
                              write = write_text) {
  fail <- file_failure(path, what)
  folder <- dirname(path)
  if (!dir.exists(folder)) {
    fail(sprintf('the folder "%s" does not exist.', folder))
  }
  if (dir.exists(path)) fail("it is a folder.")
  temp <- tempfile(paste0(".", basename(path), "-", Sys.getpid(), "-"),
                   tmpdir = folder, fileext = ".tmp")
  on.exit(unlink(temp))
  bytes <- charToRaw(enc2utf8(paste0(text, "\n")))
  tryCatch(write(temp, bytes), error = function(e) {
    fail(paste("writing failed:", conditionMessage(e)))
  })
  written <- file.size(temp)
  if (is.na(written) || written != length(bytes)) {
    fail("writing failed: the file came out short (is the disk full?).")
  }
  if (!is.null(verify) && !isTRUE(tryCatch(verify(temp),
                                           error = function(e) FALSE))) {
    fail("the file written does not read back the same.")
  }
  if (!suppressWarnings(file.rename(temp, path))) {
    fail("the new file could not be put in place.")
  }
  invisible(path)
}

# Writes bytes to a new file.
write_text <- function(path, bytes) {
  con <- file(path, open = "wb")
  on.exit(close(con))
  writeBin(bytes, con)
}

# --- the data folder ---------------------------------------------------------

# The folder for saved games and best scores (not made here).
data_dir <- function() {
  folder <- getOption("plumtide.data_dir",
                      tools::R_user_dir("plumtide", "data"))
  if (!is_string(folder) || !nzchar(folder)) {
    abort("The option `plumtide.data_dir` must be a single folder name.")
  }
  path.expand(folder)
}

# The data folder, made when something is first written to it.
ensure_data_dir <- function() {
  folder <- data_dir()
  if (!dir.exists(folder)) {
    suppressWarnings(dir.create(folder, recursive = TRUE))
  }
  if (!dir.exists(folder)) {
    abort(sprintf('The data folder "%s" cannot be made.', folder))
  }
  folder
}

# Where play() keeps the game in progress.
unfinished_path <- function() {
  file.path(data_dir(), "unfinished-game.json")
}

# Where the best scores are kept.
scores_path <- function() {
  file.path(data_dir(), "high-scores.json")
}

# Saves the game in progress for the next play() to resume.
save_unfinished <- function(game) {
  ensure_data_dir()
  write_record(game_record(game), unfinished_path(), "Cannot save to")
}

# Removes the saved game in progress, if any.
forget_unfinished <- function() {
  unlink(unfinished_path())
}

# The unfinished game saved in the data folder, or NULL when there is none.
load_unfinished <- function() {
  path <- unfinished_path()
  if (!file.exists(path)) return(NULL)
  load_game(path)
}

# --- best scores -------------------------------------------------------------

scores_kept <- 10L
lock_timeout_ms <- 10000

# Adds a finished game to the best scores under the file's lock and
# returns its rank among the games of its configuration (NA when it is not
# among the ten best). A game already in the table is not added twice.
add_high_score <- function(game, date = Sys.time()) {
  entry <- game_entry(game, date)
  ensure_data_dir()
  path <- scores_path()
  lock <- filelock::lock(paste0(path, ".lock"), exclusive = TRUE,
                         timeout = lock_timeout_ms)
  if (is.null(lock)) {
    abort(sprintf(paste('Cannot add to "%s": another R session has kept it',
                        "locked for %d seconds."), path,
                  lock_timeout_ms / 1000))
  }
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
  ), abort)
}

# A best-score entry: a record's fields (less the animation flag) and what
# the table shows, each checked and of one type.
new_entry <- function(fields, fail) {
  for (name in c("continues_used", "largest_tile", "date")) {
    if (!name %in% names(fields)) fail(sprintf('the field "%s" is missing.',
                                               name))
  }
  record <- new_record(c(fields[setdiff(names(fields), "animated")],
                         list(animated = FALSE)), fail)
  date <- fields$date
  if (!is_string(date) ||
      !grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$",
             date) || is.na(parse_date(date))) {
    fail(paste('the field "date" must be a date and time such as',
               '"2024-05-01T12:30:00Z".'))
  }
  list(
    config = record$config, seed = record$seed, moves = record$moves,
    score = record$score, move_count = record$move_count,
    continues_used = record_count(fields$continues_used, "continues_used",
                                  fail),
    largest_tile = record_count(fields$largest_tile, "largest_tile", fail),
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
  fail <- file_failure(path, "Cannot read the best scores in")
  obj <- json_object(read_json_file(path, fail),
                     "it does not hold a JSON object.", fail)
  check_header(obj, scores_format, "a plumtide best-score file", fail)
  entries <- json_field(obj, "entries", fail)
  if (!is.list(entries) || !is.null(names(entries))) {
    fail('the field "entries" must be an array.')
  }
  lapply(seq_along(entries), function(i) {
    entry_fail <- function(problem) fail(sprintf("entry %d: %s", i, problem))
    entry <- json_object(entries[[i]], "it is not an object.", entry_fail)
    new_entry(entry, entry_fail)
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

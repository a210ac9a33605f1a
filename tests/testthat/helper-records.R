# Fixtures of the record, saving, best-score and console tests.

# A 2 x 2 configuration whose continues clear one row.
tiny_config <- function(...) {
  game_config(rows = 2, cols = 2, continue_clear_rows = 1, ...)
}

# A reader for the console game: answers in turn, each prompt echoed, NA
# once the answers run out.
scripted <- function(...) {
  answers <- c(...)
  i <- 0L
  function(prompt) {
    cat(prompt, "\n", sep = "")
    i <<- i + 1L
    if (i > length(answers)) NA_character_ else answers[[i]]
  }
}

# An empty data folder of the test's own, removed when the test ends.
local_data_dir <- function(env = parent.frame()) {
  folder <- withr::local_tempdir("plumtide-data-", .local_envir = env)
  withr::local_options(plumtide.data_dir = folder, .local_envir = env)
  folder
}

# A best-score file (as export_scores() writes it) holding one short game,
# in a temporary folder; its path and its fields as parsed, for tests
# that rewrite it and give it to import_scores().
local_score_file <- function(env = parent.frame()) {
  local_data_dir(env)
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  plumtide:::add_high_score(game)
  path <- file.path(withr::local_tempdir(.local_envir = env), "scores.json")
  export_scores(path)
  local_data_dir(env)
  list(path = path,
       fields = jsonlite::parse_json(paste(readLines(path), collapse = "\n")))
}

# The best-score database of the data folder.
scores_db <- function(dir = getOption("plumtide.data_dir")) {
  file.path(dir, "scores.sqlite")
}

# Another R process holds the write lock of the SQLite database `path` for
# `seconds` (readers still read); returns it once it holds the lock, and
# kills it when the calling test ends.
hold_scores_lock <- function(path, seconds, env = parent.frame()) {
  held <- tempfile()
  holder <- callr::r_bg(function(path, held, seconds) {
    con <- DBI::dbConnect(RSQLite::SQLite(), path)
    DBI::dbExecute(con, "BEGIN EXCLUSIVE")
    file.create(held)
    Sys.sleep(seconds)
    DBI::dbExecute(con, "COMMIT")
  }, list(path, held, seconds))
  withr::defer(holder$kill(), envir = env)
  waited <- 0
  while (!file.exists(held) && waited < 30) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  unlink(held)
  holder
}

# Runs SQL on the data folder's best-score database, in a connection of
# its own (as another program would): the rows of a query, or the number
# of rows a statement changed.
scores_sql <- function(sql, params = NULL, dir = getOption("plumtide.data_dir")) {
  con <- DBI::dbConnect(RSQLite::SQLite(), scores_db(dir))
  on.exit(DBI::dbDisconnect(con))
  if (grepl("^\\s*(SELECT|PRAGMA)", sql, ignore.case = TRUE)) {
    DBI::dbGetQuery(con, sql, params = params)
  } else {
    DBI::dbExecute(con, sql, params = params)
  }
}

# Plays a game with the leftmost column that has room, continuing when it
# can, until `stop(game)` is true or the game has ended for good.
play_leftmost <- function(config, seed, stop = function(game) FALSE) {
  game <- new_game(config, seed)
  while (!stop(game)) {
    if (game$over) {
      if (game$continues_remaining < 1L) break
      game <- continue_game(game)
    } else {
      game <- drop_tile(game, legal_columns(game)[1])
    }
  }
  game
}

# The text of a valid game file, parsed into a list to be changed.
game_file_fields <- function(game) {
  path <- withr::local_tempfile(fileext = ".json")
  save_game(game, path)
  jsonlite::parse_json(paste(readLines(path), collapse = "\n"))
}

write_json_fields <- function(fields, path) {
  writeLines(jsonlite::toJSON(fields, auto_unbox = TRUE, digits = NA,
                              null = "null", pretty = TRUE), path)
  path
}

# --- mutated files -----------------------------------------------------------

# Values a mutated field may take: wrong types, odd and huge numbers, deep
# or long structures.
rec_odd_values <- function() {
  deep <- list(1)
  for (i in 1:12) deep <- list(deep)
  list(NULL, NA, TRUE, 0, -1, 0.5, 1e10, 1e308, -1e308, 2^31, 2^53 + 1,
       .Machine$integer.max, "", "x", strrep("y", 5000), list(),
       list(a = 1), list(1, "2"), deep, I(rep(1L, 3000)), I(rep(0L, 50)),
       list(rows = 1e9, cols = 1e9), list(hints = 1, undos = 1))
}

# Changes one field somewhere in `fields` (a parsed JSON object): replaced
# by an odd value, removed, or a new field added.
rec_mutate_fields <- function(fields) {
  path <- list()
  node <- fields
  while (is.list(node) && length(node) > 0 && stats::runif(1) < 0.6) {
    i <- sample.int(length(node), 1)
    key <- if (is.null(names(node))) i else names(node)[i]
    path <- c(path, list(key))
    node <- node[[key]]
  }
  if (length(path) == 0) path <- list(sample(names(fields), 1))
  values <- rec_odd_values()
  what <- sample(c("replace", "remove", "add"), 1, prob = c(6, 2, 1))
  if (what == "add") {
    name <- paste0("extra", sample.int(9, 1))
    fields[[name]] <- values[[sample.int(length(values), 1)]]
    return(fields)
  }
  value <- if (what == "replace") values[[sample.int(length(values), 1)]]
  rec_set_at(fields, path, value)
}

# `x` with the element at `path` (a list of names and positions) set to
# `value`, or removed when `value` is NULL.
rec_set_at <- function(x, path, value) {
  key <- path[[1]]
  if (length(path) == 1) {
    x[[key]] <- value
  } else {
    x[[key]] <- rec_set_at(x[[key]], path[-1], value)
  }
  x
}

# Damages bytes: flips some, cuts the end, or inserts a piece of JSON.
rec_mutate_bytes <- function(bytes) {
  n <- length(bytes)
  switch(sample(c("flip", "cut", "insert"), 1),
    flip = {
      at <- sample.int(n, min(n, sample.int(4, 1)))
      bytes[at] <- as.raw(sample.int(256, length(at)) - 1L)
      bytes
    },
    cut = bytes[seq_len(sample.int(n, 1) - 1L)],
    insert = {
      piece <- charToRaw(sample(c("[", "{", "1e400", "-", "\"", "null", ",",
                                  strrep("[", 40), "\\u0000", "9999999999",
                                  "\xff"), 1))
      at <- sample.int(n, 1)
      c(bytes[seq_len(at)], piece, bytes[-seq_len(at)])
    }
  )
}

# A mutated version of the file at `path` (bytes or fields), written to
# `out`.
rec_mutate_file <- function(path, out) {
  bytes <- readBin(path, "raw", file.size(path))
  if (stats::runif(1) < 0.5) {
    writeBin(rec_mutate_bytes(bytes), out)
  } else {
    fields <- jsonlite::parse_json(rawToChar(bytes))
    for (i in seq_len(sample.int(3, 1))) fields <- rec_mutate_fields(fields)
    write_json_fields(fields, out)
  }
  out
}

# Counts the calls of the package's function `name` for the rest of the
# calling test: an environment whose `n` is the count so far.
local_call_count <- function(name, .env = parent.frame()) {
  count <- new.env()
  count$n <- 0L
  suppressMessages(trace(name, where = asNamespace("plumtide"),
                         tracer = bquote(assign(
                           "n", get("n", envir = .(count)) + 1L,
                           envir = .(count))),
                         print = FALSE))
  withr::defer(suppressMessages(
    untrace(name, where = asNamespace("plumtide"))), envir = .env)
  count
}

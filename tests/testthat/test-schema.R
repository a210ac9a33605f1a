# The JSON Schemas shipped in inst/schema describe the files plumtide
# writes: real saved games and best-score files must pass them, and files
# the loader refuses for their form must fail them too. The validator is
# Ajv, run by Node.js from tools/schema-check (installed by `make deps`).

schema_path <- function(name) {
  system.file("schema", paste0(name, ".schema.json"), package = "plumtide",
              mustWork = TRUE)
}

# The validator's script, or a skip when the tests run without the
# sources' tools (as R CMD check runs them); in a checkout whose validator
# or Node.js is missing, a skip too, but a failure under CI.
schema_validator <- function() {
  tools <- test_path("..", "..", "tools", "schema-check")
  script <- file.path(tools, "validate.js")
  if (!file.exists(script)) skip("the sources' tools are not here")
  if (dir.exists(file.path(tools, "node_modules", "ajv")) &&
      nzchar(Sys.which("node"))) {
    return(normalizePath(script))
  }
  why <- "the schema validator (Node.js and Ajv, from `make deps`) is missing"
  if (identical(Sys.getenv("CI"), "true")) fail(why)
  skip(why)
}

# Validates files against a schema: a data frame of file, valid, errors.
validate_files <- function(schema, files) {
  out <- system2("node", c(shQuote(schema_validator()),
                           shQuote(schema_path(schema)), shQuote(files)),
                 stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  expect_null(status, label = paste(out, collapse = "\n"))
  rows <- lapply(out, jsonlite::fromJSON)
  data.frame(file = vapply(rows, `[[`, "", "file"),
             valid = vapply(rows, `[[`, NA, "valid"),
             errors = vapply(rows, function(r) paste(r$errors, collapse = "; "),
                             ""))
}

expect_all_valid <- function(result) {
  for (i in seq_len(nrow(result))) {
    expect_true(result$valid[i],
                label = paste(basename(result$file[i]), result$errors[i]))
  }
}

test_that("games saved by this version pass the schema", {
  folder <- withr::local_tempdir()
  tiny <- game_config(rows = 1, cols = 1, continue_clear_rows = 1)
  games <- list(
    fresh = new_game(seed = -2147483647),
    continues = replay(tiny, seed = 5, moves = c(1, 0, 1, 0, 1)),
    animated = drop_tile(replay(game_config(), 9, c(4, 4)), 3,
                         animate = TRUE),
    doubles = replay(game_config(spawn_distribution = "weighted_low",
                                 spawn_weight_decay = 0.1 + 0.2),
                     seed = 2147483647, moves = c(1, 2, 3, 1, 1)),
    assisted = drop_tile(undo(replay(tiny, seed = 5, moves = c(1, 0, 1))), 1)
  )
  files <- file.path(folder, paste0(names(games), ".json"))
  Map(save_game, games, files)
  result <- validate_files("plumtide-game", files)
  expect_identical(nrow(result), length(files))
  expect_all_valid(result)
})

test_that("old saved files pass the schemas", {
  folders <- list.dirs(test_path("fixtures"), recursive = FALSE)
  games <- list.files(folders, "^game-.*[.]json$", full.names = TRUE)
  scores <- list.files(folders, "^high-scores.*[.]json$", full.names = TRUE)
  expect_gte(length(games), 4)
  expect_gte(length(scores), 1)
  expect_all_valid(validate_files("plumtide-game", games))
  expect_all_valid(validate_files("plumtide-high-scores", scores))
})

test_that("best-score files exported by this version pass the schema", {
  withr::local_options(plumtide.data_dir = withr::local_tempdir())
  add_high_score <- getFromNamespace("add_high_score", "plumtide")
  configs <- list(game_config(rows = 3, cols = 3),
                  game_config(rows = 3, cols = 4, spawn_weight_decay = 1 / 3,
                              spawn_distribution = "weighted_high"))
  for (config in configs) {
    played <- simulate_games(2, "greedy", config, seed = 3, keep_moves = TRUE)
    for (i in 1:2) {
      add_high_score(replay(config, played$seed[i], played$game_moves[[i]]))
    }
  }
  expect_identical(nrow(high_scores()), 4L)
  folder <- withr::local_tempdir()
  # the whole table, one configuration's, and an empty one
  paths <- file.path(folder, c("all.json", "one.json", "none.json"))
  export_scores(paths[1])
  export_scores(paths[2], configs[[2]])
  export_scores(paths[3], game_config(rows = 7))
  expect_length(jsonlite::read_json(paths[2])$entries, 2)
  expect_length(jsonlite::read_json(paths[3])$entries, 0)
  expect_all_valid(validate_files("plumtide-high-scores", paths))
})

# --- one table of edge files ------------------------------------------------
# Each kind of file is made from a good one (an old saved game or best-score
# file) and marked with what plumtide does with it: `valid` files load
# (load_game(), import_scores()), the others are refused. The schema must say
# the same of each, except where `beyond` says why only the loader can tell
# (what a replay shows, a field written twice, nesting): those the schema
# passes. `set_aside` marks best-score files that import_scores() reads
# while it sets one entry aside with a note.

edge_base <- function(kind) {
  folder <- test_path("fixtures", "files-format-1-plumtide-0.1.0")
  file <- if (kind == "game") "game-continues.json" else "high-scores.json"
  file.path(folder, file)
}

# A case changes the parsed good file (`edit`) or its text (`text`).
edge <- function(name, kind, valid, edit = identity, text = NULL,
                 beyond = NA_character_, set_aside = FALSE, file = NULL) {
  list(name = name, kind = kind, valid = valid, edit = edit, text = text,
       beyond = beyond, set_aside = set_aside, file = file)
}

# Changes the first entry of a best-score file.
first_entry <- function(f) {
  function(x) {
    x$entries[[1]] <- f(x$entries[[1]])
    x
  }
}

edge_files <- list(
  # saved games that load
  edge("game", "game", TRUE),
  edge("game with a byte order mark", "game", TRUE,
       text = function(t) paste0("\ufeff", t)),
  edge("assists null", "game", TRUE, function(x) {
    x["assists"] <- list(NULL)
    x
  }),
  edge("assists counted", "game", TRUE, function(x) {
    x$assists <- list(hints = 3L, undos = 0L)
    x
  }),
  edge("an unknown field", "game", TRUE, function(x) {
    x$comment <- "played on a train"
    x
  }),
  edge("whole numbers written 3.0", "game", TRUE,
       text = function(t) sub('"rows": 3', '"rows": 3.0', t, fixed = TRUE)),
  edge("the most continues", "game", TRUE, function(x) {
    x$config$max_continues <- 2147483647
    x
  }),
  edge("a newer plumtide, the same format", "game", TRUE, function(x) {
    x$package_version <- "99.0.0"
    x
  }),
  edge("no moves, the lowest seed", "game", TRUE, function(x) {
    x$seed <- -2147483647L
    x$moves <- list()
    x$animated <- FALSE
    x$check <- list(score = 0L, move_count = 0L)
    x
  }),
  # saved games refused for their form
  edge("not JSON", "game", FALSE, text = function(t) "{ not json"),
  edge("empty", "game", FALSE, text = function(t) ""),
  edge("an array", "game", FALSE, text = function(t) "[1, 2]"),
  edge("no seed", "game", FALSE, function(x) { x$seed <- NULL; x }),
  edge("seed as text", "game", FALSE, function(x) { x$seed <- "11"; x }),
  edge("seed too big", "game", FALSE, function(x) { x$seed <- 2147483648; x }),
  edge("seed of the missing integer", "game", FALSE,
       function(x) { x$seed <- -2147483648; x }),
  edge("moves across lines", "game", TRUE,
       text = function(t) gsub("([0-9]), ([0-9])", "\\1 ,\n\t\\2", t)),
  edge("negative move", "game", FALSE, function(x) { x$moves[[2]] <- -1L; x }),
  edge("a move written true", "game", FALSE,
       function(x) { x$moves[[2]] <- TRUE; x }),
  edge("a move with a leading zero", "game", FALSE,
       text = function(t) sub('"moves": [', '"moves": [01, ', t,
                              fixed = TRUE)),

  edge("moves in the configuration too", "game", FALSE,
       function(x) { x$config$moves <- list(1L, 2L); x }),
  edge("half move", "game", FALSE, function(x) { x$moves[[2]] <- 1.5; x }),
  edge("moves not an array", "game", FALSE,
       function(x) { x$moves <- "1 2 3"; x }),
  edge("too many moves", "game", FALSE,
       text = function(t) sub('"moves": \\[[^]]*\\]',
                              paste0('"moves": [', strrep("1,", 312500), "1]"),
                              t)),
  edge("animated as text", "game", FALSE,
       function(x) { x$animated <- "yes"; x }),
  edge("another format", "game", FALSE,
       function(x) { x$format <- "plumtide-high-scores"; x }),
  edge("format version 0", "game", FALSE, function(x) { x$version <- 0L; x }),
  edge("a newer format version", "game", FALSE,
       function(x) { x$version <- 2L; x }),
  edge("package version a number", "game", FALSE,
       function(x) { x$package_version <- 1; x }),
  edge("an unknown setting", "game", FALSE,
       function(x) { x$config$colour <- "red"; x }),
  edge("no rows", "game", FALSE, function(x) { x$config$rows <- NULL; x }),
  edge("zero rows", "game", FALSE, function(x) { x$config$rows <- 0L; x }),
  edge("51 rows", "game", FALSE, function(x) { x$config$rows <- 51L; x }),
  edge("51 columns", "game", FALSE, function(x) { x$config$cols <- 51L; x }),
  edge("101 next tiles", "game", FALSE,
       function(x) { x$config$next_count <- 101L; x }),
  edge("another distribution", "game", FALSE,
       function(x) { x$config$spawn_distribution <- "normal"; x }),
  edge("negative decay", "game", FALSE,
       function(x) { x$config$spawn_weight_decay <- -0.5; x }),
  edge("decay too large for a double", "game", FALSE,
       text = function(t) sub('"spawn_weight_decay": [0-9.e-]+',
                              '"spawn_weight_decay": 1e400', t)),
  edge("spawn value 2^31", "game", FALSE,
       function(x) { x$config$max_spawn_value <- 2^31; x }),
  edge("continues beyond the integers", "game", FALSE,
       function(x) { x$config$max_continues <- 2147483648; x }),
  edge("negative score", "game", FALSE,
       function(x) { x$check$score <- -4; x }),
  edge("no check", "game", FALSE, function(x) { x$check <- NULL; x }),
  edge("negative hints", "game", FALSE,
       function(x) { x$assists <- list(hints = -1L, undos = 0L); x }),
  edge("assists without undos", "game", FALSE,
       function(x) { x$assists <- list(hints = 1L); x }),
  edge("assists as text", "game", FALSE,
       function(x) { x$assists <- "one undo"; x }),
  # saved games only the loader can refuse
  edge("a field twice", "game", FALSE, beyond = "JSON readers keep one",
       text = function(t) sub('"seed":', '"seed": 12, "seed":', t,
                              fixed = TRUE)),
  edge("moves twice", "game", FALSE, beyond = "JSON readers keep one",
       text = function(t) sub('"seed":', '"moves": [1], "seed":', t,
                              fixed = TRUE)),
  edge("an unknown field nested 20 deep", "game", FALSE,
       beyond = "the nesting limit",
       text = function(t) sub("{", paste0('{"deep": ', strrep("[", 20),
                                          strrep("]", 20), ","), t,
                              fixed = TRUE)),
  edge("more rows to clear than rows", "game", FALSE,
       beyond = "a comparison of two settings",
       function(x) { x$config$continue_clear_rows <- 4L; x }),
  edge("a column outside the board", "game", FALSE, beyond = "a replay",
       function(x) { x$moves[[1]] <- 9L; x }),
  edge("a move of ten digits", "game", FALSE, beyond = "a replay",
       function(x) { x$moves[[2]] <- 1234567890; x }),
  edge("a continue in a game going on", "game", FALSE, beyond = "a replay",
       function(x) { x$moves[[1]] <- 0L; x }),
  edge("a wrong score", "game", FALSE, beyond = "a replay",
       function(x) { x$check$score <- x$check$score + 2; x }),
  edge("a wrong number of drops", "game", FALSE, beyond = "a replay",
       function(x) { x$check$move_count <- x$check$move_count + 1L; x }),
  # best-score files that read
  edge("best scores", "scores", TRUE),
  edge("best scores with a byte order mark", "scores", TRUE,
       text = function(t) paste0("\ufeff", t)),
  edge("no entries", "scores", TRUE, function(x) { x$entries <- list(); x }),
  edge("entry assists null", "scores", TRUE,
       first_entry(function(e) { e["assists"] <- list(NULL); e })),
  edge("a leap day", "scores", TRUE,
       first_entry(function(e) { e$date <- "2024-02-29T23:59:59Z"; e })),
  edge("an unknown field in an entry", "scores", TRUE,
       first_entry(function(e) { e$player <- "Ada"; e })),
  # best-score files refused for their form
  edge("date 2026-13-45T99:99:99Z", "scores", FALSE,
       first_entry(function(e) { e$date <- "2026-13-45T99:99:99Z"; e })),
  edge("29 February of 2025", "scores", FALSE,
       first_entry(function(e) { e$date <- "2025-02-29T12:00:00Z"; e })),
  edge("a 60th second", "scores", FALSE,
       first_entry(function(e) { e$date <- "2026-12-16T23:59:60Z"; e })),
  edge("hour 24", "scores", FALSE,
       first_entry(function(e) { e$date <- "2026-12-16T24:00:00Z"; e })),
  edge("a date without its zone", "scores", FALSE,
       first_entry(function(e) { e$date <- "2026-12-16T12:00:00"; e })),
  edge("entry without its largest tile", "scores", FALSE,
       first_entry(function(e) { e$largest_tile <- NULL; e })),
  edge("an entry move written true", "scores", FALSE,
       first_entry(function(e) { e$moves[[1]] <- TRUE; e })),
  edge("an entry without moves", "scores", FALSE,
       first_entry(function(e) { e$moves <- NULL; e })),
  edge("entry seed as text", "scores", FALSE,
       first_entry(function(e) { e$seed <- "1"; e })),
  edge("entry with an unknown setting", "scores", FALSE,
       first_entry(function(e) { e$config$colour <- "red"; e })),
  edge("entries not an array", "scores", FALSE,
       function(x) { x$entries <- list(a = x$entries[[1]]); x }),
  edge("1,001 entries", "scores", FALSE,
       text = function(t) paste0(
         '{"format": "plumtide-high-scores", "version": 1, ',
         '"package_version": "0.1.0", "entries": [',
         strrep("{}, ", 1000), "{}]}")),
  edge("the format of a saved game", "scores", FALSE,
       function(x) { x$format <- "plumtide-game"; x }),
  edge("a newer format version of best scores", "scores", FALSE,
       function(x) { x$version <- 2L; x }),
  # best-score files read with one entry set aside (only a replay tells)
  edge("an entry with a wrong score", "scores", TRUE, set_aside = TRUE,
       first_entry(function(e) { e$score <- e$score + 2; e })),
  edge("an entry with a wrong largest tile", "scores", TRUE,
       set_aside = TRUE,
       first_entry(function(e) { e$largest_tile <- 4096L; e })),
  edge("an entry with a column outside the board", "scores", TRUE,
       set_aside = TRUE,
       first_entry(function(e) { e$moves[[1]] <- 9L; e }))
)

# The old files of every fixture set join the table, all of them good.
old_files <- function() {
  folders <- list.dirs(test_path("fixtures"), recursive = FALSE)
  files <- list.files(folders[grepl("^files-", basename(folders))],
                      "[.]json$", full.names = TRUE)
  lapply(files, function(file) {
    edge(paste(basename(dirname(file)), basename(file)),
         if (startsWith(basename(file), "high-scores")) "scores" else "game",
         TRUE, file = file)
  })
}

# Writes one case to `folder`; returns its path.
write_edge <- function(case, folder, i) {
  if (!is.null(case$file)) return(case$file)
  base <- edge_base(case$kind)
  text <- if (!is.null(case$text)) {
    case$text(paste(readLines(base, encoding = "UTF-8"), collapse = "\n"))
  } else {
    value <- case$edit(jsonlite::read_json(base))
    jsonlite::toJSON(value, auto_unbox = TRUE, digits = NA, null = "null",
                     pretty = TRUE)
  }
  path <- file.path(folder, sprintf("case-%02d.json", i))
  writeBin(charToRaw(enc2utf8(as.character(text))), path)
  path
}

# What plumtide does with a case's file: "loads", "refused" or "set aside".
load_edge <- function(case, path) {
  if (case$kind == "game") {
    return(tryCatch({
      load_game(path)
      "loads"
    }, plumtide_error = function(e) "refused"))
  }
  withr::local_options(plumtide.data_dir = withr::local_tempdir())
  tryCatch({
    added <- suppressMessages(import_scores(path))
    if (length(attr(added, "notes")) == 0) "loads" else "set aside"
  }, plumtide_error = function(e) "refused")
}

test_that("the table of edge files holds some forty kinds, good and bad", {
  cases <- c(edge_files, old_files())
  expect_gte(length(cases), 40)
  expect_false(anyDuplicated(vapply(cases, `[[`, "", "name")) > 0)
  valid <- vapply(cases, `[[`, NA, "valid")
  expect_gte(sum(valid), 10)
  expect_gte(sum(!valid), 10)
  expect_gte(sum(vapply(cases, function(x) !is.null(x$file), NA)), 10)
})

test_that("the loaders take the good edge files and refuse the bad ones", {
  folder <- withr::local_tempdir()
  cases <- c(edge_files, old_files())
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    wanted <- if (!case$valid) "refused" else if (case$set_aside) {
      "set aside"
    } else "loads"
    expect_identical(load_edge(case, write_edge(case, folder, i)), wanted,
                     label = case$name)
  }
})

test_that("the schemas say of each edge file what the loaders do", {
  folder <- withr::local_tempdir()
  cases <- c(edge_files, old_files())
  paths <- vapply(seq_along(cases), function(i) {
    write_edge(cases[[i]], folder, i)
  }, "")
  for (kind in c("game", "scores")) {
    mine <- vapply(cases, `[[`, "", "kind") == kind
    schema <- if (kind == "game") "plumtide-game" else "plumtide-high-scores"
    result <- validate_files(schema, paths[mine])
    # every file is reported, in order, also those after a bad one
    expect_identical(result$file, paths[mine])
    for (j in seq_along(which(mine))) {
      case <- cases[mine][[j]]
      wanted <- case$valid || !is.na(case$beyond)
      expect_identical(result$valid[j], wanted,
                       label = paste(case$name, result$errors[j]))
    }
  }
})

test_that("the schemas describe the format versions this plumtide reads", {
  for (name in c("plumtide-game", "plumtide-high-scores")) {
    schema <- jsonlite::read_json(schema_path(name))
    expect_identical(schema$properties$version$maximum,
                     getFromNamespace("format_version", "plumtide"))
  }
})

test_that("both schemas describe a configuration alike", {
  game <- jsonlite::read_json(schema_path("plumtide-game"))
  scores <- jsonlite::read_json(schema_path("plumtide-high-scores"))
  expect_identical(scores$definitions$config, game$definitions$config)
  expect_identical(scores$definitions$seed, game$definitions$seed)
  expect_identical(scores$definitions$assists, game$definitions$assists)
  expect_setequal(unlist(game$definitions$config$required),
                  names(game_config()))
})

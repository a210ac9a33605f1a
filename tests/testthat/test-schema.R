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
                     seed = 2147483647, moves = c(1, 2, 3, 1, 1))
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

test_that("a best-score file written by this version passes the schema", {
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
  path <- file.path(getOption("plumtide.data_dir"), "high-scores.json")
  expect_all_valid(validate_files("plumtide-high-scores", path))
})

test_that("files the loader refuses for their form fail the schema", {
  folder <- withr::local_tempdir()
  base <- jsonlite::read_json(test_path("fixtures", "files-0.1.0",
                                        "game-continues.json"))
  # Each case changes one field of a good file.
  cases <- list(
    no_seed = function(x) { x$seed <- NULL; x },
    seed_text = function(x) { x$seed <- "11"; x },
    seed_too_big = function(x) { x$seed <- 2147483648; x },
    negative_move = function(x) { x$moves[[2]] <- -1L; x },
    half_move = function(x) { x$moves[[2]] <- 1.5; x },
    animated_text = function(x) { x$animated <- "yes"; x },
    other_format = function(x) { x$format <- "plumtide-scores"; x },
    version_zero = function(x) { x$version <- 0L; x },
    unknown_setting = function(x) { x$config$colour <- "red"; x },
    no_rows = function(x) { x$config$rows <- NULL; x },
    zero_rows = function(x) { x$config$rows <- 0L; x },
    too_many_rows = function(x) { x$config$rows <- 101L; x },
    too_many_cols = function(x) { x$config$cols <- 101L; x },
    too_many_shown = function(x) { x$config$next_count <- 101L; x },
    too_many_moves = function(x) { x$moves <- as.list(rep(1L, 50001)); x },
    bad_distribution = function(x) {
      x$config$spawn_distribution <- "normal"
      x
    },
    negative_decay = function(x) { x$config$spawn_weight_decay <- -0.5; x },
    huge_spawn = function(x) { x$config$max_spawn_value <- 2^31; x },
    negative_score = function(x) { x$check$score <- -4; x },
    no_check = function(x) { x$check <- NULL; x }
  )
  files <- file.path(folder, paste0(names(cases), ".json"))
  for (i in seq_along(cases)) {
    text <- jsonlite::toJSON(cases[[i]](base), auto_unbox = TRUE,
                             digits = NA)
    writeLines(text, files[i])
    expect_error(load_game(files[i]), class = "plumtide_error",
                 label = names(cases)[i])
  }
  result <- validate_files("plumtide-game", files)
  for (i in seq_along(cases)) {
    expect_false(result$valid[i], label = names(cases)[i])
  }
})

test_that("both schemas describe a configuration alike", {
  game <- jsonlite::read_json(schema_path("plumtide-game"))
  scores <- jsonlite::read_json(schema_path("plumtide-high-scores"))
  expect_identical(scores$definitions$config, game$definitions$config)
  expect_identical(scores$definitions$seed, game$definitions$seed)
  expect_setequal(unlist(game$definitions$config$required),
                  names(game_config()))
})

# The help pages of the conditions and the options against what the code
# signals and reads, and the conditions' classes and fields.

# The package's R sources, or a skip where the tests run without them.
r_sources <- function() {
  files <- list.files(test_path("..", "..", "R"), "[.]R$", full.names = TRUE)
  if (length(files) == 0) skip("the package's sources are not here")
  unlist(lapply(files, readLines, encoding = "UTF-8"))
}

# The text of an installed help page, on one line.
help_text <- function(topic) {
  rd <- tools::Rd_db("plumtide")[[paste0(topic, ".Rd")]]
  skip_if(is.null(rd), "the help pages are not installed")
  text <- paste(capture.output(tools::Rd2txt(rd)), collapse = " ")
  gsub("\\s+", " ", text)
}

# The fields a row of condition_classes() documents: the names in
# backticks, but for classes.
documented_fields <- function(fields) {
  found <- gsub("`", "", regmatches(fields, gregexpr("`[a-z_]+`",
                                                     fields))[[1]])
  found[!startsWith(found, "plumtide_")]
}

test_that("every condition class the code uses is documented, and only those", {
  code <- r_sources()
  code <- code[!grepl("^\\s*#", code)]
  used <- unique(unlist(regmatches(code, gregexpr(
    "\"plumtide_[a-z_]*(error|warning)\"", code))))
  used <- gsub("\"", "", used)
  table <- plumtide:::condition_classes()
  plumtide_classes <- grep("^plumtide_", table$class, value = TRUE)
  expect_setequal(used, plumtide_classes)
  expect_false(anyDuplicated(table$class) > 0)
  expect_true(all(table$kind %in% c("error", "warning")))
  expect_identical(table$kind == "warning", grepl("warning", table$class))
  text <- help_text("plumtide_conditions")
  for (class in table$class) {
    expect_true(grepl(class, text, fixed = TRUE), label = class)
  }
})

test_that("every option and environment variable the code reads is documented", {
  code <- r_sources()
  code <- code[!grepl("^\\s*#", code)]
  read <- unlist(regmatches(code, gregexpr(
    "(getOption|Sys\\.getenv)\\(\"[A-Za-z_.]+\"", code)))
  read <- sub(".*\\(\"", "", sub("\"$", "", read))
  settings <- plumtide:::package_settings()
  expect_true(all(read %in% settings$name),
              label = paste(setdiff(read, settings$name), collapse = ", "))
  expect_true(all(c("plumtide.data_dir", "plumtide.demo",
                    "plumtide.demo_policy") %in% read))
  expect_false(anyDuplicated(settings$name) > 0)
  text <- help_text("plumtide_options")
  for (name in settings$name) {
    expect_true(grepl(name, text, fixed = TRUE), label = name)
  }
  # and the package's page leads there
  expect_match(help_text("plumtide-package"), "plumtide_options", fixed = TRUE)
})

test_that("each kind of error carries its class and the fields it documents", {
  local_data_dir()
  bad_file <- withr::local_tempfile(fileext = ".json")
  writeLines("{", bad_file)
  checkpoint <- file.path(withr::local_tempdir(), "run")
  cfg <- game_config(rows = 3, cols = 3)
  simulate_games(2, "random", cfg, seed = 1, checkpoint = checkpoint)
  failing <- function(game) stop("no idea")
  one <- simulate_games(3, "random", cfg, seed = 1, label = "a")
  other <- simulate_games(3, "random", cfg, seed = 2, label = "b")
  over <- replay(game_config(rows = 1, cols = 1), 2, 1)
  not_a_database <- withr::local_tempdir()
  writeLines("not a database", file.path(not_a_database, "scores.sqlite"))
  withr::defer(plumtide:::forget_store())
  busy_port <- free_port()
  busy <- serverSocket(busy_port)
  withr::defer(close(busy))
  cases <- list(
    list("plumtide_scores_error", quote(withr::with_options(
      list(plumtide.data_dir = not_a_database), high_scores()))),
    list("plumtide_argument_error", quote(game_config(rows = 99))),
    list("plumtide_file_error", quote(load_game(bad_file))),
    list("plumtide_record_error", quote(plumtide:::game_from_fields(
      list(config = list(), seed = 1, moves = 99), source = "a test"))),
    list("plumtide_address_error", quote(plumtide:::read_address(
      "?game=1_6_7_0_64_u_0.5_2_2_42_"))),
    list("plumtide_future_day_error",
         quote(plumtide:::daily_seed("2099-01-01"))),
    list("plumtide_port_error",
         quote(plumtide:::check_port_free("127.0.0.1", busy_port))),
    list("plumtide_hint_error", quote(hint(over))),
    list("plumtide_undo_error", quote(undo(new_game(seed = 1)))),
    list("plumtide_search_error",
         quote(policy_lookahead(8, search = "full")(new_game(seed = 1)))),
    list("plumtide_policy_error", quote(simulate_games(1, failing, cfg,
                                                       seed = 1))),
    list("plumtide_runaway_error", quote(simulate_games(
      1, "random", game_config(rows = 6), seed = 1, max_moves = 2))),
    list("plumtide_checkpoint_error", quote(simulate_games(
      2, "random", cfg, seed = 2, checkpoint = checkpoint))),
    list("plumtide_unpaired_error", quote(compare_runs(one, other))),
    list("plumtide_same_run_error", quote(compare_runs(one, one)))
  )
  table <- plumtide:::condition_classes()
  for (case in cases) {
    err <- tryCatch(eval(case[[2]]), error = identity)
    expect_s3_class(err, c(case[[1]], "plumtide_error"))
    fields <- documented_fields(table$fields[table$class == case[[1]]])
    for (field in fields) {
      expect_false(is.null(err[[field]]),
                   label = paste(case[[1]], "field", field))
    }
    expect_true(nzchar(conditionMessage(err)), label = case[[1]])
  }
  # the fields hold what they say
  err <- tryCatch(simulate_games(1, failing, cfg, seed = 7),
                  error = identity)
  expect_identical(err$seed, attr(err$game, "seed"))
  expect_s3_class(err$game, "plumtide_game")
  expect_identical(conditionMessage(err$parent), "no idea")
  err <- tryCatch(load_game(bad_file), error = identity)
  expect_identical(err$path, bad_file)
  expect_identical(err$action, "Cannot load")
})

test_that("the app's launchers name themselves when shiny is missing", {
  # as without shiny: the check told it is not installed
  check <- plumtide:::check_shiny
  local_mocked_bindings(check_shiny = function(installed, fun = "play_app") {
    check(installed = FALSE, fun = fun)
  })
  expect_error(play_app(), "`play_app()` needs the shiny package",
               fixed = TRUE, class = "plumtide_error")
  expect_error(serve_app(), "`serve_app()` needs the shiny package",
               fixed = TRUE, class = "plumtide_error")
})

# simulate_games(checkpoint = ): finished chunks kept in a folder, a run
# resumed from them plays only what is missing and gives what an
# uninterrupted run gives; another run on the same folder is refused.

test_that("a checkpointed run keeps its chunks and resumes to the same result", {
  cfg <- quick_config()
  folder <- file.path(withr::local_tempdir(), "run")
  reference <- simulate_games(12, "random", cfg, seed = 4, keep_moves = TRUE,
                              on_error = "record")
  first <- simulate_games(12, "random", cfg, seed = 4, keep_moves = TRUE,
                          on_error = "record", chunk_size = 5,
                          checkpoint = folder)
  expect_identical(first, reference)
  expect_setequal(list.files(folder), c("run.json", sprintf(
    "chunk-%05d.json", 1:3)))
  # a lost chunk is played again, the others read back; the seed and
  # chunk size come from the folder
  unlink(file.path(folder, "chunk-00002.json"))
  expect_identical(simulate_games(12, "random", cfg, keep_moves = TRUE,
                                  on_error = "record", checkpoint = folder),
                   reference)
  expect_true(file.exists(file.path(folder, "chunk-00002.json")))
  # a complete folder gives the result without playing: a policy that
  # cannot play is never called
  stamp <- file.mtime(file.path(folder, "chunk-00001.json"))
  expect_identical(simulate_games(12, "random", cfg, seed = 4,
                                  keep_moves = TRUE, on_error = "record",
                                  checkpoint = folder), reference)
  expect_identical(file.mtime(file.path(folder, "chunk-00001.json")), stamp)
})

test_that("a chunk file that cannot be read is set aside and played again", {
  cfg <- quick_config()
  folder <- file.path(withr::local_tempdir(), "run")
  reference <- simulate_games(6, "greedy", cfg, seed = 2)
  simulate_games(6, "greedy", cfg, seed = 2, chunk_size = 3,
                 checkpoint = folder)
  chunk <- file.path(folder, "chunk-00001.json")
  for (bad in c("{\"chunk\": 1, \"rows\": [1, 3], \"score\": [1]}",
                "not json", "{\"chunk\": 2, \"rows\": [4, 6]}")) {
    writeLines(bad, chunk)
    expect_warning(
      result <- simulate_games(6, "greedy", cfg, seed = 2,
                               checkpoint = folder),
      "could not be read; it was set aside as", class =
        "plumtide_checkpoint_warning")
    expect_identical(result, reference)
    expect_true(file.exists(paste0(chunk, ".unreadable")))
    expect_true(file.exists(chunk))
  }
})

test_that("another run on a checkpoint folder is refused, saying what differs", {
  cfg <- quick_config()
  folder <- file.path(withr::local_tempdir(), "run")
  pick <- local(function(game) legal_columns(game)[1], envir = globalenv())
  simulate_games(4, pick, cfg, seed = 1, checkpoint = folder)
  cases <- list(
    list(call = quote(simulate_games(4, pick, cfg, seed = 2,
                                     checkpoint = folder)),
         differs = "its seed differs"),
    list(call = quote(simulate_games(5, pick, cfg, seed = 1,
                                     checkpoint = folder)),
         differs = "its number of games differs"),
    list(call = quote(simulate_games(4, pick, game_config(rows = 3, cols = 4),
                                     seed = 1, checkpoint = folder,
                                     label = "pick")),
         differs = "its configuration and label differ"),
    list(call = quote(simulate_games(4, "random", cfg, seed = 2,
                                     checkpoint = folder)),
         differs = "its seed, policy name, policy's code and label differ"),
    list(call = quote(simulate_games(4, pick, cfg, seed = 1, keep_moves = TRUE,
                                     checkpoint = folder)),
         differs = "its keep_moves differs")
  )
  for (case in cases) {
    expect_error(eval(case$call), paste0(
      "The checkpoint \"", folder, "\" holds another run: ", case$differs,
      " from this call's."), fixed = TRUE,
      class = "plumtide_checkpoint_error")
  }
  expect_error(simulate_games(2, checkpoint = file.path(folder, "run.json")),
               "it is a file, not a folder.", fixed = TRUE,
               class = "plumtide_file_error")
  expect_error(simulate_games(2, checkpoint = file.path(folder, "a", "b")),
               "does not exist.", fixed = TRUE, class = "plumtide_file_error")
})

test_that("a run killed mid-way resumes from its checkpoint to the same result", {
  skip_unless_processes()
  skip_on_os("windows")
  cfg <- quick_config()
  dir <- withr::local_tempdir()
  folder <- file.path(dir, "run")
  run <- function(folder, dir) {
    cfg <- plumtide::game_config(rows = 3, cols = 3, max_continues = 1,
                                 continue_clear_rows = 1)
    # Plays the leftmost column; while the file "slow" is there, the first
    # game after three chunks are kept waits to be killed.
    leftmost <- local({
      dir <- dir
      function(game) {
        if (game$moves == 0 && file.exists(file.path(dir, "slow")) &&
            length(list.files(file.path(dir, "run"), "^chunk-")) >= 3) {
          file.create(file.path(dir, "waiting"))
          Sys.sleep(60)
        }
        plumtide::legal_columns(game)[1]
      }
    })
    plumtide::simulate_games(6, leftmost, cfg, seed = 9, chunk_size = 1,
                             checkpoint = folder)
  }
  file.create(file.path(dir, "slow"))
  session <- callr::r_bg(run, args = list(folder, dir))
  deadline <- Sys.time() + 60
  while (!file.exists(file.path(dir, "waiting")) && Sys.time() < deadline &&
         session$is_alive()) {
    Sys.sleep(0.1)
  }
  session$kill()
  expect_setequal(list.files(folder), c("run.json", sprintf(
    "chunk-%05d.json", 1:3)))
  unlink(file.path(dir, "slow"))
  resumed <- callr::r(run, args = list(folder, dir))
  whole <- callr::r(run, args = list(file.path(dir, "whole"), dir))
  expect_identical(resumed, whole)
  expect_identical(nrow(resumed), 6L)
})

test_that("a run reading another option or value is refused, saying which", {
  cfg <- quick_config()
  dir <- withr::local_tempdir()
  withr::local_options(plumtide.test.p = 0.9)
  env <- new.env(parent = globalenv())
  env$p_left <- 0.9
  lean <- function(game) {
    columns <- legal_columns(game)
    p <- getOption("plumtide.test.p") * get("p_left")
    if (runif(1) < p) columns[1] else columns[length(columns)]
  }
  environment(lean) <- env
  run <- function(...) {
    simulate_games(30, lean, cfg, seed = 1, chunk_size = 5, ...)
  }
  folder <- file.path(dir, "run")
  reference <- run(checkpoint = folder)
  unlink(file.path(folder, sprintf("chunk-%05d.json", 3:6)))
  refused <- function(what) {
    expect_error(run(checkpoint = folder), paste0(
      "holds another run: its ", what, " differs from this call's."),
      fixed = TRUE, class = "plumtide_checkpoint_error")
  }
  options(plumtide.test.p = 0.1)
  refused("option \"plumtide.test.p\" (read by the policy)")
  options(plumtide.test.p = 0.9)
  env$p_left <- 0.1
  refused("value of `p_left` (read by the policy)")
  env$p_left <- 0.9
  # as it was: the missing chunks are played, the result is the run's
  expect_identical(run(checkpoint = folder), reference)
})

test_that("what the scan cannot see is named in checkpoint_key", {
  cfg <- quick_config()
  folder <- file.path(withr::local_tempdir(), "run")
  withr::local_options(plumtide.test.q = 0.9)
  name <- "plumtide.test.q"
  computed <- function(game) {
    columns <- legal_columns(game)
    if (runif(1) < getOption(name)) columns[1] else columns[length(columns)]
  }
  run <- function(...) {
    simulate_games(20, computed, cfg, seed = 2, chunk_size = 5,
                   checkpoint = folder, ...)
  }
  first <- run(checkpoint_key = getOption(name))
  options(plumtide.test.q = 0.1)
  expect_error(run(checkpoint_key = getOption(name)),
               "its checkpoint_key differs", fixed = TRUE,
               class = "plumtide_checkpoint_error")
  options(plumtide.test.q = 0.9)
  expect_identical(run(checkpoint_key = getOption(name)), first)
})

test_that("a chunk of another run is set aside and its games played again", {
  cfg <- quick_config()
  dir <- withr::local_tempdir()
  one <- simulate_games(12, "greedy", cfg, seed = 1, chunk_size = 4,
                        checkpoint = file.path(dir, "one"))
  simulate_games(12, "greedy", cfg, seed = 2, chunk_size = 4,
                 checkpoint = file.path(dir, "two"))
  # every chunk says which run it belongs to and which games it holds
  kept <- jsonlite::read_json(file.path(dir, "one", "chunk-00002.json"))
  identity <- jsonlite::read_json(file.path(dir, "one", "run.json"))
  expect_identical(kept$run, identity$fingerprint)
  expect_identical(as.integer(unlist(kept$seeds)), one$seed[5:8])
  expect_match(identity$fingerprint, "^[0-9a-f]{64}$")
  target <- file.path(dir, "one", "chunk-00002.json")
  file.copy(file.path(dir, "two", "chunk-00002.json"), target,
            overwrite = TRUE)
  expect_warning(
    again <- simulate_games(12, "greedy", cfg, seed = 1,
                            checkpoint = file.path(dir, "one")),
    paste0("The checkpoint file \"", target, "\" holds games of another ",
           "run; it was set aside as \"", target, ".other-run\""),
    fixed = TRUE, class = "plumtide_checkpoint_warning")
  expect_identical(again, one)
  expect_true(file.exists(paste0(target, ".other-run")))
  # a chunk of the same run with other seeds written in is refused too
  text <- readLines(target)
  seeds <- paste(one$seed[5:8], collapse = ",")
  writeLines(sub(seeds, paste(rev(one$seed[5:8]), collapse = ","), text,
                 fixed = TRUE), target)
  expect_warning(simulate_games(12, "greedy", cfg, seed = 1,
                                checkpoint = file.path(dir, "one")),
                 "holds games of another run", class =
                   "plumtide_checkpoint_warning")
})

test_that("the temporary files of killed writes go on the next run", {
  cfg <- quick_config()
  folder <- file.path(withr::local_tempdir(), "run")
  simulate_games(6, "greedy", cfg, seed = 1, chunk_size = 3,
                 checkpoint = folder)
  left <- file.path(folder, c(".chunk-00002.json-4242-1a2b3c.tmp",
                              ".run.json-77-ff.tmp"))
  file.create(left)
  other <- file.path(folder, "notes.tmp")
  file.create(other)
  simulate_games(6, "greedy", cfg, seed = 1, checkpoint = folder)
  expect_false(any(file.exists(left)))
  expect_true(file.exists(other))
})

test_that("a checkpoint another session is writing to is refused", {
  skip_unless_processes()
  cfg <- quick_config()
  folder <- file.path(withr::local_tempdir(), "run")
  simulate_games(4, "greedy", cfg, seed = 1, checkpoint = folder)
  ready <- tempfile()
  holder <- callr::r_bg(function(path, ready) {
    lock <- filelock::lock(path)
    file.create(ready)
    Sys.sleep(60)
  }, args = list(file.path(folder, ".lock"), ready))
  withr::defer(holder$kill())
  deadline <- Sys.time() + 30
  while (!file.exists(ready) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_error(simulate_games(4, "greedy", cfg, seed = 1,
                              checkpoint = folder),
               paste0("The checkpoint \"", folder, "\" is in use by another ",
                      "run"), fixed = TRUE,
               class = "plumtide_checkpoint_error")
  holder$kill()
  expect_identical(nrow(simulate_games(4, "greedy", cfg, seed = 1,
                                       checkpoint = folder)), 4L)
})

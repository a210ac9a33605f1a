# Progress of simulate_games(), reported through progressr.

# The amounts of the progress updates signalled while `expr` runs.
progress_updates <- function(expr) {
  amounts <- numeric(0)
  withCallingHandlers(expr, progression = function(p) {
    if (identical(p$type, "update")) amounts <<- c(amounts, p$amount)
  })
  amounts
}

test_that("progress advances in steps up to the number of games", {
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE)
  amounts <- progress_updates(
    simulate_games(250, "random", quick_config(), seed = 1))
  expect_identical(sum(amounts), 250)
  expect_true(all(amounts > 0))
  # gradually, but not a signal per game on a long run
  expect_gte(length(amounts), 50)
  expect_lte(length(amounts), 101)

  # A short run still finishes its bar
  expect_identical(progress_updates(
    simulate_games(3, "random", quick_config(), seed = 1)), c(1, 1, 1))
})

test_that("progress advances as local workers finish their chunks", {
  skip_unless_full_run()
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE)
  amounts <- progress_updates(
    simulate_games(40, "random", quick_config(), seed = 1, workers = 2,
                   chunk_size = 5))
  # a chunk at a time, as each one comes back
  expect_identical(amounts, rep(5, 8))
})

test_that("progress comes back from the sessions of a future plan", {
  skip_unless_full_run()
  skip_if_not_installed("progressr")
  skip_if_not_installed("future")
  withr::local_options(progressr.enable = TRUE)
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  amounts <- progress_updates(
    simulate_games(40, "random", quick_config(), seed = 1,
                   backend = "future", chunk_size = 10))
  expect_identical(sum(amounts), 40)
  expect_identical(length(amounts), 40L)
})

# A progressr handler of the test's own, which notes what progressr hands
# every handler: when a bar starts, each update and its end, with the step
# reached and the total.
recording_handler <- function() {
  events <- new.env()
  events$seen <- list()
  note <- function(kind) {
    function(config, state, progression, ...) {
      events$seen[[length(events$seen) + 1L]] <- data.frame(
        kind = kind, step = state$step, total = config$max_steps)
    }
  }
  handler <- progressr::make_progression_handler(
    "recording", reporter = list(initiate = note("initiate"),
                                 update = note("update"),
                                 finish = note("finish")),
    enable = TRUE, enable_after = 0, interval = 0, times = Inf,
    intrusiveness = 0)
  list(handler = handler, events = function() do.call(rbind, events$seen))
}

# What a handler saw of a run of `n` games, checked for what progressr
# promises: one bar of `n` steps that starts, moves forward only, reaches
# `n` and ends there.
expect_whole_bar <- function(events, n) {
  expect_identical(events$kind[1], "initiate")
  expect_identical(events$kind[nrow(events)], "finish")
  expect_identical(sum(events$kind == "finish"), 1L)
  expect_true(all(events$total == n))
  updates <- events$step[events$kind == "update"]
  expect_gte(length(updates), 1)
  expect_true(all(diff(c(0, updates)) > 0))
  expect_identical(max(updates), n)
  expect_identical(events$step[nrow(events)], n)
}

test_that("a progress handler sees every game of the run, to the end", {
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE)
  run_with <- function(...) {
    recorder <- recording_handler()
    results <- progressr::with_progress(
      simulate_games(150, "random", quick_config(), seed = 1, ...),
      handlers = recorder$handler)
    expect_identical(nrow(results), 150L)
    recorder$events()
  }
  here <- run_with()
  expect_whole_bar(here, 150)
  # gradually: a step for every two games of 150
  expect_identical(sum(here$kind == "update"), 75L)
  skip_unless_full_run()
  expect_whole_bar(run_with(workers = 2, chunk_size = 20), 150)
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  expect_whole_bar(run_with(backend = "future", chunk_size = 20), 150)
})

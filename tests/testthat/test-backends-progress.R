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
  skip_if_not_installed("future.apply")
  withr::local_options(progressr.enable = TRUE)
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  amounts <- progress_updates(
    simulate_games(40, "random", quick_config(), seed = 1,
                   backend = "future", chunk_size = 10))
  expect_identical(sum(amounts), 40)
  expect_identical(length(amounts), 40L)
})

test_that("a cli progress bar shows under cli's test options", {
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE, cli.dynamic = FALSE,
                       cli.ansi = FALSE, cli.unicode = FALSE,
                       cli.num_colors = 1, cli.progress_show_after = 0)
  shown <- capture.output(
    results <- progressr::with_progress(
      simulate_games(150, "random", quick_config(), seed = 1),
      handlers = progressr::handler_cli()),
    type = "message")
  expect_identical(nrow(results), 150L)
  expect_gte(length(shown), 10)
  expect_match(shown[1], "^[=>-]+ +[0-9]+% [|]")
  expect_match(shown, "100% ", fixed = TRUE, all = FALSE)
})

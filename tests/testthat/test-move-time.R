# simulate_games(move_seconds = ): a move that runs past the limit fails
# its game, whether the policy computes, waits or sleeps, on every route.

# Seeds of the quick runs below (seed = 5), and a policy that sleeps
# `seconds` in move 3 of the second game and plays the leftmost column
# otherwise.
move_seeds <- function(n = 3) {
  simulate_games(n, "random", quick_config(), seed = 5)$seed
}
sleepy_policy <- function(seeds, seconds = 30) {
  force(seeds)
  function(game) {
    if (attr(game, "seed") == seeds[2] && game$moves == 2) Sys.sleep(seconds)
    legal_columns(game)[1]
  }
}

# The seconds `expr` took, and its value.
timed <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

test_that("a move past the limit is stopped and its game recorded as failed", {
  seeds <- move_seeds()
  sleepy <- sleepy_policy(seeds)
  run <- timed(simulate_games(3, sleepy, quick_config(), seed = 5,
                              move_seconds = 0.5, on_error = "record",
                              keep_moves = TRUE))
  # not the 30 seconds of the sleep
  expect_lt(run$seconds, 10)
  result <- run$value
  expect_identical(result$error, c(NA, sprintf(paste0(
    "The policy took more than 0.5 seconds in move 3 of the game with ",
    "seed %d."), seeds[2]), NA))
  # the game as it was before the slow move; the others played on
  expect_identical(lengths(result$game_moves)[2], 2L)
  leftmost <- function(game) legal_columns(game)[1]
  plain <- simulate_games(3, leftmost, quick_config(), seed = 5,
                          keep_moves = TRUE)
  expect_identical(result$score[c(1, 3)], plain$score[c(1, 3)])
  # the limit is part of what the run is
  expect_identical(attr(result$run, "runs")[[1]]$move_seconds, 0.5)
})

test_that("with on_error = \"stop\" a slow move stops the run", {
  seeds <- move_seeds()
  error <- tryCatch(
    simulate_games(3, sleepy_policy(seeds), quick_config(), seed = 5,
                   move_seconds = 0.5),
    error = identity)
  expect_s3_class(error, "plumtide_move_time_error")
  expect_s3_class(error, "plumtide_policy_error")
  expect_identical(error$seed, seeds[2])
  expect_identical(error$row, 2L)
  expect_identical(game_moves(error$game), c(1L, 1L))
})

test_that("R code that computes past the limit is stopped too", {
  seeds <- move_seeds()
  spinning <- function(game) {
    if (attr(game, "seed") == seeds[1] && game$moves == 1) repeat {}
    legal_columns(game)[1]
  }
  run <- timed(simulate_games(2, spinning, quick_config(), seed = 5,
                              move_seconds = 0.3, on_error = "record"))
  expect_lt(run$seconds, 10)
  expect_match(run$value$error[1], "took more than 0.3 seconds in move 2 ")
  expect_true(is.na(run$value$error[2]))
})

test_that("moves within the limit play as without one, and leave no limit", {
  cfg <- quick_config()
  games <- function(x) {
    unclass(x)[c("game", "seed", "score", "moves", "largest_tile",
                 "continues_used", "label")]
  }
  limited <- simulate_games(5, "greedy", cfg, seed = 2, move_seconds = 5)
  expect_identical(games(limited),
                   games(simulate_games(5, "greedy", cfg, seed = 2)))
  # the limit was for the moves only: R computes on afterwards
  expect_no_error({
    started <- proc.time()[["elapsed"]]
    while (proc.time()[["elapsed"]] - started < 0.7) NULL
  })
})

test_that("move_seconds must be a positive number of seconds", {
  cases <- list(list(0, "0"), list(-1, "-1"), list(NA_real_, "NA"),
                list("1", "the string \"1\""),
                list(c(1, 2), "a vector of length 2"), list(NaN, "NaN"),
                list(-Inf, "-Inf"))
  for (case in cases) {
    expect_error(simulate_games(1, move_seconds = case[[1]]),
                 paste0("`move_seconds` must be a single positive number ",
                        "of seconds, or Inf, not ", case[[2]], "."),
                 fixed = TRUE, class = "plumtide_argument_error")
  }
})

test_that("the limit holds in workers, on a cluster and in a checkpoint", {
  skip_unless_full_run()
  seeds <- move_seeds(4)
  sleepy <- sleepy_policy(seeds)
  cfg <- quick_config()
  run <- function(...) {
    simulate_games(4, sleepy, cfg, seed = 5, move_seconds = 0.5,
                   on_error = "record", keep_moves = TRUE, ...)
  }
  reference <- run()
  expect_match(reference$error[2], "took more than 0.5 seconds")
  forked <- timed(run(workers = 2, chunk_size = 1))
  expect_lt(forked$seconds, 15)
  expect_identical(forked$value, reference)
  cl <- parallel::makePSOCKcluster(2)
  withr::defer(parallel::stopCluster(cl))
  expect_identical(run(workers = cl, chunk_size = 2), reference)
  # a checkpoint keeps the limit as part of what the run is
  folder <- file.path(withr::local_tempdir(), "run")
  expect_identical(run(chunk_size = 2, checkpoint = folder), reference)
  expect_identical(run(checkpoint = folder), reference)
  expect_error(
    simulate_games(4, sleepy, cfg, seed = 5, move_seconds = 1,
                   on_error = "record", keep_moves = TRUE,
                   checkpoint = folder),
    "its move_seconds differs from this call's", fixed = TRUE,
    class = "plumtide_checkpoint_error")
})

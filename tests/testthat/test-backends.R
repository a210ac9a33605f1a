# simulate_games() in other R processes: local workers, and future plans
# from sequential to a cluster of two local R sessions. Every test here sets
# its plan itself, puts the previous one back and stops what it started.

# A policy that draws from R's generator, so that the games depend on every
# game seeding the generator alike wherever it runs.
coin_policy <- function(game) {
  columns <- legal_columns(game)
  columns[ceiling(runif(1) * length(columns))]
}

child_count <- function() {
  length(ps::ps_children(ps::ps_handle()))
}

# Waits (up to 10 s) for stopped workers to exit.
expect_children <- function(expected) {
  deadline <- Sys.time() + 10
  while (child_count() > expected && Sys.time() < deadline) Sys.sleep(0.1)
  expect_identical(child_count(), expected)
}

# Sets a future plan for the rest of the calling test, then puts back the
# previous one (which stops the plan's background sessions).
local_plan <- function(..., .env = parent.frame()) {
  old <- future::plan(...)
  withr::defer(future::plan(old), envir = .env)
}

# The error a call gives, as a condition.
error_of <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = identity)
}

test_that("local workers give the games a single process gives", {
  skip_under_memcheck()
  cfg <- quick_config()
  run <- function(...) {
    simulate_games(7, coin_policy, cfg, seed = 3, keep_moves = TRUE, ...)
  }
  reference <- run()
  expect_identical(run(workers = 2), reference)
  expect_identical(run(workers = 2, chunk_size = 1), reference)
  expect_identical(run(workers = 2, chunk_size = 3), reference)
  expect_identical(run(chunk_size = 2), reference)
  expect_identical(simulate_games(5, "greedy", cfg, seed = 3, workers = 2),
                   simulate_games(5, "greedy", cfg, seed = 3))
})

test_that("a socket cluster gives the games a single process gives", {
  skip_under_memcheck()
  cfg <- quick_config()
  seeds <- c(11L, 12L, 13L)
  run_local <- plumtide:::run_local
  run <- function(policy, keep_moves) {
    plumtide:::new_run(policy, cfg, keep_moves, "x")
  }
  chunks <- list(list(rows = 1L, seeds = seeds[1]),
                 list(rows = 2:3, seeds = seeds[2:3]))
  expect_identical(
    run_local(chunks, run("random", TRUE), 2, NULL, 1L, kind = "socket"),
    run_local(chunks, run("random", TRUE), 1, NULL, 1L)
  )
  never <- function(game) NULL
  expect_error(
    run_local(chunks, run(never, FALSE), 2, NULL, 1L, kind = "socket"),
    paste0("The policy must return a single column number; in move 1 of the ",
           "game with seed 11 it did not."),
    fixed = TRUE
  )
})

test_that("every future plan gives the games a single process gives", {
  skip_under_memcheck()
  skip_if_not_installed("future.apply")
  cfg <- quick_config()
  run <- function(...) {
    simulate_games(7, coin_policy, cfg, seed = 3, keep_moves = TRUE,
                   backend = "future", ...)
  }
  reference <- simulate_games(7, coin_policy, cfg, seed = 3,
                              keep_moves = TRUE)
  children <- child_count()

  local_plan(future::sequential)
  expect_identical(run(), reference)
  expect_identical(run(chunk_size = 2), reference)

  local({
    local_plan(future::multisession, workers = 2)
    set.seed(17)
    before <- .Random.seed
    expect_no_warning(multisession <- run())
    expect_identical(multisession, reference)
    expect_identical(.Random.seed, before)
    expect_identical(run(chunk_size = 1), reference)
    expect_identical(run(chunk_size = 4), reference)
    expect_identical(
      simulate_games(5, "greedy", cfg, seed = 3, backend = "future"),
      simulate_games(5, "greedy", cfg, seed = 3))
  })
  expect_children(children)

  local({
    cl <- parallel::makePSOCKcluster(2)
    withr::defer(parallel::stopCluster(cl))
    local_plan(future::cluster, workers = cl)
    expect_identical(run(chunk_size = 3), reference)
    expect_identical(run(), reference)
  })
  expect_children(children)
})

test_that("a policy of the user's takes what it refers to to other sessions", {
  skip_under_memcheck()
  skip_if_not_installed("future.apply")
  # A policy written at the top level, as a user would, calling a helper
  # and a setting that exist only in the user's session.
  env <- globalenv()
  withr::defer(rm("plumtide_pick", "plumtide_offset", "plumtide_policy",
                  envir = env))
  assign("plumtide_offset", 0L, envir = env)
  assign("plumtide_pick", function(columns) {
    columns[length(columns) - plumtide_offset]
  }, envir = env)
  eval(quote(plumtide_policy <- function(game) {
    plumtide_pick(legal_columns(game))
  }), env)
  cfg <- quick_config()
  reference <- simulate_games(4, env$plumtide_policy, cfg, seed = 6)
  local_plan(future::multisession, workers = 2)
  expect_identical(
    simulate_games(4, env$plumtide_policy, cfg, seed = 6, backend = "future"),
    reference)
})

test_that("a policy error is reported alike on every backend", {
  skip_under_memcheck()
  skip_if_not_installed("future.apply")
  cfg <- quick_config()
  seeds <- simulate_games(4, "random", cfg, seed = 4)$seed
  # Games 3 and 4 fail, in different ways; the first failed game is reported
  picky <- function(game) {
    seed <- attr(game, "seed")
    if (seed == seeds[3] && game$moves == 2) return(0)
    if (seed == seeds[4]) stop("no idea")
    legal_columns(game)[1]
  }
  silent <- function(game) if (game$moves == 1) NULL else 1
  reference <- error_of(simulate_games(4, picky, cfg, seed = 4))
  expect_identical(conditionMessage(reference), sprintf(paste0(
    "The policy chose column 0 in move 3 of the game with seed %d: ",
    "column is outside the board."), seeds[3]))
  silent_reference <- error_of(simulate_games(4, silent, cfg, seed = 4))
  expect_match(conditionMessage(silent_reference),
               "^The policy must return a single column number; in move 2 ")
  expect_same_error <- function(error, reference) {
    expect_identical(class(error), class(reference))
    expect_identical(conditionMessage(error), conditionMessage(reference))
  }

  expect_same_error(error_of(simulate_games(4, picky, cfg, seed = 4,
                                            workers = 2, chunk_size = 1)),
                    reference)
  expect_same_error(error_of(simulate_games(4, silent, cfg, seed = 4,
                                            workers = 2)),
                    silent_reference)
  local_plan(future::sequential)
  expect_same_error(error_of(simulate_games(4, picky, cfg, seed = 4,
                                            backend = "future")),
                    reference)
  local({
    local_plan(future::multisession, workers = 2)
    for (size in c(1, 2, 4)) {
      expect_same_error(error_of(simulate_games(4, picky, cfg, seed = 4,
                                                backend = "future",
                                                chunk_size = size)),
                        reference)
    }
    expect_same_error(error_of(simulate_games(4, silent, cfg, seed = 4,
                                              backend = "future")),
                      silent_reference)
  })
  local({
    cl <- parallel::makePSOCKcluster(2)
    withr::defer(parallel::stopCluster(cl))
    local_plan(future::cluster, workers = cl)
    expect_same_error(error_of(simulate_games(4, picky, cfg, seed = 4,
                                              backend = "future",
                                              chunk_size = 2)),
                      reference)
  })
})

test_that("simulate_games() sets no plan and leaves no process behind", {
  skip_under_memcheck()
  skip_if_not_installed("future.apply")
  children <- child_count()
  plan_before <- future::plan()
  simulate_games(6, "random", quick_config(), seed = 1, workers = 2)
  simulate_games(6, "random", quick_config(), seed = 1,
                 backend = "future")
  expect_identical(future::plan(), plan_before)
  expect_children(children)
  if (requireNamespace("progressr", quietly = TRUE)) {
    handlers_before <- progressr::handlers()
    simulate_games(3, "random", quick_config(), seed = 1)
    expect_identical(progressr::handlers(), handlers_before)
  }
})

test_that("the future backend refuses local workers", {
  skip_if_not_installed("future.apply")
  expect_error(
    simulate_games(2, backend = "future", workers = 2),
    paste0("`workers` is for `backend = \"local\"`; with `backend = ",
           "\"future\"` the future plan decides where the games run."),
    fixed = TRUE)
})

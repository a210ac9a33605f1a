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
  skip_unless_full_run()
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
  skip_unless_full_run()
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
           "game with seed 11 it returned NULL (class \"NULL\")."),
    fixed = TRUE
  )
})

test_that("every future plan gives the games a single process gives", {
  skip_unless_full_run()
  skip_if_not_installed("future")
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

  # a plan of one worker elsewhere plays there, not here
  local({
    local_plan(future::cluster, workers = 1)
    here <- Sys.getpid()
    elsewhere <- function(game) {
      if (Sys.getpid() == here) stop("played in the calling session")
      legal_columns(game)[1]
    }
    expect_identical(nrow(simulate_games(3, elsewhere, cfg, seed = 3,
                                         backend = "future")), 3L)
  })
  expect_children(children)
})

test_that("a policy of the user's takes what it refers to to other sessions", {
  skip_unless_full_run()
  skip_if_not_installed("future")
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
  skip_unless_full_run()
  skip_if_not_installed("future")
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
    # with the failed game, its seed, row and the run's label
    expect_identical(error[c("seed", "row", "label")],
                     reference[c("seed", "row", "label")])
    expect_identical(unclass(error$game), unclass(reference$game))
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
  skip_unless_full_run()
  skip_if_not_installed("future")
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
  skip_if_not_installed("future")
  expect_error(
    simulate_games(2, backend = "future", workers = 2),
    paste0("`workers` is for `backend = \"local\"`; with `backend = ",
           "\"future\"` the future plan decides where the games run."),
    fixed = TRUE)
})

# --- every route by every kind of policy --------------------------------------

# Puts `values` in the global environment, where a user's script would have
# them, until the calling test ends.
local_globals <- function(values, .env = parent.frame()) {
  env <- globalenv()
  for (name in names(values)) {
    value <- values[[name]]
    if (is.function(value)) environment(value) <- env
    assign(name, value, envir = env)
  }
  withr::defer(rm(list = names(values), envir = env), envir = .env)
}

# The policies of the table, written at the top level as a user would:
# one calling a helper and a setting of the global environment, one
# drawing with sample(), one that warns in two games, one that fails once
# (its run records the failure).
route_policies <- function() {
  list(
    helper = function(game) plumtide_pick(legal_columns(game)),
    sampler = function(game) {
      columns <- legal_columns(game)
      columns[sample.int(length(columns), 1L)]
    },
    warner = function(game) {
      if (game$moves == 2 && attr(game, "seed") %in% plumtide_seeds[2:3]) {
        warning(sprintf("careful in game %d",
                        match(attr(game, "seed"), plumtide_seeds)))
      }
      legal_columns(game)[1]
    },
    failer = function(game) {
      if (game$moves == 1 && attr(game, "seed") == plumtide_seeds[2]) {
        stop("lost in game 2")
      }
      rev(legal_columns(game))[1]
    }
  )
}

# What a run gives: its result, and the messages of the warnings that
# reached the caller, in order.
run_with_warnings <- function(expr) {
  messages <- character(0)
  result <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(result = result, warnings = messages)
}

test_that("every route gives the same games, warnings and failures", {
  skip_unless_full_run()
  skip_if_not_installed("future")
  skip_if_not_installed("future.batchtools")
  cfg <- quick_config()
  seeds <- simulate_games(4, "random", cfg, seed = 7)$seed
  local_globals(list(
    plumtide_offset = 1L,
    plumtide_seeds = seeds,
    plumtide_pick = function(columns) {
      columns[max(1L, length(columns) - plumtide_offset)]
    }))
  local_globals(route_policies())
  names <- c("helper", "sampler", "warner", "failer")
  run <- function(name, ...) {
    run_with_warnings(simulate_games(
      4, get(name, envir = globalenv()), cfg, seed = 7, label = name,
      on_error = "record", keep_moves = TRUE, ...))
  }
  reference <- lapply(setNames(names, names), run)
  expect_identical(reference$warner$warnings,
                   c("careful in game 2", "careful in game 3"))
  expect_identical(is.na(reference$failer$result$error),
                   c(TRUE, FALSE, TRUE, TRUE))
  expect_identical(lengths(reference$failer$result$game_moves)[2], 1L)
  for (name in setdiff(names, "warner")) {
    expect_identical(reference[[name]]$warnings, character(0))
  }
  children <- child_count()
  check_route <- function(route, ...) {
    for (name in names) {
      expect_identical(run(name, ...), reference[[name]],
                       label = sprintf("%s on %s", name, route))
    }
  }

  check_route("forked workers", workers = 2, chunk_size = 1)
  local({
    cl <- parallel::makePSOCKcluster(2)
    withr::defer(parallel::stopCluster(cl))
    check_route("a socket cluster", workers = cl, chunk_size = 1)
  })
  local({
    local_plan(future::multisession, workers = 2)
    check_route("multisession", backend = "future", chunk_size = 1)
  })
  local({
    # batchtools keeps its registry in the working folder
    withr::local_dir(withr::local_tempdir())
    local_plan(future.batchtools::batchtools_local)
    check_route("batchtools", backend = "future", chunk_size = 4)
  })
  expect_children(children)
})

test_that("a cluster of the user's plays the games and is left running", {
  skip_unless_full_run()
  cfg <- quick_config()
  cl <- parallel::makePSOCKcluster(2)
  withr::defer(parallel::stopCluster(cl))
  # a function of a package attached here but not in the workers
  withr::local_package("tools")
  local_globals(list(plumtide_tail = function(game) {
    columns <- legal_columns(game)
    if (nzchar(file_ext("a.b"))) columns[length(columns)] else columns[1]
  }))
  policy <- get("plumtide_tail", envir = globalenv())
  reference <- simulate_games(3, policy, cfg, seed = 2, keep_moves = TRUE)
  expect_identical(simulate_games(3, policy, cfg, seed = 2, keep_moves = TRUE,
                                  workers = cl), reference)
  # still usable afterwards, and a failure stops the run as in the session
  expect_identical(unlist(parallel::clusterEvalQ(cl, 1 + 1)), c(2, 2))
  never <- function(game) NULL
  expect_error(simulate_games(3, never, cfg, seed = 2, workers = cl),
               "The policy must return a single column number; in move 1",
               fixed = TRUE, class = "plumtide_policy_error")
  expect_error(simulate_games(2, workers = cl, backend = "future"),
               "`workers` is for `backend = \"local\"`", fixed = TRUE)
})

test_that("a failure stops the forked workers still playing", {
  skip_unless_full_run()
  skip_on_os("windows")
  children <- child_count()
  # The first chunk fails at once; the other one would play for minutes
  # and is stopped, not waited for.
  seeds <- simulate_games(2, "random", quick_config(), seed = 3)$seed
  slow <- function(game) {
    if (attr(game, "seed") == seeds[1]) stop("early")
    Sys.sleep(60)
    1
  }
  started <- Sys.time()
  expect_error(simulate_games(2, slow, quick_config(), seed = 3, workers = 2,
                              chunk_size = 1), "early")
  expect_lt(as.numeric(Sys.time() - started, units = "secs"), 30)
  expect_children(children)
})

test_that("a free worker takes the next chunk without waiting for the others", {
  skip_unless_full_run()
  cfg <- quick_config()
  seeds <- simulate_games(4, "random", cfg, seed = 9)$seed
  # The first game waits for a sign from the last one. Handed out in rounds
  # of two, the last game would start only once the first had ended, and
  # the first would give up after 20 seconds.
  waiting <- function(marker) {
    force(marker)
    function(game) {
      seed <- attr(game, "seed")
      if (seed == seeds[4]) file.create(marker)
      if (seed == seeds[1] && game$moves == 0) {
        deadline <- Sys.time() + 20
        while (!file.exists(marker) && Sys.time() < deadline) {
          Sys.sleep(0.05)
        }
        if (!file.exists(marker)) stop("the last game never started")
      }
      legal_columns(game)[1]
    }
  }
  leftmost <- function(game) legal_columns(game)[1]
  reference <- simulate_games(4, leftmost, cfg, seed = 9, label = "l")
  same <- function(x) {
    x$run <- reference$run
    x
  }
  forked <- simulate_games(4, waiting(withr::local_tempfile()), cfg,
                           seed = 9, workers = 2, chunk_size = 1,
                           label = "l")
  expect_identical(same(forked), reference)
  cl <- parallel::makePSOCKcluster(2)
  withr::defer(parallel::stopCluster(cl))
  clustered <- simulate_games(4, waiting(withr::local_tempfile()), cfg,
                              seed = 9, workers = cl, chunk_size = 1,
                              label = "l")
  expect_identical(same(clustered), reference)
})

test_that("a job lost and played again leaves no registry and no report behind", {
  skip_unless_full_run()
  skip_on_os("windows")
  skip_if_not_installed("future.batchtools")
  withr::local_dir(withr::local_tempdir())
  old <- future::plan(future.batchtools::batchtools_multicore, workers = 2)
  withr::defer(future::plan(old))
  cfg <- quick_config()
  main <- Sys.getpid()
  mark <- file.path(getwd(), "killed")
  # kills the first job process it plays in, once
  killer <- function(game) {
    if (game$moves == 2 && Sys.getpid() != main && !file.exists(mark)) {
      file.create(mark)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
    }
    legal_columns(game)[1]
  }
  lost <- character(0)
  got <- withCallingHandlers(
    simulate_games(4, killer, cfg, seed = 1, backend = "future",
                   chunk_size = 2),
    plumtide_lost_warning = function(w) {
      lost <<- c(lost, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    # the multicore backend's own word on the process killed
    warning = function(w) {
      if (grepl("did not deliver a result", conditionMessage(w))) {
        invokeRestart("muffleWarning")
      }
    })
  expect_true(file.exists(mark))
  expect_length(lost, 1)
  future::plan(future::sequential)
  expect_identical(got, simulate_games(4, killer, cfg, seed = 1))
  # nothing of the lost job is left: no registry, nothing said when the
  # lost future goes
  reports <- textConnection("said", "w", local = TRUE)
  withr::local_options(try.outFile = reports)
  gc()
  close(reports)
  expect_identical(said, character(0))
  expect_identical(basename(list.files(".future", recursive = TRUE)),
                   "sessioninfo.txt")
})

# --- what is sent, and how much -----------------------------------------------

test_that("what a future carries does not grow with the chunks done", {
  skip_unless_full_run()
  skip_if_not_installed("future")
  cfg <- quick_config()
  reference <- simulate_games(2000, "greedy", cfg, seed = 1, keep_moves = TRUE)
  # The results of the run are several hundred KiB. Every future of the
  # run must carry less than 64 KiB, or future refuses to launch it: a
  # future carrying the outcomes played before it would be refused
  # after the first few hundred games.
  expect_gt(as.numeric(object.size(reference$game_moves)), 256 * 1024)
  withr::local_options(future.globals.maxSize = 64 * 1024)
  local_plan(future::multisession, workers = 2)
  big <- runif(1e5)
  expect_error(future::value(future::future(length(big))),
               "exceeds the maximum allowed size")
  expect_identical(
    simulate_games(2000, "greedy", cfg, seed = 1, keep_moves = TRUE,
                   backend = "future", chunk_size = 20),
    reference)
})

test_that("the games played first to measure them are kept, not played again", {
  cfg <- quick_config()
  seeds <- simulate_games(12, "random", cfg, seed = 8)$seed
  run <- plumtide:::new_run("random", cfg, TRUE, "random", "record")
  plays <- 0
  counting <- function(game) {
    if (game$moves == 0) plays <<- plays + 1
    legal_columns(game)[1]
  }
  counted <- plumtide:::new_run(counting, cfg, TRUE, "c", "record")
  # seven games played first, in chunks of five: the first chunk is
  # whole, the second has two games left to play
  pilot <- plumtide:::play_pilot(seeds, counted, NULL, most = 7,
                                 seconds = Inf)
  expect_identical(pilot$games, 7L)
  expect_identical(plays, 7)
  chunks <- plumtide:::split_games(seeds, 5)
  pieces <- plumtide:::pilot_pieces(chunks, pilot)
  expect_identical(lapply(pieces, `[[`, "rows"), list(integer(0), 8:10,
                                                     11:12))
  expect_null(pieces[[3]]$before)
  whole <- lapply(chunks, plumtide:::play_chunk, run = counted)
  expect_identical(plays, 19)
  expect_identical(pieces[[1]]$before, whole[[1]])
  rest <- plumtide:::play_chunk(pieces[[2]], counted)
  expect_identical(plumtide:::bind_outcomes(list(pieces[[2]]$before, rest)),
                   whole[[2]])
  # and a whole run on workers that measures first gives what one
  # process gives
  skip_unless_full_run()
  slow <- function(game) {
    Sys.sleep(0.002)
    legal_columns(game)[1]
  }
  reference <- simulate_games(60, slow, cfg, seed = 8, keep_moves = TRUE)
  expect_identical(simulate_games(60, slow, cfg, seed = 8, keep_moves = TRUE,
                                  workers = 2),
                   reference)
  folder <- file.path(withr::local_tempdir(), "run")
  expect_identical(simulate_games(60, slow, cfg, seed = 8, keep_moves = TRUE,
                                  workers = 2, checkpoint = folder),
                   reference)
  # every chunk file is a whole chunk: read back alone, they give the run
  expect_identical(simulate_games(60, slow, cfg, seed = 8, keep_moves = TRUE,
                                  checkpoint = folder),
                   reference)
})

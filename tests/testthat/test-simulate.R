# Plays a game from its seed by the moves given (a column per drop, 0 per
# continue) with the public functions, one move at a time.
play_moves <- function(config, seed, moves) {
  game <- new_game(config, seed)
  for (move in moves) {
    game <- if (move == 0L) continue_game(game) else drop_tile(game, move)
  }
  game
}

test_that("simulate_games() returns one well-formed row per finished game", {
  results <- simulate_games(4, "random", quick_config(), seed = 21)
  expect_s3_class(results, c("plumtide_simulation", "data.frame"),
                  exact = TRUE)
  expect_identical(names(results), c("game", "seed", "score", "moves",
                                     "largest_tile", "continues_used",
                                     "label", "run"))
  expect_identical(results$game, 1:4)
  expect_identical(rownames(results), as.character(1:4))
  expect_type(results$seed, "integer")
  expect_type(results$score, "double")
  expect_type(results$moves, "integer")
  expect_type(results$largest_tile, "integer")
  label <- "random (3 x 3, max_continues = 1, continue_clear_rows = 1)"
  expect_identical(results$label, rep(label, 4))
  expect_identical(anyDuplicated(results$seed), 0L)
  expect_identical(attr(results, "seed"), 21L)
  expect_identical(attr(results, "config"), quick_config())
  # where the games came from: the run, its seed, configuration and version
  expect_s3_class(results$run, "plumtide_run")
  run <- attr(results$run, "runs")
  expect_length(run, 1)
  expect_identical(unclass(results$run)[1:4], rep(1L, 4))
  expect_identical(run[[1]][c("label", "policy", "seed", "games", "config",
                              "version")],
                   list(label = label, policy = "random", seed = 21L,
                        games = 4L, config = quick_config(),
                        version = as.character(packageVersion("plumtide"))))
  # every game is played to the very end, continues included
  expect_identical(results$continues_used, rep(1L, 4))
  expect_true(all(results$moves >= 9L))
  expect_true(all(log2(results$largest_tile) %% 1 == 0))
})

test_that("each row is the game its seed gives under the policy", {
  leftmost <- function(game) legal_columns(game)[1]
  results <- simulate_games(2, leftmost, quick_config(), seed = 8)
  for (i in 1:2) {
    game <- new_game(quick_config(), results$seed[i])
    repeat {
      if (game$over) {
        if (game$continues_remaining == 0) break
        game <- continue_game(game)
      }
      game <- drop_tile(game, legal_columns(game)[1])
    }
    expect_identical(results$score[i], game$score)
    expect_identical(results$moves[i], game$moves)
    expect_identical(results$continues_used[i], game$continues_used)
    expect_identical(results$largest_tile[i],
                     max(game$max_observed_tile, game$board))
  }
})

test_that("a policy function sees a full game object with its seed", {
  seen <- new.env()
  spy <- function(game) {
    seen$class <- class(game)
    seen$seeds <- c(seen$seeds, attr(game, "seed"))
    legal_columns(game)[1]
  }
  results <- simulate_games(2, spy, quick_config(), seed = 8)
  expect_identical(seen$class, "plumtide_game")
  expect_setequal(unique(seen$seeds), results$seed)
})

test_that("simulate_games() is reproducible and leaves R's generator alone", {
  set.seed(99)
  before <- .Random.seed
  a <- simulate_games(3, "random", quick_config(), seed = 5)
  expect_identical(.Random.seed, before)
  b <- simulate_games(3, "random", quick_config(), seed = 5)
  expect_identical(a, b)
  c <- simulate_games(3, "random", quick_config(), seed = 6)
  expect_false(identical(a$seed, c$seed))

  # Without a seed one is drawn from R's generator and recorded
  set.seed(1)
  expected <- sample.int(.Machine$integer.max, 1L)
  set.seed(1)
  d <- simulate_games(2, "greedy", quick_config())
  expect_identical(attr(d, "seed"), expected)
  expect_identical(d, simulate_games(2, "greedy", quick_config(),
                                     seed = expected))

  # A session with no seed yet gets none, and its kind of generator stays
  reference <- simulate_games(2, "random", quick_config(), seed = 5)
  withr::local_preserve_seed()
  RNGkind("L'Ecuyer-CMRG")
  kinds <- RNGkind()
  rm(".Random.seed", envir = globalenv())
  e <- simulate_games(2, "random", quick_config(), seed = 5)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  expect_identical(RNGkind(), kinds)
  expect_identical(e, reference)
})

test_that("kept moves rebuild every game, continues included", {
  results <- simulate_games(3, "greedy", quick_config(), seed = 9,
                            keep_moves = TRUE)
  expect_identical(names(results)[9], "game_moves")
  for (i in 1:3) {
    moves <- results$game_moves[[i]]
    expect_type(moves, "integer")
    expect_identical(sum(moves > 0L), results$moves[i])
    expect_identical(sum(moves == 0L), results$continues_used[i])
    game <- play_moves(quick_config(), results$seed[i], moves)
    expect_identical(replay(quick_config(), results$seed[i], moves), game)
    expect_true(game$over)
    expect_identical(game$continues_remaining, 0L)
    expect_identical(game$score, results$score[i])
    expect_identical(max(game$max_observed_tile, game$board),
                     results$largest_tile[i])
  }

  # Off by default, and keeping the moves changes nothing else
  without <- simulate_games(3, "greedy", quick_config(), seed = 9)
  expect_false("game_moves" %in% names(without))
  results$game_moves <- NULL
  expect_identical(results, without)
})

test_that("runs are labelled by policy and configuration, or as asked", {
  leftmost <- function(game) legal_columns(game)[1]
  cfg <- quick_config()
  suffix <- " (3 x 3, max_continues = 1, continue_clear_rows = 1)"
  cases <- list(
    list(simulate_games(1, "random", cfg, seed = 1), paste0("random", suffix)),
    list(simulate_games(1, "greedy", cfg, seed = 1), paste0("greedy", suffix)),
    # a function is "custom" whatever it was called, unless it is named
    list(simulate_games(1, leftmost, cfg, seed = 1),
         paste0("custom", suffix)),
    list(simulate_games(1, leftmost, cfg, seed = 1, policy_name = "left"),
         paste0("left", suffix)),
    list(simulate_games(1, "greedy", cfg, seed = 1, policy_name = "g"),
         paste0("g", suffix)),
    list(simulate_games(1, function(game) legal_columns(game)[1], cfg,
                        seed = 1), paste0("custom", suffix)),
    list(simulate_games(1, "greedy", cfg, seed = 1, label = "g, 3 x 3"),
         "g, 3 x 3"),
    # the default configuration adds nothing; settings that differ are named
    list(simulate_games(1, "random", seed = 1), "random"),
    list(simulate_games(1, "random", game_config(max_continues = 0),
                        seed = 1), "random (max_continues = 0)"),
    list(simulate_games(1, "random", game_config(
      rows = 4, spawn_distribution = "weighted_low"), seed = 1),
      "random (4 x 7, spawn_distribution = \"weighted_low\")")
  )
  for (case in cases) {
    expect_identical(unique(case[[1]]$label), case[[2]])
    expect_identical(attr(case[[1]]$run, "runs")[[1]]$label, case[[2]])
  }
})

test_that("simulate_games() refuses bad arguments and bad policy choices", {
  cases <- list(
    list(list(0), "`n` must be at least 1, not 0."),
    list(list(2, "best"), paste(
      "`policy` must be \"random\", \"greedy\", \"lookahead\" or a",
      "function, not \"best\".")),
    list(list(2, 1), paste(
      "`policy` must be \"random\", \"greedy\", \"lookahead\" or a",
      "function.")),
    list(list(2, workers = 1.5), paste(
      "`workers` must be a single whole number or a cluster made with",
      "parallel::makeCluster().")),
    list(list(2, workers = 0), "`workers` must be at least 1, not 0."),
    list(list(2, seed = "a"),
         paste("`seed` must be a single whole number between -2147483647 and",
               "2147483647, not the string \"a\".")),
    list(list(2, backend = "cloud"),
         "`backend` must be one of \"local\", \"future\", not \"cloud\"."),
    list(list(2, chunk_size = 0), "`chunk_size` must be at least 1, not 0."),
    list(list(2, chunk_size = NA), "`chunk_size` must be a single whole number, not NA."),
    list(list(2, keep_moves = NA), "`keep_moves` must be TRUE or FALSE, not NA."),
    list(list(2, label = c("a", "b")),
         "`label` must be a single string, not a vector of length 2."),
    list(list(2, label = NA_character_), "`label` must be a single string, not NA.")
  )
  for (case in cases) {
    expect_error(do.call(simulate_games, case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("a bad argument leaves R's generator as it was", {
  set.seed(3)
  before <- .Random.seed
  expect_error(simulate_games(2, backend = "cloud"), "`backend`")
  expect_identical(.Random.seed, before)
})


# A policy that fails in the third game at its fourth move and plays the
# leftmost column otherwise.
third_fails <- function(seeds) {
  force(seeds)
  function(game) {
    if (attr(game, "seed") == seeds[3] && game$moves == 3) stop("no idea")
    legal_columns(game)[1]
  }
}

test_that("a failure stops the run with the game, its seed, row and label", {
  seeds <- simulate_games(5, "random", quick_config(), seed = 4)$seed
  policy <- third_fails(seeds)
  error <- tryCatch(
    simulate_games(5, policy, quick_config(), seed = 4, label = "left"),
    error = identity)
  expect_s3_class(error, "plumtide_policy_error")
  expect_identical(conditionMessage(error), sprintf(
    "The policy failed in move 4 of the game with seed %d: no idea",
    seeds[3]))
  expect_identical(error$seed, seeds[3])
  expect_identical(error$row, 3L)
  expect_identical(error$label, "left")
  expect_identical(conditionMessage(error$parent), "no idea")
  # the game as it was when the policy failed, history included
  expect_s3_class(error$game, "plumtide_game")
  expect_identical(game_moves(error$game), c(1L, 1L, 1L))
  expect_identical(error$game, replay(quick_config(), seeds[3], c(1, 1, 1)))
})

test_that("a calling handler sees the failure while the policy still runs", {
  seeds <- simulate_games(3, "random", quick_config(), seed = 4)$seed
  policy <- third_fails(seeds)
  seen <- NULL
  try(withCallingHandlers(
    simulate_games(3, policy, quick_config(), seed = 4),
    plumtide_policy_error = function(e) {
      # the policy's frame is still on the stack, as recover() would show
      frames <- sys.calls()
      seen <<- list(
        row = e$row,
        in_policy = any(vapply(frames, function(call) {
          identical(call[[1]], quote(policy))
        }, logical(1))))
    }), silent = TRUE)
  expect_identical(seen, list(row = 3L, in_policy = TRUE))
})

test_that("on_error = \"record\" keeps a failed game as a row and goes on", {
  seeds <- simulate_games(5, "random", quick_config(), seed = 4)$seed
  policy <- third_fails(seeds)
  leftmost <- function(game) legal_columns(game)[1]
  kept <- simulate_games(5, policy, quick_config(), seed = 4,
                         on_error = "record", keep_moves = TRUE, label = "l")
  expect_identical(names(kept)[9:10], c("error", "game_moves"))
  expect_identical(is.na(kept$error), c(TRUE, TRUE, FALSE, TRUE, TRUE))
  expect_identical(kept$error[3], sprintf(
    "The policy failed in move 4 of the game with seed %d: no idea",
    seeds[3]))
  # the failed game's row holds the game as it was, its moves so far
  expect_identical(kept$game_moves[[3]], c(1L, 1L, 1L))
  expect_identical(kept$moves[3], 3L)
  game <- replay(quick_config(), seeds[3], c(1, 1, 1))
  expect_identical(kept$score[3], game$score)
  # every other game is what a run without the failure gives
  clean <- simulate_games(5, leftmost, quick_config(), seed = 4,
                          keep_moves = TRUE, label = "l")
  for (column in c("seed", "score", "moves", "largest_tile", "game_moves")) {
    expect_identical(kept[[column]][-3], clean[[column]][-3])
  }
  # without failures the column is all NA; with "stop" it is not there
  expect_identical(simulate_games(2, leftmost, quick_config(), seed = 4,
                                  on_error = "record")$error,
                   c(NA_character_, NA_character_))
  expect_false("error" %in% names(clean))
  s <- summary(kept)
  expect_identical(s$runs$failed, 1L)
  expect_identical(s$runs$games, 4L)
  expect_identical(s$runs$score_max, max(kept$score[-3]))
})

test_that("max_moves ends a game that goes on too long as a failure", {
  seeds <- simulate_games(2, "random", quick_config(), seed = 1)$seed
  capped <- simulate_games(2, "greedy", quick_config(), seed = 1,
                           max_moves = 4, on_error = "record",
                           keep_moves = TRUE)
  expect_identical(capped$error, sprintf(
    "The game with seed %d did not end within 4 moves.", seeds))
  expect_identical(capped$moves, c(4L, 4L))
  expect_identical(lengths(capped$game_moves), c(4L, 4L))
  error <- tryCatch(simulate_games(2, "random", quick_config(), seed = 1,
                                   max_moves = 4), error = identity)
  expect_s3_class(error, "plumtide_runaway_error")
  expect_identical(error$row, 1L)
  expect_identical(error$game$moves, 4L)
  # a limit that is not reached changes nothing
  unlimited <- simulate_games(3, "random", quick_config(), seed = 1)
  limited <- simulate_games(3, "random", quick_config(), seed = 1,
                            max_moves = 1000)
  expect_identical(attr(limited$run, "runs")[[1]]$max_moves, 1000L)
  limited$run <- unlimited$run
  expect_identical(limited, unlimited)
  for (bad in list(0, 2.5, NA, "a", -Inf)) {
    expect_error(simulate_games(1, max_moves = bad), "`max_moves` must",
                 class = "plumtide_error")
  }
  expect_error(simulate_games(1, on_error = "skip"),
               "`on_error` must be one of \"stop\", \"record\", not \"skip\".",
               fixed = TRUE)
})

test_that("a policy's game has its moves so far", {
  seen <- list()
  spy <- function(game) {
    seen[[length(seen) + 1L]] <<- game
    legal_columns(game)[1]
  }
  kept <- simulate_games(1, spy, quick_config(), seed = 2, keep_moves = TRUE)
  moves <- kept$game_moves[[1]]
  # before each drop the game is what its history gives
  for (game in seen) {
    expect_identical(game, replay(quick_config(), kept$seed, game_moves(game)))
  }
  last <- seen[[length(seen)]]
  expect_identical(c(game_moves(last), legal_columns(last)[1]), moves)
})

test_that("default chunks: the whole run in one process, or 50 checkpoints", {
  size <- plumtide:::default_chunk_size
  expect_identical(size(100), 100L)
  expect_identical(size(5000, checkpoint = TRUE), 100L)
  expect_identical(size(30, checkpoint = TRUE), 20L)
  expect_identical(size(5, checkpoint = TRUE), 5L)
})

test_that("measured chunks are long enough to send, and enough to share", {
  measured <- plumtide:::measured_chunk_size
  pilot <- function(games, seconds) list(games = games, seconds = seconds)
  cases <- list(
    # n, pilot games, their seconds, workers, scheduler, walltime (s),
    # games per chunk, played here, jobs
    # cheap games: one chunk per worker, of a quarter second or more
    list(2000, 140, 0.25, 8, FALSE, NA, 233L, FALSE, NULL),
    # costly games: chunks of about a second, sixteen per worker at most
    list(2000, 4, 0.29, 8, FALSE, NA, 16L, FALSE, NULL),
    list(1e5, 4, 0.29, 8, FALSE, NA, 782L, FALSE, NULL),
    # in whole rounds of a chunk per worker: 16 chunks, not 20
    list(800, 4, 0.1, 8, FALSE, NA, 50L, FALSE, NULL),
    # games of seconds each: a game per chunk
    list(100, 1, 5, 8, FALSE, NA, 1L, FALSE, NULL),
    # less than a second of games left: all of them here
    list(300, 140, 0.25, 8, FALSE, NA, 300L, TRUE, NULL),
    # the pilot played them all
    list(40, 40, 0.01, 2, FALSE, NA, 40L, TRUE, NULL),
    # a scheduler: jobs of a minute or more, as many as the workers...
    list(3000, 4, 0.29, 100, TRUE, 3600, 999L, FALSE, 3L),
    list(1e5, 4, 0.29, 100, TRUE, 3600, 1000L, FALSE, 100L),
    # ...and more when a job would not end within half its wall time
    list(1e5, 4, 0.29, 4, TRUE, 3600, 20000L, FALSE, 5L),
    # a run of seconds is one job, not played here
    list(40, 1, 0.001, 100, TRUE, 3600, 39L, FALSE, 1L))
  for (case in cases) {
    got <- measured(case[[1]], pilot(case[[2]], case[[3]]), case[[4]],
                    case[[5]], case[[6]])
    label <- paste(unlist(case[1:6]), collapse = ", ")
    expect_identical(got$size, case[[7]], label = label)
    expect_identical(got$here, case[[8]], label = label)
    expect_identical(got$jobs, case[[9]], label = label)
  }
})

test_that("chunks are grouped into tasks of neighbours, as even as can be", {
  group <- plumtide:::group_chunks
  expect_identical(group(6, 2), list(1:3, 4:6))
  expect_identical(group(5, 2), list(1:2, 3:5))
  expect_identical(group(3, 5), list(1L, 2L, 3L))
  expect_identical(group(4, 1), list(1:4))
  expect_identical(group(0, 3), list())
})

test_that("a job's wall time comes from the plan's resources", {
  skip_if_not_installed("future.batchtools")
  withr::local_dir(withr::local_tempdir())
  template <- system.file("templates", "slurm.tmpl", package = "plumtide")
  # setting a plan submits nothing: no Slurm is needed here
  old <- future::plan(future.batchtools::batchtools_slurm, template = template,
                      resources = list(walltime = 20))
  withr::defer(future::plan(old))
  expect_true(plumtide:::on_scheduler())
  expect_identical(plumtide:::plan_walltime(), 1200)
  future::plan(future.batchtools::batchtools_slurm, template = template)
  expect_identical(plumtide:::plan_walltime(), 3600)
  future::plan(future.batchtools::batchtools_local)
  expect_true(plumtide:::on_scheduler())
  future::plan(future::sequential)
  expect_false(plumtide:::on_scheduler())
})

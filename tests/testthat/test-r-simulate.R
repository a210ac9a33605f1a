quick_config <- function() game_config(rows = 3, cols = 3, max_continues = 1,
                                       continue_clear_rows = 1)

test_that("simulate_games() returns one well-formed row per finished game", {
  results <- simulate_games(4, "random", quick_config(), seed = 21)
  expect_s3_class(results, "data.frame")
  expect_identical(names(results), c("game", "seed", "score", "moves",
                                     "largest_tile", "continues_used"))
  expect_identical(results$game, 1:4)
  expect_type(results$seed, "integer")
  expect_type(results$score, "double")
  expect_type(results$moves, "integer")
  expect_type(results$largest_tile, "integer")
  expect_identical(anyDuplicated(results$seed), 0L)
  expect_identical(attr(results, "seed"), 21L)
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
})

test_that("the results do not depend on the number of workers", {
  one <- simulate_games(4, "random", quick_config(), seed = 3, workers = 1)
  two <- simulate_games(4, "random", quick_config(), seed = 3, workers = 2)
  expect_identical(two, one)

  # A policy drawing from R's generator is tied to its game, not its worker
  coin <- function(game) {
    columns <- legal_columns(game)
    columns[ceiling(runif(1) * length(columns))]
  }
  expect_identical(simulate_games(3, coin, quick_config(), seed = 4,
                                  workers = 2),
                   simulate_games(3, coin, quick_config(), seed = 4))

  # A failing game is reported alike too
  bad <- function(game) if (game$moves == 2) 0 else legal_columns(game)[1]
  one_error <- tryCatch(simulate_games(2, bad, quick_config(), seed = 4),
                        error = conditionMessage)
  expect_match(one_error, "^The policy chose column 0 in move 3 ")
  expect_error(simulate_games(2, bad, quick_config(), seed = 4, workers = 2),
               one_error, fixed = TRUE)
})

test_that("a socket cluster gives the same games as a single process", {
  seeds <- c(11L, 12L, 13L)
  run_games <- plumtide:::run_games
  choose <- plumtide:::as_policy("random")
  expect_identical(
    run_games(seeds, quick_config(), choose, 2, backend = "socket"),
    run_games(seeds, quick_config(), choose, 1)
  )
  never <- function(game) NULL
  expect_error(
    run_games(seeds, quick_config(), never, 2, backend = "socket"),
    paste0("The policy must return a single column number; in move 1 of the ",
           "game with seed 11 it did not."),
    fixed = TRUE
  )
})

test_that("the greedy policy takes the best-scoring drop, then the lowest column", {
  game <- new_game(game_config(rows = 3, cols = 3), seed = 1)
  greedy <- plumtide:::policy_greedy
  expect_identical(greedy(game), 1L)

  game$board[1:2, 3] <- c(2L, 4L)
  game$next_tiles <- c(4L, 2L, 2L)
  game$max_observed_tile <- 4L
  expect_identical(greedy(game), 3L)

  game$next_tiles <- c(8L, 2L, 2L)
  game$board[1, 1] <- 2L
  expect_identical(greedy(game), 2L)
})

test_that("simulate_games() refuses bad arguments and bad policy choices", {
  cases <- list(
    list(list(0), "`n` must be at least 1."),
    list(list(2, "best"),
         "`policy` must be \"random\", \"greedy\" or a function, not \"best\"."),
    list(list(2, 1), "`policy` must be \"random\", \"greedy\" or a function."),
    list(list(2, workers = 1.5), "`workers` must be a single whole number."),
    list(list(2, workers = 0), "`workers` must be at least 1."),
    list(list(2, seed = "a"),
         "`seed` must be a single whole number between -2147483647 and 2147483647.")
  )
  for (case in cases) {
    expect_error(do.call(simulate_games, case[[1]]), case[[2]], fixed = TRUE)
  }

  seed <- simulate_games(1, "random", quick_config(), seed = 2)$seed
  expect_error(
    simulate_games(1, function(game) 9, quick_config(), seed = 2),
    sprintf(paste0("The policy chose column 9 in move 1 of the game with ",
                   "seed %d: column is outside the board."), seed),
    fixed = TRUE
  )
  expect_error(
    simulate_games(1, function(game) NULL, quick_config(), seed = 2),
    sprintf(paste0("The policy must return a single column number; in move 1 ",
                   "of the game with seed %d it did not."), seed),
    fixed = TRUE
  )
})

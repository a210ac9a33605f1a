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
                                     "label"))
  expect_identical(results$game, 1:4)
  expect_identical(rownames(results), as.character(1:4))
  expect_type(results$seed, "integer")
  expect_type(results$score, "double")
  expect_type(results$moves, "integer")
  expect_type(results$largest_tile, "integer")
  expect_identical(results$label, rep("random", 4))
  expect_identical(anyDuplicated(results$seed), 0L)
  expect_identical(attr(results, "seed"), 21L)
  expect_identical(attr(results, "config"), quick_config())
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
  expect_identical(names(results)[8], "game_moves")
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

test_that("runs are labelled by policy, by the function's name or as asked", {
  leftmost <- function(game) legal_columns(game)[1]
  cfg <- quick_config()
  cases <- list(
    list(simulate_games(1, "random", cfg, seed = 1), "random"),
    list(simulate_games(1, "greedy", cfg, seed = 1), "greedy"),
    list(simulate_games(1, leftmost, cfg, seed = 1), "leftmost"),
    list(simulate_games(1, function(game) legal_columns(game)[1], cfg,
                        seed = 1), "custom"),
    list(simulate_games(1, "greedy", cfg, seed = 1, label = "g, 3 x 3"),
         "g, 3 x 3")
  )
  for (case in cases) {
    expect_identical(case[[1]]$label, case[[2]])
  }
})

test_that("simulate_games() refuses bad arguments and bad policy choices", {
  cases <- list(
    list(list(0), "`n` must be at least 1."),
    list(list(2, "best"),
         paste("`policy` must be \"random\", \"greedy\", \"lookahead\" or",
               "a function, not \"best\".")),
    list(list(2, 1), paste("`policy` must be \"random\", \"greedy\",",
                           "\"lookahead\" or a function.")),
    list(list(2, workers = 1.5), "`workers` must be a single whole number."),
    list(list(2, workers = 0), "`workers` must be at least 1."),
    list(list(2, seed = "a"),
         "`seed` must be a single whole number between -2147483647 and 2147483647."),
    list(list(2, backend = "cloud"),
         "`backend` must be one of \"local\", \"future\", not \"cloud\"."),
    list(list(2, chunk_size = 0), "`chunk_size` must be at least 1."),
    list(list(2, chunk_size = NA), "`chunk_size` must be a single whole number."),
    list(list(2, keep_moves = NA), "`keep_moves` must be TRUE or FALSE."),
    list(list(2, label = c("a", "b")), "`label` must be a single string."),
    list(list(2, label = NA_character_), "`label` must be a single string.")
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


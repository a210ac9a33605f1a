# The lookahead player: fair play, its model of the tiles to come, its use
# as a policy.

search_best <- plumtide:::search_best

# States met in games played by the greedy policy, `every` moves apart.
visited_states <- function(config, seeds, moves, every) {
  states <- list()
  for (seed in seeds) {
    game <- new_game(config, seed)
    for (i in seq_len(moves)) {
      if (game$over) break
      game <- drop_tile(game, plumtide:::policy_greedy(game))
      if (i %% every == 0L) states[[length(states) + 1L]] <- game
    }
  }
  states
}

test_that("the search answers the same whatever tiles are still to come", {
  cases <- list(
    list(config = game_config(), depth = 3L),
    list(config = game_config(rows = 4, cols = 4, next_count = 1,
                              spawn_distribution = "weighted_high"),
         depth = 2L),
    list(config = game_config(rows = 5, cols = 4, next_count = 2,
                              max_spawn_value = 8), depth = 3L)
  )
  for (case in cases) {
    states <- visited_states(case$config, 1:3, 60, 12)
    expect_gte(length(states), 8)
    for (game in states) {
      answer <- search_best(unclass(game), case$depth)
      for (hidden in c(1, 2^31 + 5, 4294967295, 12345)) {
        other <- game
        other$rng_seed <- hidden
        expect_identical(search_best(unclass(other), case$depth), answer)
      }
      # the tiles after the queue differ with the hidden state; the answer
      # must not
      expect_identical(hint(game, case$depth)$column, answer$column)
    }
  }
})

test_that("the tiles the search expects are those the game draws", {
  # A board whose largest tile is 8, one tile in the queue: a drop draws
  # 2, 4 or 8 with the chances of the configured distribution.
  odds_of <- function(distribution) {
    cfg <- game_config(rows = 3, cols = 3, next_count = 1,
                       spawn_distribution = distribution)
    game <- unclass(new_game(cfg, 1))
    game$board[1, 1] <- 8L
    game$max_observed_tile <- 8L
    drawn <- vapply(seq_len(3000), function(seed) {
      game$rng_seed <- seed * 1000003
      .Call("_plumtide_cpp_drop_tile_fast", game, 3L,
            PACKAGE = "plumtide")$next_tiles
    }, integer(1))
    list(expected = plumtide:::tile_odds(game),
         seen = as.vector(table(factor(drawn, c(2, 4, 8)))) / 3000)
  }
  for (distribution in c("uniform", "weighted_low", "weighted_high")) {
    odds <- odds_of(distribution)
    expect_identical(odds$expected$values, c(2L, 4L, 8L))
    expect_equal(sum(odds$expected$weights), 1)
    expect_equal(odds$seen, odds$expected$weights, tolerance = 0.04)
  }
  expect_equal(odds_of("weighted_high")$expected$weights, c(1, 2, 4) / 7)
})

test_that("beyond the queue the search averages over the tiles that can come", {
  # One column of three rows holding a 4, a 2 to drop, and then a 2 or a 4
  # with equal chances: a 2 merges twice (4 + 8), a 4 ends the game.
  cfg <- game_config(rows = 3, cols = 1, next_count = 1)
  game <- new_game(cfg, 1)
  game$board[1, 1] <- 4L
  game$max_observed_tile <- 4L
  game$next_tiles <- 2L
  expect_identical(hint(game, depth = 1)$score, 0)
  expect_identical(hint(game, depth = 2)$score, 6)
  # a third drop follows only the 2, which left a lone 8: another 2 or 4
  # lands on it without a merge, and the score stays 12
  expect_equal(hint(game, depth = 3)$score, 6)
})

test_that("a lookahead policy plays in simulations as its column says", {
  cfg <- game_config(rows = 4, cols = 4)
  policy <- policy_lookahead(depth = 2)
  as_column <- function(game) policy(game)
  lean <- simulate_games(3, policy, cfg, seed = 5, keep_moves = TRUE)
  plain <- simulate_games(3, as_column, cfg, seed = 5, keep_moves = TRUE)
  expect_identical(lean$game_moves, plain$game_moves)
  expect_identical(lean$score, plain$score)
  named <- simulate_games(2, "lookahead", cfg, seed = 5)
  default <- simulate_games(2, policy_lookahead(), cfg, seed = 5)
  expect_identical(named$score, default$score)
  expect_identical(named$label, default$label)
  expect_match(named$label, "^lookahead")
  # every game is the replay of its moves
  game <- replay(cfg, lean$seed[[1]], lean$game_moves[[1]])
  expect_identical(game$score, lean$score[[1]])
})

test_that("looking ahead beats one drop of greed on the same games", {
  cfg <- game_config(rows = 4, cols = 5)
  greedy <- simulate_games(6, "greedy", cfg, seed = 3)
  ahead <- simulate_games(6, policy_lookahead(depth = 2), cfg, seed = 3)
  expect_gt(median(ahead$score), 2 * median(greedy$score))
})

test_that("policy_lookahead() checks its depth", {
  for (depth in list(0, 7, 2.5, "3", NA)) {
    expect_error(policy_lookahead(depth), "`depth` must be",
                 class = "plumtide_error")
  }
  expect_true(is.function(policy_lookahead(1)))
})

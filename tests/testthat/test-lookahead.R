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

# The answers of `player` for `game` under each of the `hidden` generator
# states.
answers_under <- function(player, game, hidden) {
  lapply(hidden, function(seed) {
    game$rng_seed <- seed
    player(game)
  })
}

# Whether `player` answers the same for every game of `states`, whatever
# the hidden generator state.
plays_fair <- function(player, states, hidden) {
  all(vapply(states, function(game) {
    length(unique(answers_under(player, game, hidden))) == 1L
  }, logical(1)))
}

# The next `n` tiles each hidden generator state would draw for `game`,
# dropping into its leftmost columns with room.
true_futures <- function(game, hidden, n = 3L) {
  answers_under(function(g) {
    for (i in seq_len(n)) {
      if (g$over) break
      g <- drop_tile(g, legal_columns(g)[[1L]])
    }
    g$next_tiles
  }, game, hidden)
}

test_that("hints and the player answer the same whatever tiles are to come", {
  hidden <- c(1, 2^31 + 5, 4294967295, 12345, 777)
  cases <- list(
    list(config = game_config(), depth = 4L),
    list(config = game_config(rows = 4, cols = 4, next_count = 1,
                              spawn_distribution = "weighted_high"),
         depth = 3L),
    list(config = game_config(rows = 5, cols = 4, next_count = 2,
                              max_spawn_value = 8), depth = 4L)
  )
  fast <- function(state, column) {
    .Call("_plumtide_cpp_drop_tile_fast", state, column, PACKAGE = "plumtide")
  }
  # a player that peeks: it drops the real next tile once to see what the
  # generator draws after it
  peeking <- function(game) {
    drawn <- fast(unclass(game), legal_columns(game)[[1L]])$next_tiles
    columns <- legal_columns(game)
    columns[[1L + utils::tail(drawn, 1L) %% length(columns)]]
  }
  for (case in cases) {
    depth <- case$depth
    states <- visited_states(case$config, 1:3, 60, 8)
    expect_gte(length(states), 12)
    # the hidden states differ in the tiles they would bring next
    differ <- vapply(states, function(game) {
      length(unique(true_futures(game, hidden))) > 1L
    }, logical(1))
    expect_true(all(differ))
    step <- attr(policy_lookahead(depth), "plumtide_step")
    players <- list(
      hint = function(game) hint(game, depth)$column,
      shallow_hint = function(game) hint(game, 2)$column,
      full_hint = function(game) hint(game, 3, search = "full")$column,
      policy = function(game) policy_lookahead(depth)(game),
      simulation_step = function(game) step(unclass(game))$board,
      search = function(game) search_best(unclass(game), depth)
    )
    for (name in names(players)) {
      expect_true(plays_fair(players[[name]], states, hidden), label = name)
    }
    # the same column from the hint, the policy and the search
    for (game in states[1:6]) {
      column <- hint(game, depth)$column
      expect_identical(policy_lookahead(depth)(game), column)
      expect_identical(search_best(unclass(game), depth)$column, column)
    }
    expect_false(plays_fair(peeking, states, hidden))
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

# A game on a 3 x 3 board holding a 4 in the corner, with the queue
# `next_tiles`.
corner_game <- function(next_tiles, distribution = "weighted_low") {
  cfg <- game_config(rows = 3, cols = 3, next_count = length(next_tiles),
                     spawn_distribution = distribution)
  game <- unclass(new_game(cfg, 1))
  game$board[] <- 0L
  game$board[1, 1] <- 4L
  game$max_observed_tile <- 4L
  game$next_tiles <- as.integer(next_tiles)
  game
}

# For each line of first drops of `levels` ending at level `k - 1`: the
# tiles the search drops at level `k` after it, with their chances, and
# the tiles the game draws for that drop under many hidden states, with
# how often.
expected_and_drawn <- function(game, levels, k, seeds = 1:400) {
  fast <- function(state, column) {
    .Call("_plumtide_cpp_drop_tile_fast", state, column, PACKAGE = "plumtide")
  }
  level <- levels[[k]]
  lines <- lapply(seq_along(levels[[k - 1L]]$column), function(node) {
    path <- integer(0)
    for (up in rev(seq_len(k - 1L))) {
      path <- c(levels[[up]]$column[[node]], path)
      if (up > 1L) node <- levels[[up]]$parent[[node]]
    }
    path
  })
  lapply(seq_along(lines), function(node) {
    branches <- which(level$branch_parent == node)
    drawn <- vapply(seeds, function(seed) {
      state <- game
      state$rng_seed <- seed * 7919
      for (column in lines[[node]]) state <- fast(state, column)
      state$next_tiles[[1L]]
    }, integer(1))
    list(line = lines[[node]], tiles = level$tile[branches],
         weights = level$weight[branches],
         drawn = sort(unique(drawn)),
         seen = as.vector(table(factor(drawn, level$tile[branches]))) /
           length(seeds))
  })
}

test_that("the chances of a tile follow the position its drawing drop left", {
  # dropping the 4 on the 4 (or beside it) makes an 8: the game draws a 2,
  # a 4 or an 8 next; beside the 4's column's neighbour, a 2 or a 4
  game <- corner_game(4L)
  levels <- plumtide:::grow_tree(game, plumtide:::search_rules(game, 2, "full"))
  found <- expected_and_drawn(game, levels, 2L)
  expect_identical(vapply(found, function(f) f$line, integer(1)), 1:3)
  expect_identical(found[[1]]$tiles, c(2L, 4L, 8L))
  expect_identical(found[[2]]$tiles, c(2L, 4L, 8L))
  expect_identical(found[[3]]$tiles, c(2L, 4L))
  expect_equal(found[[1]]$weights, c(4, 2, 1) / 7)
  for (f in found) {
    expect_identical(f$drawn, f$tiles)
    expect_equal(f$seen, f$weights, tolerance = 0.25)
  }
  # the beam search sees the same tiles
  beam <- plumtide:::grow_tree(game, plumtide:::search_rules(game, 2, "beam"))
  expect_identical(beam[[2]]$tile, levels[[2]]$tile)
  expect_identical(beam[[2]]$weight, levels[[2]]$weight)
})

test_that("a tile beyond the queue has the chances of when it was drawn", {
  # two tiles in the queue, both 2s: the third drop's tile was drawn after
  # the first drop, before the second drop's merges made an 8 (a 2 beside
  # the 4, then a 2 on it: 4, then 8 with the 4 beside)
  for (distribution in c("uniform", "weighted_high")) {
    game <- corner_game(c(2L, 2L), distribution)
    levels <- plumtide:::grow_tree(game,
                                   plumtide:::search_rules(game, 3, "full"))
    found <- expected_and_drawn(game, levels, 3L)
    lines <- lapply(found, `[[`, "line")
    late <- match(list(c(2L, 2L)), lines)
    expect_identical(levels[[2]]$states[[late]]$max_observed_tile, 8L)
    expect_identical(found[[late]]$tiles, c(2L, 4L))
    for (f in found) {
      expect_identical(f$drawn, f$tiles, label = paste(f$line, collapse = " "))
      expect_equal(f$seen, f$weights, tolerance = 0.25)
    }
  }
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
  # a third drop follows only the 2, which left a lone 8: the tile after
  # it was drawn once the 8 was made, so it is a 2, a 4 or an 8, and only
  # the 8 merges (16 more points, a third of the time)
  for (search in c("beam", "full")) {
    expect_equal(hint(game, depth = 3, search = search)$score, 26 / 3)
  }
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
  for (depth in list(0, 9, 2.5, "3", NA)) {
    expect_error(policy_lookahead(depth), "`depth` must be",
                 class = "plumtide_error")
  }
  policy <- policy_lookahead(2)
  expect_identical(capture.output(print(policy)),
                   "<lookahead policy, depth 2, beam search>")
  expect_identical(capture.output(print(policy_lookahead(3, "full"))),
                   "<lookahead policy, depth 3, full search>")
  expect_error(policy_lookahead(3, "wide"),
               "`search` must be one of \"beam\", \"full\", not \"wide\".",
               fixed = TRUE, class = "plumtide_error")
  over <- replay(game_config(rows = 1, cols = 1), 2, 1)
  expect_error(policy(over),
               "There is no hint: the game is over, so no tile can be dropped.",
               fixed = TRUE, class = "plumtide_hint_error")
  # a game that can go on gets the column of the hint of the same depth
  game <- replay(game_config(), 9, c(1, 4, 4, 2))
  expect_identical(policy(game), hint(game, 2)$column)
})

test_that("the beam search keeps to its allowance at any depth", {
  states <- visited_states(game_config(), 1:2, 80, 10)
  allowance <- plumtide:::beam_allowance(8, 7, 3)
  # the first level past the queue of 3 has the larger share
  expect_identical(allowance, c(7, 57, 107, 307, 357, 407, 457, 507))
  expect_identical(plumtide:::beam_allowance(2, 5, 1), c(5, 205))
  for (game in states) {
    found <- lapply(1:8, function(depth) search_best(unclass(game), depth))
    expect_true(all(vapply(found, `[[`, numeric(1), "drops") <= allowance))
    # it goes at least one tile past the queue, as deep as it can afford
    expect_gte(found[[8]]$depth, 4L)
  }
  # a wide board: the first level tries every column, then the allowance
  wide <- new_game(game_config(rows = 3, cols = 50, next_count = 1), 4)
  found <- search_best(unclass(wide), 6)
  expect_lte(found$drops, plumtide:::beam_allowance(6, 50, 1)[[6]])
})

# The positions of the last level but one of a full search `depth` drops
# deep from `game`, with the level below them and what the search knows
# (NULL for a game that is over or a tree that ends sooner).
last_levels <- function(game, depth) {
  if (isTRUE(game$over)) return(NULL)
  state <- unclass(game)
  state$rng_seed <- 1
  rules <- plumtide:::search_rules(state, depth, "full")
  levels <- plumtide:::grow_tree(state, rules)
  if (length(levels) < depth) return(NULL)
  list(rules = rules, parents = levels[[depth - 1L]], foot = levels[[depth]])
}

test_that("a tile laid at the last level is worth what the game's drop makes", {
  fast <- function(state, column) {
    .Call("_plumtide_cpp_drop_tile_fast", state, column, PACKAGE = "plumtide")
  }
  cases <- list(
    list(config = game_config(), depth = 4L, every = 15L),
    list(config = game_config(), depth = 3L, every = 9L),
    list(config = game_config(rows = 4, cols = 4, next_count = 1,
                              spawn_distribution = "weighted_high"),
         depth = 3L, every = 3L),
    list(config = game_config(rows = 1, cols = 5, next_count = 1),
         depth = 2L, every = 1L),
    list(config = game_config(rows = 5, cols = 1, next_count = 2),
         depth = 3L, every = 1L)
  )
  for (case in cases) {
    for (game in visited_states(case$config, 1:2, 40, case$every)) {
      found <- last_levels(game, case$depth)
      if (is.null(found)) next
      foot <- found$foot
      parents <- found$parents$states[foot$parent]
      tiles <- foot$tile[foot$branch]
      # the game's own drop of every reply the search laid or had made
      made <- Map(function(state, tile, column) {
        state$next_tiles[[1L]] <- tile
        fast(state, column)
      }, parents, tiles, foot$column)
      level <- plumtide:::level_of(made, list(), found$rules, observe = FALSE)
      label <- sprintf("%d x %d, depth %d, %d moves", case$config$rows,
                       case$config$cols, case$depth, game$moves)
      expect_identical(foot$static,
                       plumtide:::position_values(level, found$rules),
                       label = label)
      expect_identical(foot$score, level$score, label = label)
      expect_identical(foot$over, level$over, label = label)
      # a laid tile merged nothing, and a tile the game dropped did
      before <- vapply(parents, function(state) state$score, numeric(1))
      expect_identical(level$score > before, foot$made, label = label)
      # a level above where tiles were laid, grown further: the game made
      # each of its positions as the search had laid it
      above <- found$parents
      if (!is.null(above$made)) {
        grown <- which(!vapply(above$states, is.null, logical(1)))
        expect_gt(length(grown), 0)
        columns <- plumtide:::block_columns(grown, case$config$cols)
        expect_identical(unlist(lapply(above$states[grown], `[[`, "board")),
                         as.vector(above$boards[, columns]), label = label)
      }
    }
  }
})

test_that("a tile laid in the last empty cell ends the game", {
  # two columns of three rows, the first full (2, 4, 8 from the bottom), the
  # second holding a 16: the 2 to drop lies on the 16, leaving one cell,
  # beside the 8 and over the 2. A 2 or an 8 merges there; a 4 or a 16
  # fills the board.
  cfg <- game_config(rows = 3, cols = 2, next_count = 1, max_spawn_value = 16)
  game <- new_game(cfg, 1)
  game$board[] <- c(2L, 4L, 8L, 16L, 0L, 0L)
  game$max_observed_tile <- 16L
  game$next_tiles <- 2L
  found <- last_levels(game, 2L)
  foot <- found$foot
  expect_identical(found$parents$column, 2L)
  expect_identical(foot$tile, c(2L, 4L, 8L, 16L))
  expect_identical(foot$made, c(TRUE, FALSE, TRUE, FALSE))
  expect_identical(foot$over, c(FALSE, TRUE, FALSE, TRUE))
  expect_identical(foot$static[c(2L, 4L)],
                   rep(plumtide:::over_value(found$parents$score), 2L))
})

test_that("the full search refuses a depth it cannot afford", {
  game <- replay(game_config(), 2, c(3, 4, 3))
  expect_error(hint(game, 5, search = "full"),
               paste("A full search 5 drops deep could try 619,857 drops on",
                     "this board, more than the 100,000 it may; choose a",
                     "smaller `depth` or `search = \"beam\"`."),
               fixed = TRUE, class = "plumtide_search_error")
  expect_error(policy_lookahead(5, "full")(game),
               class = "plumtide_search_error")
  expect_identical(search_best(unclass(game), 4, "full")$depth, 4L)
  # a small board affords more
  small <- new_game(game_config(rows = 3, cols = 3, max_spawn_value = 4), 2)
  expect_identical(search_best(unclass(small), 6, "full")$depth, 6L)
})

test_that("on a tree the allowance covers, both searches agree", {
  cases <- list(
    list(config = game_config(rows = 3, cols = 3), depth = 3L),
    list(config = game_config(rows = 4, cols = 3, next_count = 1), depth = 2L)
  )
  for (case in cases) {
    for (game in visited_states(case$config, 1:4, 12, 3)) {
      beam <- search_best(unclass(game), case$depth, "beam")
      full <- search_best(unclass(game), case$depth, "full")
      expect_identical(beam, full)
    }
  }
})

test_that("a position is valued by its room, stacks, buried tiles and takers", {
  # Boards side by side, as the search values a level at once. Tiles 2, 4
  # and 8 can come. Columns are written from the bottom up.
  board <- function(...) matrix(c(...), nrow = 3L)
  level <- list(
    boards = cbind(
      # 4 empty cells, heights 2, 2, 1; the 4 over a 2 is buried a
      # doubling; a 2 and a 4 would merge (onto the first two columns, or
      # the 4 beside the third column's landing cell)
      board(8, 2, 0,  2, 4, 0,  16, 0, 0),
      # 5 empty cells, heights 3, 1, 0; the 8 over a 2 is buried two
      # doublings; only an 8 would merge: the full first column takes none
      board(2, 8, 4,  8, 0, 0,  0, 0, 0),
      # a game that is over is worth its score less than any other
      board(2, 4, 8,  4, 8, 2,  8, 2, 4)),
    score = c(100, 0, 50), over = c(FALSE, FALSE, TRUE))
  rules <- list(rows = 3L, cols = 3L, values = c(2L, 4L, 8L))
  expect_identical(plumtide:::position_values(level, rules),
                   c(100 + 40 * 4 - 5 * 9 - 20 * 1 + 30 * 2,
                     0 + 40 * 5 - 5 * 10 - 20 * 2 + 30 * 1,
                     50 - 1e12))
})

# The lookahead player: fair play, the tiles it expects, its shortcut
# against the plain search, its allowance, its valuation and the seam for
# another, its use as a policy.

search_best <- plumtide:::search_best
fast <- plumtide:::engine_drop_fast_hot

# States met in games played by the greedy policy, `every` moves apart.
visited_states <- function(config, seeds, moves, every) {
  states <- list()
  for (seed in seeds) {
    game <- new_game(config, seed)
    for (i in seq_len(moves)) {
      if (game$over) break
      game <- drop_tile(game, greedy_column(game))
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

# What the search answers, without the count of the engine's drops.
choice_of <- function(found) found[c("column", "value", "score", "depth")]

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
  # a player that peeks: it drops the real next tile once to see what the
  # generator draws after it
  peeking <- function(game) {
    drawn <- fast(unclass(game), legal_columns(game)[[1L]])$next_tiles
    columns <- legal_columns(game)
    columns[[1L + utils::tail(drawn, 1L) %% length(columns)]]
  }
  # an evaluation that reads every part of what the search shows it
  reading <- function(positions) {
    plumtide:::value_by_hand(positions) +
      sum(positions$queue) + length(positions$can_come)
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
    # a learned evaluation: the shipped network on the default board, a
    # small one trained here on the others
    learned <- if (plumtide:::shipped_plays(case$config)) "learned" else {
      train_player(case$config, games = 8, seed = 1, batch_size = 4,
                   batches = 2)
    }
    learned_step <- attr(policy_lookahead(depth, evaluation = learned),
                         "plumtide_step")
    players <- list(
      hint = function(game) hint(game, depth)$column,
      shallow_hint = function(game) hint(game, 2)$column,
      full_hint = function(game) hint(game, 3, search = "full")$column,
      hand_set_hint = function(game) {
        hint(game, depth, evaluation = "hand-set")$column
      },
      policy = function(game) policy_lookahead(depth)(game),
      simulation_step = function(game) step(unclass(game))$board,
      search = function(game) search_best(unclass(game), depth),
      plain_search = function(game) {
        search_best(unclass(game), depth, shortcut = FALSE)
      },
      other_evaluation = function(game) {
        search_best(unclass(game), depth, evaluation = reading)
      },
      learned_hint = function(game) {
        hint(game, depth, evaluation = learned)[c("column", "score")]
      },
      learned_one_drop = function(game) {
        hint(game, 1, evaluation = learned)[c("column", "score")]
      },
      learned_full = function(game) {
        hint(game, 2, "full", evaluation = learned)[c("column", "score")]
      },
      learned_step = function(game) learned_step(unclass(game))$board
    )
    for (name in names(players)) {
      expect_true(plays_fair(players[[name]], states, hidden), label = name)
    }
    # the same column from the hint, the policy and the search, with each
    # evaluation
    for (game in states[1:6]) {
      column <- hint(game, depth)$column
      expect_identical(policy_lookahead(depth)(game), column)
      hand_set <- hint(game, depth, evaluation = "hand-set")$column
      expect_identical(search_best(unclass(game), depth)$column, hand_set)
      expect_identical(
        policy_lookahead(depth, evaluation = "hand-set")(game), hand_set)
      expect_identical(policy_lookahead(depth, evaluation = learned)(game),
                       hint(game, depth, evaluation = learned)$column)
    }
    expect_false(plays_fair(peeking, states, hidden))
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

test_that("a tile beyond the queue has the chances of when it was drawn", {
  # One column of four rows holding a 4, the queue 2, 2. The first 2 lies
  # on the 4 and the engine draws a 2 or a 4 (the largest tile seen is 4);
  # the second 2 merges twice (4, then 8: 12 points) and the engine draws a
  # 2, a 4 or an 8. The third tile is the one drawn after the first drop,
  # so it is never the 8 that would merge: 12 points. The fourth, drawn
  # after the 8 was made, merges with the third when they are equal (two
  # 2s: 4 points; two 4s: 8 and 16 more), a sixth of the time each.
  cfg <- game_config(rows = 4, cols = 1, next_count = 2)
  game <- new_game(cfg, 1)
  game$board[1, 1] <- 4L
  game$max_observed_tile <- 4L
  game$next_tiles <- c(2L, 2L)
  for (search in c("beam", "full")) {
    expect_identical(hint(game, depth = 2, search = search)$score, 12)
    expect_identical(hint(game, depth = 3, search = search)$score, 12)
    expect_equal(hint(game, depth = 4, search = search)$score,
                 12 + (4 + 24) / 6)
  }
})

test_that("the shortcut chooses as the plain search on every state", {
  # with the shortcut off, the engine makes every position; with it on,
  # the search lays the tiles that merge nothing and asks the engine for
  # fewer drops, and answers the same
  cases <- list(
    list(config = game_config(), depths = c(2L, 4L, 5L), every = 15L),
    list(config = game_config(rows = 5), depths = 4L, every = 20L),
    list(config = game_config(rows = 4, cols = 4, next_count = 1,
                              spawn_distribution = "weighted_high"),
         depths = c(3L, 4L), every = 3L),
    list(config = game_config(rows = 1, cols = 5, next_count = 1),
         depths = 2L, every = 1L),
    list(config = game_config(rows = 5, cols = 1, next_count = 2),
         depths = c(3L, 4L), every = 1L),
    list(config = game_config(rows = 3, cols = 3, max_spawn_value = 4),
         depths = c(4L, 6L), every = 2L)
  )
  compared <- 0L
  fewer <- 0L
  for (case in cases) {
    for (game in visited_states(case$config, 1:2, 40, case$every)) {
      if (game$over) next
      for (depth in case$depths) {
        for (search in c("beam", "full")) {
          if (search == "full" && depth > 4L) next
          on <- search_best(unclass(game), depth, search)
          off <- search_best(unclass(game), depth, search, shortcut = FALSE)
          expect_identical(choice_of(on), choice_of(off),
                           label = sprintf("%d x %d, %s %d, move %d",
                                           case$config$rows, case$config$cols,
                                           search, depth, game$moves))
          expect_lte(on$drops, off$drops)
          compared <- compared + 1L
          fewer <- fewer + (on$drops < off$drops)
        }
      }
    }
  }
  expect_gte(compared, 300)
  expect_gt(fewer, compared / 2)
})

test_that("a tile laid in the last empty cell ends the game", {
  # two columns of three rows, the first full (2, 4, 8 from the bottom),
  # the second holding a 16: the 2 to drop lies on the 16, leaving one
  # cell, beside the 8 and over the 2. A 2 or an 8 merges there; a 4 or a
  # 16 fills the board, and the game is over.
  cfg <- game_config(rows = 3, cols = 2, next_count = 1, max_spawn_value = 16)
  game <- new_game(cfg, 1)
  game$board[] <- c(2L, 4L, 8L, 16L, 0L, 0L)
  game$max_observed_tile <- 16L
  game$next_tiles <- 2L
  on <- search_best(unclass(game), 2L, "full")
  off <- search_best(unclass(game), 2L, "full", shortcut = FALSE)
  expect_identical(choice_of(on), choice_of(off))
  # the 2 on the 2 makes a 4 on the 4, then an 8 beside the 8... each
  # reply is the engine's: the laid 4 and 16 end the game
  expect_lt(on$drops, off$drops)
  expect_identical(on$column, 2L)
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
  expect_identical(capture.output(print(policy)), c(
    "<lookahead policy, depth 2, beam search>",
    paste0("Evaluation: the shipped network (learned) on boards of 7 ",
           "columns of 5 or 6 rows, 3 tiles shown, tiles up to 64, ",
           "\"uniform\" or \"weighted_high\"; the hand-set valuation ",
           "elsewhere.")))
  expect_identical(
    capture.output(print(policy_lookahead(3, "full", "hand-set"))),
    c("<lookahead policy, depth 3, full search>",
      "Evaluation: the hand-set valuation."))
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

# A batch of positions as the search shows them to an evaluation: boards
# of three rows given column by column from the bottom up.
batch_of <- function(boards, score, over = logical(length(score)),
                     can_come = c(2L, 4L, 8L)) {
  list(boards = array(as.integer(unlist(boards)),
                      c(3L, length(boards[[1L]]) / 3L, length(boards))),
       score = score, over = over, queue = integer(0), can_come = can_come,
       config = game_config(rows = 3, cols = 3))
}

test_that("a position is valued by its room, stacks, buried tiles and takers", {
  positions <- batch_of(list(
    # 4 empty cells, heights 2, 2, 1; the 4 over a 2 is buried a doubling;
    # a 2 and a 4 would merge (onto the first two columns, or the 4 beside
    # the third column's landing cell)
    c(8, 2, 0,  2, 4, 0,  16, 0, 0),
    # 5 empty cells, heights 3, 1, 0; the 8 over a 2 is buried two
    # doublings; only an 8 would merge: the full first column takes none
    c(2, 8, 4,  8, 0, 0,  0, 0, 0),
    # a full board: no room, stacks of 3, the 8 over the 2 buried twice
    c(2, 4, 8,  4, 8, 2,  8, 2, 4)),
    score = c(100, 0, 50))
  expect_identical(plumtide:::value_by_hand(positions),
                   c(100 + 40 * 4 - 5 * 9 - 20 * 1 + 30 * 2,
                     0 + 40 * 5 - 5 * 10 - 20 * 2 + 30 * 1,
                     50 + 0 - 5 * 27 - 20 * 4 + 30 * 0))
  empty <- batch_of(list(integer(9)), 0)
  empty$boards <- empty$boards[, , integer(0), drop = FALSE]
  empty$score <- numeric(0)
  expect_identical(plumtide:::value_by_hand(empty), numeric(0))
})

test_that("a laid tile is valued as its board, without the board", {
  # the tiles the search lays at the last level, valued from the positions
  # they lie on, against the built-in evaluation of the boards laid
  cases <- list(list(config = game_config(), depth = 2L),
                list(config = game_config(rows = 1, cols = 5,
                                          next_count = 1), depth = 2L),
                list(config = game_config(rows = 5, cols = 1,
                                          next_count = 2), depth = 3L))
  laid_count <- 0L
  for (case in cases) {
    for (game in visited_states(case$config, 1:2, 40, 4L)) {
      if (game$over) next
      state <- unclass(game)
      rules <- plumtide:::search_rules(state, case$depth)
      levels <- plumtide:::grow_tree(state, rules)
      deepest <- length(levels)
      if (deepest < 2L) next
      foot <- levels[[deepest]]
      laid <- which(foot$laid)
      above <- plumtide:::with_landing(levels[[deepest - 1L]])
      positions <- list(boards = foot$boards[, , laid, drop = FALSE],
                        score = foot$score[laid], can_come = rules$can_come)
      expect_identical(plumtide:::laid_values(foot, laid, above, rules),
                       plumtide:::value_by_hand(positions))
      laid_count <- laid_count + length(laid)
    }
  }
  expect_gte(laid_count, 200)
})

test_that("the search takes another evaluation and values through it", {
  game <- replay(game_config(), 9, c(1, 4, 4, 2, 5, 5))
  usual <- search_best(unclass(game), 3)$column
  wanted <- if (usual == 1L) 7L else 1L
  seen <- list()
  # an evaluation that prizes tiles in the column `wanted` above all: it is
  # shown every level it values, with the fields it may read
  towards <- function(positions) {
    seen[[length(seen) + 1L]] <<- positions
    boards <- positions$boards
    positions$score + 1000 * colSums(boards[, wanted, , drop = FALSE] != 0L)
  }
  found <- search_best(unclass(game), 3, evaluation = towards)
  expect_gt(length(seen), 0)
  for (positions in seen) {
    expect_setequal(names(positions), c("boards", "score", "over", "queue",
                                        "can_come", "landing", "config"))
    expect_identical(dim(positions$boards)[1:2], c(6L, 7L))
    expect_length(positions$score, dim(positions$boards)[3L])
    expect_identical(positions$config, unclass(game)$config)
  }
  expect_identical(found$column, wanted)
  # an answer that is not a number per position is refused
  for (bad in list(function(p) 1, function(p) as.integer(p$score),
                   function(p) p$score + NA, function(p) "best")) {
    expect_error(search_best(unclass(game), 3, evaluation = bad),
                 "The evaluation must give one finite number per position",
                 class = "plumtide_search_error")
  }
})

test_that("a level of the tree is refused when its fields do not fit", {
  level <- plumtide:::root_level(
    unclass(new_game(game_config(rows = 3, cols = 3), 1)),
    list(rows = 3L, cols = 3L, queue = c(2L, 2L, 2L)))
  expect_identical(plumtide:::check_level(level), level)
  level$score <- c(level$score, 0)
  expect_error(plumtide:::check_level(level), "malformed")
})

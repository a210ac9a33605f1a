# Writes the lookahead player's known answers: games on several boards,
# each with its configuration, seed and moves, and for states along it
# what the search answers (the column, the value and score it expects, the
# depth it reached and the drops the game made for it), kept in
# tests/testthat/fixtures/lookahead-pins.json. test-lookahead-pins.R
# replays the games and fails when any answer differs, so a change to the
# search that should leave its play as it was is seen to.
#
#   R_LIBS=$PWD/.lib Rscript tools/make-lookahead-pins.R
#
# Re-pin only for a change made on purpose to how the player plays, and
# say in NEWS.md what changed.

library(plumtide)

path <- file.path("tests", "testthat", "fixtures", "lookahead-pins.json")
search_best <- plumtide:::search_best

# The games: a configuration, a seed, the policy that plays it, how many
# moves at most, and every how many moves a state is pinned.
games <- list(
  list(config = game_config(), seed = 1L, policy = "lookahead",
       moves = 3000L, every = 30L),
  list(config = game_config(), seed = 2L, policy = "lookahead",
       moves = 1500L, every = 25L),
  list(config = game_config(), seed = 3L, policy = "greedy",
       moves = 2000L, every = 12L),
  list(config = game_config(rows = 5), seed = 4L, policy = "lookahead",
       moves = 1000L, every = 25L),
  list(config = game_config(spawn_distribution = "weighted_high"),
       seed = 5L, policy = "lookahead", moves = 1000L, every = 25L),
  list(config = game_config(spawn_distribution = "weighted_low",
                            spawn_weight_decay = 0.25),
       seed = 6L, policy = "lookahead", moves = 1000L, every = 25L),
  list(config = game_config(rows = 4, cols = 4, next_count = 1,
                            spawn_distribution = "weighted_high"),
       seed = 7L, policy = "lookahead", moves = 300L, every = 6L),
  list(config = game_config(rows = 5, cols = 4, next_count = 2,
                            max_spawn_value = 8),
       seed = 8L, policy = "greedy", moves = 300L, every = 4L),
  list(config = game_config(rows = 3, cols = 3), seed = 9L,
       policy = "greedy", moves = 200L, every = 2L),
  list(config = game_config(rows = 1, cols = 5, next_count = 1), seed = 10L,
       policy = "greedy", moves = 100L, every = 1L),
  list(config = game_config(rows = 5, cols = 1, next_count = 2), seed = 11L,
       policy = "greedy", moves = 100L, every = 1L),
  list(config = game_config(rows = 6, cols = 9, next_count = 5),
       seed = 12L, policy = "lookahead", moves = 600L, every = 20L)
)

# The searches pinned at every state, and those pinned at every third.
every_state <- list(list(depth = 4L, search = "beam"))
some_states <- list(list(depth = 1L, search = "beam"),
                    list(depth = 2L, search = "beam"),
                    list(depth = 3L, search = "beam"),
                    list(depth = 5L, search = "beam"),
                    list(depth = 6L, search = "beam"),
                    list(depth = 3L, search = "full"))

# The search's answer for `game`, as the table keeps it.
pin_of <- function(game, depth, search) {
  found <- search_best(unclass(game), depth, search)
  list(move = game$moves + game$continues_used, depth = depth,
       search = search, column = as.integer(found$column),
       value = found$value, score = found$score,
       reached = as.integer(found$depth), drops = found$drops)
}

# One game of the table: played by its policy, with its pins.
pinned_game <- function(plan) {
  player <- if (plan$policy == "greedy") {
    function(game) plumtide:::greedy_step(unclass(game))$last_drop$column
  } else {
    policy_lookahead()
  }
  game <- new_game(plan$config, plan$seed)
  pins <- list()
  seen <- 0L
  while (length(game_moves(game)) < plan$moves) {
    if (game$over) {
      if (game$continues_remaining < 1L) break
      game <- continue_game(game)
      next
    }
    game <- drop_tile(game, player(game))
    if (game$over) next
    seen <- seen + 1L
    if (seen %% plan$every != 0L) next
    searches <- every_state
    if ((seen %/% plan$every) %% 3L == 0L) {
      searches <- c(searches, some_states)
    }
    for (s in searches) {
      if (s$search == "full" && s$depth > 3L &&
          plan$config$rows * plan$config$cols > 20L) next
      pins[[length(pins) + 1L]] <- pin_of(game, s$depth, s$search)
    }
  }
  list(config = unclass(plan$config), seed = plan$seed,
       moves = game_moves(game), pins = pins)
}

table <- lapply(games, pinned_game)
pins <- sum(vapply(table, function(g) length(g$pins), integer(1)))
states <- sum(vapply(table, function(g) {
  length(unique(vapply(g$pins, `[[`, numeric(1), "move")))
}, integer(1)))
writeLines(jsonlite::toJSON(table, auto_unbox = TRUE, digits = I(17),
                            pretty = FALSE),
           path)
cat(sprintf("%d answers on %d states of %d games in %s\n", pins, states,
            length(table), path))

# Playing the games of simulate_games(): a chunk of games one after
# another, each game from its seed to its end (continues included), and
# the report of a game whose policy failed, ran away or took too long.

# Plays the games of a chunk one after another and returns their outcomes
# as columns (and their moves, when kept). With `on_error = "record"` a
# failed game is a row too, with its error message in `error`. `progress`
# is told of every `every` games and of the rest at the end. R's generator
# is left as it was, so a future's check for stray random numbers has
# nothing to report.
play_chunk <- function(chunk, run, progress = NULL,
                       every = length(chunk$seeds)) {
  step <- as_policy(run$policy)
  if (is.finite(run$move_seconds %||% Inf)) {
    watch <- open_move_watch(run$move_seconds)
    on.exit(close_move_watch(watch))
    step <- limit_move_time(step, run$move_seconds, watch)
  }
  with_preserved_rng({
    keep_moves <- run$keep_moves
    record <- run$on_error == "record"
    seeds <- chunk$seeds
    n <- length(seeds)
    score <- numeric(n)
    moves <- largest_tile <- continues_used <- integer(n)
    game_moves <- if (keep_moves) vector("list", n)
    error <- if (record) rep(NA_character_, n)
    for (i in seq_len(n)) {
      if (record) {
        state <- play_or_record(seeds[[i]], run, step, chunk$rows[[i]])
        if (inherits(state, "condition")) {
          error[i] <- conditionMessage(state)
          state <- state$game
        }
      } else {
        state <- play_game(seeds[[i]], run$config, step, keep_moves,
                           chunk$rows[[i]], run$label, run$max_moves)
      }
      score[i] <- as.double(state$score)
      moves[i] <- as.integer(state$moves)
      largest_tile[i] <- largest_tile(state)
      continues_used[i] <- as.integer(state$continues_used)
      if (keep_moves) game_moves[[i]] <- attr(state, "moves")
      if (i %% every == 0L) tick(progress, every)
    }
    tick(progress, n %% every)
    list(score = score, moves = moves, largest_tile = largest_tile,
         continues_used = continues_used, game_moves = game_moves,
         error = error)
  })
}

# A game played to its end, or the report of its failure, which holds the
# game as it was when it failed.
play_or_record <- function(seed, run, step, row) {
  tryCatch(
    play_game(seed, run$config, step, run$keep_moves, row, run$label,
              run$max_moves),
    plumtide_policy_error = identity
  )
}

# Plays one game from its seed to the end, continues included, and returns
# the last state, with its moves (the column of each drop, 0 for each
# continue) in the attribute "moves" when `keep_moves` is TRUE. R's
# generator is seeded from the game's seed, so policies that draw from it
# behave the same in any process. Per drop the loop only checks whether the
# game is over or has run past `max_moves` drops and takes the policy's
# step; the moves are counted only when they are kept or the policy sees
# them.
#
# An error in a step is reported where it is raised, from a calling
# handler, so that handlers further out and `options(error = recover)`
# still see the policy's frames; the report carries the game, its seed,
# its row in the result and the run's label.
play_game <- function(seed, config, step, keep_moves = FALSE, row = NA,
                      label = NA, max_moves = Inf) {
  set_game_rng(seed)
  state <- engine_new_game_hot(config, seed)
  shown <- isTRUE(attr(step, "needs_moves"))
  record <- keep_moves || shown
  moves <- if (record) integer(256L)
  k <- 0L
  withCallingHandlers(
    repeat {
      while (!state$over && state$moves < max_moves &&
             state$moves + state$continues_used < max_game_moves) {
        state <- if (shown) {
          step(state, seed, moves[seq_len(k)])
        } else {
          step(state, seed)
        }
        if (record) {
          k <- k + 1L
          moves[k] <- state$last_drop$column
        }
      }
      if (at_move_limit(state)) break
      if (!state$over) {
        runaway_abort(state, seed, if (record) moves[seq_len(k)], max_moves)
      }
      if (state$continues_remaining < 1L) break
      state <- engine_continue_hot(state)
      if (record) {
        k <- k + 1L
        moves[k] <- 0L
      }
    },
    error = function(e) {
      stop(game_failure(e, state, seed, if (record) moves[seq_len(k)],
                        row, label))
    }
  )
  if (keep_moves) attr(state, "moves") <- moves[seq_len(k)]
  state
}

# A game that has not ended after `max_moves` drops.
runaway_abort <- function(state, seed, moves, max_moves) {
  condition <- policy_condition(sprintf(
    "The game with seed %d did not end within %s moves.", seed,
    format(max_moves, big.mark = ",")), state, seed, moves)
  class(condition) <- c("plumtide_runaway_error", class(condition))
  stop(condition)
}

# The report of a game that failed: the policy's own report, or any other
# error as one that came from the policy, with the game's row and the run's
# label added.
game_failure <- function(e, state, seed, moves, row, label) {
  if (inherits(e, "plumtide_slow_move")) {
    e <- policy_condition(sprintf(
      "The policy took more than %s in move %d of the game with seed %d.",
      format_seconds(e$seconds), state$moves + 1L, seed), state, seed, moves)
    class(e) <- c("plumtide_move_time_error", class(e))
  } else if (!inherits(e, "plumtide_policy_error")) {
    e <- policy_condition(sprintf(
      "The policy failed in move %d of the game with seed %d: %s",
      state$moves + 1L, seed, conditionMessage(e)),
      state, seed, moves, parent = e)
  }
  e$row <- row
  e$label <- label
  e
}

# "1 second", "2.5 seconds".
format_seconds <- function(seconds) {
  sprintf("%s second%s", format(seconds), if (seconds == 1) "" else "s")
}

# Seeded random games played by the rules, through both kinds of drop and
# through continues. After every step the board is settled and free of
# groups that could merge, the counters moved exactly as a step moves
# them, and replaying the seed and the columns gives the same game.
#
# PLUMTIDE_PROPERTY_GAMES sets the number of games (default 40).

# Everything wrong with a drop from `before` into `column`.
fz_drop_step_problems <- function(before, after, column) {
  p <- character()
  b <- after$board
  ld <- after$last_drop
  if (!fz_is_settled(b)) p <- c(p, "board not settled")
  if (fz_has_equal_neighbours(b)) p <- c(p, "equal neighbours left on the board")
  if (!identical(after$moves, before$moves + 1L)) p <- c(p, "moves did not go up by one")
  if (!identical(after$score, before$score + sum(as.double(ld$created)))) {
    p <- c(p, "score did not go up by the sum of created")
  }
  if (after$max_observed_tile < before$max_observed_tile ||
      after$max_observed_tile < max(b)) {
    p <- c(p, "max_observed_tile went down or lags the board")
  }
  q0 <- before$next_tiles
  q1 <- after$next_tiles
  if (length(q1) != length(q0) || !identical(q1[-length(q1)], q0[-1L])) {
    p <- c(p, "queue did not move forward by one")
  }
  if (!identical(ld$value, q0[[1L]]) || !identical(ld$column, as.integer(column))) {
    p <- c(p, "last_drop value or column")
  }
  tiles_before <- sum(before$board != 0L)
  tiles_after <- sum(b != 0L)
  if (tiles_after != tiles_before + 1L - sum(ld$component_sizes - 1L)) {
    p <- c(p, "tile count does not match the merges")
  }
  if (!identical(ld$created, ld$created[ld$created > 0L]) ||
      !all(fz_is_power_of_two(ld$created))) {
    p <- c(p, "a created value is not a power of two")
  }
  if (!identical(after$over, all(b[nrow(b), ] != 0L))) p <- c(p, "over disagrees with the board")
  want_message <- if (after$over) "Game over." else if (ld$merges > 0L) "Merged." else "Dropped."
  if (!identical(after$message, want_message)) p <- c(p, "message")
  same <- c("config", "continues_used", "continues_remaining", "last_continue")
  if (!identical(after[same], before[same])) p <- c(p, "a field a drop leaves alone changed")
  p
}

# Everything wrong with a continue from `before`.
fz_continue_step_problems <- function(before, after) {
  p <- character()
  rows <- nrow(before$board)
  k <- min(max(before$config$continue_clear_rows, 1L), rows)
  top <- seq_len(rows) > rows - k
  expected_board <- before$board
  expected_board[top, ] <- 0L
  if (!identical(after$board, expected_board)) p <- c(p, "board is not the old one with its top rows emptied")
  same <- c("score", "next_tiles", "rng_seed", "moves", "config", "last_drop")
  if (!identical(after[same], before[same])) p <- c(p, "a field a continue leaves alone changed")
  if (!identical(after$over, FALSE)) p <- c(p, "over")
  if (!identical(after$continues_used, before$continues_used + 1L) ||
      !identical(after$continues_remaining, before$continues_remaining - 1L)) {
    p <- c(p, "continue counters")
  }
  if (!identical(after$last_continue, list(
    cleared_rows = as.integer(k), continues_used = after$continues_used,
    continues_remaining = after$continues_remaining
  ))) {
    p <- c(p, "last_continue")
  }
  if (!identical(after$max_observed_tile,
                 max(before$max_observed_tile, before$board))) {
    p <- c(p, "max_observed_tile")
  }
  p
}

# Plays one random game and checks every step; returns the problems found,
# the moves made (for the replay), the last state and the merge steps.
fz_checked_game <- function(config, seed, steps) {
  state <- fz_new_game(config, seed)
  moves <- list()
  merges <- 0L
  p <- fz_state_problems(state, "new_game", list(config, seed), TRUE)
  for (i in seq_len(steps)) {
    if (state$over) {
      if (state$continues_remaining < 1L) break
      after <- fz_continue(state)
      step <- list(kind = "continue")
      found <- c(fz_state_problems(after, "continue", list(state), TRUE),
                 fz_continue_step_problems(state, after))
    } else {
      open <- fz_open_columns(state)
      column <- open[sample.int(length(open), 1L)]
      kind <- sample(c("drop", "drop_fast"), 1L)
      after <- fz_call(kind, state, column)
      other <- fz_call(setdiff(c("drop", "drop_fast"), kind), state, column)
      step <- list(kind = kind, column = column)
      merges <- merges + after$last_drop$merges
      found <- c(fz_state_problems(after, kind, list(state, column), TRUE),
                 fz_drop_step_problems(state, after, column))
      if (!identical(after[names(after) != "animation"],
                     other[names(other) != "animation"])) {
        found <- c(found, "the two kinds of drop disagree beyond the animation")
      }
      animated <- if (kind == "drop") after else other
      first <- animated$animation$frames[[1L]]$board
      expected_first <- state$board
      expected_first[nrow(expected_first), column] <- state$next_tiles[[1L]]
      if (!identical(first, expected_first)) {
        found <- c(found, "the first frame does not show the tile at the top")
      }
    }
    if (length(found) > 0L) {
      p <- c(p, sprintf("step %d (%s): %s", i, step$kind, paste(found, collapse = "; ")))
    }
    moves[[length(moves) + 1L]] <- step
    state <- after
  }
  list(problems = p, moves = moves, final = state, merges = merges)
}

fz_replay <- function(config, seed, moves) {
  state <- fz_new_game(config, seed)
  for (step in moves) {
    state <- if (step$kind == "continue") {
      fz_continue(state)
    } else {
      fz_call(step$kind, state, step$column)
    }
  }
  state
}

test_that("random games keep the rules at every step and replay exactly", {
  games <- as.integer(Sys.getenv("PLUMTIDE_PROPERTY_GAMES", "40"))
  problems <- character()
  steps_taken <- 0L
  merges_seen <- 0L
  continues_seen <- 0L
  fz_with_seed(4242, {
    for (g in seq_len(games)) {
      config <- fz_random_config()
      if (g %% 8L == 0L) {
        # Now and then a larger board, where cascades run longer.
        config$rows <- 12L
        config$cols <- 10L
      }
      seed <- sample.int(.Machine$integer.max, 1L) * sample(c(-1L, 1L), 1L)
      game <- fz_checked_game(config, seed, 80L)
      if (length(game$problems) > 0L) {
        problems <- c(problems, sprintf("game %d (seed %d): %s", g, seed, game$problems))
      }
      replayed <- fz_replay(config, seed, game$moves)
      if (!identical(replayed, game$final)) {
        problems <- c(problems, sprintf("game %d did not replay to the same state", g))
      }
      steps_taken <- steps_taken + length(game$moves)
      continues_seen <- continues_seen + sum(vapply(game$moves, function(m) m$kind == "continue", logical(1)))
      merges_seen <- merges_seen + game$merges
    }
  })
  expect_identical(head(problems, 10L), character())
  # The games went long enough to merge, to end and to be continued.
  expect_gt(steps_taken, games * 20L)
  expect_gt(merges_seen, games * 5L)
  expect_gt(continues_seen, 0L)
})

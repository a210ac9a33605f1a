#' A player that looks ahead
#'
#' `policy_lookahead()` makes a policy for [simulate_games()] (and any code
#' that takes a policy function) that chooses each column by searching the
#' drops of the tiles it can see. `"lookahead"` names the same policy at
#' its default depth.
#'
#' The search tries every column with room for the first tile of the
#' queue, then every column for the second tile on each of the resulting
#' boards, and so on, `depth` tiles deep, and plays the first drop of the
#' line whose final position is worth most. While the search stays within
#' the queue it knows every tile; deeper than the queue, it weighs each
#' tile value that could come by its chance of being drawn (from the
#' configuration and the largest tile seen so far), as a player who knows
#' the rules would. It never reads the tile generator's state, so it plays
#' the same whatever tiles are still to come.
#'
#' @section How a position is valued:
#' A position is worth its score plus, for what it promises,
#' * 40 points per empty cell;
#' * minus 5 times the sum over the columns of the squared heights of the
#'   stacks, so that room is kept spread over the board;
#' * minus 20 points for every step of doubling by which a tile stands
#'   above a smaller tile beneath it (a small tile buried under a big one
#'   can no longer merge);
#' * plus 30 points for every tile value that could be drawn next and that
#'   some column would merge at once (a board that can take any tile lives
#'   longer).
#'
#' A position in which the game is over is worth less than any other.
#'
#' @param depth How many drops deep to search: a whole number from 1 to 6.
#'   The default 3 sees exactly the queue of the default configuration;
#'   each further level multiplies the work by about the number of columns
#'   times the number of tile values that can come.
#'
#' @return A policy: a function that takes a game that is not over and
#'   returns the column to play.
#' @seealso [hint()], which shows the column this search would play.
#' @export
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' simulate_games(2, policy_lookahead(depth = 2), cfg, seed = 1)
#' policy_lookahead()(new_game(seed = 3))
policy_lookahead <- function(depth = 3L) {
  depth <- check_count(depth, "depth", min = 1, max = 6)
  policy <- function(game) search_best(game, depth)$column
  attr(policy, "plumtide_step") <- lookahead_step(depth)
  structure(policy, class = c("plumtide_policy", "function"))
}

# The search as a simulation step: the state after the chosen drop. The
# drop is made again on the real state, as the search worked on a copy
# whose generator state was hidden.
lookahead_step <- function(depth) {
  force(depth)
  function(state, seed = NULL) {
    .Call(`_plumtide_cpp_drop_tile_fast`, state,
          search_best(state, depth)$column)
  }
}

# The best first drop for `state`: a list of the `column`, the `value` of
# the line the search expects and the `score` reached at its end (both
# averaged over the unseen tiles when the search goes beyond the queue).
# The generator state is replaced before anything is tried, so that
# nothing the search does can depend on the tiles still to come.
search_best <- function(state, depth) {
  state$rng_seed <- 1
  state$next_tiles <- as.integer(state$next_tiles)
  rules <- search_rules(state)
  found <- drop_values(state, depth, length(state$next_tiles), rules)
  best <- which.max(found$value)
  list(column = found$column[[best]], value = found$value[[best]],
       score = found$score[[best]])
}

# What the search needs to know of the rules once per move: the board's
# size and the tile values that can be drawn, with their chances.
search_rules <- function(state) {
  board <- state$board
  odds <- tile_odds(state)
  list(rows = dim(board)[1L], cols = dim(board)[2L],
       values = odds$values, weights = odds$weights)
}

# Every column with room for the next tile of `state`, with the value and
# the score of the best line that starts with a drop there, `depth` drops
# deep; the first `known` tiles of the queue are real, the others are
# weighed by their chances.
drop_values <- function(state, depth, known, rules) {
  board <- state$board
  columns <- which(board[rules$rows, ] == 0L)
  children <- lapply(columns, function(column) {
    .Call(`_plumtide_cpp_drop_tile_fast`, state, column)
  })
  if (depth <= 1L) {
    found <- position_values(children, rules)
    return(list(column = columns, value = found$value, score = found$score))
  }
  value <- score <- numeric(length(columns))
  for (i in seq_along(children)) {
    line <- line_value(children[[i]], depth - 1L, known - 1L, rules)
    value[[i]] <- line[[1L]]
    score[[i]] <- line[[2L]]
  }
  list(column = columns, value = value, score = score)
}

# The value and the score of the best line from `state`, `depth` drops
# deep, averaged over the tile values that can come when the next tile is
# not yet known.
line_value <- function(state, depth, known, rules) {
  if (state$over) {
    return(c(over_value(state$score), state$score))
  }
  if (known > 0L) {
    return(best_line(drop_values(state, depth, known, rules)))
  }
  total <- c(0, 0)
  for (i in seq_along(rules$values)) {
    state$next_tiles[[1L]] <- rules$values[[i]]
    total <- total + rules$weights[[i]] *
      best_line(drop_values(state, depth, 0L, rules))
  }
  total
}

# The value and the score of the best of the lines `found`.
best_line <- function(found) {
  best <- which.max(found$value)
  c(found$value[[best]], found$score[[best]])
}

# A position in which the game is over is worth less than any other.
over_value <- function(score) {
  score - 1e12
}

# What each of `states` is worth (see ?policy_lookahead), all at once: the
# score, plus room, minus tall stacks and buried tiles, plus the tile
# values the board can take. Returns the `value`s and the `score`s.
position_values <- function(states, rules) {
  rows <- rules$rows
  cols <- rules$cols
  k <- length(states)
  score <- vapply(states, `[[`, 0, "score")
  over <- vapply(states, `[[`, NA, "over")
  boards <- unlist(lapply(states, `[[`, "board"), use.names = FALSE)
  dim(boards) <- c(rows, cols * k)
  heights <- .colSums(boards != 0L, rows, cols * k)
  value <- score + 40 * .colSums(boards == 0L, rows * cols, k) -
    5 * .colSums(heights * heights, cols, k)
  if (rows > 1L) {
    value <- value - 20 * buried_steps(boards, rows, cols, k)
  }
  value <- value + 30 * takeable_values(boards, heights, rules, k)
  value[over] <- over_value(score[over])
  list(value = value, score = score)
}

# For each of `k` boards side by side in `boards`, the doublings by which
# tiles stand above smaller tiles beneath them.
buried_steps <- function(boards, rows, cols, k) {
  upper <- boards[-1L, , drop = FALSE]
  steps <- log2(upper + 0.5) - log2(boards[-rows, , drop = FALSE] + 0.5)
  steps[steps < 0.9 | upper == 0L] <- 0
  .colSums(.colSums(steps, rows - 1L, cols * k), cols, k)
}

# For each of `k` boards side by side in `boards` (their stacks `heights`
# high), how many of the tile values that can be drawn would merge at once
# in some column: with the tile beneath the landing cell or beside it.
takeable_values <- function(boards, heights, rules, k) {
  rows <- rules$rows
  cols <- rules$cols
  n <- cols * k
  column <- seq_len(n)
  open <- heights < rows
  start <- (column - 1L) * rows
  edge <- (column - 1L) %% cols
  below <- start + heights
  below[!open | heights == 0L] <- NA
  left <- start - rows + heights + 1L
  left[!open | edge == 0L] <- NA
  right <- start + rows + heights + 1L
  right[!open | edge == cols - 1L] <- NA
  board_of <- rep((column - 1L) %/% cols, 3L)
  reach <- match(boards[c(below, left, right)], rules$values)
  m <- length(rules$values)
  keys <- unique(board_of * m + reach)
  keys <- keys[!is.na(keys)]
  tabulate((keys - 1L) %/% m + 1L, k)
}

# The tile values a drop can draw next, from the configuration and the
# largest tile seen so far, as the rules of the game list them.
spawn_candidates <- function(state) {
  config <- state$config
  limit <- max(2L, min(max(state$max_observed_tile, state$board, 2L),
                       config$max_spawn_value))
  2L^seq_len(floor(log2(limit)))
}

# The values a drawn tile can take and their chances, with the weights the
# rules give each configured distribution.
tile_odds <- function(state) {
  values <- spawn_candidates(state)
  n <- length(values)
  config <- state$config
  weights <- if (identical(config$spawn_distribution, "uniform")) {
    rep(1, n)
  } else {
    decay <- config$spawn_weight_decay^(seq_len(n) - 1L)
    if (identical(config$spawn_distribution, "weighted_high")) rev(decay)
    else decay
  }
  list(values = as.integer(values), weights = weights / sum(weights))
}

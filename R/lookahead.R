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
  attr(policy, "plumtide_label") <- "lookahead"
  structure(policy, class = c("plumtide_policy", "function"))
}

# The search as a simulation step: the state after the chosen drop. The
# drop is made again on the real state, as the search worked on a copy
# whose generator state was hidden.
lookahead_step <- function(depth) {
  force(depth)
  function(state, seed = NULL, moves = NULL) {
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
  rules <- search_rules(state, depth)
  levels <- grow_tree(state, rules)
  found <- back_up(levels, rules)
  best <- which.max(found$value)
  list(column = levels[[1L]]$column[[best]], value = found$value[[best]],
       score = found$score[[best]])
}

# What the search needs to know once per move: how deep it goes, how many
# tiles of the queue it knows, the board's size and the tile values that
# can be drawn, with their chances.
search_rules <- function(state, depth) {
  board <- state$board
  odds <- tile_odds(state)
  list(depth = depth, known = length(state$next_tiles),
       rows = dim(board)[1L], cols = dim(board)[2L],
       values = odds$values, weights = odds$weights)
}

# The search tree, one level per drop, built breadth first so that the
# positions at its foot can be valued all at once. Level k holds the
# `states` after k drops; each came from a `branch` of the level above: a
# position and the tile dropped there (real while the queue lasts, then
# each tile value that can come, with its `weight`). A position where the
# game is over grows no branch.
grow_tree <- function(root, rules) {
  levels <- vector("list", rules$depth)
  parents <- list(root)
  for (k in seq_len(rules$depth)) {
    level <- grow_level(parents, rules, known = k <= rules$known)
    levels[[k]] <- level
    parents <- level$states
  }
  levels
}

# The children of every position in `parents` that is not over.
grow_level <- function(parents, rules, known) {
  tiles <- if (known) NA_integer_ else rules$values
  weights <- if (known) 1 else rules$weights
  top <- rules$rows
  n <- length(parents) * length(tiles) * rules$cols
  states <- vector("list", n)
  branch <- column <- integer(n)
  branch_parent <- integer(length(parents) * length(tiles))
  branch_weight <- numeric(length(branch_parent))
  k <- b <- 0L
  for (i in seq_along(parents)) {
    state <- parents[[i]]
    if (state$over) next
    columns <- which(state$board[top, ] == 0L)
    for (j in seq_along(tiles)) {
      if (!known) state$next_tiles[[1L]] <- tiles[[j]]
      b <- b + 1L
      branch_parent[[b]] <- i
      branch_weight[[b]] <- weights[[j]]
      for (c in columns) {
        k <- k + 1L
        states[[k]] <- .Call(`_plumtide_cpp_drop_tile_fast`, state, c)
        branch[[k]] <- b
        column[[k]] <- c
      }
    }
  }
  length(states) <- k
  list(states = states, branch = branch[seq_len(k)],
       column = column[seq_len(k)], parent = branch_parent[seq_len(b)],
       weight = branch_weight[seq_len(b)], parents = length(parents))
}

# The value and score of every position of the first level: the positions
# at the foot are valued, and each position above is worth the best of its
# children, averaged over the tiles that can come.
back_up <- function(levels, rules) {
  depth <- length(levels)
  found <- position_values(levels[[depth]]$states, rules)
  for (k in rev(seq_len(depth - 1L))) {
    found <- parent_values(levels[[k + 1L]], found, levels[[k]]$states)
  }
  found
}

# The values and scores of the positions `parents`, from those of their
# children `found` in `level`: the best child of each branch, weighed by
# the branch's chance; a position that is over keeps its own value.
parent_values <- function(level, found, parents) {
  score <- vapply(parents, `[[`, 0, "score")
  value <- over_value(score)
  if (length(level$branch) == 0L) {
    return(list(value = value, score = score))
  }
  # the last of each branch in this order is its best, the leftmost on a tie
  order <- order(level$branch, found$value, -seq_along(found$value))
  last <- order[!duplicated(level$branch[order], fromLast = TRUE)]
  weight <- level$weight[level$branch[last]]
  grown <- unique(level$parent)
  value[grown] <- rowsum(weight * found$value[last], level$parent[
    level$branch[last]], reorder = TRUE)[, 1L]
  score[grown] <- rowsum(weight * found$score[last], level$parent[
    level$branch[last]], reorder = TRUE)[, 1L]
  list(value = value, score = score)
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
  if (k == 0L) return(list(value = numeric(0), score = numeric(0)))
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
# tiles stand above smaller tiles beneath them (an empty cell counts as 1,
# which no tile is below).
buried_steps <- function(boards, rows, cols, k) {
  powers <- log2(boards)
  powers[boards == 0L] <- 0
  steps <- powers[-1L, , drop = FALSE] - powers[-rows, , drop = FALSE]
  steps[steps < 0] <- 0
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

#' A player that looks ahead
#'
#' `policy_lookahead()` makes a policy for [simulate_games()] (and any code
#' that takes a policy function) that chooses each column by searching the
#' drops of the tiles it can see. `"lookahead"` names the same policy with
#' its defaults.
#'
#' The search tries every column with room for the first tile of the
#' queue, then every column for the second tile on each of the resulting
#' boards, and so on, `depth` tiles deep, and plays the first drop of the
#' line whose final position is worth most. While the search stays within
#' the queue it knows every tile; deeper than the queue, it weighs each
#' tile value that could come by its chance of being drawn, as a player who
#' knows the rules would: the chances the game had when it drew that tile,
#' from the configuration and the largest tile seen by then (a merge that
#' makes a new largest tile lets larger tiles come). It never reads the
#' tile generator's state, so it plays the same whatever tiles are still
#' to come.
#'
#' @section Two searches:
#' `search = "full"` tries every line: its cost grows about as the number
#' of columns to the power `depth`, times the number of tile values that
#' can come for every level beyond the queue. It refuses, with an error of
#' class `plumtide_search_error`, a depth that could try more than 100,000
#' drops on the board at hand (on the default board it goes 4 drops deep).
#'
#' `search = "beam"` (the default) spends a fixed allowance of drops per
#' level: the first level tries every column, then each level may add
#' 80 drops, spent on the positions that look best. A position chosen
#' beyond the queue has every tile value that can come tried, and its best
#' reply to each, so that the expectation over the tiles to come stays
#' whole; a line the beam could not follow to the end is not chosen. Its
#' cost grows in proportion to `depth`, never above the columns plus 80
#' drops per further level, so memory stays small at any depth, and a
#' shallower search is the same search cut short (it never costs more).
#' On a board whose whole tree fits in the allowance, both searches give
#' the same answer.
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
#' Between first drops worth the same, the leftmost column is played.
#'
#' @param depth How many drops deep to search: a whole number from 1 to 8.
#'   The default configuration shows 3 tiles: deeper levels weigh the tiles
#'   that can come.
#' @param search `"beam"` (the default) or `"full"`: see the section "Two
#'   searches". `policy_lookahead(3, "full")` is the first lookahead
#'   player, kept for comparison.
#'
#' @return A policy: a function that takes a game that is not over and
#'   returns the column to play (a game in which nothing can be dropped is
#'   an error of class `plumtide_hint_error`).
#' @seealso [hint()], which shows the column this search would play.
#' @export
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' simulate_games(2, policy_lookahead(depth = 2), cfg, seed = 1)
#' policy_lookahead()(new_game(seed = 3))
policy_lookahead <- function(depth = 4L, search = "beam") {
  search <- check_search(search)
  depth <- check_depth(depth)
  policy <- function(game) {
    check_playable(game)
    search_best(unclass(game), depth, search)$column
  }
  attr(policy, "plumtide_step") <- lookahead_step(depth, search)
  attr(policy, "plumtide_label") <- "lookahead"
  attr(policy, "depth") <- depth
  attr(policy, "search") <- search
  structure(policy, class = c("plumtide_policy", "function"))
}

# The kinds of search the lookahead player knows.
search_kinds <- c("beam", "full")

# One of the kinds of search.
check_search <- function(search) {
  check_choice(search, "search", search_kinds)
}

# How deep a search may go: at most 8 drops (the full search refuses,
# before it starts, a depth it cannot afford on the board at hand).
check_depth <- function(depth) {
  check_count(depth, "depth", min = 1, max = 8)
}

#' @export
print.plumtide_policy <- function(x, ...) {
  cat(sprintf("<%s policy, depth %d, %s search>\n",
              attr(x, "plumtide_label"), attr(x, "depth"),
              attr(x, "search") %||% "full"))
  invisible(x)
}

# Refuses a game in which no tile can be dropped, before a search.
check_playable <- function(game) {
  check_game(game)
  board <- game$board
  if (game_is_over(game) || length(board) == 0L ||
      !any(board[nrow(board), ] == 0L)) {
    abort("There is no hint: the game is over, so no tile can be dropped.",
          class = "plumtide_hint_error")
  }
  invisible(game)
}

# The search as a simulation step: the state after the chosen drop. The
# drop is made again on the real state, as the search worked on a copy
# whose generator state was hidden.
lookahead_step <- function(depth, search = "beam") {
  force(depth)
  force(search)
  function(state, seed = NULL, moves = NULL) {
    .Call(`_plumtide_cpp_drop_tile_fast`, state,
          search_best(state, depth, search)$column)
  }
}

# The best first drop for `state`: a list of the `column`, the `value` of
# the line the search expects and the `score` reached at its end (both
# averaged over the unseen tiles when the search goes beyond the queue),
# the `depth` the search reached and the number of `drops` it tried. The
# generator state is replaced before anything is tried, so that nothing
# the search does can depend on the tiles still to come.
search_best <- function(state, depth, search = "beam") {
  state$rng_seed <- 1
  state$next_tiles <- as.integer(state$next_tiles)
  rules <- search_rules(state, depth, search)
  levels <- grow_tree(state, rules)
  found <- back_up(levels, rules)
  # when the beam left every first drop valued in part only, the search
  # stands on the levels it grew whole
  while (all(is.na(found$value))) {
    levels <- cut_tree(levels, rules)
    found <- back_up(levels, rules)
  }
  best <- which.max(found$value)
  list(column = levels[[1L]]$column[[best]], value = found$value[[best]],
       score = found$score[[best]], depth = length(levels),
       drops = sum(lengths(lapply(levels, `[[`, "column"))))
}

# What the search needs to know once per move: how deep it goes, how many
# tiles of the queue it knows, the board's size, the tile values the
# valuation counts as takeable, and how many drops it may have tried by the
# end of each level (`allowance`, unbounded for the full search, which
# refuses a depth it cannot afford instead).
search_rules <- function(state, depth, search = "beam") {
  board <- state$board
  rules <- list(depth = depth, known = length(state$next_tiles),
                rows = dim(board)[1L], cols = dim(board)[2L],
                values = tile_odds(state)$values, config = state$config)
  rules$allowance <- if (identical(search, "full")) {
    check_full_cost(rules)
    rep(Inf, depth)
  } else {
    beam_allowance(depth, rules$cols)
  }
  rules
}

# How many drops the full search may try in one move: about 300 MB of
# positions held at once, and a second or two.
full_search_limit <- 1e5

# The most drops a full search of `rules$depth` levels could try: every
# column at each level, times every tile value the configuration allows
# beyond the queue. Refuses a depth past the limit, saying so.
check_full_cost <- function(rules) {
  spread <- length(spawn_values(rules$config, .Machine$integer.max))
  per_level <- rules$cols * ifelse(seq_len(rules$depth) > rules$known,
                                   spread, 1)
  drops <- sum(cumprod(per_level))
  if (drops > full_search_limit) {
    abort(sprintf(paste(
      "A full search %s deep could try %s drops on this board, more than",
      "the %s it may; choose a smaller `depth` or `search = \"beam\"`."),
      count_of(rules$depth, "drop"), format_count(drops),
      format_count(full_search_limit)),
      class = "plumtide_search_error", depth = rules$depth, drops = drops)
  }
  invisible(drops)
}

# A count written whole with thousands marks.
format_count <- function(n) {
  format(round(n), big.mark = ",", scientific = FALSE, trim = TRUE)
}

# The drops the beam search may have tried by the end of each level: the
# first level tries every column; each further level adds a fixed share,
# so that a search one level shallower is the same search cut short.
beam_allowance <- function(depth, cols) {
  cols + beam_share * (seq_len(depth) - 1L)
}

# The drops each level after the first may add, in the beam search.
beam_share <- 80

# The search tree, one level per drop, built breadth first so that the
# positions of a level can be valued all at once. Level k holds the
# `states` after k drops; each came from a `branch` of a position of the
# level above: that position and the tile dropped there (real while the
# queue lasts, then each tile value that can come, with its `weight`). A
# position where the game is over grows no branch. The beam search grows
# only the positions that look best and fit its allowance (see
# choose_parents()); the tree stops early when no position can grow.
grow_tree <- function(root, rules) {
  levels <- list()
  parents <- list(states = list(root), boards = root$board, over = FALSE,
                  open = sum(root$board[rules$rows, ] == 0L))
  spent <- 0
  for (k in seq_len(rules$depth)) {
    chosen <- if (k == 1L) 1L else which(!parents$over)
    tiles <- tile_choices(levels, chosen, k, rules)
    cost <- lengths(tiles$values) * parents$open[chosen]
    left <- rules$allowance[[k]] - spent
    if (k > 1L && sum(cost) > left) {
      parents$static <- position_values(parents, rules)
      levels[[k - 1L]] <- parents
      keep <- choose_parents(parents, chosen, cost, left)
      chosen <- chosen[keep]
      tiles <- lapply(tiles, `[`, keep)
      cost <- cost[keep]
    }
    if (length(chosen) == 0L) break
    spent <- spent + sum(cost)
    parents <- grow_level(parents, chosen, tiles, cost, rules,
                          observe = k <= rules$depth - rules$known)
    levels[[k]] <- parents
  }
  deepest <- length(levels)
  if (is.null(levels[[deepest]]$static)) {
    levels[[deepest]]$static <- position_values(levels[[deepest]], rules)
  }
  levels
}

# `levels` without its deepest level, the positions of the new foot valued.
cut_tree <- function(levels, rules) {
  levels <- levels[-length(levels)]
  deepest <- length(levels)
  if (is.null(levels[[deepest]]$static)) {
    levels[[deepest]]$static <- position_values(levels[[deepest]], rules)
  }
  levels
}

# The tiles each of the positions `chosen` of level `k - 1` drops at level
# `k`, with their chances, as two lists beside `chosen` (`values` and
# `weights`): its own next tile while the queue lasts (NA: the tile in the
# state), then each value the game could have drawn, with the chances it
# had after the drop that drew it. That drop is the queue's length of
# levels above: the tile comes from the position it left, with the largest
# tile seen then, exactly as the game draws it.
tile_choices <- function(levels, chosen, k, rules) {
  n <- length(chosen)
  if (k <= rules$known) {
    return(list(values = rep(list(NA_integer_), n),
                weights = rep(list(1), n)))
  }
  drawn_at <- k - rules$known
  node <- chosen
  level <- k - 1L
  while (level > drawn_at) {
    node <- levels[[level]]$parent[node]
    level <- level - 1L
  }
  observed <- levels[[drawn_at]]$observed[node]
  kinds <- unique(observed)
  odds <- lapply(kinds, function(seen) spawn_odds(rules$config, seen))
  kind <- match(observed, kinds)
  list(values = lapply(odds, `[[`, "values")[kind],
       weights = lapply(odds, `[[`, "weights")[kind])
}

# The children of the positions `chosen` of the level `parents`, each
# dropping its `tiles` into every column with room (`cost` drops each).
# Besides the `states`, the level keeps what the search reads of them:
# the `boards` side by side, the number of columns with room (`open`),
# `over`, `score` and, when a tile drawn later depends on it (`observe`),
# the largest tile seen (`observed`).
grow_level <- function(parents, chosen, tiles, cost, rules, observe) {
  top <- rules$rows
  n <- sum(cost)
  states <- vector("list", n)
  column <- integer(n)
  counts <- lengths(tiles$values)
  branch_parent <- rep(chosen, counts)
  branch_weight <- unlist(tiles$weights, use.names = FALSE)
  branch_tile <- integer(length(branch_parent))
  branch <- rep(seq_along(branch_parent),
                rep(parents$open[chosen], counts))
  room <- matrix(parents$boards[top, ] == 0L, rules$cols)
  everywhere <- seq_len(rules$cols)
  k <- b <- 0L
  for (at in seq_along(chosen)) {
    state <- parents$states[[chosen[[at]]]]
    columns <- everywhere[room[, chosen[[at]]]]
    for (value in tiles$values[[at]]) {
      if (!is.na(value)) state$next_tiles[[1L]] <- value
      b <- b + 1L
      branch_tile[[b]] <- state$next_tiles[[1L]]
      for (c in columns) {
        k <- k + 1L
        states[[k]] <- .Call(`_plumtide_cpp_drop_tile_fast`, state, c)
        column[[k]] <- c
      }
    }
  }
  level_of(states, list(branch = branch, column = column,
                        parent = branch_parent[branch],
                        branch_parent = branch_parent,
                        weight = branch_weight, tile = branch_tile),
           rules, observe)
}

# A level of the tree: its `states` with what the search reads of them
# (see grow_level()), added to `links`.
level_of <- function(states, links, rules, observe) {
  rows <- rules$rows
  cols <- rules$cols
  k <- length(states)
  # every state comes from the same routine, so its fields lie in the same
  # places: one flat list of them all, read by position
  width <- length(states[[1L]])
  at <- match(c("board", "score", "over", "max_observed_tile"),
              names(states[[1L]]))
  fields <- unlist(states, recursive = FALSE, use.names = FALSE)
  starts <- seq.int(0L, by = width, length.out = k)
  boards <- unlist(fields[starts + at[[1L]]], use.names = FALSE)
  dim(boards) <- c(rows, cols * k)
  links$states <- states
  links$boards <- boards
  links$open <- .colSums(boards[rows, ] == 0L, cols, k)
  links$over <- unlist(fields[starts + at[[3L]]], use.names = FALSE)
  links$score <- unlist(fields[starts + at[[2L]]], use.names = FALSE)
  if (observe) {
    links$observed <- as.numeric(unlist(fields[starts + at[[4L]]],
                                        use.names = FALSE))
  }
  links
}

# Which of the positions `chosen` of `level` the beam search grows, within
# `allowance` drops (`cost` each): first, for the positions above in the
# order of what they promise, the best child of every branch (so that the
# expectation over the tiles that can come is whole), then any other
# position, best first, that still fits. Returns indices into `chosen`.
choose_parents <- function(level, chosen, cost, allowance) {
  static <- level$static
  keep <- logical(length(chosen))
  slot <- integer(length(static))
  slot[chosen] <- seq_along(chosen)
  # the best child of each branch, the leftmost on a tie (order() keeps
  # tied elements as they come)
  order <- order(level$branch, -static)
  best <- order[!duplicated(level$branch[order])]
  owner <- level$branch_parent[level$branch[best]]
  promise <- owner_sums(cbind(level$weight[level$branch[best]] *
                                static[best]), owner)
  owners <- promise$owners
  spent <- 0
  whole <- logical(max(level$branch_parent))
  for (p in owners[order(-promise$sums[, 1L], owners)]) {
    members <- slot[best[owner == p]]
    members <- members[members > 0L]
    extra <- sum(cost[members])
    if (spent + extra > allowance) next
    keep[members] <- TRUE
    whole[[p]] <- TRUE
    spent <- spent + extra
  }
  # more children only where the position above is searched whole
  mine <- whole[level$parent[chosen]]
  for (at in order(-static[chosen], chosen)) {
    if (keep[[at]] || !mine[[at]] || spent + cost[[at]] > allowance) next
    keep[[at]] <- TRUE
    spent <- spent + cost[[at]]
  }
  which(keep)
}

# The value and score of every position of the first level: the positions
# at the foot are valued, and each position above is worth the best of its
# children, averaged over the tiles that can come. A position the beam
# search did not grow, or grew only in part, has no value (NA) and is not
# chosen.
back_up <- function(levels, rules) {
  depth <- length(levels)
  last <- levels[[depth]]
  found <- list(value = last$static, score = last$score)
  for (k in rev(seq_len(depth - 1L))) {
    found <- parent_values(levels[[k + 1L]], found, levels[[k]])
  }
  found
}

# The values and scores of the positions `parents`, from those of their
# children `found` in `level`: the best child of each branch, weighed by
# the branch's chance; a position that is over keeps its own value.
parent_values <- function(level, found, parents) {
  score <- parents$score
  value <- rep(NA_real_, length(score))
  value[parents$over] <- over_value(score[parents$over])
  valued <- which(!is.na(found$value))
  if (length(valued) == 0L) return(list(value = value, score = score))
  # the first of each branch in this order is its best, the leftmost on a tie
  order <- valued[order(level$branch[valued], -found$value[valued])]
  best <- order[!duplicated(level$branch[order])]
  branch <- level$branch[best]
  owner <- level$branch_parent[branch]
  weight <- level$weight[branch]
  totals <- owner_sums(cbind(weight * found$value[best],
                             weight * found$score[best], 1), owner)
  sums <- totals$sums
  owners <- totals$owners
  branches <- tabulate(level$branch_parent, length(score))[owners]
  whole <- sums[, 3L] == branches
  value[owners[whole]] <- sums[whole, 1L]
  score[owners[whole]] <- sums[whole, 2L]
  list(value = value, score = score)
}

# The sums of the rows of `x` that share an `owner` (given in increasing
# order), one row per owner, with the `owners`: as rowsum() adds them, or
# `x` itself when no owner has more than one row, as while the queue lasts.
owner_sums <- function(x, owner) {
  if (anyDuplicated(owner) == 0L) return(list(sums = x, owners = owner))
  sums <- rowsum(x, owner)
  list(sums = sums, owners = as.integer(rownames(sums)))
}

# A position in which the game is over is worth less than any other.
over_value <- function(score) {
  score - 1e12
}

# The weights of what a position promises (see ?policy_lookahead): points
# per empty cell, per squared stack height, per doubling of a tile over a
# smaller one, per tile value the board can take at once.
value_weights <- c(empty = 40, height = 5, buried = 20, takeable = 30)

# What each position of `level` is worth (see ?policy_lookahead), all at
# once: the score, plus room, minus tall stacks and buried tiles, plus the
# tile values the board can take.
position_values <- function(level, rules) {
  rows <- rules$rows
  cols <- rules$cols
  score <- level$score
  over <- level$over
  boards <- level$boards
  k <- length(score)
  if (k == 0L) return(numeric(0))
  heights <- .colSums(boards != 0L, rows, cols * k)
  w <- value_weights
  value <- score + w[["empty"]] * (rows * cols - .colSums(heights, cols, k)) -
    w[["height"]] * .colSums(heights * heights, cols, k)
  if (rows > 1L) {
    value <- value - w[["buried"]] * buried_steps(boards, rows, cols, k)
  }
  value <- value + w[["takeable"]] * takeable_values(boards, heights, rules, k)
  value[over] <- over_value(score[over])
  value
}

# For each of `k` boards side by side in `boards`, the doublings by which
# tiles stand above smaller tiles beneath them (an empty cell counts as 1,
# which no tile is below).
buried_steps <- function(boards, rows, cols, k) {
  n <- length(boards)
  upper <- boards[-1L]
  lower <- boards[-n]
  # pairs of cells one above the other; the top of a column and the foot
  # of the next are not a pair
  steep <- upper > lower
  steep[seq_len((n - 1L) %/% rows) * rows] <- FALSE
  at <- which(steep)
  beneath <- lower[at]
  beneath[beneath == 0L] <- 1L
  steps <- numeric(n)
  steps[at] <- log2(upper[at]) - log2(beneath)
  .colSums(steps, rows * cols, k)
}

# For each of `k` boards side by side in `boards` (their stacks `heights`
# high), how many of the tile values that can be drawn would merge at once
# in some column: with the tile beneath the landing cell or beside it.
takeable_values <- function(boards, heights, rules, k) {
  rows <- rules$rows
  cols <- rules$cols
  m <- length(rules$values)
  open <- heights < rows
  inner <- rep(c(FALSE, rep(TRUE, cols - 1L)), k)
  landing <- seq.int(1L, by = rows, length.out = cols * k) + heights
  cells <- c(landing - 1L, landing - rows, landing + rows)
  near <- c(open & heights > 0L, open & inner, open & rev(inner))
  board_of <- rep(rep(seq.int(0L, by = m, length.out = k), each = cols), 3L)
  hit <- logical(m * k)
  hit[board_of[near] + match(boards[cells[near]], rules$values)] <- TRUE
  .colSums(hit, m, k)
}

# The tile values a drop can draw next, from the configuration and the
# largest tile seen so far, as the rules of the game list them.
spawn_candidates <- function(state) {
  spawn_values(state$config, max(state$max_observed_tile, state$board, 2L))
}

# The tile values that can be drawn once `observed` is the largest tile
# seen: the powers of two from 2 up to it, capped by the configuration.
spawn_values <- function(config, observed) {
  limit <- max(2, min(observed, config$max_spawn_value))
  as.integer(2^seq_len(floor(log2(limit))))
}

# The values a drawn tile can take and their chances, with the weights the
# rules give each configured distribution.
tile_odds <- function(state) {
  spawn_odds(state$config, max(state$max_observed_tile, state$board, 2L))
}

# The values a tile drawn once `observed` is the largest tile seen can
# take, and their chances: the weights fall (or, for "weighted_high",
# rise) by the configured decay from one value to the next, multiplied
# step by step as the game does.
spawn_odds <- function(config, observed) {
  values <- spawn_values(config, observed)
  n <- length(values)
  weights <- if (identical(config$spawn_distribution, "uniform")) {
    rep(1, n)
  } else {
    decay <- cumprod(c(1, rep(config$spawn_weight_decay, n - 1L)))
    if (identical(config$spawn_distribution, "weighted_high")) rev(decay)
    else decay
  }
  list(values = values, weights = weights / sum(weights))
}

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
#' level on the positions that look best: the first level tries every
#' column, each further level may add 50 drops, and the first level past
#' the queue, where each position tries every tile that can come, 200. A
#' position chosen beyond the queue has every tile value that can come
#' tried, and its best reply to each, so that the expectation over the
#' tiles to come stays whole; a line the beam could not follow to the end
#' is not chosen. Its cost grows in proportion to `depth`, never above the
#' columns plus 50 drops per further level and 150 more, so memory stays
#' small at any depth. On the default board a depth of 5 or more plays
#' about as 4, at more cost. On a board whose whole tree fits in the
#' allowance, both searches give the same answer. How the search spends a
#' move, and how its allowances were chosen, is in the article
#' "Developing plumtide" on the package's website.
#'
#' @section Learned and hand-set evaluations:
#' `evaluation` says what a position is worth. `"hand-set"` is the
#' valuation below, set by hand. A learned evaluation is an n-tuple network
#' trained by [train_player()] (or read by [load_player()]): a position is
#' worth its score plus what the network expects the game to score from
#' there, given the next tile when the queue still shows it (see
#' `?train_player`). `"learned"` is the network shipped in the package,
#' trained for the default configuration; it plays boards of 7 columns and
#' 5 or 6 rows with 3 tiles shown, tiles up to 64, `"uniform"` or
#' `"weighted_high"` (the boards it was measured on in `make bench`) better
#' than the hand-set valuation. `"default"` plays that network on those
#' boards and the hand-set valuation elsewhere; `print()` of the policy
#' says which.
#'
#' With a learned evaluation the beam search is the learned player's own:
#' every line of the queue's tiles, the 10 positions of each level that
#' look best searched further, and, when `depth` goes past the queue, the
#' 3 positions of the queue's last level that look best valued one drop
#' further, each tile that can come played where it is worth most and
#' weighed by its chance (a depth further past the queue plays as one past
#' it). Tiles that merge nothing are laid by the search itself, as with
#' the hand-set valuation. The full search is the same as with the hand-set
#' valuation. On the default board, `policy_lookahead()` then costs about
#' as much a move as the hand-set beam search and scores about 2.4 times
#' as much, and `policy_lookahead(1)` plays one drop deep, in about the
#' time of 30 drops (see the article "Developing plumtide" on the package's
#' website).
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
#'   searches". `policy_lookahead(3, "full", "hand-set")` is the first
#'   lookahead player, kept for comparison.
#' @param evaluation What a position is worth: `"default"`, `"learned"`,
#'   `"hand-set"` or an evaluation made by [train_player()] or
#'   [load_player()]; see the section "Learned and hand-set evaluations".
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
policy_lookahead <- function(depth = 4L, search = "beam",
                             evaluation = "default") {
  search <- check_search(search)
  depth <- check_depth(depth)
  valuer <- lookahead_evaluation(evaluation)
  policy <- function(game) {
    check_playable(game)
    search_with(unclass(game), depth, search, valuer)$column
  }
  attr(policy, "plumtide_step") <- lookahead_step(depth, search, valuer)
  attr(policy, "plumtide_label") <- "lookahead"
  attr(policy, "depth") <- depth
  attr(policy, "search") <- search
  attr(policy, "evaluation") <- valuer$describe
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
  evaluation <- attr(x, "evaluation")
  if (!is.null(evaluation)) cat(sprintf("Evaluation: %s.\n", evaluation))
  invisible(x)
}

# Refuses a game in which no tile can be dropped, before a search.
check_playable <- function(game) {
  check_game(game)
  if (game_is_over(game) || length(columns_with_room(game$board)) == 0L) {
    abort("There is no hint: the game is over, so no tile can be dropped.",
          class = "plumtide_hint_error")
  }
  invisible(game)
}

# The search as a simulation step: the state after the chosen drop. The
# drop is made again on the real state, as the search worked on a copy
# whose generator state was hidden.
lookahead_step <- function(depth, search = "beam",
                           valuer = lookahead_evaluation("hand-set")) {
  force(depth)
  force(search)
  force(valuer)
  function(state, seed = NULL, moves = NULL) {
    engine_drop_fast_hot(state,
                         search_with(state, depth, search, valuer)$column)
  }
}

# The best first drop for `state`, `depth` drops deep by the `search`
# "beam" or "full", positions valued by `evaluation` (lookahead-value.R),
# tiles that merge nothing laid by the search itself unless `shortcut` is
# FALSE (lookahead-laying.R): a list of the `column`, the `value` of the
# line the search expects and the `score` reached at its end (both
# averaged over the unseen tiles when the search goes beyond the queue),
# the `depth` the search stood on and the number of `drops` the engine made
# for it. The generator state is replaced before anything is tried, so
# that nothing the search does can depend on the tiles still to come.
search_best <- function(state, depth, search = "beam",
                        evaluation = value_by_hand, shortcut = TRUE) {
  state$rng_seed <- 1
  state$next_tiles <- as.integer(state$next_tiles)
  rules <- search_rules(state, depth, search, evaluation, shortcut)
  kept <- stand_on(grow_tree(state, rules), rules)
  levels <- kept$levels
  found <- kept$found
  best <- which.max(found$value)
  list(column = levels[[1L]]$column[[best]], value = found$value[[best]],
       score = found$score[[best]], depth = length(levels),
       drops = sum(vapply(levels, `[[`, numeric(1), "drops")))
}

# What the search needs to know once per move: how deep it goes, the tiles
# of the queue it knows, the board's size, the tile values that can come
# next, the configuration, the `evaluation` and the `shortcut` switch, and
# how many drops it may have tried by the end of each level (`allowance`,
# unbounded for the full search, which refuses a depth it cannot afford
# instead).
search_rules <- function(state, depth, search = "beam",
                         evaluation = value_by_hand, shortcut = TRUE) {
  board <- state$board
  queue <- state$next_tiles
  rules <- list(depth = depth, known = length(queue), queue = queue,
                rows = dim(board)[1L], cols = dim(board)[2L],
                can_come = tile_chances(state$config,
                                        largest_tile(state))$values,
                config = state$config, evaluation = evaluation,
                shortcut = shortcut)
  rules$allowance <- if (identical(search, "full")) {
    check_full_cost(rules)
    rep(Inf, depth)
  } else {
    beam_allowance(depth, rules$cols, rules$known)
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
  spread <- length(tile_chances(rules$config, .Machine$integer.max)$values)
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

# The levels of the tree the choice stands on: all of them, unless the
# beam left first drops valued in part only. The deepest levels are then
# given up, one by one, until at least one first drop is valued whole and,
# in a tree deeper than the first level past the queue, until as many
# first drops are valued as on the levels down to that one: deeper levels
# are not worth a choice made among fewer first drops. The foot of what is
# kept is valued. A list of the `levels` kept and what they `found`
# (back_up()).
stand_on <- function(levels, rules) {
  broad <- rules$known + 1L
  valued_at <- if (length(levels) > broad) {
    sum(!is.na(back_up(cut_to(levels, broad, rules))$value))
  } else {
    1L
  }
  repeat {
    found <- back_up(levels)
    valued <- sum(!is.na(found$value))
    if (valued >= 1L && (length(levels) <= broad || valued >= valued_at)) {
      return(list(levels = levels, found = found))
    }
    levels <- cut_to(levels, length(levels) - 1L, rules)
  }
}

# The first `depth` levels of `levels`, the foot valued.
cut_to <- function(levels, depth, rules) {
  levels <- levels[seq_len(depth)]
  above <- if (depth > 1L) levels[[depth - 1L]]
  levels[[depth]] <- value_level(levels[[depth]], rules, above)
  levels
}

# The value and score of every position of the first level: the positions
# at the foot are valued, and each position above is worth the best of its
# children, averaged over the tiles that can come. A position the beam
# search did not grow, or grew only in part, has no value (NA) and is not
# chosen.
back_up <- function(levels) {
  depth <- length(levels)
  foot <- levels[[depth]]
  found <- list(value = foot$value, score = foot$score)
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
  if (anyNA(found$value)) {
    valued <- which(!is.na(found$value))
    if (length(valued) == 0L) return(list(value = value, score = score))
    # the first of each branch in this order is its best, the leftmost on
    # a tie
    order <- valued[order(level$branch[valued], -found$value[valued])]
  } else {
    order <- order(level$branch, -found$value)
  }
  best <- order[!duplicated(level$branch[order])]
  branch <- level$branch[best]
  owner <- level$branch_parent[branch]
  if (anyDuplicated(level$branch_parent) == 0L) {
    # one branch per position, of weight 1: its best child's worth
    value[owner] <- found$value[best]
    score[owner] <- found$score[best]
    return(list(value = value, score = score))
  }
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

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
#' small at any depth. Deeper than the first level past the queue every
#' line costs far more (each tile that can come, answered in every column,
#' after each tile that can come), and the search stands on those levels
#' only where they value as many first drops: on the default board a depth
#' of 5 or more plays about as 4, at more cost. On a board whose whole
#' tree fits in the allowance, both searches give the same answer.
#'
#' Past the queue, and at the last level, both searches ask the game only
#' for the drops that merge. A tile that meets no equal tile beneath or
#' beside the cell it lands in merges nothing: it only lies there, and
#' what that position is worth follows from the position it lies on. The
#' search values it so, with exactly the value it would give the game's
#' drop, and counts it as a quarter of a drop of the beam's allowance; a
#' position it grows further is then made by the game.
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
# the `depth` the search reached and the number of `drops` the game made
# for it (tiles the search laid itself are not counted). The
# generator state is replaced before anything is tried, so that nothing
# the search does can depend on the tiles still to come.
search_best <- function(state, depth, search = "beam") {
  state$rng_seed <- 1
  state$next_tiles <- as.integer(state$next_tiles)
  rules <- search_rules(state, depth, search)
  levels <- grow_tree(state, rules)
  found <- back_up(levels, rules)
  # when the beam left every first drop valued in part only, the search
  # stands on the levels it grew whole; deeper than the first level past
  # the queue, it stands on the levels that value as many first drops
  broad <- rules$known + 1L
  valued_at <- if (length(levels) > broad) {
    sum(!is.na(back_up(levels[seq_len(broad)], rules)$value))
  } else 1L
  while (all(is.na(found$value)) ||
         (length(levels) > broad && sum(!is.na(found$value)) < valued_at)) {
    levels <- cut_tree(levels, rules)
    found <- back_up(levels, rules)
  }
  best <- which.max(found$value)
  list(column = levels[[1L]]$column[[best]], value = found$value[[best]],
       score = found$score[[best]], depth = length(levels),
       drops = sum(vapply(levels, drops_made, numeric(1))))
}

# The drops the game made for a level of the tree: one per position, but
# where the search laid tiles itself (see grow_laying()), those that merge
# and those it made later to grow the position.
drops_made <- function(level) {
  if (is.null(level$made)) return(length(level$column))
  sum(level$made) + (level$remade %||% 0)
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
# and the first level past the queue of `known` tiles, where each position
# tries every tile that can come, a larger one.
beam_allowance <- function(depth, cols, known) {
  shares <- rep(beam_share, depth)
  shares[seq_len(depth) == known + 1L] <- unseen_share
  shares[[1L]] <- 0
  cols + cumsum(shares)
}

# The drops each level after the first may add, in the beam search, and
# those the first level past the queue may add.
beam_share <- 50
unseen_share <- 200

# The search tree, one level per drop, built breadth first so that the
# positions of a level can be valued all at once. Level k holds the
# `states` after k drops (where the search lays tiles, only those it grows
# further: see grow_laying()); each came from a `branch` of a
# position of the level above: that position and the tile dropped there
# (real while the queue lasts, then each tile value that can come, with
# its `weight`). A position where the game is over grows no branch. The
# beam search grows only the positions that look best and fit its
# allowance (see choose_parents()); the tree stops early when no position
# can grow.
grow_tree <- function(root, rules) {
  levels <- list()
  parents <- list(states = list(root), boards = root$board, over = FALSE,
                  open = sum(root$board[rules$rows, ] == 0L))
  spent <- 0
  for (k in seq_len(rules$depth)) {
    chosen <- if (k == 1L) 1L else which(!parents$over)
    if (length(chosen) == 0L) break
    tiles <- tile_choices(levels, chosen, k, rules)
    # past the queue and at the last level, the search lays the tiles that
    # merge nothing (see grow_laying()); what the replies cost is known
    # before any is made, from the positions above, which are valued. A
    # position above whose tile was laid is first made by the game.
    laying <- k > 1L && (k == rules$depth || k > rules$known)
    cost <- if (laying) {
      parents <- levels[[k - 1L]] <- valued(parents, rules)
      laying_cost(parents, chosen, tiles, rules) +
        !(parents$made[chosen] %||% TRUE)
    } else {
      lengths(tiles$values) * parents$open[chosen]
    }
    left <- rules$allowance[[k]] - spent
    if (k > 1L && sum(cost) > left) {
      parents <- levels[[k - 1L]] <- valued(parents, rules)
      keep <- choose_parents(parents, chosen, cost, left)
      chosen <- chosen[keep]
      tiles <- lapply(tiles, `[`, keep)
      cost <- cost[keep]
    }
    if (length(chosen) == 0L) break
    spent <- spent + sum(cost)
    if (!is.null(parents$made)) {
      parents <- levels[[k - 1L]] <- made_whole(parents, chosen,
                                                levels[[k - 2L]])
    }
    observe <- k <= rules$depth - rules$known
    parents <- if (laying) {
      grow_laying(parents, chosen, tiles, rules,
                  grows = k < rules$depth, observe = observe)
    } else {
      grow_level(parents, chosen, tiles, cost, rules, observe = observe)
    }
    levels[[k]] <- parents
  }
  deepest <- length(levels)
  levels[[deepest]] <- valued(levels[[deepest]], rules)
  levels
}

# `level` with what each of its positions is worth (`static`, see
# position_values()) and what the search reads of their columns
# (`columns`, see board_columns()), unless it has them.
valued <- function(level, rules) {
  if (is.null(level$columns) && !is.null(level$boards)) {
    level$columns <- board_columns(level$boards, rules, length(level$score))
  }
  if (is.null(level$static)) {
    level$static <- position_values(level, rules, level$columns)
  }
  level
}

# `levels` without its deepest level, the positions of the new foot valued.
cut_tree <- function(levels, rules) {
  levels <- levels[-length(levels)]
  deepest <- length(levels)
  levels[[deepest]] <- valued(levels[[deepest]], rules)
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

# Past the queue, where each position tries every tile that can come, and
# at the last level, the tree is broad. There a tile that meets no equal
# tile beside or beneath the cell it lands in merges nothing (a position of
# the tree came from a drop, so nothing else on it can merge): it only lies
# on its column, and what that position is worth follows from what the
# position it was laid on is worth (laid_values()). At those levels the
# game makes only the drops that merge, and those of the positions the
# search grows further (made_whole()).

# What the replies at a level where tiles are laid cost each of the
# positions `chosen` of `parents` (valued), in drops: each tile it drops
# there (`tiles`, see tile_choices()) into every column with room, a drop
# the game makes counting one and a tile laid by the search `laid_cost`.
laying_cost <- function(parents, chosen, tiles, rules) {
  cols <- rules$cols
  n <- length(chosen)
  near <- parents$columns
  at <- block_columns(chosen, cols)
  below <- near$below[at]
  left <- near$left[at]
  right <- near$right[at]
  # which of the tiles a position drops a landing cell's neighbour is:
  # every tile a position may draw beyond the queue is one of the first of
  # the same powers of two
  takes <- if (tiles_shown(tiles)) {
    tile <- rep(branch_tiles(parents, chosen, tiles), each = cols)
    function(neighbour) neighbour == tile
  } else {
    longest <- tiles$values[[which.max(lengths(tiles$values))]]
    count <- rep(lengths(tiles$values), each = cols)
    function(neighbour) {
      rank <- match(neighbour, longest)
      !is.na(rank) & rank <= count
    }
  }
  merging <- takes(below) + (takes(left) & left != below) +
    (takes(right) & right != below & right != left)
  laid_cost * lengths(tiles$values) * parents$open[chosen] +
    (1 - laid_cost) * .colSums(merging, cols, n)
}

# What a tile laid by the search, not dropped by the game, costs of the
# beam's allowance, in drops: valuing it takes about this share of a
# drop's time.
laid_cost <- 0.25

# Whether the positions drop the tiles their states show (while the queue
# lasts), not each tile that can come.
tiles_shown <- function(tiles) {
  is.na(tiles$values[[1L]][[1L]])
}

# The tile of each branch of the positions `chosen` of `parents`: each
# tile that can come (`tiles`), or while the queue lasts the one its
# state shows.
branch_tiles <- function(parents, chosen, tiles) {
  if (!tiles_shown(tiles)) return(unlist(tiles$values, use.names = FALSE))
  vapply(parents$states[chosen], function(state) state$next_tiles[[1L]],
         integer(1))
}

# The indices of the columns of the positions `chosen` among those of a
# level's boards side by side, `cols` columns each.
block_columns <- function(chosen, cols) {
  rep((chosen - 1L) * cols, each = cols) + seq_len(cols)
}

# A level where the search lays the tiles that merge nothing (see above):
# for each of the positions `chosen` of `parents` (valued) and each tile it
# drops (`tiles`), every column with room, in the order grow_level() makes
# them, with the links grow_level() keeps. Each position's worth is its
# `static` value, beside its `score` and `over`; `made` marks the drops
# the game made. A level the search `grows` further also keeps the
# positions' `boards` and `open` columns, the `states` of the drops the
# game made (NULL where a tile was laid) and, when a tile drawn later
# depends on it (`observe`), the largest tile seen (`observed`).
grow_laying <- function(parents, chosen, tiles, rules, grows = FALSE,
                        observe = FALSE) {
  rows <- rules$rows
  cols <- rules$cols
  near <- parents$columns
  branch_tile <- branch_tiles(parents, chosen, tiles)
  branch_owner <- rep(seq_along(chosen), lengths(tiles$values))
  at <- block_columns(chosen, cols)
  room <- near$open[at]
  open <- parents$open[chosen]
  branch <- rep(seq_along(branch_owner), open[branch_owner])
  owner <- branch_owner[branch]
  # each reply's column among the level's: its position's columns with
  # room, in order, once for every tile it drops
  runs <- open[branch_owner]
  within <- seq_along(branch) -
    rep(cumsum(c(0L, runs))[seq_along(runs)], runs)
  where <- at[room][cumsum(c(0L, open))[owner] + within]
  tile <- branch_tile[branch]
  made <- near$below[where] == tile | near$left[where] == tile |
    near$right[where] == tile
  position <- chosen[owner]
  column <- (where - 1L) %% cols + 1L
  n <- length(branch)
  score <- parents$score[position]
  static <- numeric(n)
  over <- logical(n)
  laid <- which(!made)
  found <- laid_values(parents, where[laid], position[laid], tile[laid],
                       rules)
  static[laid] <- found$value
  over[laid] <- found$over
  dropped <- which(made)
  level <- if (length(dropped) > 0L) {
    make_drops(parents$states[position[dropped]], tile[dropped],
               column[dropped], branch[dropped], rules, observe)
  }
  if (!is.null(level)) {
    static[dropped] <- position_values(level, rules)
    score[dropped] <- level$score
    over[dropped] <- level$over
  }
  branch_parent <- chosen[branch_owner]
  links <- list(branch = branch, column = column, parent = position,
                branch_parent = branch_parent,
                weight = unlist(tiles$weights, use.names = FALSE),
                tile = branch_tile, score = score, over = over,
                static = static, made = made)
  if (!grows) return(links)
  # the boards of the positions, each tile laid on its own
  cells <- rows * cols
  boards <- parents$boards[, block_columns(position, cols), drop = FALSE]
  boards[(laid - 1L) * cells + near$landing[where[laid]] -
           (position[laid] - 1L) * cells] <- tile[laid]
  links$states <- vector("list", n)
  if (!is.null(level)) {
    boards[, block_columns(dropped, cols)] <- level$boards
    links$states[dropped] <- level$states
  }
  links$boards <- boards
  links$open <- .colSums(boards[rows, , drop = FALSE] == 0L, cols, n)
  if (observe) {
    links$observed <- pmax(parents$observed[position], tile)
    if (!is.null(level)) links$observed[dropped] <- level$observed
  }
  links
}

# `level` (see grow_laying()) with a state for each of its positions
# `chosen`: the drops whose tiles the search laid are made by the game now,
# from the positions of the level `above`, and counted (`remade`).
made_whole <- function(level, chosen, above) {
  missing <- chosen[!level$made[chosen]]
  branch <- level$branch[missing]
  level$states[missing] <- drop_each(above$states[level$parent[missing]],
                                     level$tile[branch],
                                     level$column[missing], branch)
  level$remade <- length(missing)
  level
}

# The positions after the game drops each of `tiles` into its `columns`,
# from its state of `states`, as a level of the tree (see level_of(), with
# the largest tiles seen when they are to be `observe`d).
make_drops <- function(states, tiles, columns, branch, rules,
                       observe = FALSE) {
  level_of(drop_each(states, tiles, columns, branch), list(), rules, observe)
}

# The states after the game drops each of `tiles` into its `columns`, from
# its state of `states`. A run of drops of one `branch` (a state and its
# tile) starts from one state with that tile first.
drop_each <- function(states, tiles, columns, branch) {
  made <- vector("list", length(states))
  last <- 0L
  for (i in seq_along(states)) {
    if (branch[[i]] != last) {
      state <- states[[i]]
      state$next_tiles[[1L]] <- tiles[[i]]
      last <- branch[[i]]
    }
    made[[i]] <- .Call(`_plumtide_cpp_drop_tile_fast`, state, columns[[i]])
  }
  made
}

# What each tile laid by the search is worth: what the position of `parents`
# (valued) it lies on is worth, less the cell it fills, the taller stack
# and the doublings by which it stands over the tile beneath, plus the
# change in the tile values the board can take. A tile laid in the last
# empty cell ends the game (`over`). `where` is the tile's column among the
# level's, `position` the position's index.
laid_values <- function(parents, where, position, tile, rules) {
  w <- value_weights
  near <- parents$columns
  heights <- near$heights[where]
  below <- near$below[where]
  steps <- numeric(length(where))
  steep <- which(heights > 0L & tile > below)
  steps[steep] <- log2(tile[steep]) - log2(below[steep])
  value <- parents$static[position] - w[["empty"]] -
    w[["height"]] * (2 * heights + 1) - w[["buried"]] * steps +
    w[["takeable"]] * taken_after_laying(parents, where, position, tile,
                                         rules)
  over <- parents$open[position] == 1L & heights + 1L == rules$rows
  value[over] <- over_value(parents$score[position[over]])
  list(value = value, over = over)
}

# How many more tile values (fewer, when negative) the board can take at
# once (see position_values()) once each `tile` lies in its column `where`
# of the position `position` of `parents` (see laid_values()): that
# column's landing cell moves up onto the tile, and a column beside it
# whose landing cell is level with the tile now has it for a neighbour.
taken_after_laying <- function(parents, where, position, tile, rules) {
  rows <- rules$rows
  cols <- rules$cols
  values <- rules$values
  m <- length(values)
  k <- length(where)
  near <- parents$columns
  heights <- near$heights[where]
  column <- (where - 1L) %% cols + 1L
  room <- heights + 1L < rows
  above <- near$landing[where] + 1L
  side <- function(cells, there) {
    tiles <- integer(k)
    tiles[there] <- parents$boards[cells[there]]
    tiles
  }
  level_with <- function(beside, there) {
    there[there] <- near$heights[beside[there]] == heights[there]
    tile * there
  }
  gained <- c(tile * room, side(above - rows, room & column > 1L),
              side(above + rows, room & column < cols),
              level_with(where - 1L, column > 1L),
              level_with(where + 1L, column < cols))
  lost <- c(near$below[where], near$left[where], near$right[where])
  reply <- rep(seq.int(0L, by = m, length.out = k), 5L)
  change <- tabulate(reply + match(gained, values), m * k) -
    tabulate(reply[seq_len(3L * k)] + match(lost, values), m * k)
  counts <- near$counts[, position, drop = FALSE]
  .colSums(counts + change > 0L, m, k) - .colSums(counts > 0L, m, k)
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
  # every position best first, the first on a tie (order() keeps tied
  # elements as they come): the first of each branch is its best child
  ranked <- order(-static)
  best <- ranked[!duplicated(level$branch[ranked])]
  if (anyDuplicated(level$branch_parent) == 0L) {
    # one branch per position above: its promise is its best child's, so
    # the positions above come best first already
    owner <- level$branch_parent[level$branch[best]]
    members <- slot[best]
    extra <- c(0, cost)[members + 1L]
    owners <- owner
  } else {
    # the expectation over the branches of each position above, added in
    # their order
    best <- sort(best)
    owner <- level$branch_parent[level$branch[best]]
    members <- slot[best]
    totals <- owner_sums(cbind(level$weight[level$branch[best]] *
                                 static[best], c(0, cost)[members + 1L]),
                         owner)
    ranking <- order(-totals$sums[, 1L])
    extra <- totals$sums[ranking, 2L]
    owners <- totals$owners[ranking]
  }
  fits <- logical(length(extra))
  spent <- 0
  for (i in seq_along(extra)) {
    if (spent + extra[[i]] > allowance) next
    fits[[i]] <- TRUE
    spent <- spent + extra[[i]]
  }
  whole <- logical(max(level$branch_parent))
  whole[owners[fits]] <- TRUE
  keep[members[members > 0L & whole[owner]]] <- TRUE
  # more children, best first, only where the position above is searched
  # whole
  more <- slot[ranked]
  more <- more[more > 0L]
  more <- more[!keep[more] & whole[level$parent[chosen[more]]]]
  cheapest <- min(cost[more], Inf)
  for (at in more) {
    if (allowance - spent < cheapest) break
    if (spent + cost[[at]] > allowance) next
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
# tile values the board can take. `columns` is what the search reads of
# the boards' columns (see board_columns()).
position_values <- function(level, rules,
                            columns = board_columns(level$boards, rules,
                                                    length(level$score))) {
  rows <- rules$rows
  cols <- rules$cols
  score <- level$score
  over <- level$over
  k <- length(score)
  if (k == 0L) return(numeric(0))
  heights <- columns$heights
  w <- value_weights
  value <- score + w[["empty"]] * (rows * cols - .colSums(heights, cols, k)) -
    w[["height"]] * .colSums(heights * heights, cols, k)
  if (rows > 1L) {
    value <- value - w[["buried"]] * buried_steps(level$boards, rows, cols, k)
  }
  takeable <- .colSums(columns$counts > 0L, length(rules$values), k)
  value <- value + w[["takeable"]] * takeable
  value[over] <- over_value(score[over])
  value
}

# What the search reads of the columns of `k` boards side by side in
# `boards`: the stacks' `heights`, where a tile dropped into each lands and
# beside what (see landing_neighbours()), and how many landing cells have
# each tile value that can be drawn for a neighbour (`counts`, see
# value_counts()).
board_columns <- function(boards, rules, k) {
  heights <- .colSums(boards != 0L, rules$rows, rules$cols * k)
  near <- landing_neighbours(boards, heights, rules$rows, rules$cols, k)
  near$heights <- heights
  near$counts <- value_counts(near, rules, k)
  near
}

# For each of `k` boards side by side in `boards`, the doublings by which
# tiles stand above smaller tiles beneath them (an empty cell counts as 1,
# which no tile is below).
buried_steps <- function(boards, rows, cols, k) {
  upper <- boards[-1L, , drop = FALSE]
  lower <- boards[-rows, , drop = FALSE]
  at <- which(upper > lower)
  beneath <- lower[at]
  beneath[beneath == 0L] <- 1L
  steps <- numeric(length(upper))
  steps[at] <- log2(upper[at] / beneath)
  .colSums(steps, (rows - 1L) * cols, k)
}

# For each of `k` boards side by side, how many landing cells have each
# tile value that can be drawn beneath them or beside them (`columns`, see
# board_columns()): a matrix, a column per board.
value_counts <- function(columns, rules, k) {
  m <- length(rules$values)
  board <- rep(rep(seq.int(0L, by = m, length.out = k), each = rules$cols),
               3L)
  # a value that cannot be drawn (or no tile, 0) matches nothing
  found <- match(c(columns$below, columns$left, columns$right), rules$values)
  matrix(tabulate(board + found, m * k), m)
}

# For each column of `k` boards side by side in `boards` (their stacks
# `heights` high): whether it has room (`open`), the index in `boards` of
# the cell a tile dropped there lands in (`landing`), and the tiles beneath
# that cell and beside it (`below`, `left`, `right`; 0 where there is
# none, or no room).
landing_neighbours <- function(boards, heights, rows, cols, k) {
  n <- cols * k
  open <- heights < rows
  landing <- seq.int(1L, by = rows, length.out = n) + heights
  shut <- !open
  cells <- c(landing - 1L, landing - rows, landing + rows)
  # no tile beneath the foot of a column, beside the edge of a board, or at
  # a column without room
  none <- c(shut | heights == 0L,
            shut | c(TRUE, logical(cols - 1L)),
            shut | c(logical(cols - 1L), TRUE))
  cells[none] <- NA
  near <- boards[cells]
  near[none] <- 0L
  list(open = open, landing = landing, below = near[seq_len(n)],
       left = near[n + seq_len(n)], right = near[2L * n + seq_len(n)])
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

# The learned player's search: every line of drops of the tiles the queue
# shows, `depth` drops deep, each valued by the points its drops make plus
# what the network says of the position at its end (with the tile it
# drops next while the queue shows it, else each tile that can come,
# weighed by its chance). A line that fills the board is worth its points
# only. From the second level on, only the `beam` positions of a level
# that look best (valued the same way) are searched further; a position
# not searched further keeps its own value. Every drop is the game's own,
# on a copy of the state whose generator was replaced, so nothing the
# search reads depends on the tiles still to come.

# The column the search plays in `state` with the network `net` (see
# network_player()): list(column, value, drops), `drops` the game's drops
# it made.
learned_choice <- function(state, net, depth = 1L, beam = Inf, chance = 0L) {
  state$rng_seed <- 1
  known <- length(state$next_tiles)
  depth <- min(depth, known)
  if (depth == 1L && (known > 1L || chance == 0L)) {
    return(learned_first_drop(state, net, known))
  }
  levels <- vector("list", depth)
  cols <- ncol(state$board)
  parents <- list(state)
  gain <- 0
  odds <- NULL
  drops <- 0
  for (k in seq_len(depth)) {
    level <- grow_learned(parents, gain)
    levels[[k]] <- level
    grow <- which(!level$over)
    # a level is valued where the search ends or chooses among its
    # positions; a position in which the game is over is worth its points
    if (k == depth || length(grow) > beam) {
      tile <- if (k < known) level$next_tile
      if (is.null(tile)) odds <- tile_odds(state)
      value <- level$gain
      if (length(grow) > 0L) {
        value[grow] <- value[grow] +
          learned_values(net, level$boards[, board_columns_of(grow, cols),
                                           drop = FALSE],
                         length(grow), tile[grow], odds)
      }
      if (k == depth && k == known && chance > 0L && length(grow) > 0L) {
        # the positions that look best, valued past the queue: each tile
        # that can come, played where it is worth most, by its chance
        deeper <- grow[order(-value[grow])[seq_len(min(chance,
                                                     length(grow)))]]
        past <- past_queue(level$states[deeper], level$gain[deeper], net,
                           odds %||% tile_odds(state), cols)
        value[deeper] <- past$value
        drops <- past$drops
      }
      levels[[k]]$value <- value
    }
    if (k == depth) break
    if (length(grow) > beam) {
      grow <- sort(grow[order(-value[grow])[seq_len(beam)]])
    }
    if (length(grow) == 0L) {
      levels <- levels[seq_len(k)]
      levels[[k]]$value <- level$gain
      break
    }
    levels[[k]]$grown <- grow
    parents <- level$states[grow]
    gain <- level$gain[grow]
  }
  value <- back_up_learned(levels)
  best <- which.max(value)
  list(column = levels[[1L]]$column[[best]], value = value[[best]],
       drops = drops + sum(vapply(levels, function(l) length(l$gain), 1)))
}

# What each of `states` (after the queue's last tile, its line's points
# `gain`) is worth one drop further: for each tile that can come (`odds`),
# the best of its drops (their points plus the network's value, the next
# tile unknown again), weighed by the tile's chance. list(value, drops).
past_queue <- function(states, gain, net, odds, cols) {
  tiles <- length(odds$values)
  parents <- rep(states, each = tiles)
  tile <- rep(odds$values, length(states))
  for (i in seq_along(parents)) parents[[i]]$next_tiles[[1L]] <- tile[[i]]
  level <- grow_learned(parents, rep(gain, each = tiles))
  value <- level$gain
  open <- which(!level$over)
  if (length(open) > 0L) {
    value[open] <- value[open] +
      learned_values(net, level$boards[, board_columns_of(open, cols),
                                       drop = FALSE],
                     length(open), NULL, odds)
  }
  o <- order(level$parent, -value)
  first <- o[!duplicated(level$parent[o])]
  best <- value[first][order(level$parent[first])]
  list(value = colSums(matrix(best * odds$weights, tiles)),
       drops = length(value))
}

# learned_choice() one drop deep, with the queue's next tile known
# (`known` tiles are shown): the same answer, made with less (it is the
# player of a hint, and of a fast simulation).
learned_first_drop <- function(state, net, known) {
  board <- state$board
  d <- dim(board)
  columns <- which(board[d[[1L]], ] == 0L)
  n <- length(columns)
  made <- vector("list", n)
  for (i in seq_len(n)) made[[i]] <- player_drop(state, columns[[i]])
  fields <- unlist(made, recursive = FALSE, use.names = FALSE)
  at <- state_fields(state)
  starts <- seq.int(0L, by = at[["width"]], length.out = n)
  gain <- unlist(fields[starts + at[["score"]]], use.names = FALSE) -
    state$score
  over <- unlist(fields[starts + at[["over"]]], use.names = FALSE)
  tile <- if (known > 1L) {
    unlist(fields[starts + at[["next_tiles"]]],
           use.names = FALSE)[seq.int(1L, by = known, length.out = n)]
  }
  boards <- unlist(fields[starts + at[["board"]]], use.names = FALSE)
  dim(boards) <- c(d[[1L]], d[[2L]] * n)
  value <- gain + learned_values(net, boards, n, tile,
                                 if (is.null(tile)) tile_odds(state))
  value[over] <- gain[over]
  best <- which.max(value)
  list(column = columns[[best]], value = value[[best]], drops = as.double(n))
}

# The positions after every drop from each of `states` into each of its
# columns with room: their `states`, `boards` side by side, the points of
# the line so far (`gain`: each parent's `gain` and the drop's), `over`,
# the tile each drops next (`next_tile`), the `parent` (its index in
# `states`) and the `column`. Every state comes from the same routine, so
# its fields lie in the same places: they are read by position from one
# flat list of them all.
grow_learned <- function(states, gain) {
  rows <- nrow(states[[1L]]$board)
  open <- lapply(states, function(s) which(s$board[rows, ] == 0L))
  counts <- lengths(open)
  parent <- rep.int(seq_along(states), counts)
  column <- unlist(open, use.names = FALSE)
  made <- vector("list", length(column))
  for (i in seq_along(column)) {
    made[[i]] <- player_drop(states[[parent[[i]]]], column[[i]])
  }
  n <- length(made)
  fields <- unlist(made, recursive = FALSE, use.names = FALSE)
  at <- state_fields(made[[1L]])
  starts <- seq.int(0L, by = at[["width"]], length.out = n)
  known <- length(states[[1L]]$next_tiles)
  list(states = made,
       boards = matrix(unlist(fields[starts + at[["board"]]],
                              use.names = FALSE), rows),
       gain = unlist(fields[starts + at[["score"]]], use.names = FALSE) -
         rep.int(vapply(states, `[[`, 1, "score") - gain, counts),
       over = unlist(fields[starts + at[["over"]]], use.names = FALSE),
       next_tile = unlist(fields[starts + at[["next_tiles"]]],
                          use.names = FALSE)[seq.int(1L, by = known,
                                                     length.out = n)],
       parent = parent, column = column)
}

# The columns of the boards `chosen` among boards of `cols` columns side
# by side.
board_columns_of <- function(chosen, cols) {
  rep((chosen - 1L) * cols, each = cols) + seq_len(cols)
}

# Where a state's fields lie in it, and how many it has (`width`).
state_fields <- function(state) {
  wanted <- c("board", "score", "over", "next_tiles")
  c(stats::setNames(match(wanted, names(state)), wanted),
    width = length(state))
}

# The value of each position of the first level: each position searched
# further is worth the best of its children.
back_up_learned <- function(levels) {
  depth <- length(levels)
  value <- levels[[depth]]$value
  for (k in rev(seq_len(depth - 1L))) {
    own <- levels[[k]]$value %||% levels[[k]]$gain
    parent <- levels[[k + 1L]]$parent
    # the children of a parent lie together: its best is the first of
    # them once they are ordered by parent, then by value
    o <- order(parent, -value)
    first <- o[!duplicated(parent[o])]
    own[levels[[k]]$grown[parent[first]]] <- value[first]
    value <- own
  }
  value
}

# What the network `net` makes of `n` boards side by side, each with the
# tile it drops next (`tile`), or with the tiles that can come (`odds`)
# when `tile` is NULL.
learned_values <- function(net, boards, n, tile, odds) {
  layout <- net$layout(dim(boards)[1L], dim(boards)[2L] / n)
  if (is.null(tile)) {
    network_values_unseen(net$weights, layout, boards, n, net$cap,
                          net$landing_means(layout, odds))
  } else {
    network_values(net$weights, layout, boards, tile, n, net$cap)
  }
}

# What the search needs of an evaluation: its weights, its largest
# exponent and its layout on a board of each size, made once.
network_player <- function(evaluation) {
  cache <- new.env(parent = emptyenv())
  means <- new.env(parent = emptyenv())
  design <- evaluation$network
  weights <- evaluation$weights
  last <- NULL
  list(weights = weights, cap = design$cap,
       layout = function(rows, cols) {
         if (!is.null(last) && last$rows == rows && last$cols == cols) {
           return(last)
         }
         key <- paste(rows, cols)
         last <<- cache[[key]] %||%
           (cache[[key]] <- network_layout(design, rows, cols))
         last
       },
       # the landing tables' means for each set of odds met (the odds
       # change only while the largest tile seen is below the largest
       # that can come)
       landing_means = function(layout, odds) {
         if (!design$queue) return(NULL)
         key <- paste(odds$values, odds$weights, collapse = " ")
         means[[key]] %||%
           (means[[key]] <- landing_means(weights, layout, design$cap, odds))
       })
}

# A policy that plays the learned search with `evaluation`, `depth` drops
# deep with a `beam`, `chance` positions valued past the queue (see
# learned_choice()), and its simulation step. The
# network it holds names itself by the evaluation's digest, so that a run
# of the policy is named at no cost.
learned_policy <- function(evaluation, depth = 3L, beam = 10,
                           chance = 3L) {
  net <- network_player(evaluation)
  attr(net, "plumtide_fingerprint") <- evaluation$digest
  force(depth)
  force(beam)
  force(chance)
  policy <- function(game) {
    check_playable(game)
    learned_choice(unclass(game), net, depth, beam, chance)$column
  }
  attr(policy, "plumtide_step") <- function(state, seed = NULL,
                                            moves = NULL) {
    player_drop(state, learned_choice(state, net, depth, beam,
                                      chance)$column)
  }
  attr(policy, "plumtide_label") <- "learned"
  attr(policy, "depth") <- depth
  attr(policy, "search") <- "beam"
  structure(policy, class = c("plumtide_policy", "function"))
}

# The evaluation as the lookahead's search takes one: a function of a
# batch of `positions` (their `boards`, a rows x cols x n array, `score`,
# `queue`: the tiles still known, the same for the batch, and `config`)
# that gives each position's score plus what the network says of it, with
# the queue's next tile when it shows one, else each tile that can come
# (`can_come`) by its chance. It names itself by the evaluation's digest.
evaluation_function <- function(evaluation) {
  net <- network_player(evaluation)
  attr(net, "plumtide_fingerprint") <- evaluation$digest
  value <- function(positions) {
    boards <- positions$boards
    d <- dim(boards)
    n <- d[[3L]]
    if (n == 0L) return(numeric(0))
    dim(boards) <- c(d[[1L]], d[[2L]] * n)
    queue <- positions$queue
    if (length(queue) > 0L) {
      return(positions$score +
               learned_values(net, boards, n, rep(queue[[1L]], n), NULL))
    }
    odds <- spawn_chances(positions$config, positions$can_come)
    positions$score + learned_values(net, boards, n, NULL, odds)
  }
  structure(value, plumtide_fingerprint = evaluation$digest)
}

# The chances of the tile values `can_come` (increasing, from 2), as the
# configuration's distribution weighs them: list(values, weights).
spawn_chances <- function(config, can_come) {
  spawn_odds(config, max(can_come))
}

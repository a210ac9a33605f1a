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
# network_player()), `depth` levels of the queue's tiles deep, a `beam`
# from the second level, and `chance` positions of the queue's last level
# valued one drop past it: list(column, value, score, depth, drops), the
# `score` the line is expected to reach, the `depth` it searched and the
# game's `drops` it made.
learned_choice <- function(state, net, depth = 1L, beam = Inf, chance = 0L) {
  state$rng_seed <- 1
  queue <- as.integer(state$next_tiles)
  known <- length(queue)
  depth <- min(depth, known)
  if (depth == 1L && (known > 1L || chance == 0L)) {
    return(learned_first_drop(state, net, known))
  }
  levels <- vector("list", depth)
  rows <- nrow(state$board)
  cols <- ncol(state$board)
  odds <- NULL
  drops <- 0
  for (k in seq_len(depth)) {
    level <- if (k == 1L) {
      grow_learned(list(state), 0)
    } else {
      learned_laying(chosen_positions(levels[[k - 1L]], cols),
                     rep(queue[[k]], length(levels[[k - 1L]]$grown)),
                     rows, cols)
    }
    drops <- drops + level$drops
    grow <- which(!level$over)
    # a level is valued where the search ends or chooses among its
    # positions; a position in which the game is over is worth its points
    if (k == depth || length(grow) > beam) {
      tile <- if (k < known) rep(queue[[k + 1L]], length(grow))
      if (is.null(tile)) odds <- learned_odds(state)
      value <- level$gain
      if (length(grow) > 0L) {
        value[grow] <- value[grow] +
          learned_values(net, level$boards[, board_columns_of(grow, cols),
                                           drop = FALSE],
                         length(grow), tile, odds)
      }
      if (k == depth && k == known && chance > 0L && length(grow) > 0L) {
        # the positions that look best, valued past the queue: each tile
        # that can come, played where it is worth most, by its chance
        best <- order(-value[grow])[seq_len(min(chance, length(grow)))]
        deeper <- grow[best]
        level <- learned_made_whole(level, deeper, levels[[k - 1L]])
        drops <- drops + level$remade
        past <- past_queue(level, deeper, net, odds %||% learned_odds(state),
                           rows, cols)
        value[deeper] <- past$value
        level$gain[deeper] <- past$gain
        drops <- drops + past$drops
      }
      level$value <- value
    }
    levels[[k]] <- level
    if (k == depth) break
    if (length(grow) > beam) {
      grow <- sort(grow[order(-value[grow])[seq_len(beam)]])
    }
    if (length(grow) == 0L) {
      levels <- levels[seq_len(k)]
      levels[[k]]$value <- level$gain
      break
    }
    if (k > 1L) {
      levels[[k]] <- learned_made_whole(level, grow, levels[[k - 1L]])
      drops <- drops + levels[[k]]$remade
    }
    levels[[k]]$grown <- grow
  }
  found <- back_up_learned(levels)
  best <- which.max(found$value)
  list(column = levels[[1L]]$column[[best]], value = found$value[[best]],
       score = state$score + found$gain[[best]],
       depth = length(levels) + (chance > 0L && length(levels) == known),
       drops = drops)
}

# The positions after each of `tiles` (one per parent) is dropped into
# every column with room of each of the `parents` (their `states`, NULL
# where a position was laid, their `boards` side by side, `score` and the
# line's `gain`): a tile that merges nothing is laid on its board (see
# lay_tiles()), the game drops the others. A level as grow_learned()
# makes it, with the `tile` of each position, whether the game `made` it
# (laid positions have no state) and the `drops` the game made.
learned_laying <- function(parents, tiles, rows, cols) {
  m <- length(tiles)
  stack <- parents$boards
  dim(stack) <- c(rows, cols, m)
  landing <- landing_cells(stack)
  room <- matrix(landing$room, cols, m)
  counts <- .colSums(room, cols, m)
  parent <- rep.int(seq_len(m), counts)
  column <- row(room)[room]
  tile <- tiles[parent]
  merges <- tile_merges(landing, parent, column, tile)
  n <- length(parent)
  boards <- matrix(0L, rows, cols * n)
  gain <- parents$gain[parent]
  score <- parents$score[parent]
  over <- logical(n)
  states <- vector("list", n)
  laid <- which(!merges)
  if (length(laid) > 0L) {
    placed <- lay_tiles(stack, landing, parent[laid], column[laid],
                        tile[laid])
    boards[, board_columns_of(laid, cols)] <- placed
    over[laid] <- .colSums(room_in_columns(placed), cols, length(laid)) == 0
  }
  dropped <- which(merges)
  for (i in dropped) {
    from <- parents$states[[parent[[i]]]]
    from$next_tiles[[1L]] <- tile[[i]]
    states[[i]] <- engine_drop_fast_hot(from, column[[i]])
  }
  if (length(dropped) > 0L) {
    made <- states[dropped]
    fields <- unlist(made, recursive = FALSE, use.names = FALSE)
    at <- state_fields(made[[1L]])
    starts <- seq.int(0L, by = at[["width"]], length.out = length(made))
    boards[, board_columns_of(dropped, cols)] <-
      unlist(fields[starts + at[["board"]]], use.names = FALSE)
    child_score <- unlist(fields[starts + at[["score"]]], use.names = FALSE)
    gain[dropped] <- gain[dropped] + child_score - score[dropped]
    score[dropped] <- child_score
    over[dropped] <- unlist(fields[starts + at[["over"]]], use.names = FALSE)
  }
  list(states = states, boards = boards, gain = gain, score = score,
       over = over, parent = parent, column = column, tile = tile,
       made = merges, drops = length(dropped))
}

# The positions of `level` it grows (`grown`), as learned_laying() takes
# its parents.
chosen_positions <- function(level, cols) {
  grown <- level$grown
  list(states = level$states[grown],
       boards = level$boards[, board_columns_of(grown, cols), drop = FALSE],
       score = level$score[grown], gain = level$gain[grown])
}

# `level` (see learned_laying()) with a state for each of its positions
# `chosen`: those whose tiles the search laid are dropped by the game now,
# from their parents of the level `above`, and counted (`remade`).
learned_made_whole <- function(level, chosen, above) {
  missing <- chosen[!level$made[chosen]]
  for (i in missing) {
    from <- above$states[[above$grown[[level$parent[[i]]]]]]
    level$states[[i]] <- engine_drop_fast_hot(from, level$column[[i]])
  }
  level$made[missing] <- TRUE
  level$remade <- length(missing)
  level
}

# What each of `states` (after the queue's last tile, its line's points
# `gain`) is worth one drop further: for each tile that can come (`odds`),
# the best of its drops (their points plus the network's value, the next
# tile unknown again), weighed by the tile's chance. list(value, drops).
past_queue <- function(level, chosen, net, odds, rows, cols) {
  tiles <- length(odds$values)
  parent <- rep(chosen, each = tiles)
  level$grown <- parent
  grown <- learned_laying(chosen_positions(level, cols),
                          rep(odds$values, length(chosen)), rows, cols)
  value <- grown$gain
  open <- which(!grown$over)
  if (length(open) > 0L) {
    value[open] <- value[open] +
      learned_values(net, grown$boards[, board_columns_of(open, cols),
                                       drop = FALSE],
                     length(open), NULL, odds)
  }
  o <- order(grown$parent, -value)
  first <- o[!duplicated(grown$parent[o])]
  first <- first[order(grown$parent[first])]
  list(value = colSums(matrix(value[first] * odds$weights, tiles)),
       gain = colSums(matrix(grown$gain[first] * odds$weights, tiles)),
       drops = grown$drops)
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
  for (i in seq_len(n)) made[[i]] <- engine_drop_fast_hot(state, columns[[i]])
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
                                 if (is.null(tile)) learned_odds(state))
  value[over] <- gain[over]
  best <- which.max(value)
  list(column = columns[[best]], value = value[[best]],
       score = state$score + gain[[best]], depth = 1L, drops = as.double(n))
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
    made[[i]] <- engine_drop_fast_hot(states[[parent[[i]]]], column[[i]])
  }
  n <- length(made)
  fields <- unlist(made, recursive = FALSE, use.names = FALSE)
  at <- state_fields(made[[1L]])
  starts <- seq.int(0L, by = at[["width"]], length.out = n)
  known <- length(states[[1L]]$next_tiles)
  score <- unlist(fields[starts + at[["score"]]], use.names = FALSE)
  list(states = made,
       boards = matrix(unlist(fields[starts + at[["board"]]],
                              use.names = FALSE), rows),
       score = score,
       gain = score - rep.int(vapply(states, `[[`, 1, "score") - gain,
                              counts),
       over = unlist(fields[starts + at[["over"]]], use.names = FALSE),
       next_tile = unlist(fields[starts + at[["next_tiles"]]],
                          use.names = FALSE)[seq.int(1L, by = known,
                                                     length.out = n)],
       parent = parent, column = column, made = rep(TRUE, n), drops = n)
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
  gain <- levels[[depth]]$gain
  for (k in rev(seq_len(depth - 1L))) {
    own <- levels[[k]]$value %||% levels[[k]]$gain
    own_gain <- levels[[k]]$gain
    parent <- levels[[k + 1L]]$parent
    # the children of a parent lie together: its best is the first of
    # them once they are ordered by parent, then by value
    o <- order(parent, -value)
    first <- o[!duplicated(parent[o])]
    grown <- levels[[k]]$grown[parent[first]]
    own[grown] <- value[first]
    own_gain[grown] <- gain[first]
    value <- own
    gain <- own_gain
  }
  list(value = value, gain = gain)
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
           kept_in(cache, key, network_layout(design, rows, cols))
         last
       },
       # the landing tables' means for each set of odds met (the odds
       # change only while the largest tile seen is below the largest
       # that can come)
       landing_means = function(layout, odds) {
         if (!design$queue) return(NULL)
         key <- paste(odds$values, odds$weights, collapse = " ")
         means[[key]] %||%
           kept_in(means, key, landing_means(weights, layout, design$cap,
                                             odds))
       })
}

# `value`, kept in the environment `env` as `key`.
kept_in <- function(env, key, value) {
  assign(key, value, envir = env)
  value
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
  net_evaluation(net)
}

# The chances of the tile values `can_come` (increasing, from 2), as the
# configuration's distribution weighs them: list(values, weights).
spawn_chances <- function(config, can_come) {
  tile_chances(config, max(can_come))
}

# The tiles that can come next in `state`, and their chances.
learned_odds <- function(state) {
  tile_chances(state$config, largest_tile(state))
}

# The learned player's search as policy_lookahead() and hint() ask for it,
# `depth` drops deep: the levels of the queue's tiles with a beam of
# `learned_beam` positions, and one level past the queue, for the
# `learned_chance` positions that look best, when `depth` goes past it (a
# depth further past the queue plays as one past it).
learned_search <- function(state, net, depth) {
  known <- length(state$next_tiles)
  learned_choice(state, net, min(depth, known), learned_beam,
                 if (depth > known) learned_chance else 0L)
}

# The learned search's beam, and the positions it values past the queue.
learned_beam <- 10L
learned_chance <- 3L

# The name the shipped network is kept by as the search takes it, beside
# the shipped evaluation.
shipped_net_key <- "default.player (network)"

# The network shipped in the package as the search takes it (see
# network_player()), made once per session and kept read-only.
shipped_net <- function() {
  found <- shipped_players[[shipped_net_key]]
  if (!is.null(found)) return(found)
  evaluation <- shipped_player()
  net <- network_player(evaluation)
  attr(net, "plumtide_fingerprint") <- evaluation$digest
  assign(shipped_net_key, net, envir = shipped_players)
  lockBinding(shipped_net_key, shipped_players)
  net
}

# The evaluation a network `net` makes of the positions of the lookahead's
# full search (see evaluation_function()).
net_evaluation <- function(net) {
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
  structure(value, plumtide_fingerprint = attr(net, "plumtide_fingerprint"))
}

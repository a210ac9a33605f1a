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
learned_choice <- function(state, net, depth = 1L, beam = Inf) {
  state$rng_seed <- 1
  known <- length(state$next_tiles)
  depth <- min(depth, known)
  levels <- list()
  parents <- list(states = list(state), gain = 0)
  odds <- NULL
  for (k in seq_len(depth)) {
    level <- grow_learned(parents$states, parents$gain)
    tile <- if (k < known) level$next_tile
    if (is.null(tile)) odds <- odds %||% tile_odds(state)
    level$value <- level$gain +
      learned_values(net, level$boards, length(level$gain), tile, odds)
    level$value[level$over] <- level$gain[level$over]
    levels[[k]] <- level
    if (k == depth) break
    grow <- which(!level$over)
    if (length(grow) > beam) {
      grow <- sort(grow[order(-level$value[grow])[seq_len(beam)]])
    }
    if (length(grow) == 0L) break
    levels[[k]]$grown <- grow
    parents <- list(states = level$states[grow], gain = level$gain[grow])
  }
  value <- back_up_learned(levels)
  best <- which.max(value)
  list(column = levels[[1L]]$column[[best]], value = value[[best]],
       drops = sum(vapply(levels, function(l) length(l$gain), 1)))
}

# The positions after every drop from each of `states` into each of its
# columns with room: their states, `boards`, the points of the line so
# far (`gain`, from each parent's), `over`, the tile each drops next, the
# `parent` (its index in `states`) and the `column`.
grow_learned <- function(states, gain) {
  found <- lapply(states, drop_choices)
  counts <- vapply(found, function(f) length(f$columns), 1L)
  list(states = unlist(lapply(found, `[[`, "states"), recursive = FALSE),
       boards = do.call(cbind, lapply(found, `[[`, "boards")),
       gain = unlist(lapply(found, `[[`, "gain")) + rep(gain, counts),
       over = unlist(lapply(found, `[[`, "over")),
       next_tile = unlist(lapply(found, `[[`, "next_tile")),
       parent = rep(seq_along(states), counts),
       column = unlist(lapply(found, `[[`, "columns")))
}

# The value of each position of the first level: each position searched
# further is worth the best of its children.
back_up_learned <- function(levels) {
  depth <- length(levels)
  value <- levels[[depth]]$value
  for (k in rev(seq_len(depth - 1L))) {
    level <- levels[[k]]
    own <- level$value
    if (!is.null(level$grown)) {
      best <- vapply(split(value, levels[[k + 1L]]$parent), max, 1)
      own[level$grown[as.integer(names(best))]] <- best
    }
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
    network_values_unseen(net$weights, layout, boards, n, net$cap, odds)
  } else {
    network_values(net$weights, layout, boards, tile, n, net$cap)
  }
}

# What the search needs of an evaluation: its weights, its largest
# exponent and its layout on a board of each size, made once.
network_player <- function(evaluation) {
  cache <- new.env(parent = emptyenv())
  design <- evaluation$network
  list(weights = evaluation$weights, cap = design$cap,
       layout = function(rows, cols) {
         key <- paste(rows, cols)
         cache[[key]] %||% (cache[[key]] <- network_layout(design, rows, cols))
       })
}

# The search's shortcut: tiles it lays itself instead of asking the engine.
#
# Past the queue, where each position tries every tile that can come, and
# at the last level, the tree is broad, and most replies merge nothing: on
# a board the engine made no group is left, so a tile that meets no equal
# tile beneath or beside its landing cell only lies there (tile_merges(),
# rules.R). At those levels (lays_tiles()) the search lays such a tile on a
# copy of the board itself (lay_tiles()) and asks the engine only for the
# replies that merge; a laid position the search grows further is made by
# the engine then (made_whole()). The positions are the engine's own, and
# they are valued by the one valuation (lookahead-value.R): the built-in
# one values a laid tile from the parts of the position it lies on and the
# landing cells laying changes (laid_values(), landing_changes()), which
# give the same numbers as its board, any other from the laid board.
#
# The switch is `shortcut` of search_best(): with it off, the engine makes
# every reply, and the search is the plain one that the shortcut must
# match. The beam's allowance counts a laid reply as `laid_cost` drops,
# and growing it later as one more, with the shortcut on or off: the switch
# changes how the search makes its positions, never which.

# What a laid tile costs of the beam's allowance, in drops: about the share
# of a drop's time that laying and valuing one took when the allowance was
# chosen (see the Development article).
laid_cost <- 0.25

# Whether the search lays tiles at level `k`: past the queue, and at the
# last level (not at the first, which tries every column).
lays_tiles <- function(k, rules) {
  k > 1L && (k == rules$depth || k > rules$known)
}

# What the replies of each of the positions `chosen` of `above` cost, in
# drops, from their `branches` (branches_of()): one per reply, but where
# tiles are laid, `laid_cost` for a reply that merges nothing, and one more
# for a position laid above, which the engine must make first.
reply_costs <- function(branches, above, chosen) {
  room <- branches$room
  each <- if (is.null(branches$merges)) {
    .colSums(room, nrow(room), ncol(room))
  } else {
    merges <- branches$merges
    .colSums(room & merges, nrow(room), ncol(room)) +
      laid_cost * .colSums(room & !merges, nrow(room), ncol(room))
  }
  if (length(each) > length(chosen)) {
    # the branches of an owner come together: its cost is the running
    # sum's step at its last branch (every cost is a whole number of
    # quarters, so the sums are exact)
    last <- cumsum(tabulate(branches$owner, length(chosen)))
    each <- diff(c(0, cumsum(each)[last]))
  }
  each + above$laid[chosen]
}

# Every reply of `replies` (replies_of()) of the positions of `above`
# (with_landing()) as if its tile merged nothing: its board's
# cells (`boards`, a column per reply), `score` (its parent's), whether
# the game is `over` (the tile filled the last empty cell) and the largest
# tile `seen`. What is said of a reply that merges is to be replaced by
# the engine's drop.
lay_replies <- function(above, replies) {
  landing <- above$landing
  parent <- replies$parent
  column <- replies$column
  tile <- replies$tile
  boards <- lay_tiles(above$boards, landing, parent, column, tile)
  dim(boards) <- c(length(boards) %/% length(parent), length(parent))
  open <- .colSums(landing$room, landing$cols, length(above$score))
  fills <- landing$height[landing_index(landing, parent, column)] + 1L ==
    dim(above$boards)[1L]
  list(boards = boards, score = above$score[parent],
       over = open[parent] == 1 & fills, seen = pmax(above$seen[parent], tile))
}

# `level` with an engine's state for each of its positions `chosen`: those
# the search laid are made now by the engine, from the positions of the
# level `above`, and counted among the level's drops.
made_whole <- function(level, chosen, above) {
  missing <- chosen[level$laid[chosen]]
  missing <- missing[vapply(level$states[missing], is.null, logical(1))]
  if (length(missing) == 0L) return(level)
  branch <- level$branch[missing]
  level$states[missing] <- drop_each(above$states[level$parent[missing]],
                                     level$tile[branch],
                                     level$column[missing], branch)
  level$drops <- level$drops + length(missing)
  level
}

# Whether the search values the tiles it lays from the positions they lie
# on: with the shortcut on, and the built-in evaluation, whose parts a
# laid tile changes in ways known without its board.
values_laid <- function(rules) {
  rules$shortcut && identical(rules$evaluation, value_by_hand)
}

# What value_by_hand() gives the positions `laid` of `level`, from the
# positions of `above` (with_landing()) their tiles were laid on, without
# reading their boards: one empty cell less, the tile's stack one taller,
# the doublings by which the tile stands over the tile beneath it buried,
# and the tile values the board can take once the tile lies there
# (laid_takeable()). The same numbers as from their boards.
laid_values <- function(level, laid, above, rules) {
  parent <- level$parent[laid]
  tile <- level$tile[level$branch[laid]]
  landing <- above$landing
  changes <- landing_changes(landing, above$boards, parent,
                             level$column[laid], tile)
  height <- landing$height[changes$at]
  below <- landing$below[changes$at]
  step <- numeric(length(laid))
  steep <- height > 0 & tile > below
  step[steep] <- log2(tile[steep] / below[steep])
  parts <- hand_parts(above$boards, landing)
  parts <- list(empty = parts$empty[parent] - 1,
                squares = parts$squares[parent] + 2 * height + 1,
                buried = parts$buried[parent] + step)
  hand_value(level$score[laid], parts,
             laid_takeable(landing, changes, parent, tile, rules$can_come))
}

# For each `tile` laid on its `board` of the summary `landing`, with the
# `changes` laying made (landing_changes()), how many of the values
# `can_come` its board can take at once (as takeable_values() of the new
# board): the counts of its board's neighbours of each value, less those
# of the tile's column before, plus those after and the tile where a
# column beside it lands level with it.
laid_takeable <- function(landing, changes, board, tile, can_come) {
  m <- length(can_come)
  n <- length(board)
  counts <- neighbour_counts(landing, can_come,
                             length(landing$height) %/% landing$cols)
  reply <- seq.int(0L, by = m, length.out = n)
  at <- changes$at
  lost <- rep.int(reply, 3L) +
    match(c(landing$below[at], landing$left[at], landing$right[at]),
          can_come)
  level <- c(changes$level_left, changes$level_right)
  gained <- c(rep.int(reply, 3L), rep.int(reply, 2L)[level]) +
    match(c(changes$below, changes$left, changes$right,
            rep.int(tile, 2L)[level]), can_come)
  change <- tabulate(gained, m * n) - tabulate(lost, m * n)
  .colSums(counts[, board, drop = FALSE] + change > 0L, m, n)
}

# The few rules of the game that R restates, each beside the rule of the
# compiled engine it mirrors. Everything else R knows of the rules it asks
# the engine (routines.R). test-rules.R checks every function here against
# the engine's routines on a table of boards and configurations; a change
# to a rule of the engine is a change here too.
#
# A board is an integer matrix, row 1 at the bottom, 0 for an empty cell.
# A stack is several boards of one size as an integer array rows x cols x
# n, board i being stack[, , i]; the search keeps its positions so.

# --- room -----------------------------------------------------------------

# The columns of `board` that take a tile, in increasing order: the
# engine's drop refuses a column whose top cell holds a tile ("Column is
# full."); a board without rows has none.
columns_with_room <- function(board) {
  rows <- dim(board)[1L]
  if (rows == 0L) return(integer(0))
  which(board[rows, ] == 0L)
}

# For every column of every board of `stack`, whether it takes a tile (as
# columns_with_room()): a logical matrix, cols x n.
room_in_columns <- function(stack) {
  d <- dim(stack)
  top <- seq.int(d[1L], by = d[1L], length.out = d[2L] * d[3L])
  matrix(.subset(stack, top) == 0L, d[2L], d[3L])
}

# --- where a tile lands and whether it merges ---------------------------

# Where a tile dropped into each column of each board of `stack` lands, and
# what it lands beside: the boards' `cols` and, for their cols x n
# columns, board by board, the `height` of the column's tiles, whether it
# has `room`, the index in `stack` of the landing `cell` and the tiles
# `below`, `left` and `right` of that cell (0 where there is none: beneath
# an empty column, beyond a board's edge, in a full column). The engine
# lands a tile on the lowest empty cell of its column; on a board the
# engine made every tile rests on the bottom or on another tile, so that
# cell lies just above the column's tiles.
landing_cells <- function(stack) {
  d <- dim(stack)
  rows <- d[1L]
  cols <- d[2L]
  n <- cols * d[3L]
  height <- .colSums(stack != 0L, rows, n)
  room <- height < rows
  cell <- seq.int(1L, by = rows, length.out = n) + height
  # the landing cell, or a full column's top cell: every cell read from it
  # lies on the board, and a neighbour is kept only where there is one
  # (a tile beneath, a column beside, room in the column)
  spot <- cell - !room
  column <- rep_len(seq_len(cols), n)
  below <- room & height > 0L
  left <- room & column > 1L
  right <- room & column < cols
  # .subset() reads the cells as a vector, without [.array's bookkeeping
  list(cols = cols, height = height, room = room, cell = cell,
       below = .subset(stack, spot - below) * below,
       left = .subset(stack, spot - rows * left) * left,
       right = .subset(stack, spot + rows * right) * right)
}

# Which of `tile`, each dropped into its `column` of its `board` of a
# stack (with `landing`, from landing_cells()), merges as it lands. The
# engine merges every group of two or more equal tiles that touch along an
# edge; a board the engine made holds no such group, so a dropped tile
# merges exactly when a tile beneath or beside its landing cell equals it.
tile_merges <- function(landing, board, column, tile) {
  at <- landing_index(landing, board, column)
  landing$below[at] == tile | landing$left[at] == tile |
    landing$right[at] == tile
}

# The boards after each `tile` is dropped into its `column` of its `board`
# of `stack` (with `landing`, from landing_cells()) where it merges nothing
# (see tile_merges()): as the engine leaves it, the tile lies in its
# landing cell and the rest of the board is as it was. A stack, one board
# per tile.
lay_tiles <- function(stack, landing, board, column, tile) {
  d <- dim(stack)
  cells <- d[1L] * d[2L]
  boards <- stack
  dim(boards) <- c(cells, d[3L])
  laid <- boards[, board, drop = FALSE]
  at <- landing_index(landing, board, column)
  placed <- seq.int(0L, by = cells, length.out = length(board)) +
    landing$cell[at] - (board - 1L) * cells
  laid[placed] <- tile
  dim(laid) <- c(d[1L], d[2L], length(board))
  laid
}

# What laying each `tile` in its `column` of its `board` of `stack` (see
# lay_tiles()) changes in the landing_cells() summary `landing`, without
# reading the new boards. The tile fills its column's landing cell, so
# that the column now lands on it: `at` is the column's index in
# `landing`, and `height`, `room`, `below`, `left` and `right` its new
# values. A column beside it whose landing cell is level with the tile's
# now has the tile beside that cell: `level_left` says so of the column to
# the left (the tile is its `right`), `level_right` of the column to the
# right (the tile is its `left`). Every other column lands as it did.
landing_changes <- function(landing, stack, board, column, tile) {
  cols <- landing$cols
  rows <- dim(stack)[1L]
  at <- landing_index(landing, board, column)
  was <- landing$height[at]
  room <- was + 1 < rows
  cell <- landing$cell[at] + 1L
  last <- length(landing$height)
  list(at = at, height = was + 1, room = room, below = tile * room,
       left = beside_cell(stack, cell - rows, room & column > 1L),
       right = beside_cell(stack, cell + rows, room & column < cols),
       level_left = column > 1L & landing$height[pmax(at - 1L, 1L)] == was,
       level_right = column < cols &
         landing$height[pmin(at + 1L, last)] == was)
}

# The tiles of `stack` in `cells` where `there`, 0 elsewhere.
beside_cell <- function(stack, cells, there) {
  tiles <- integer(length(cells))
  tiles[there] <- .subset(stack, cells[there])
  tiles
}

# The index in a landing_cells() summary of `column` of `board`.
landing_index <- function(landing, board, column) {
  (board - 1L) * landing$cols + column
}

# --- the tile drawn after a drop ------------------------------------------

# The largest tile `state` has seen, never less than 2: the larger of its
# board's largest tile and the one it records. The engine's drop records
# exactly this in max_observed_tile (a state that records none counts
# 2), and the tile it draws after the drop follows it.
largest_tile <- function(state) {
  as.integer(max(2L, state$board, scalar_or(state$max_observed_tile, 2L)))
}

# The values the engine's draw can give once `seen` is the largest tile
# seen (see largest_tile()), and the chance of each: the powers of two from
# 2 up to `seen`, capped by max_spawn_value (2 at least), weighted alike
# ("uniform"), or rising to the largest ("weighted_high") or falling from
# the smallest ("weighted_low", or any other name) by spawn_weight_decay
# from one value to the next, the weights multiplied step by step as the
# engine does.
tile_chances <- function(config, seen) {
  limit <- max(2, min(seen, config$max_spawn_value))
  values <- as.integer(2^seq_len(floor(log2(limit))))
  n <- length(values)
  weights <- if (identical(config$spawn_distribution, "uniform")) {
    rep(1, n)
  } else {
    falling <- cumprod(c(1, rep(config$spawn_weight_decay, n - 1L)))
    if (identical(config$spawn_distribution, "weighted_high")) {
      rev(falling)
    } else {
      falling
    }
  }
  list(values = values, weights = weights / sum(weights))
}

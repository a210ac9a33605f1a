# The learned player's network: an n-tuple network that values a position
# after a drop (the board once its merges are done, and the tile to be
# dropped next) as the sum of table lookups. Each table belongs to a
# tuple of cells, a small shape laid on the board at every place it fits;
# the tile exponents in its cells (0 for an empty cell) index the table.
# A shape that reads otherwise when the board is seen in a mirror is laid
# both ways round, so that a position and its mirror image are worth the
# same. One table per shape and row (rows matter under gravity), shared
# by the shape's places along the row. Besides the tuples, the landing
# tables read, for every column, the next tile with the cells around the
# one it would land in: what the queue adds.

# --- design ------------------------------------------------------------------

# The shapes a network reads, as offsets (row, column) of their cells from
# their lowest-leftmost one, listed in the order they index a table.
network_shapes <- list(
  column = rbind(c(0L, 0L), c(1L, 0L), c(2L, 0L), c(3L, 0L)),
  row = rbind(c(0L, 0L), c(0L, 1L), c(0L, 2L), c(0L, 3L)),
  square = rbind(c(0L, 0L), c(0L, 1L), c(1L, 0L), c(1L, 1L))
)

# What a network reads and how its tables are laid out: the `shapes`, the
# largest tile exponent told apart (`cap`: larger tiles read as it), the
# board's `rows` the tables were made for (a table per row each shape can
# be laid on) and whether the landing tables read the next tile (`queue`).
network_design <- function(rows, shapes = network_shapes, cap = 18L,
                           queue = TRUE) {
  list(cap = as.integer(cap), rows = as.integer(rows),
       shapes = lapply(shapes, function(s) {
         storage.mode(s) <- "integer"
         s
       }),
       queue = isTRUE(queue))
}

# The number of tables of each shape of `design`: one per row it fits in.
shape_tables <- function(design) {
  vapply(design$shapes, function(s) {
    max(1L, design$rows - max(s[, 1L]))
  }, integer(1))
}

# The size of each table of `design` (entries), shapes first, in order,
# then the landing table when the queue is read.
table_sizes <- function(design) {
  states <- design$cap + 1
  sizes <- unlist(Map(function(s, n) rep(states^nrow(s), n), design$shapes,
                      shape_tables(design)), use.names = FALSE)
  if (design$queue) sizes <- c(sizes, landing_size(design))
  sizes
}

# The landing table's size: the next tile's exponent, then the cell
# beneath the landing cell (or a full column), then the cells beside it.
landing_size <- function(design) {
  states <- design$cap + 1
  states * (states + 1) * states * states
}

# How many weights a network of `design` holds.
network_size <- function(design) {
  sum(table_sizes(design))
}

# --- layout on a board -------------------------------------------------------

# Where the lookups of a network of `design` fall on a board of `rows` x
# `cols`. The tuples come in `groups` by their number of cells `k`: for
# each place of each shape (both ways round when its mirror reads
# otherwise), the positions of its cells' exponents in the stack that
# board_stack() builds (`gather`) and the start of its table (`start`);
# tuples of 4 cells are read as pairs of cells (see cell_pairs()).
# The landing tables need their start only. A shape that does not fit the
# board is left out; a board with fewer rows than the design's reads the
# tables of the rows as far from the top, one with more rows a shape's
# highest table on the rows above.
network_layout <- function(design, rows, cols) {
  states <- design$cap + 1
  cells <- rows * cols
  # 1-based: the first entry of a table is read where every cell is empty
  starts <- cumsum(c(1, table_sizes(design)))
  tables <- shape_tables(design)
  first <- cumsum(c(0L, tables))
  sizes <- vapply(design$shapes, nrow, integer(1))
  powers <- max(sizes)
  # a board with fewer rows than the design's reads the tables of the rows
  # as far from its top: the rows near the top are where a game ends
  shift <- max(0L, design$rows - rows)
  groups <- list()
  for (k in sort(unique(sizes))) {
    gather <- list()
    start <- list()
    for (s in which(sizes == k)) {
      shape <- design$shapes[[s]]
      height <- max(shape[, 1L]) + 1L
      width <- max(shape[, 2L]) + 1L
      if (height > rows || width > cols) next
      turns <- list(shape[, 2L])
      mirrored <- width - 1L - shape[, 2L]
      if (!identical(mirrored, shape[, 2L])) turns <- c(turns, list(mirrored))
      for (r in seq_len(rows - height + 1L)) {
        table <- first[[s]] + min(r + shift, tables[[s]])
        for (dc in turns) {
          for (c in seq_len(cols - width + 1L)) {
            cell <- (c + dc - 1L) * rows + r + shape[, 1L]
            gather[[length(gather) + 1L]] <- (seq_len(k) - 1L) * cells + cell
            start[[length(start) + 1L]] <- starts[[table]]
          }
        }
      }
    }
    if (length(start) == 0L) next
    group <- list(k = k, gather = as.integer(unlist(gather)),
                  start = unlist(start), places = length(start))
    if (k == 4L) group <- c(group, cell_pairs(group$gather, cells))
    groups[[length(groups) + 1L]] <- group
  }
  places <- sum(vapply(groups, `[[`, integer(1), "places"))
  side <- states * (states + 1)
  list(rows = rows, cols = cols, cells = cells, states = states,
       powers = powers, groups = groups, places = places,
       queue = design$queue, cache = list2env(list(made = list())),
       near = network_landing_cells(rows, cols),
       sides = cbind(c(states, side, side * states),
                     c(states, side * states, side)),
       landing_start = if (design$queue) starts[[length(starts) - 1L]],
       features = places + if (design$queue) 2L * cols else 0L)
}

# The tuples of 4 cells of a group as two pairs of cells each: the cells
# of the distinct pairs (`pair_x`, `pair_y`) and, for each place, its
# first and its second pair. A place's entry is then its first pair's code
# plus the base squared times its second's, each pair's code its first
# cell's exponent plus the base times its second's: a pair that many
# places share is read once. `gather` holds the places' cells as
# network_layout() lays them out (see board_stack()).
cell_pairs <- function(gather, cells) {
  cell <- matrix((gather - 1L) %% cells + 1L, 4L)
  first <- cell[1L, ] + cells * (cell[2L, ] - 1L)
  second <- cell[3L, ] + cells * (cell[4L, ] - 1L)
  pairs <- unique(c(first, second))
  list(pair_x = as.integer((pairs - 1L) %% cells + 1L),
       pair_y = as.integer((pairs - 1L) %/% cells + 1L),
       first = match(first, pairs), second = match(second, pairs))
}

# For a column of a board of `rows` x `cols` holding a stack of height h
# (0 to `rows`), the cells beneath and beside the one a tile dropped there
# lands in, as positions in a board's exponents followed by two more: an
# empty cell (`cells + 1`: the floor, past an edge, beside a full column)
# and a full column's mark (`cells + 2`, beneath a full column's landing
# cell). A matrix of 3 rows (beneath, left, right), a column for each
# stack height of each column in turn.
network_landing_cells <- function(rows, cols) {
  cells <- rows * cols
  h <- rep(0:rows, cols)
  c <- rep(seq_len(cols), each = rows + 1L)
  full <- h == rows
  below <- ifelse(h == 0L, cells + 1L, (c - 1L) * rows + h)
  below[full] <- cells + 2L
  left <- ifelse(full | c == 1L, cells + 1L, (c - 2L) * rows + h + 1L)
  right <- ifelse(full | c == cols, cells + 1L, c * rows + h + 1L)
  rbind(as.integer(below), as.integer(left), as.integer(right))
}

# --- reading boards ----------------------------------------------------------

# The tile exponents of boards (0 for an empty cell), larger ones read as
# `cap`.
tile_exponents <- function(boards, cap) {
  e <- log2(boards + (boards == 0L))
  if (max(e) > cap) e[e > cap] <- cap
  e
}

# For `n` boards side by side in `exponents` (a cells x n matrix), every
# cell's exponent times each power of the table's base a tuple's cells
# take, stacked board by board, as network_layout() counts them.
board_stack <- function(exponents, states, powers) {
  if (powers == 4L) {
    return(rbind(exponents, exponents * states, exponents * states^2,
                 exponents * states^3))
  }
  do.call(rbind, lapply(states^(seq_len(powers) - 1L), `*`, exponents))
}

# What the lookups of `n` boards at once need that depends only on `n`,
# made once and kept in the layout's `cache` (up to `cached_boards`).
layout_for <- function(layout, n) {
  made <- layout$cache$made
  if (n <= length(made)) {
    found <- .subset2(made, n)
    if (!is.null(found)) return(found)
  }
  rows <- layout$rows
  cols <- layout$cols
  m <- cols * n
  block <- layout$powers * layout$cells
  made <- list(
    groups = lapply(layout$groups, group_for, n = n, cells = layout$cells,
                    block = block),
    column_key = rep(seq.int(1L, by = rows + 1L, length.out = cols), n),
    near_offset = rep(seq.int(0L, by = layout$cells + 2L, length.out = n),
                      each = 3L * cols),
    columns = m)
  if (n <= cached_boards) layout$cache$made[[n]] <- made
  made
}

# What layout_for() keeps of a `group` of tuples for `n` boards of
# `cells` cells side by side (`block` entries of a board's stack apart).
group_for <- function(group, n, cells, block) {
  made <- list(k = group$k, places = group$places * n,
               start = rep(group$start, n))
  if (is.null(group$pair_x)) {
    made$gather <- group$gather +
      rep(seq.int(0L, by = block, length.out = n),
          each = group$k * group$places)
    return(made)
  }
  pairs <- length(group$pair_x)
  boards <- rep(seq.int(0L, by = cells, length.out = n), each = pairs)
  shift <- rep(seq.int(0L, by = pairs, length.out = n), each = group$places)
  made$pair_x <- group$pair_x + boards
  made$pair_y <- group$pair_y + boards
  made$first <- group$first + shift
  made$second <- group$second + shift
  made
}

# The most boards valued at once whose lookups a layout keeps.
cached_boards <- 512L

# The table entry each lookup of `n` boards reads (a features x n matrix):
# the tuples' places, then, when the queue is read, every column's landing
# cell twice (as seen and in the mirror). `boards` are side by side (rows
# x cols*n), `next_tile` the tile each board drops next.
network_indices <- function(layout, boards, next_tile, n, cap) {
  at <- layout_for(layout, n)
  e <- tile_exponents(boards, cap)
  dim(e) <- c(layout$cells, n)
  states <- layout$states
  groups <- at$groups
  if (length(groups) == 1L && !is.null(groups[[1L]]$pair_x)) {
    # the usual network: every tuple of 4 cells
    group <- groups[[1L]]
    code <- e[group$pair_x] + states * e[group$pair_y]
    tuples <- code[group$first] + states^2 * code[group$second] + group$start
    dim(tuples) <- c(layout$places, n)
    if (!layout$queue) return(tuples)
    return(rbind(tuples,
                 landing_indices(layout, at, boards, e, next_tile, n, cap)))
  }
  stack <- NULL
  found <- lapply(groups, function(group) {
    if (!is.null(group$pair_x)) {
      code <- e[group$pair_x] + states * e[group$pair_y]
      return(code[group$first] + states^2 * code[group$second] + group$start)
    }
    stack <<- stack %||% board_stack(e, states, layout$powers)
    .colSums(stack[group$gather], group$k, group$places) + group$start
  })
  tuples <- if (length(found) == 1L) {
    found[[1L]]
  } else {
    do.call(rbind, Map(function(x, group) {
      dim(x) <- c(group$places / n, n)
      x
    }, found, at$groups))
  }
  dim(tuples) <- c(layout$places, n)
  if (!layout$queue) return(tuples)
  rbind(tuples, landing_indices(layout, at, boards, e, next_tile, n, cap))
}

# The landing tables' entries for `n` boards: for each column, the next
# tile's exponent, the exponent beneath the cell a tile dropped there lands
# in (0 on the floor, one past `cap` when the column is full) and those of
# the cells beside it (0 past the edge), as seen and with the sides
# swapped; a 2*cols x n matrix. `e` holds the boards' exponents, a column
# per board.
landing_indices <- function(layout, at, boards, e, next_tile, n, cap) {
  heights <- .colSums(boards != 0L, layout$rows, at$columns)
  marked <- rbind(e, 0, layout$states)
  near <- marked[layout$near[, heights + at$column_key] + at$near_offset]
  dim(near) <- c(3L, at$columns)
  tile <- log2(next_tile)
  if (max(tile) > cap) tile[tile > cap] <- cap
  found <- crossprod(layout$sides, near) +
    rep(layout$landing_start + tile, each = 2L * layout$cols)
  dim(found) <- c(2L * layout$cols, n)
  found
}

# What the network with `weights` makes of `n` boards side by side, each
# with its next tile: the sum of its lookups.
network_values <- function(weights, layout, boards, next_tile, n, cap) {
  at <- network_indices(layout, boards, next_tile, n, cap)
  .colSums(weights[at], layout$features, n)
}

# The same when the next tile is not known: the landing tables' part of
# each value is the mean over the tiles that can come, weighed by their
# chances: `landing_means` (see landing_means()).
network_values_unseen <- function(weights, layout, boards, n, cap,
                                  landing_means) {
  # a "tile" of 1 reads as exponent 0, the entry landing_means() starts at
  at <- network_indices(layout, boards, rep(1L, n), n, cap)
  if (!layout$queue) return(.colSums(weights[at], layout$features, n))
  places <- seq_len(layout$places)
  value <- .colSums(weights[at[places, , drop = FALSE]], layout$places, n)
  landing <- (at[-places, , drop = FALSE] - layout$landing_start) /
    layout$states + 1
  value + .colSums(landing_means[landing], 2L * layout$cols, n)
}

# For every entry of the landing tables with no tile (exponent 0), the
# mean of the entries of the tiles that can come (`odds`: their `values`
# and `weights`, which sum to 1), weighed by their chances: a vector, one
# element per entry of the landing tables of one tile exponent.
landing_means <- function(weights, layout, cap, odds) {
  states <- layout$states
  base <- layout$landing_start +
    states * (seq_len(landing_size(list(cap = cap)) / states) - 1)
  tiles <- tile_exponents(odds$values, cap)
  means <- 0
  for (i in seq_along(tiles)) {
    means <- means + odds$weights[[i]] * weights[base + tiles[[i]]]
  }
  means
}

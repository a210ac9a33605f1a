# What a position is worth to the lookahead player: the one valuation of
# the search, and the seam through which another can take its place.
#
# An evaluation is a function of `positions`, a batch of the positions the
# search holds at one level, as a player sees them:
#
#   boards    the boards, a stack (an integer array rows x cols x n, board i
#             being boards[, , i]; row 1 at the bottom, 0 for an empty cell)
#   score     the score of each position (a double vector of length n)
#   over      whether the game is over at each position (logical, n)
#   queue     the tiles still to drop that the search knows, the same at
#             every position of the batch: the queue of the position
#             searched from, past the tiles dropped since (an integer
#             vector, empty once the search is past it)
#   can_come  the tile values that can come next, as at the position
#             searched from (an integer vector, increasing)
#   landing   where a tile dropped into each column lands, and beside what
#             (landing_cells(), rules.R)
#   config    the game's configuration
#
# It returns what each position is worth, as a double vector of length n,
# larger for better positions; the search compares these values, and
# averages them over the tiles that can come, so they should be on the
# scale of the score. It never sees the tile generator's state. Positions
# in which the game is over are worth less than any other whatever the
# evaluation says (over_value()). value_by_hand() is the built-in one.

# The weights of what a position promises (see ?policy_lookahead): points
# per empty cell, per squared stack height, per doubling of a tile over a
# smaller one, per tile value the board can take at once.
value_weights <- c(empty = 40, height = 5, buried = 20, takeable = 30)

# The built-in evaluation (see ?policy_lookahead): each position's score,
# plus its empty cells, minus its tall stacks and its buried tiles, plus
# the tile values that can come that it can take at once.
value_by_hand <- function(positions) {
  boards <- positions$boards
  d <- dim(boards)
  rows <- d[1L]
  cols <- d[2L]
  k <- d[3L]
  if (k == 0L) return(numeric(0))
  landing <- positions$landing %||% landing_cells(boards)
  heights <- landing$height
  w <- value_weights
  value <- positions$score +
    w[["empty"]] * (rows * cols - .colSums(heights, cols, k)) -
    w[["height"]] * .colSums(heights * heights, cols, k)
  if (rows > 1L) {
    value <- value - w[["buried"]] * buried_steps(boards, max(heights))
  }
  value + w[["takeable"]] * takeable_values(landing, positions$can_come, k)
}

# For each board of `stack`, the doublings by which its tiles stand above
# smaller tiles beneath them (an empty cell counts as 1, which no tile is
# below): a tile buried under a larger one can no longer merge. No column
# is taller than `tallest`, so that the rows above hold no tile.
buried_steps <- function(stack, tallest = dim(stack)[1L]) {
  d <- dim(stack)
  rows <- d[1L]
  n <- d[2L] * d[3L]
  steps <- numeric(n)
  # row by row from the bottom, each row's tiles against those beneath
  row <- function(r) .subset(stack, seq.int(r, by = rows, length.out = n))
  lower <- row(1L)
  for (r in seq_len(max(0L, min(tallest, rows) - 1L))) {
    upper <- row(r + 1L)
    at <- which(upper > lower)
    beneath <- lower[at]
    beneath[beneath == 0L] <- 1L
    steps[at] <- steps[at] + log2(upper[at] / beneath)
    lower <- upper
  }
  .colSums(steps, d[2L], d[3L])
}

# For each of the `k` boards of a landing_cells() summary `landing`, how
# many of the tile values `can_come` some column would merge at once: a
# value beneath or beside a landing cell.
takeable_values <- function(landing, can_come, k) {
  m <- length(can_come)
  board <- rep(seq.int(0L, by = m, length.out = k), each = landing$cols)
  # a value that cannot come (or no tile, 0) matches nothing
  found <- c(board + match(landing$below, can_come),
             board + match(landing$left, can_come),
             board + match(landing$right, can_come))
  .colSums(tabulate(found, m * k) > 0L, m, k)
}

# A position in which the game is over is worth less than any other.
over_value <- function(score) {
  score - 1e12
}

# `level` (see new_level()) with its positions' `value`: the evaluation's
# of `rules`, but over_value() where the game is over. A level valued
# already is returned as it is.
value_level <- function(level, rules) {
  if (!is.null(level$value)) return(level)
  level <- with_landing(level)
  positions <- list(boards = level$boards, score = level$score,
                    over = level$over, queue = level$queue,
                    can_come = rules$can_come, landing = level$landing,
                    config = rules$config)
  value <- rules$evaluation(positions)
  check_values(value, length(level$score))
  over <- level$over
  value[over] <- over_value(level$score[over])
  level$value <- value
  level
}

# Refuses an evaluation's answer that is not one finite number per
# position.
check_values <- function(value, n) {
  if (!is.double(value) || length(value) != n || !all(is.finite(value))) {
    abort(sprintf(paste("The evaluation must give one finite number per",
                        "position: %d numbers, not %s."),
                  n, describe_value(value)),
          class = "plumtide_search_error")
  }
  invisible(value)
}

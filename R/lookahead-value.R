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
  k <- dim(boards)[3L]
  if (k == 0L) return(numeric(0))
  landing <- positions$landing %||% landing_cells(boards)
  hand_value(positions$score, hand_parts(boards, landing),
             takeable_values(landing, positions$can_come, k))
}

# What value_by_hand() counts on each board of `stack` (with `landing`,
# from landing_cells()): its `empty` cells, the sum of its stacks' squared
# heights (`squares`) and its `buried` steps (buried_steps(), none on a
# board of one row).
hand_parts <- function(stack, landing) {
  d <- dim(stack)
  cols <- d[2L]
  k <- d[3L]
  heights <- landing$height
  buried <- if (d[1L] > 1L) buried_steps(stack, max(heights)) else numeric(k)
  list(empty = d[1L] * cols - .colSums(heights, cols, k),
       squares = .colSums(heights * heights, cols, k), buried = buried)
}

# What value_by_hand() makes of each position's `score`, its `parts`
# (hand_parts()) and the number of tile values it can take at once.
hand_value <- function(score, parts, takeable) {
  w <- value_weights
  score + w[["empty"]] * parts$empty - w[["height"]] * parts$squares -
    w[["buried"]] * parts$buried + w[["takeable"]] * takeable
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
  bottom <- seq.int(1L, by = rows, length.out = n)
  lower <- .subset(stack, bottom)
  for (r in seq_len(max(0L, min(tallest, rows) - 1L))) {
    upper <- .subset(stack, bottom + r)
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
  .colSums(neighbour_counts(landing, can_come, k) > 0L, length(can_come), k)
}

# For each of the `k` boards of `landing` (landing_cells()), how many
# tiles of each value of `can_come` lie beneath or beside a landing cell:
# a matrix, a row per value and a column per board.
neighbour_counts <- function(landing, can_come, k) {
  m <- length(can_come)
  board <- rep(seq.int(0L, by = m, length.out = k), each = landing$cols)
  # a value that cannot come (or no tile, 0) matches nothing
  found <- c(board + match(landing$below, can_come),
             board + match(landing$left, can_come),
             board + match(landing$right, can_come))
  matrix(tabulate(found, m * k), m, k)
}

# A position in which the game is over is worth less than any other.
over_value <- function(score) {
  score - 1e12
}

# `level` (see new_level()) with its positions' `value`: the evaluation's
# of `rules`, but over_value() where the game is over. The built-in
# evaluation values the tiles the search laid from the positions of the
# level `above` they lie on (laid_values(), lookahead-laying.R). A level
# valued already is returned as it is.
value_level <- function(level, rules, above = NULL) {
  if (!is.null(level$value)) return(level)
  laid <- if (is.null(above) || !values_laid(rules)) integer(0) else
    which(level$laid)
  if (length(laid) == 0L) {
    level <- with_landing(level)
    value <- evaluate_positions(level, rules)
  } else {
    value <- numeric(length(level$score))
    value[-laid] <- evaluate_positions(level, rules, seq_along(value)[-laid])
    value[laid] <- laid_values(level, laid, with_landing(above), rules)
  }
  over <- level$over
  value[over] <- over_value(level$score[over])
  level$value <- value
  level
}

# What the evaluation of `rules` makes of the positions `at` of `level`
# (all of them, by default, with the level's landing cells).
evaluate_positions <- function(level, rules, at = NULL) {
  positions <- list(boards = level$boards, score = level$score,
                    over = level$over, queue = level$queue,
                    can_come = rules$can_come, landing = level$landing,
                    config = rules$config)
  if (!is.null(at)) {
    positions$boards <- stack_part(positions$boards, at)
    positions$score <- positions$score[at]
    positions$over <- positions$over[at]
    positions$landing <- landing_cells(positions$boards)
  }
  value <- rules$evaluation(positions)
  check_values(value, length(positions$score))
  value
}

# The boards `at` of `stack` (rules.R), as stack[, , at, drop = FALSE]
# gives them, without [.array's bookkeeping.
stack_part <- function(stack, at) {
  d <- dim(stack)
  cells <- d[1L] * d[2L]
  dim(stack) <- c(cells, d[3L])
  part <- stack[, at, drop = FALSE]
  dim(part) <- c(d[1L], d[2L], length(at))
  part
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

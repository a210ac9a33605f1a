#' Start a new game
#'
#' @param config A configuration from [game_config()]. A plain named list
#'   of some of its settings also works; the missing ones take their
#'   defaults.
#' @param seed A whole number that fixes every tile of the game, or `NULL`
#'   to pick one with R's random number generator (so [set.seed()] makes
#'   the choice reproducible).
#'
#' @return A game state of class `plumtide_game`: a named list holding the
#'   `board` (an integer matrix whose first row is the bottom of the board,
#'   0 for an empty cell), `score`, `next_tiles` (the first one is dropped
#'   next), `over`, `moves`, `continues_used`, `continues_remaining`,
#'   `message`, the `config`, records of the last drop, continue and
#'   animation, and the tile generator's state. The seed the game started
#'   from is kept in the attribute `"seed"`, so
#'   `replay(game$config, attr(game, "seed"), columns)` rebuilds it.
#' @seealso [drop_tile()] to play, [play()] to play in the console.
#' @export
#' @examples
#' game <- new_game(seed = 42)
#' game
#' attr(new_game(), "seed")
new_game <- function(config = game_config(), seed = NULL) {
  config <- as_config(config)
  seed <- if (is.null(seed)) random_seed() else check_seed(seed)
  state <- call_routine(.Call(`_plumtide_cpp_new_game`, config, seed))
  as_game(state, seed)
}

#' Drop a tile or continue a game
#'
#' `drop_tile()` drops the first of the next tiles into a column. The tile
#' falls to the lowest empty cell, then equal touching tiles merge until no
#' group is left, and a new tile joins the end of the queue.
#' `continue_game()` brings a game that is over back to life by emptying
#' its top rows; each game has a limited number of continues.
#'
#' Neither function changes `game`: both return the next state. A move
#' that is not allowed (a column outside the board or already full, a game
#' that is over, a continue while the game is still running or when none
#' remain) is an error, and the game is left as it was.
#'
#' @param game A game state from [new_game()] or an earlier move.
#' @param column The column to drop into, from 1 (left) to the number of
#'   columns.
#' @param animate If `TRUE`, the returned state's `animation` element holds
#'   every step of the turn as frames (falling tile, landing, each merge),
#'   which [play()] uses to show the turn. The default `FALSE` skips that
#'   work, which makes scripts and simulations faster; the game itself
#'   comes out the same either way.
#'
#' @return The game state after the move, of class `plumtide_game`.
#'   `last_drop` describes what the drop did (merges, created values);
#'   `last_continue` what the continue did.
#' @seealso [legal_columns()] for the columns that accept a tile.
#' @export
#' @examples
#' game <- new_game(seed = 1)
#' game <- drop_tile(game, 4)
#' game <- drop_tile(game, 4)
#' game
#' game$last_drop$created
#'
#' # A turn with its animation frames
#' frames <- drop_tile(game, 3, animate = TRUE)$animation
#' frames$phases
#'
#' # A one-cell board is full after one drop; a continue empties it
#' tiny <- new_game(game_config(rows = 1, cols = 1, continue_clear_rows = 1),
#'                  seed = 3)
#' tiny <- drop_tile(tiny, 1)
#' tiny$over
#' continue_game(tiny)
drop_tile <- function(game, column, animate = FALSE) {
  check_game(game)
  if (!isTRUE(animate) && !isFALSE(animate)) {
    abort("`animate` must be TRUE or FALSE.")
  }
  state <- if (animate) {
    call_routine(.Call(`_plumtide_cpp_drop_tile`, game, column))
  } else {
    call_routine(.Call(`_plumtide_cpp_drop_tile_fast`, game, column))
  }
  as_game(state, attr(game, "seed"))
}

#' @rdname drop_tile
#' @export
continue_game <- function(game) {
  check_game(game)
  state <- call_routine(.Call(`_plumtide_cpp_continue_game`, game))
  as_game(state, attr(game, "seed"))
}

#' Columns that accept a tile
#'
#' @param game A game state.
#' @return An integer vector of the columns whose top cell is empty, in
#'   increasing order; empty when the game is over.
#' @export
#' @examples
#' game <- new_game(game_config(rows = 1, cols = 3), seed = 7)
#' legal_columns(game)
#' legal_columns(drop_tile(game, 2))
legal_columns <- function(game) {
  check_game(game)
  board <- game$board
  if (game_is_over(game) || nrow(board) == 0) {
    return(integer(0))
  }
  which(board[nrow(board), ] == 0L)
}

#' Replay a game from its seed and columns
#'
#' Starts a game and drops a tile into each of `columns` in turn. A game
#' depends only on its configuration, its seed and its columns, so this
#' rebuilds any game exactly; it is also a compact way to script one.
#'
#' @inheritParams new_game
#' @param seed The seed the game started from, such as
#'   `attr(game, "seed")`.
#' @param columns The columns played, in order.
#'
#' @return The game state after the last of `columns`, identical to the
#'   state reached by [new_game()] and one [drop_tile()] per column. A
#'   column that cannot be played is an error naming the move (its
#'   position in `columns`), the column and the reason.
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, columns = c(4, 4, 3, 5, 4))
#' game$score
#'
#' # The same game, move by move
#' same <- new_game(game_config(), seed = 42)
#' for (column in c(4, 4, 3, 5, 4)) same <- drop_tile(same, column)
#' identical(game, same)
replay <- function(config, seed, columns) {
  if (missing(seed) || is.null(seed)) {
    abort("`seed` must be given to replay a game.")
  }
  if (!is.numeric(columns) || anyNA(columns) ||
      any(columns != trunc(columns))) {
    abort("`columns` must be a vector of whole numbers.")
  }
  game <- new_game(config, seed)
  for (i in seq_along(columns)) {
    game <- tryCatch(
      drop_tile(game, columns[[i]]),
      plumtide_error = function(e) {
        abort(sprintf("Move %d (column %s) cannot be played: %s",
                      i, format(columns[[i]]), conditionMessage(e)))
      }
    )
  }
  game
}

# --- internals ---------------------------------------------------------------

# The compiled routines return a fresh list each time, so the class and the
# seed (kept only on the R side) are put back after every call.
as_game <- function(state, seed = NULL) {
  attr(state, "seed") <- seed
  class(state) <- "plumtide_game"
  state
}

# The routines report refusals as plain errors raised from the global
# environment; re-signal them as our own condition so that the message is
# the routine's but the class lets callers (and replay()) catch them.
call_routine <- function(expr) {
  tryCatch(expr, error = function(e) abort(conditionMessage(e)))
}

random_seed <- function() {
  sample.int(.Machine$integer.max, 1L)
}

check_seed <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed) ||
      seed != trunc(seed) || abs(seed) > .Machine$integer.max) {
    abort(paste0("`seed` must be a single whole number between ",
                 -.Machine$integer.max, " and ", .Machine$integer.max, "."))
  }
  as.integer(seed)
}

check_game <- function(game) {
  if (!is.list(game) || !is.matrix(game$board)) {
    abort("`game` must be a game state, as made by new_game().")
  }
  invisible(game)
}

# Anything but an explicit FALSE counts as over, as the compiled rules do.
game_is_over <- function(game) {
  !isFALSE(as.logical(game$over)[1])
}

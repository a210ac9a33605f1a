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
#'   from is kept in the attribute `"seed"` and the moves played so far in
#'   the attribute `"moves"` (see [game_moves()]), so `replay(game)` or
#'   `replay(game$config, attr(game, "seed"), game_moves(game))` rebuilds
#'   it.
#' @seealso [drop_tile()] to play, [play()] to play in the console,
#'   [save_game()] to keep a game.
#' @export
#' @examples
#' game <- new_game(seed = 42)
#' game
#' attr(new_game(), "seed")
new_game <- function(config = game_config(), seed = NULL) {
  config <- as_config(config)
  seed <- if (is.null(seed)) random_seed() else check_seed(seed)
  state <- engine_new_game(config, seed)
  as_game(state, seed, integer(0))
}

#' Drop a tile or continue a game
#'
#' `drop_tile()` drops the first of the next tiles into a column. The tile
#' falls to the lowest empty cell, then equal touching tiles merge until no
#' group is left, and a new tile joins the end of the queue.
#' `continue_game()` brings a game that is over back to life by emptying
#' its top rows; each game has a limited number of continues.
#'
#' Neither function changes `game`: both return the next state, whose
#' history ([game_moves()]) ends with the move just made. A move that is
#' not allowed (a column outside the board or already full, a game that is
#' over, a continue while the game is still running or when none remain) is
#' an error, and the game is left as it was.
#'
#' A game also ends after 312,500 moves, drops and continues together, the
#' most a saved game holds (see the section "Limits" of [save_game()]): its
#' `message` then says so, no continue is left, and a further move is an
#' error. Its `over` element stays as the rules left it.
#'
#' @param game A game state from [new_game()] or an earlier move.
#' @param column The column to drop into: a single whole number from 1
#'   (left) to the number of columns.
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
  check_column(column)
  check_flag(animate, "animate")
  check_move_limit(game)
  state <- if (animate) {
    engine_drop(game, column)
  } else {
    engine_drop_fast(game, column)
  }
  next_game(state, game, column)
}

#' @rdname drop_tile
#' @export
continue_game <- function(game) {
  check_game(game)
  check_move_limit(game)
  state <- engine_continue(game)
  next_game(state, game, 0L)
}

# The game after `move` in `game`, from the state the rules returned, its
# assisted and practice marks carried on; a game that has reached the
# move limit says it is over.
next_game <- function(state, game, move) {
  if (at_move_limit(state)) {
    state$message <- paste("Game over.", move_limit_text())
  }
  carry_assists(as_game(state, attr(game, "seed"), add_move(game, move)),
                game)
}

#' The moves of a game
#'
#' Every game keeps its history beside its seed: the moves played, in
#' order, as an integer vector in which a number `k` of 1 or more is a
#' drop into column `k` and `0` is a continue (no column is numbered 0).
#' Plain integers survive [dput()], JSON and any data frame, and together
#' with the configuration and the seed they fix the whole game: see
#' [replay()].
#'
#' @param game A game state from [new_game()], [drop_tile()],
#'   [continue_game()], [replay()] or [load_game()].
#'
#' @return An integer vector, `integer(0)` for a new game.
#' @seealso [game_record()] for everything needed to rebuild a game.
#' @export
#' @examples
#' game <- drop_tile(drop_tile(new_game(seed = 5), 4), 2)
#' game_moves(game)
#'
#' # A one-cell board is full after a drop; a continue empties it
#' tiny <- game_config(rows = 1, cols = 1, continue_clear_rows = 1)
#' game <- continue_game(drop_tile(new_game(tiny, seed = 5), 1))
#' game <- drop_tile(game, 1)
#' game_moves(game)
#' identical(replay(tiny, seed = 5, moves = game_moves(game)), game)
game_moves <- function(game) {
  check_game(game)
  moves <- attr(game, "moves", exact = TRUE)
  if (is.null(moves)) {
    abort(paste("`game` carries no history of its moves; games started",
                "with new_game() and played with drop_tile() and",
                "continue_game() do."))
  }
  moves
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
  if (game_is_over(game)) return(integer(0))
  columns_with_room(game$board)
}

#' Replay a game from its seed and moves
#'
#' Starts a game and plays each of `moves` in turn: a drop into the column
#' it names, or a continue for each 0. A game depends only on its
#' configuration, its seed and its moves, so this rebuilds any game
#' exactly; it is also a compact way to script one. Instead of the three
#' parts, `config` can be a game (as returned by [drop_tile()]), a record
#' from [game_record()], a one-row entry of [high_scores()] or a row of
#' [simulate_games()] run with `keep_moves = TRUE`.
#'
#' @param config A configuration from [game_config()], or a game, a record,
#'   a best-score entry or a simulated game kept with its moves to replay
#'   (then give neither `seed` nor `moves`).
#' @param seed The seed the game started from, such as
#'   `attr(game, "seed")`.
#' @param moves The moves played, in order: a column number for each drop,
#'   0 for each continue, as [game_moves()] returns them. Leave it out to
#'   get the new game.
#' @param columns Deprecated: the former name of `moves`, still accepted,
#'   with a warning (see [plumtide_conditions]); use `moves`.
#'
#' @return The game state after the last move, `identical()` to the state
#'   reached by [new_game()] and one [drop_tile()] or [continue_game()] per
#'   move (when a game or record is replayed whose last drop was animated,
#'   that drop is animated again). A move that cannot be played is an error
#'   naming the move (its position in `moves`), what it was and the reason.
#'   A record or best-score entry whose score or number of moves differs
#'   from the replay's is refused.
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3, 5, 4))
#' game$score
#'
#' # The same game, move by move
#' same <- new_game(game_config(), seed = 42)
#' for (column in c(4, 4, 3, 5, 4)) same <- drop_tile(same, column)
#' identical(game, same)
#'
#' # A game with continues, rebuilt from itself
#' tiny <- game_config(rows = 1, cols = 1, continue_clear_rows = 1)
#' short <- replay(tiny, seed = 3, moves = c(1, 0, 1))
#' game_moves(short)
#' identical(replay(short), short)
#'
#' # A move that cannot be played is named
#' try(replay(tiny, seed = 3, moves = c(1, 1)))
replay <- function(config, seed = NULL, moves = NULL, columns = NULL) {
  arg <- "moves"
  if (!is.null(columns)) {
    lifecycle::deprecate_warn("0.1.0", "replay(columns)", "replay(moves)")
    if (!is.null(moves)) {
      abort("Give `moves` or `columns`, not both.")
    }
    moves <- columns
    arg <- "columns"
  }
  if (is_replayable(config)) {
    if (!is.null(seed) || !is.null(moves)) {
      abort(paste("`config` is a game or a record, which holds its seed",
                  "and moves: give neither `seed` nor `moves`."))
    }
    return(replay_from(config))
  }
  if (is.null(seed)) {
    abort("`seed` must be given to replay a game.")
  }
  moves <- check_moves(if (is.null(moves)) integer(0) else moves, arg)
  replay_moves(config, seed, moves)
}

# Plays `moves` from a new game; `animate` (recycled) says which drops
# record their frames, and `on_move(game, i, move)`, when given, sees the
# game after each move. A refused move is reported with its position.
replay_moves <- function(config, seed, moves, animate = FALSE,
                         on_move = NULL) {
  game <- new_game(config, seed)
  # The history is put back once at the end: added move by move, it would
  # be copied at every move (quadratic in a long game).
  attr(game, "moves") <- NULL
  animate <- rep_len(animate, length(moves))
  for (i in seq_along(moves)) {
    move <- moves[[i]]
    game <- tryCatch(
      if (move == 0L) {
        continue_game(game)
      } else {
        drop_tile(game, move, animate = animate[[i]])
      },
      plumtide_error = function(e) {
        abort(sprintf("Move %d (%s) cannot be played: %s", i,
                      describe_move(move), conditionMessage(e)))
      }
    )
    if (!is.null(on_move)) on_move(game, i, move)
  }
  attr(game, "moves") <- as.integer(moves)
  game
}

# A move as error messages name it: "continue" or "column k".
describe_move <- function(move) {
  if (move == 0L) "continue" else paste("column", format(move))
}

# --- internals ---------------------------------------------------------------

# The compiled routines return a fresh list each time, so the class, the
# seed and the history (kept only on the R side) are put back after every
# call.
as_game <- function(state, seed = NULL, moves = NULL) {
  attr(state, "seed") <- seed
  attr(state, "moves") <- moves
  class(state) <- "plumtide_game"
  state
}

# The history after one more move; a state that came without one (built by
# hand) stays without, rather than getting a history that starts midway.
add_move <- function(game, move) {
  moves <- attr(game, "moves", exact = TRUE)
  if (is.null(moves)) NULL else c(moves, as.integer(move))
}

random_seed <- function() {
  sample.int(.Machine$integer.max, 1L)
}

check_seed <- function(seed) {
  if (!is_whole_number(seed) || abs(seed) > .Machine$integer.max) {
    argument_abort(paste0("`seed` must be a single whole number between ",
                          -.Machine$integer.max, " and ",
                          .Machine$integer.max, ", not ",
                          describe_value(seed), "."), "seed")
  }
  as.integer(seed)
}

# A column as the player gave it: one whole number (the rules then say
# whether the board has it), so that what is recorded is what was played.
check_column <- function(column) {
  if (!is_whole_number(column, finite = FALSE)) {
    abort(sprintf("`column` must be a single whole number, not %s.",
                  describe_value(column)))
  }
  invisible(column)
}

check_game <- function(game) {
  if (!is.list(game) || !is.matrix(game$board)) {
    abort("`game` must be a game state, as made by new_game().")
  }
  invisible(game)
}

# Anything but an explicit FALSE counts as over, as the compiled rules do;
# so does a game at the move limit.
game_is_over <- function(game) {
  !isFALSE(as.logical(game$over)[1]) || at_move_limit(game)
}

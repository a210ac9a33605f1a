# A game as data: its board cell by cell, or its moves one by one, as a
# data frame, and a summary of where it stands.

#' A game as a data frame, and its summary
#'
#' `as.data.frame()` turns a game into a data frame: by default one row per
#' cell of its board, with `moves = TRUE` one row per move it has made, as
#' its seed and moves replay it. `summary()` says where the game stands.
#'
#' @param x,object A game state from [new_game()] or a later move.
#' @param row.names,optional Not used (the data frame's rows are numbered).
#' @param moves `FALSE` for one row per cell, `TRUE` for one row per move.
#' @param ... Ignored.
#'
#' @return `as.data.frame()`: with `moves = FALSE`, the columns `row` (1 is
#'   the bottom row), `column` (1 is the left) and `value` (0 for an empty
#'   cell), one row per cell, column by column. With `moves = TRUE`, the
#'   columns `move` (its number), `action` (`"drop"` or `"continue"`),
#'   `column` and `tile` (where the tile went and its value; `NA` for a
#'   continue), `merges` (the merges the drop made), `points` (what the
#'   move scored), and after the move the `score`, the `largest_tile`, the
#'   number of `tiles` on the board and whether the game was `over`.
#'
#'   `summary()`: a list of class `summary.plumtide_game` with the `seed`,
#'   `rows`, `cols`, `score`, `drops`, `continues_used`, `continues_left`,
#'   `largest_tile`, `tiles` (cells holding a tile), `next_tiles`, the
#'   game's state (`status`: `"playing"`, `"over"` with a continue left, or
#'   `"finished"`), `assists` (hints and undos used) and `daily` (the date
#'   of a game of the day, else `NULL`); printed, a few lines.
#' @seealso [game_moves()] for the moves alone.
#' @export
#' @examples
#' game <- replay(game_config(rows = 4, cols = 4), seed = 7,
#'                moves = c(1, 1, 2, 3, 2, 2))
#' head(as.data.frame(game))
#' as.data.frame(game, moves = TRUE)
#' summary(game)
as.data.frame.plumtide_game <- function(x, row.names = NULL, optional = FALSE,
                                        ..., moves = FALSE) {
  check_game(x)
  check_flag(moves, "moves")
  if (moves) return(move_table(x))
  board <- x$board
  data.frame(row = as.vector(row(board)), column = as.vector(col(board)),
             value = as.vector(board))
}

# One row per move of `game`, replayed from its seed.
move_table <- function(game) {
  history <- game_moves(game)
  seed <- attr(game, "seed", exact = TRUE)
  if (is.null(seed)) {
    abort("`x` carries no seed; games started with new_game() do.")
  }
  n <- length(history)
  column <- tile <- merges <- tiles <- largest <- rep(NA_integer_, n)
  score <- rep(NA_real_, n)
  over <- rep(NA, n)
  replay_moves(game$config, seed, history, on_move = function(g, i, move) {
    if (move != 0L) {
      column[i] <<- g$last_drop$column
      tile[i] <<- g$last_drop$value
      merges[i] <<- g$last_drop$merges
    }
    score[i] <<- g$score
    largest[i] <<- largest_tile(g)
    tiles[i] <<- sum(g$board > 0L)
    over[i] <<- game_is_over(g)
  })
  data.frame(
    move = seq_len(n),
    action = ifelse(history == 0L, "continue", "drop"),
    column = column,
    tile = tile,
    merges = merges,
    points = diff(c(0, score)),
    score = score,
    largest_tile = largest,
    tiles = tiles,
    over = over,
    stringsAsFactors = FALSE
  )
}

#' @rdname as.data.frame.plumtide_game
#' @export
summary.plumtide_game <- function(object, ...) {
  check_game(object)
  board <- object$board
  status <- if (!game_is_over(object)) "playing" else {
    if (game_finished(object)) "finished" else "over"
  }
  structure(list(
    seed = attr(object, "seed", exact = TRUE),
    rows = nrow(board),
    cols = ncol(board),
    score = scalar_or(object$score, 0),
    drops = scalar_or(object$moves, 0L),
    continues_used = scalar_or(object$continues_used, 0L),
    continues_left = continues_left(object),
    largest_tile = largest_tile(object),
    tiles = sum(board > 0L),
    next_tiles = as.integer(object$next_tiles),
    status = status,
    assists = game_assists(object),
    daily = game_day(object)
  ), class = "summary.plumtide_game")
}

#' @export
format.summary.plumtide_game <- function(x, ...) {
  title <- sprintf("plumtide game%s, %d x %d board%s",
                   if (is.null(x$seed)) "" else paste0(", seed ", x$seed),
                   x$rows, x$cols,
                   if (is.null(x$daily)) "" else {
                     paste0(", the game of the day ", x$daily)
                   })
  status <- switch(
    x$status,
    playing = "in play",
    over = sprintf("over, %s left", count_of(x$continues_left, "continue")),
    finished = "over for good")
  c(title,
    sprintf("Score %s after %s and %s; %s.",
            trimws(format_score(x$score)), count_of(x$drops, "drop"),
            count_of(x$continues_used, "continue"), status),
    sprintf("Largest tile %s; %d of %d cells hold a tile.",
            format(x$largest_tile, big.mark = ","), x$tiles,
            x$rows * x$cols),
    paste("Next:", if (length(x$next_tiles) == 0) "-" else {
      paste(x$next_tiles, collapse = " ")
    }),
    if (any(x$assists > 0L)) {
      sprintf("Assisted: %s and %s.", count_of(x$assists[["hints"]], "hint"),
              count_of(x$assists[["undos"]], "undo"))
    })
}

#' @export
print.summary.plumtide_game <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

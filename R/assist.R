#' A hint for the next drop
#'
#' Asks the lookahead player of [policy_lookahead()] where it would drop
#' the next tile, and what it expects from that drop. The search sees what
#' you see (the board, the score, the counters and the queue of next
#' tiles) and nothing of the tiles still to come.
#'
#' `hint()` leaves `game` as it was. Using a hint is something a game can
#' record: [play()] and the app count the hints shown in the game's
#' attribute `"assists"` (see [undo()]).
#'
#' @param game A game that is not over.
#' @inheritParams policy_lookahead
#'
#' @return A list of class `plumtide_hint`, which prints as a short text:
#'   `column`, the column to play; `score`, the score the search expects
#'   to reach `depth` drops from now (an average when it looks beyond the
#'   queue of next tiles); `depth`; and `board`, the board after the hinted
#'   drop. A game that is over, or that has no column with room, is an
#'   error of class `plumtide_hint_error`.
#' @seealso [undo()] to take a move back.
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3, 5))
#' tip <- hint(game)
#' tip
#' tip$column
#' game <- drop_tile(game, tip$column)
hint <- function(game, depth = 4L, search = "beam") {
  check_playable(game)
  depth <- check_depth(depth)
  search <- check_search(search)
  best <- search_best(unclass(game), depth, search)
  after <- drop_tile(game, best$column)
  structure(list(column = as.integer(best$column), score = best$score,
                 depth = depth, board = after$board),
            class = "plumtide_hint")
}

#' @export
print.plumtide_hint <- function(x, ...) {
  cat(sprintf(paste0("Hint: drop into column %d; looking %s ahead, the ",
                     "score could reach %s.\n"),
              x$column, count_of(x$depth, "drop"),
              format_score(round(x$score))))
  invisible(x)
}

#' Take back the last move
#'
#' Gives the game as it was before its last move, a drop or a continue:
#' the same state that [replay()] rebuilds from the game's seed and its
#' moves without the last one. Call it again to go back further.
#'
#' A game in which a move was taken back, or a hint used, is an assisted
#' game. It carries the counts in its attribute `"assists"`, an integer
#' vector `c(hints = , undos = )`, absent from a game played without help.
#' `undo()` adds one to `undos`; the counts go on with the game through
#' every later move. Apart from this attribute, the game `undo()` returns
#' is `identical()` to the replay of the shorter list of moves.
#'
#' @param game A game with at least one move in its history, as made by
#'   [new_game()] and played with [drop_tile()] and [continue_game()].
#'
#' @return The game before its last move, with the assisted mark. A game at
#'   its start, or one without a history of its moves, is an error of
#'   class `plumtide_undo_error`.
#' @seealso [hint()]; [game_moves()] for the history.
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3))
#' back <- undo(game)
#' game_moves(back)
#' attr(back, "assists")
#' attr(undo(back), "assists")
undo <- function(game) {
  check_game(game)
  moves <- attr(game, "moves", exact = TRUE)
  if (is.null(moves)) {
    abort(paste("There is nothing to undo: `game` carries no history of",
                "its moves."), class = "plumtide_undo_error")
  }
  if (length(moves) == 0L) {
    abort("There is nothing to undo: the game is at its start.",
          class = "plumtide_undo_error")
  }
  before <- replay(game$config, attr(game, "seed"),
                   moves[-length(moves)])
  attr(before, "assists") <- add_assist(game, "undos")
  before
}

# The assisted mark of `game` with one more use of `kind` ("hints" or
# "undos").
add_assist <- function(game, kind) {
  assists <- game_assists(game)
  assists[[kind]] <- assists[[kind]] + 1L
  assists
}

# The counts of hints and undos used in `game`, zero when it has none.
game_assists <- function(game) {
  assists <- attr(game, "assists", exact = TRUE)
  out <- c(hints = 0L, undos = 0L)
  if (is.null(assists)) return(out)
  for (kind in names(out)) {
    out[[kind]] <- as.integer(scalar_or(assists[kind], 0L))
  }
  out
}

# Marks `game` with one more hint used, as the console does when it shows
# one.
mark_hint <- function(game) {
  attr(game, "assists") <- add_assist(game, "hints")
  game
}

# `after`, a game one move on from `before`, with the assisted mark of
# `before` carried over.
carry_assists <- function(after, before) {
  attr(after, "assists") <- attr(before, "assists", exact = TRUE)
  after
}

# --- in the console --------------------------------------------------------

# The hint for the console game and the game marked with its use, or NULL
# (after saying why) when no tile can be dropped.
console_hint <- function(game) {
  tip <- attempt(hint(game))
  if (is.null(tip)) return(NULL)
  list(game = mark_hint(game), hint = tip)
}

# The console game before its last move, or NULL (after saying why) when
# there is none to take back or the game has ended for good and joined the
# best scores.
console_undo <- function(game) {
  if (game_finished(game)) {
    cat("The game has ended for good; its moves cannot be taken back.\n")
    return(NULL)
  }
  attempt(undo(game))
}

# What the console and the app say after taking back the last move of
# `game`: "Took back the drop in column 3." or "Took back the continue."
took_back_text <- function(game) {
  moves <- attr(game, "moves", exact = TRUE)
  last <- moves[[length(moves)]]
  if (last == 0L) return("Took back the continue.")
  sprintf("Took back the drop in column %d.", as.integer(last))
}

# Writes the game with a mark under the hinted column, and the hint; returns
# the number of lines written.
show_hint <- function(game, tip) {
  lines <- console_lines(game)
  rows <- nrow(game$board)
  # the header, the rows, the bottom edge and the column numbers
  numbers <- rows + 3L
  lines <- c(lines[seq_len(numbers)], hint_marker(game$board, tip$column),
             lines[-seq_len(numbers)], utils::capture.output(print(tip)))
  cat(lines, sep = "\n")
  length(lines)
}

# A line with a caret under column `column` of the board as format() draws
# it (the cells are as wide as the largest tile needs, at least 5).
hint_marker <- function(board, column) {
  biggest <- if (length(board) > 0) max(board, 0L) else 0L
  width <- max(5L, nchar(as.character(biggest)) + 3L)
  paste0(strrep(" ", column * width), "^")
}

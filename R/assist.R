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
#'   queue of next tiles); `depth`; `board`, the board after the hinted
#'   drop; and `reason`, why in a few words, from what the drop does and
#'   the position it leaves against the other drops (see below). A game
#'   that is over, or that has no column with room, is an error of class
#'   `plumtide_hint_error`.
#'
#' @section Why this column:
#' The reason weighs the hinted drop as the search weighs a position (see
#' [policy_lookahead()]), against the drop that scores most at once (or,
#' when no drop scores, against the others on average): a drop that
#' merges "merges now for +8" (or "a chain of 3 merges for +56"); one
#' that passes a merge elsewhere says so ("skips the +4 in column 3") and
#' what it keeps instead, where the
#' position it leaves is better: "keeps the 16 in column 2 uncovered" (no
#' larger tile on a smaller one), "keeps a place for the next 4" (more of
#' the tiles that can come merge at once), or "keeps the stacks low" (room
#' kept spread over the board). When none of those tells the drops apart,
#' the gain lies further ahead: "scores most over the next 4 drops".
#' @seealso [undo()] to take a move back.
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3, 5))
#' tip <- hint(game)
#' tip
#' tip$column
#' game <- drop_tile(game, tip$column)
hint <- function(game, depth = 4L, search = "beam", evaluation = "default") {
  check_playable(game)
  depth <- check_depth(depth)
  search <- check_search(search)
  valuer <- lookahead_evaluation(evaluation)
  best <- search_with(unclass(game), depth, search, valuer)
  after <- drop_tile(game, best$column)
  structure(list(column = as.integer(best$column), score = best$score,
                 depth = depth, board = after$board,
                 reason = hint_reason(game, best$column, depth)),
            class = "plumtide_hint")
}

#' @export
print.plumtide_hint <- function(x, ...) {
  cat(hint_text(x), "\n", sep = "")
  invisible(x)
}

# The hint in a sentence, as the console and the app show it.
hint_text <- function(tip) {
  sprintf(paste0("Hint: drop into column %d: %s. Looking %s ahead, the ",
                 "score could reach %s."),
          tip$column, tip$reason %||% "the search's best drop",
          count_of(tip$depth, "drop"), format_score(round(tip$score)))
}

# --- why the hint's column ---------------------------------------------------

# Why the search's `column` in `game`, in a few words (see ?hint): what the
# drop scores at once, else what the position it leaves keeps that the
# drop scoring most at once (or, when none scores, the other drops on
# average) does not, weighed as the search weighs a position.
hint_reason <- function(game, column, depth) {
  legal <- legal_columns(game)
  drops <- lapply(legal, function(c) drop_tile(game, c))
  gains <- vapply(drops, function(d) d$score - game$score, numeric(1))
  mine <- match(column, legal)
  if (gains[mine] > 0) return(merge_words(drops[[mine]], gains[mine]))
  others <- setdiff(seq_along(legal), mine)
  if (length(others) == 0L) return("the only column with room")
  best <- others[which.max(gains[others])]
  against <- if (gains[best] > 0) best else others
  terms <- lapply(drops, position_terms, game = game)
  keep <- terms_kept(terms[[mine]], terms[against])
  skip <- if (gains[best] > 0) {
    sprintf("skips the +%s in column %d", format_count(gains[best]),
            legal[best])
  }
  words <- switch(keep,
    buried = covered_words(terms[[mine]], terms[against]),
    takeable = place_words(terms[[mine]], terms[against]),
    height = "keeps the stacks low",
    sprintf("scores most over the next %s", count_of(depth, "drop"))
  )
  paste(c(skip, words), collapse = " and ")
}

# "merges now for +8", or, for a chain, "a chain of 3 merges for +56".
merge_words <- function(after, gain) {
  merges <- scalar_or(after$last_drop$merges, 1L)
  if (merges > 1) {
    return(sprintf("a chain of %d merges for +%s", merges, format_count(gain)))
  }
  sprintf("merges now for +%s", format_count(gain))
}

# What a position is worth by the search's measures beyond its score, in
# its weights (see ?policy_lookahead): the stacks' heights, tiles standing
# on smaller ones (and which, for the words), and how many of the tile
# values that can come some column would merge at once.
# Only the tiles the player sees count: those of the queue after the
# first, not the tile the drop draws.
position_terms <- function(after, game) {
  board <- after$board
  landing <- landing_cells(array(board, c(dim(board), 1L)))
  covered <- covered_tiles(board)
  values <- unique(as.integer(game$next_tiles[-1]))
  room <- columns_with_room(board)
  takes <- vapply(values, function(value) {
    any(tile_merges(landing, 1L, room, value))
  }, logical(1))
  w <- value_weights
  list(height = -w[["height"]] * sum(landing$height^2),
       buried = -w[["buried"]] * sum(covered$steps),
       covered = covered, values = values, takes = takes,
       takeable = w[["takeable"]] * sum(takes))
}

# The tiles of `board` with a larger tile on them: their values and
# columns, and the doublings by which each is covered.
covered_tiles <- function(board) {
  rows <- nrow(board)
  if (rows < 2L) return(list(value = integer(0), column = integer(0),
                             steps = numeric(0)))
  upper <- board[-1L, , drop = FALSE]
  lower <- board[-rows, , drop = FALSE]
  at <- which(upper > lower & lower > 0L)
  list(value = lower[at], column = col(lower)[at],
       steps = log2(upper[at] / lower[at]))
}

# The measure by which `mine` does better than all of `against` (the
# largest lead, in the search's points), or "" when it leads in none.
terms_kept <- function(mine, against) {
  names <- c("buried", "takeable", "height")
  lead <- vapply(names, function(n) {
    mine[[n]] - mean(vapply(against, `[[`, numeric(1), n))
  }, numeric(1))
  if (max(lead) <= 0) return("")
  names[which.max(lead)]
}

# "keeps the 16 in column 2 uncovered": the largest tile that the other
# drop (the first of `against`) covers and `mine` does not.
covered_words <- function(mine, against) {
  theirs <- against[[1]]$covered
  kept <- !paste(theirs$value, theirs$column) %in%
    paste(mine$covered$value, mine$covered$column)
  if (!any(kept)) return("keeps small tiles uncovered")
  i <- which(kept)[which.max(theirs$value[kept])]
  sprintf("keeps the %d in column %d uncovered", theirs$value[i],
          theirs$column[i])
}

# "keeps a place for the next 4": the first tile of the queue that merges
# at once after `mine` and not after every one of the other drops
# (`against`).
place_words <- function(mine, against) {
  everywhere <- Reduce(`&`, lapply(against, `[[`, "takes"))
  kept <- mine$takes & !everywhere
  if (!any(kept)) return("keeps places for the tiles to come")
  sprintf("keeps a place for the next %d", mine$values[which(kept)[1]])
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
  attr(before, "practice") <- attr(game, "practice", exact = TRUE)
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
# `before` carried over, and its practice mark (a game of the day played
# again, which is not ranked; see play()).
carry_assists <- function(after, before) {
  attr(after, "assists") <- attr(before, "assists", exact = TRUE)
  attr(after, "practice") <- attr(before, "practice", exact = TRUE)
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
  attempt(undo_in_play(game))
}

# undo() as the console and the app offer it: only while the game can go
# on. A game that has ended for good has joined the best scores, and
# taking its moves back would let it join them again in another form.
undo_in_play <- function(game) {
  if (game_finished(game)) {
    abort("The game has ended for good; its moves cannot be taken back.",
          class = "plumtide_undo_error")
  }
  undo(game)
}

# What the console and the app say after taking back the last move of
# `game`: "Took back the drop in column 3." or "Took back the continue."
took_back_text <- function(game) {
  moves <- attr(game, "moves", exact = TRUE)
  last <- moves[[length(moves)]]
  if (last == 0L) return("Took back the continue.")
  sprintf("Took back the drop in column %d.", as.integer(last))
}

# Writes the game (under `caption`, when given) with a mark under the
# hinted column, and the hint; returns the number of lines written.
show_hint <- function(game, tip, caption = NULL) {
  lines <- console_lines(game)
  rows <- nrow(game$board)
  # the header, the rows, the bottom edge and the column numbers
  numbers <- rows + 3L
  lines <- c(caption, lines[seq_len(numbers)],
             hint_marker(game$board, tip$column), lines[-seq_len(numbers)],
             utils::capture.output(print(tip)))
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

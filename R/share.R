# A game's result in words to share, and what it takes: the merges of the
# whole game and its longest chain (kept as the game goes), and the title
# of a game of the day.

# --- the merges of a game ----------------------------------------------------

# The merges of a game so far: `merges`, every merge of every drop, and
# `longest_chain`, the most merges one drop made. Kept in the attribute
# "tally" from move to move (see next_game()); a game built by hand, or
# whose moves the game does not carry, has none (NULL).
game_tally <- function(game) {
  tally <- attr(game, "tally", exact = TRUE)
  moves <- attr(game, "moves", exact = TRUE)
  if (is.null(tally) && !is.null(moves) && length(moves) == 0L) {
    tally <- c(merges = 0L, longest_chain = 0L)
  }
  tally
}

# `after`, the state one move on from `before`, with the tally of
# `before` and the merges of its drop (a continue merges nothing). A game
# that kept no tally (built by hand) keeps none.
carry_tally <- function(after, before, move) {
  tally <- attr(before, "tally", exact = TRUE)
  if (is.null(tally)) {
    if (length(attr(before, "moves", exact = TRUE)) > 0L) return(after)
    tally <- c(merges = 0L, longest_chain = 0L)
  }
  if (move > 0L) {
    merges <- after$last_drop$merges
    if (length(merges) == 1L && !is.na(merges) && merges > 0L) {
      tally[[1L]] <- tally[[1L]] + merges
      if (merges > tally[[2L]]) tally[[2L]] <- merges
    }
  }
  attr(after, "tally") <- tally
  after
}

# --- the game of the day's title ---------------------------------------------

# "Game of the day, 3 January 2027" for the day "2027-01-03".
day_title <- function(day) {
  paste("Game of the day,", day_words(day))
}

# "3 January 2027" for "2027-01-03", in English whatever the locale.
day_words <- function(day) {
  parts <- as.integer(strsplit(day, "-", fixed = TRUE)[[1]])
  sprintf("%d %s %d", parts[3], month.name[parts[2]], parts[1])
}

# --- the result to share -----------------------------------------------------

# The result of a game to share, as lines of text without a link and
# without spoilers: what was played (the game of the day by its date,
# said to be practice when it was not ranked, or the board's size), the
# score and largest tile, the merges and the longest chain, and a small
# picture of how far the tiles went: one square per doubling up to the
# largest tile, its colour rising every three doublings (blue to 8, green
# to 64, yellow to 512, orange to 4,096, red to 32,768, purple beyond).
# No move, place or tile of the board is given away.
share_text <- function(game) {
  day <- game_day(game)
  board <- game$board
  largest <- max(scalar_or(game$max_observed_tile, 0L), board, 0L)
  tally <- game_tally(game)
  title <- if (is.null(day)) {
    sprintf("plumtide, %d \u00d7 %d board", nrow(board), ncol(board))
  } else {
    paste0("plumtide, ", day_title(day),
           if (isTRUE(attr(game, "practice", exact = TRUE))) " (practice)")
  }
  c(title,
    sprintf("Score %s, largest tile %s", format_count(game$score),
            format_count(largest)),
    if (!is.null(tally)) {
      paste0(count_of(tally[["merges"]], "merge"),
             if (tally[["longest_chain"]] > 1) {
               sprintf(", longest chain \u00d7%d", tally[["longest_chain"]])
             })
    },
    tile_ladder(largest))
}

# One square per doubling from 2 up to `largest` (at most 20), coloured by
# how far it went.
tile_ladder <- function(largest) {
  steps <- min(20L, max(1L, round(log2(max(largest, 2)))))
  squares <- c("\U0001F7E6", "\U0001F7E9", "\U0001F7E8", "\U0001F7E7",
               "\U0001F7E5", "\U0001F7EA")
  paste(squares[pmin(6L, (seq_len(steps) - 1L) %/% 3L + 1L)], collapse = "")
}

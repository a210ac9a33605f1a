# A game's result in words to share, and what it takes: the merges of the
# whole game and its longest chain, and the title of a game of the day.

# --- the merges of a game ----------------------------------------------------

# The merges of a game: `merges`, every merge of every drop, and
# `longest_chain`, the most merges one drop made; NULL for a game without
# the history of its moves, or longer than `tally_max_moves` moves. Found
# by replaying the moves (about 25 ms per 1,000 moves), which the last few
# games asked about do not need again.
game_tally <- function(game) {
  moves <- attr(game, "moves", exact = TRUE)
  if (is.null(moves) || length(moves) > tally_max_moves) return(NULL)
  key <- paste(config_key(game$config), attr(game, "seed"),
               cli::hash_raw_md5(moves_raw(moves)))
  known <- tally_cache[[key]]
  if (!is.null(known)) return(known)
  tally <- c(merges = 0L, longest_chain = 0L)
  replay_moves(game$config, attr(game, "seed"), moves,
               on_move = function(after, i, move) {
                 merges <- if (move > 0L) after$last_drop$merges else 0L
                 tally[["merges"]] <<- tally[["merges"]] + merges
                 tally[["longest_chain"]] <<- max(tally[["longest_chain"]],
                                                  merges)
               })
  if (length(tally_cache) >= 32L) {
    rm(list = ls(tally_cache), envir = tally_cache)
  }
  assign(key, tally, envir = tally_cache)
  tally
}

# The longest game whose merges are counted for its result (a replay of
# about 75 ms).
tally_max_moves <- 3000L

tally_cache <- new.env(parent = emptyenv())

# Moves as bytes, the same on every platform.
moves_raw <- function(moves) {
  writeBin(as.integer(moves), raw(), size = 4L, endian = "little")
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
# score and largest tile, the merges and the longest chain (see
# game_tally(); left out for a game too long to count them), and a small
# picture of how far the tiles went: one square per doubling up to the
# largest tile, its colour rising every three doublings (blue to 8, green
# to 64, yellow to 512, orange to 4,096, red to 32,768, purple beyond).
# No move, place or tile of the board is given away.
share_text <- function(game) {
  day <- game_day(game)
  board <- game$board
  largest <- largest_tile(game)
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

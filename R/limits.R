# The largest sizes plumtide accepts, in one place. Each bounds the memory
# or time that a configuration, a file or a page's address can ask for, and
# each is far above what a person plays or a simulation needs: the default
# board is 6 x 7 with 3 tiles shown, and games last hundreds of moves.
# game_config() (and so new_game(), replay() and simulate_games()), the
# readers of game and best-score files and the app refuse more, naming the
# setting and the limit (and the file).

# Board rows and columns: at most 50 each, so a board holds at most 2,500
# cells (10 kB, copied a few times a move).
max_rows <- 50L
max_cols <- 50L

# Upcoming tiles shown.
max_next_count <- 100L

# Moves in one game (a game file, or a game's fields from outside). The
# rules end a game only when its board is full, and a player who keeps
# merging keeps it from filling: measured games last about 2 moves a cell
# with random moves on any board, but the greedy player makes 43 a cell
# on a 10 x 10 board (4,310 moves) and 99 on a 20 x 20 one (39,422), its
# moves a cell growing with the board's side. Carried on to the largest
# board, 100 moves a cell at a side of 20 makes 250 at a side of 50:
# 2,500 cells x 250 = 625,000 moves. Half of that is allowed, so that a
# file is replayed in well under a minute and stays near 1 MB:
# 2,500 x 250 / 2 = 312,500 moves.
# No bound taken from the board holds every game, though: a player that
# merges nearly every tile it is given fills a large board very slowly
# (the lookahead player had filled 269 of 2,500 cells after 41,000 moves),
# and only the largest tile the rules allow would end its game. So a game
# also ends when it has made this many moves (see at_move_limit()), and
# every game, played to its end, fits in a file.
max_moves_per_cell <- 250L
max_game_moves <- as.integer(max_rows * max_cols * max_moves_per_cell / 2)

# Whether `game` has made as many moves, drops and continues together, as
# a game may hold: it is then over for good, as a full board with no
# continue left is.
at_move_limit <- function(game) {
  made <- scalar_or(game$moves, 0L) + scalar_or(game$continues_used, 0L)
  made >= max_game_moves
}

# Refuses a move in a game that has reached the move limit.
check_move_limit <- function(game) {
  if (at_move_limit(game)) abort(paste("Game over.", move_limit_text()))
  invisible(game)
}

# Why a game at the move limit is over.
move_limit_text <- function() {
  sprintf("A game ends after %s moves.", format_score(max_game_moves))
}

# Best scores kept per configuration.
scores_kept <- 10L

# Entries in the best-score file: ten for each of 100 configurations.
max_scores_entries <- scores_kept * 100L

# Moves in all the entries of the best-score file together: room for two
# of the longest games. When a new game would pass this (or the number of
# entries), the least valuable entries make room for it (see
# make_room()), so a game that ranks is never refused for lack of space.
max_scores_moves <- 2L * max_game_moves

# Bytes in a file the package reads (the app takes at most 1 MiB uploads).
# A move takes at most 4 bytes ("50, "), so the best-score file at its
# limits (625,000 moves, 1,000 entries of at most 1,000 bytes besides
# their moves) is under 4 MB.
max_file_bytes <- 16 * 1024^2

# Nesting of brackets in a JSON file (the package's files nest 4 deep), and
# values in one: each move is a value, and an entry holds about 30 more.
max_json_depth <- 16L
max_json_values <- max_scores_moves + 100L * max_scores_entries

# Unfinished games kept in the data folder; the oldest go first.
max_saves <- 20L

# Refuses, as a record error, a file that holds `n` moves when that is more
# than `limit` (checked before the moves are replayed).
check_move_count <- function(n, limit = max_game_moves) {
  if (n > limit) {
    record_error(sprintf(
      "it holds %s moves, more than the %s a file may hold.",
      format_score(n), format_score(limit)))
  }
  invisible(n)
}

#' Turn untrusted fields into a checked game
#'
#' For callers that rebuild a game from fields that came from outside (a
#' page's address, a form): checks the configuration against the limits,
#' the seed and the moves, then replays them.
#'
#' @param fields A list with `config` (settings, missing ones take their
#'   defaults), `seed` and `moves` (numbers, or a list of numbers).
#' @param source What the fields came from, for messages.
#' @return The game.
#' @noRd
game_from_fields <- function(fields, source = "the game") {
  reword <- function(problem) {
    abort(paste0("Cannot load ", source, ": ", problem), source = source,
          problem = problem, class = "plumtide_record_error")
  }
  reword_record_error({
    if (!is.list(fields)) record_error("it does not hold the game's fields.")
    field_missing(fields, c("config", "seed", "moves"))
    if (!is.list(fields$config)) {
      record_error('the field "config" must be an object.')
    }
    config <- tryCatch(as_config(fields$config), plumtide_error = function(e) {
      record_error(paste("its configuration is invalid:",
                         clean_text(conditionMessage(e), 200L)))
    })
    seed <- field_seed(fields$seed)
    check_move_count(length(fields$moves))
    moves <- field_moves(fields$moves)
    tryCatch(replay_moves(config, seed, moves),
             plumtide_error = function(e) record_error(conditionMessage(e)))
  }, reword)
}

# Weights in a learned player's network (see train_player()): room for
# tables of 5 cells on a tall board; the shipped network holds about 2
# million. At 8 bytes each, a network at this limit takes 256 MB.
max_network_weights <- 2^25

# Bytes in a player file (see save_player()): a network at its limit,
# every weight kept exactly, compresses to well under this.
max_player_file_bytes <- 256 * 1024^2

# How much work does the app's server do per turn? The animated drop plus
# encoding its frames and the state for the page, as play_app() does for
# every move, on the default board; the target is 5 ms. Run it with
# `make bench`, which installs the package first.
#
# Settings, from the environment (as for bench/bench.R):
#   PLUMTIDE_BENCH_QUICK=1      a smoke run of a few seconds (2 games, not 20)
#   PLUMTIDE_BENCH_SECONDS=s    seconds per measuring round (default 0.3)
#   PLUMTIDE_BENCH_ROUNDS=n     rounds per figure; the best one counts
#                               (default 5)
#   PLUMTIDE_BENCH_STRICT=1     exit with status 1 when the target is missed
#
# Times are this process's CPU time (user + system), best of several
# rounds, as the machines this runs on are shared.

# The directory of this script, so that it runs from anywhere.
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  else normalizePath("bench")
})
source(file.path(bench_dir, "settings.R"))
if (!requireNamespace("jsonlite", quietly = TRUE)) {
  stop("the app's benchmark needs the jsonlite package (make deps installs it)")
}

ns <- asNamespace("plumtide")
target_ms <- 5

now <- function() {
  time <- proc.time()
  time[[1L]] + time[[2L]]
}

# The states a game passes through on the default board, with the column
# played from each: the next column with room, cycling left to right, so
# that the board fills and merges happen as in real play. Continues are
# used when the board fills.
game_turns <- function(seed) {
  game <- ns$new_game(ns$game_config(), seed)
  turns <- list()
  column <- 0L
  repeat {
    if (ns$game_is_over(game)) {
      if (game$continues_remaining < 1L) break
      game <- ns$continue_game(game)
      next
    }
    legal <- ns$legal_columns(game)
    column <- legal[which(legal > column)[1]]
    if (is.na(column)) column <- legal[1]
    turns[[length(turns) + 1L]] <- list(game = game, column = column)
    game <- ns$drop_tile(game, column)
  }
  turns
}

games <- if (quick) 2L else 20L
turns <- unlist(lapply(seq_len(games), game_turns), recursive = FALSE)

# Mean milliseconds per turn of `work(turn)`, over as many passes through
# the turns as fit in `seconds`; the best of `rounds` rounds.
per_turn_ms <- function(work) {
  best <- Inf
  for (round in seq_len(rounds)) {
    count <- 0L
    start <- now()
    repeat {
      for (turn in turns) work(turn)
      count <- count + length(turns)
      elapsed <- now() - start
      if (elapsed >= seconds) break
    }
    best <- min(best, 1000 * elapsed / count)
  }
  best
}

animated <- lapply(turns, function(turn) {
  ns$drop_tile(turn$game, turn$column, animate = TRUE)
})
frames <- vapply(animated, function(game) length(game$animation$frames),
                 integer(1))
bytes <- vapply(animated, function(game) nchar(ns$turn_message(game)),
                integer(1))
encode_index <- 0L

figures <- data.frame(
  work = c("animated drop", "encoding the turn for the page",
           "whole turn: check, drop, encode"),
  ms_per_turn = c(
    per_turn_ms(function(turn) {
      ns$drop_tile(turn$game, turn$column, animate = TRUE)
    }),
    per_turn_ms(function(turn) {
      encode_index <<- encode_index %% length(animated) + 1L
      ns$turn_message(animated[[encode_index]])
    }),
    per_turn_ms(function(turn) {
      ns$app_step(turn$game, list(type = "drop", column = turn$column))
    })
  )
)
figures$ms_per_turn <- round(figures$ms_per_turn, 3)

cat(sprintf(paste0("The app's server work per turn, default board: ",
                   "%d turns of %d games, %.1f frames and %.1f kB sent ",
                   "per turn on average.\n\n"),
            length(turns), games, mean(frames), mean(bytes) / 1024))
print(figures, row.names = FALSE)
whole <- figures$ms_per_turn[3]
met <- whole < target_ms
cat(sprintf("\nTarget: under %g ms per turn: %s (%.3f ms).\n", target_ms,
            if (met) "met" else "MISSED", whole))
if (strict && !met) quit(status = 1)

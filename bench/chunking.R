# Does the default chunking of simulate_games() pay on workers? Plays the
# same games in this session and on background R sessions (a multisession
# future plan), with the default chunks and with chunk sizes picked by
# hand, for a cheap policy (the leftmost column with room) and a costly one
# (greedy), and prints the elapsed time of each. Run it with `make bench`,
# which installs the package first.
#
# Goals: the cheap policy's games at least twice as fast on the workers
# with the default chunks as in this session, and greedy's with the
# default chunks within 10% of the best chunk size picked by hand.
#
# Settings, all from the environment (see also settings.R):
#   PLUMTIDE_BENCH_QUICK=1          a smoke run: 2 workers, few games on a
#                                   4 x 5 board (figures meaningless)
#   PLUMTIDE_BENCH_WORKERS=n        background sessions (default 8)
#   PLUMTIDE_BENCH_CHEAP_GAMES=n    games of the cheap policy (default 2000)
#   PLUMTIDE_BENCH_GREEDY_GAMES=n   greedy games (default 2000)
#   PLUMTIDE_BENCH_STRICT=1         exit with status 1 when a goal is missed
#
# Times are elapsed seconds, the best of a few runs: the work is in other
# processes. The workers are started, and have loaded plumtide, before the
# first timed run.

# Figures from a run on the development machine (15 cores, shared with
# other work that kept 6 to 11 of them busy; the default board; 8
# workers):
#   2,000 games of the leftmost policy: in this session 3.89 s; default
#     chunks 0.92 s (4.2 times as fast); by hand 0.70 s (250 a chunk),
#     1.09 s (100), 1.47 s (50), 2.04 s (25), 1.62 s (500), 2.47 s (1000)
#   2,000 greedy games: default chunks 7.21 s; by hand 6.71 s (50 a
#     chunk, the best: default +7%), 7.34 s (25), 8.80 s (100), 9.83 s
#     (10), 14.28 s (5), 24.70 s (2)
# Before the chunks were measured (about eight a worker, and each future
# carrying the outcomes of the chunks before it), the leftmost policy's
# 2,000 games took 6.1 to 6.4 s on 8 workers against 3.67 s in one
# session.

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  else normalizePath("bench")
})
source(file.path(bench_dir, "settings.R"))

library(plumtide)

count_setting <- function(name, default) {
  value <- as.integer(Sys.getenv(name, default))
  if (is.na(value) || value < 1L) stop(name, " must be a whole number >= 1")
  value
}
workers <- count_setting("PLUMTIDE_BENCH_WORKERS", if (quick) "2" else "8")
cheap_games <- count_setting("PLUMTIDE_BENCH_CHEAP_GAMES",
                             if (quick) "200" else "2000")
greedy_games <- count_setting("PLUMTIDE_BENCH_GREEDY_GAMES",
                              if (quick) "40" else "2000")
config <- if (quick) game_config(rows = 4, cols = 5) else game_config()
if (!requireNamespace("future", quietly = TRUE)) {
  cat("The chunking benchmark needs the future package; left out.\n")
  quit(status = 0)
}

leftmost <- function(game) legal_columns(game)[1]

# Elapsed seconds of the best of `times` runs of `run()`, whose result
# must be `expected`.
best_elapsed <- function(run, expected, times) {
  min(vapply(seq_len(times), function(i) {
    seconds <- system.time(result <- run())[["elapsed"]]
    stopifnot(identical(result, expected))
    seconds
  }, numeric(1)))
}

play <- function(n, policy, ...) {
  simulate_games(n, policy, config, seed = 1, label = "bench", ...)
}

cheap_here <- play(cheap_games, leftmost)
t_here <- best_elapsed(function() play(cheap_games, leftmost), cheap_here, 2)
greedy_here <- play(greedy_games, "greedy")

old_plan <- future::plan(future::multisession, workers = workers)
invisible(play(2L * workers, leftmost, backend = "future", chunk_size = 1))

on_workers <- function(n, policy, expected, sizes, times) {
  c(default = best_elapsed(function() {
    play(n, policy, backend = "future")
  }, expected, times),
  vapply(sizes, function(size) {
    best_elapsed(function() {
      play(n, policy, backend = "future", chunk_size = size)
    }, expected, max(1L, times - 1L))
  }, numeric(1)))
}
cheap_sizes <- unique(pmin(cheap_games,
                           c(25L, 50L, 100L, 250L, 500L, 1000L)))
greedy_sizes <- unique(pmin(greedy_games, c(2L, 5L, 10L, 25L, 50L, 100L)))
t_cheap <- on_workers(cheap_games, leftmost, cheap_here, cheap_sizes, 3L)
t_greedy <- on_workers(greedy_games, "greedy", greedy_here, greedy_sizes, 2L)
future::plan(old_plan)

show <- function(times, sizes) {
  paste(sprintf("%s %.2f s", c("default", paste0("chunk_size = ", sizes)),
                times), collapse = "\n  ")
}
board <- if (quick) "a 4 x 5 board" else "the default board"
cat(sprintf("Chunks on %d multisession workers, %s:\n", workers, board))
cat(sprintf("%s games of the leftmost policy: in this session %.2f s\n  %s\n",
            format(cheap_games, big.mark = ","), t_here,
            show(t_cheap, cheap_sizes)))
cat(sprintf("%s greedy games:\n  %s\n", format(greedy_games, big.mark = ","),
            show(t_greedy, greedy_sizes)))
speedup <- t_here / t_cheap[["default"]]
ratio <- t_greedy[["default"]] / min(t_greedy[-1])
cat(sprintf(paste0(
  "Default chunks: the leftmost policy %.1f times as fast as in this ",
  "session (goal: at least 2);\ngreedy %+.0f%% against the best chunk size ",
  "picked by hand (goal: within +10%%).\n"), speedup, 100 * (ratio - 1)))
if (strict && !quick && (speedup < 2 || ratio > 1.1)) quit(status = 1)

# How strong and how fast is the lookahead player? Plays the same games
# with "greedy" and "lookahead" on the default configuration and prints the
# median scores, their ratio, the search's cost per move and, beside it,
# the cost of one fast drop. Run it with `make bench`, which installs the
# package first.
#
# Settings, all from the environment (see also settings.R):
#   PLUMTIDE_BENCH_QUICK=1            a smoke run: 3 short games on a 4 x 5
#                                     board (figures meaningless)
#   PLUMTIDE_BENCH_GAMES=n            games per policy (default 40)
#   PLUMTIDE_BENCH_WORKERS=n          processes playing them (default 2)
#   PLUMTIDE_BENCH_STRICT=1           exit with status 1 when a target is
#                                     missed
#   PLUMTIDE_BENCH_LOOKAHEAD_SAVE=f   also keep both runs in the file f
#                                     (an .rds of the stacked results, for
#                                     tools/simulation-figure.R)
#
# Times are CPU time (user + system) of this process and of the worker
# processes, so that waiting for a core another process holds is not
# counted.

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  else normalizePath("bench")
})
source(file.path(bench_dir, "settings.R"))

library(plumtide)

# CPU seconds used so far by this process and its finished children.
cpu_now <- function() {
  time <- proc.time()
  sum(time[c(1L, 2L, 4L, 5L)], na.rm = TRUE)
}

config <- if (quick) game_config(rows = 4, cols = 5) else game_config()
games <- as.integer(Sys.getenv("PLUMTIDE_BENCH_GAMES",
                               if (quick) "3" else "40"))
workers <- as.integer(Sys.getenv("PLUMTIDE_BENCH_WORKERS", "2"))
if (is.na(games) || games < 1L) stop("PLUMTIDE_BENCH_GAMES must be >= 1")
if (is.na(workers) || workers < 1L) stop("PLUMTIDE_BENCH_WORKERS must be >= 1")
master_seed <- 1L

# One run of `policy` on the bench's games, with the CPU time it took.
timed_run <- function(policy) {
  start <- cpu_now()
  result <- simulate_games(games, policy, config, seed = master_seed,
                           workers = workers)
  list(result = result, seconds = cpu_now() - start)
}

# Microseconds per fast drop into each column with room of states met in a
# greedy game, the best of the rounds.
fast_drop_cost <- function() {
  fast <- getNativeSymbolInfo("_plumtide_cpp_drop_tile_fast", "plumtide")
  states <- list()
  game <- new_game(config, 7L)
  while (!game$over && length(states) < 60L) {
    game <- drop_tile(game, plumtide:::policy_greedy(game))
    states[[length(states) + 1L]] <- unclass(game)
  }
  best <- Inf
  for (round in seq_len(rounds)) {
    n <- 0L
    start <- cpu_now()
    while (cpu_now() - start < seconds) {
      for (state in states) {
        top <- state$board[nrow(state$board), ]
        for (column in which(top == 0L)) {
          .Call(fast, state, column)
          n <- n + 1L
        }
      }
    }
    best <- min(best, (cpu_now() - start) / n * 1e6)
  }
  best
}

# Milliseconds per hint() on states of a lookahead game, the mean.
hint_cost <- function() {
  game <- new_game(config, 11L)
  states <- list()
  policy <- policy_lookahead()
  while (!game$over && length(states) < 40L) {
    game <- drop_tile(game, policy(game))
    if (game$moves %% 2L == 0L) states[[length(states) + 1L]] <- game
  }
  start <- cpu_now()
  for (state in states) hint(state)
  (cpu_now() - start) / length(states) * 1000
}

greedy <- timed_run("greedy")
ahead <- timed_run("lookahead")
scores <- cbind(greedy = greedy$result$score, lookahead = ahead$result$score)
ratio <- median(scores[, "lookahead"]) / median(scores[, "greedy"])
moves <- sum(ahead$result$moves)
ms_per_move <- ahead$seconds / moves * 1000
drop_us <- fast_drop_cost()
hint_ms <- hint_cost()

save_to <- Sys.getenv("PLUMTIDE_BENCH_LOOKAHEAD_SAVE", "")
if (nzchar(save_to)) {
  saveRDS(rbind(greedy$result, ahead$result), save_to)
}

targets <- list(
  ratio = list(value = ratio, bound = 6, above = TRUE),
  speed = list(value = ms_per_move, bound = 10, above = FALSE)
)
verdict <- function(t) {
  ok <- if (t$above) t$value >= t$bound else t$value <= t$bound
  c(sprintf("%s %g", if (t$above) ">=" else "<=", t$bound),
    if (ok) "PASS" else "FAIL")
}
whole <- function(x) format(round(x), big.mark = ",", scientific = FALSE)
rows <- rbind(
  c("median score, greedy", whole(median(scores[, "greedy"])), "points",
    "", ""),
  c("median score, lookahead", whole(median(scores[, "lookahead"])),
    "points", "", ""),
  c("lookahead / greedy, medians", sprintf("%.1f", ratio), "ratio",
    verdict(targets$ratio)),
  c("games lookahead won", sprintf("%d of %d",
                                   sum(scores[, 2] > scores[, 1]), games),
    "games", "", ""),
  c("lookahead moves per game", whole(moves / games), "moves", "", ""),
  c("lookahead search, default depth", sprintf("%.2f", ms_per_move),
    "ms/move", verdict(targets$speed)),
  c("fast drop", sprintf("%.1f", drop_us), "us/drop", "", ""),
  c("search per move in fast drops", whole(ms_per_move * 1000 / drop_us),
    "drops", "", ""),
  c("hint(), default depth", sprintf("%.2f", hint_ms), "ms/hint", "", "")
)
colnames(rows) <- c("figure", "value", "unit", "target", "result")
widths <- pmax(nchar(colnames(rows)), apply(nchar(rows), 2, max))
line <- function(x) {
  cat(formatC(x[1], width = -widths[1]), formatC(x[2], width = widths[2]),
      formatC(x[3], width = -widths[3]), formatC(x[4], width = -widths[4]),
      x[5], "\n")
}
cat(sprintf(paste0("\nLookahead against greedy: %d games each on a %d x %d",
                   " board, the same seeds (master seed %d), %d worker%s%s\n\n"),
            games, config$rows, config$cols, master_seed, workers,
            if (workers == 1L) "" else "s",
            if (quick) "; a quick run, figures not meaningful" else ""))
line(colnames(rows))
cat(strrep("-", sum(widths) + 4L), "\n")
for (i in seq_len(nrow(rows))) line(rows[i, ])

if (strict && !quick) {
  missed <- !vapply(targets, function(t) {
    if (t$above) t$value >= t$bound else t$value <= t$bound
  }, logical(1))
  if (any(missed)) quit(status = 1)
}

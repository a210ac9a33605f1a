# Draws the README's comparison of the three built-in policies on the same
# 40 games with the installed package, into
# man/figures/simulation-comparison.png. Run it from the root of the
# repository after `make install`:
#   R_LIBS=.lib Rscript tools/simulation-figure.R
# The lookahead games take a while (about half a minute each on one core);
# they are played in two processes. A file of greedy and lookahead results
# that `make bench` kept for the same games (see bench/lookahead.R) can be
# given instead:
#   R_LIBS=.lib Rscript tools/simulation-figure.R kept-results.rds
library(plumtide)

games <- 40
kept <- commandArgs(TRUE)
random <- simulate_games(games, "random", seed = 1)
if (length(kept) == 1L) {
  played <- readRDS(kept)
  same <- identical(attr(played, "config"), game_config()) &&
    all(table(played$label)[c("greedy", "lookahead")] == games) &&
    all(played$seed == rep(random$seed, 2L))
  if (!same) stop(kept, " does not hold greedy and lookahead on these games")
} else {
  played <- rbind(simulate_games(games, "greedy", seed = 1),
                  simulate_games(games, "lookahead", seed = 1, workers = 2))
}
all_runs <- rbind(random, played)

path <- file.path("man", "figures", "simulation-comparison.png")
dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
# Drawn to a temporary file in the same folder, then renamed over the old one.
draft <- tempfile("simulation-", tmpdir = dirname(path), fileext = ".png")
grDevices::png(draft, width = 900, height = 420, res = 96)
plot(all_runs)
grDevices::dev.off()
if (!file.rename(draft, path)) {
  unlink(draft)
  stop("could not write ", path)
}
print(summary(all_runs))

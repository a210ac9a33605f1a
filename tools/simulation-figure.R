# Draws the README's comparison of the two built-in policies with the
# installed package, into man/figures/simulation-comparison.png. Run it from
# the root of the repository after `make install`:
#   R_LIBS=.lib Rscript tools/simulation-figure.R
library(plumtide)

both <- rbind(simulate_games(500, "random", seed = 1),
              simulate_games(100, "greedy", seed = 1))

path <- file.path("man", "figures", "simulation-comparison.png")
dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
# Drawn to a temporary file in the same folder, then renamed over the old one.
draft <- tempfile("simulation-", tmpdir = dirname(path), fileext = ".png")
grDevices::png(draft, width = 900, height = 420, res = 96)
plot(both)
grDevices::dev.off()
if (!file.rename(draft, path)) {
  unlink(draft)
  stop("could not write ", path)
}
print(summary(both))

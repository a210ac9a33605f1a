# Draws the learning curve of the shipped network (or of a player file
# given) into vignettes/articles/player-learning-curve.png, for the
# Development article: each round's median score as the network played
# its training games (one drop deep, learning as it went), with the
# running median over 25 rounds, beside the medians of greedy and of the
# hand-set lookahead on the bench's games. Run it from the root of the
# repository after `make install`:
#   R_LIBS=.lib Rscript tools/player-curve.R [file.player]
library(plumtide)
`%||%` <- function(x, y) if (is.null(x)) y else x

args <- commandArgs(TRUE)
file <- if (length(args) >= 1L) args[[1L]] else
  file.path("inst", "extdata", "default.player")
player <- load_player(file)
curve <- player$training$curve
if (is.null(curve)) stop(file, " records no learning curve")
games <- cumsum(curve$games)
median_score <- curve$median
# the median of the rounds within 12 of each, as many on each side (fewer
# at the ends)
running <- vapply(seq_along(games), function(i) {
  k <- min(12L, i - 1L, length(games) - i)
  stats::median(median_score[(i - k):(i + k)])
}, numeric(1))
hours <- (player$training$seconds %||%
            player$training$progress$seconds %||% NA) / 3600
processes <- player$training$batches %||% NA

# The bench's figures for the same configuration (make bench, 40 games).
greedy <- 85546
handset <- 1833944

path <- file.path("vignettes", "articles", "player-learning-curve.png")
dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
temp <- tempfile(fileext = ".png", tmpdir = dirname(path))
grDevices::png(temp, width = 1400, height = 800, res = 150)
old <- graphics::par(mar = c(4.5, 7, 3, 1), las = 1)
ticks <- c(1e4, 3e4, 1e5, 3e5, 1e6, 2e6, 3e6, 1e7)
graphics::plot(games, median_score, log = "y", pch = 16, cex = 0.5,
               col = grDevices::adjustcolor("#0072B2", 0.5),
               ylim = range(c(median_score, greedy, handset)),
               xlab = "training games", ylab = "", xaxt = "n", yaxt = "n",
               main = sprintf(paste("Learning the default board: %s games,",
                                    "%.1f hours of %d processes"),
                              format(max(games), big.mark = ","), hours,
                              processes))
graphics::axis(1, at = pretty(games),
               labels = prettyNum(pretty(games), big.mark = ","))
graphics::axis(2, at = ticks, labels = format(ticks, big.mark = ",",
                                              scientific = FALSE))
graphics::mtext("median score of a round (one drop deep)", side = 2,
                line = 5.5, las = 0)
graphics::lines(games, running, col = "#0072B2", lwd = 2.5)
graphics::abline(h = c(greedy, handset), lty = c(3, 2),
                 col = c("#D55E00", "#009E73"), lwd = 1.5)
graphics::legend("right", bty = "n", inset = 0.02,
                 legend = c("each round's median", "running median",
                            "greedy (bench)", "hand-set lookahead (bench)"),
                 pch = c(16, NA, NA, NA), lty = c(NA, 1, 3, 2),
                 lwd = c(NA, 2.5, 1.5, 1.5),
                 col = c("#0072B2", "#0072B2", "#D55E00", "#009E73"))
graphics::par(old)
grDevices::dev.off()
file.rename(temp, path)
cat("Wrote", path, "\n")

# The plots of simulated games and of paired comparisons, with base
# graphics.

#' @rdname summary.plumtide_simulation
#' @export
plot.plumtide_simulation <- function(x, ...) {
  check_simulation(x, "x", c("score", "largest_tile"))
  finished <- !failed_games(x)
  if (!any(finished)) abort("`x` holds no finished games.")
  runs <- droplevels(run_labels(x)[finished])
  colours <- label_colours(levels(runs))
  old <- graphics::par(c("mfrow", "mar", "las"))
  on.exit(graphics::par(old))
  graphics::par(mfrow = c(1, 2), las = 1)
  plot_scores(x$score[finished], runs, colours)
  plot_largest_tiles(x$largest_tile[finished], runs, colours)
  invisible(x)
}

# One horizontal box per run, the runs from top to bottom in the order they
# were stacked, each with its mean (a diamond) and its number of games.
plot_scores <- function(score, runs, colours) {
  log_scale <- length(score) > 0 && all(score > 0) &&
    max(score) / min(score) > 20
  labels <- sprintf("%s\n%s", short_labels(levels(runs)),
                    games_count(as.vector(table(runs))))
  graphics::par(mar = c(4.5, label_margin(labels), 3, 1))
  at <- rev(seq_len(nlevels(runs)))
  graphics::boxplot(score ~ runs, at = at, horizontal = TRUE,
                    log = if (log_scale) "x" else "",
                    col = colours, xlab = "", ylab = "",
                    main = "Score", xaxt = "n", yaxt = "n", outcex = 0.5)
  graphics::points(tapply(score, runs, mean), at, pch = 23, bg = "white",
                   cex = 1.2)
  score_axis(log_scale)
  graphics::axis(2, at = at, labels = labels, tick = FALSE, cex.axis = 0.8)
  graphics::title(xlab = if (log_scale) "score (log scale)" else "score",
                  line = 2.3)
  graphics::mtext("diamonds: means", side = 1, line = 3.4, cex = 0.75)
}

# The score axis with a label at every tick, in a short form (2k, 1.5M);
# on a log scale, ticks whose labels would touch a neighbour's are left
# out, powers of ten first kept, so no tick stands without its label.
score_axis <- function(log_scale) {
  ticks <- graphics::axTicks(1)
  labels <- short_number(ticks)
  if (log_scale) {
    keep <- spaced_ticks(ticks, labels, cex = 0.85)
    ticks <- ticks[keep]
    labels <- labels[keep]
  }
  for (i in seq_along(ticks)) {
    graphics::axis(1, at = ticks[i], labels = labels[i], cex.axis = 0.85)
  }
}

# Which ticks of a log axis to keep so that their labels stay apart:
# powers of ten take their place first, then the others where they fit.
spaced_ticks <- function(ticks, labels, cex) {
  x <- log10(ticks)
  half <- graphics::strwidth(labels, cex = cex) / 2 +
    graphics::strwidth("m", cex = cex) / 2
  order <- order(!(abs(x - round(x)) < 1e-9), seq_along(x))
  keep <- logical(length(ticks))
  for (i in order) {
    taken <- which(keep)
    if (all(abs(x[taken] - x[i]) > half[taken] + half[i])) keep[i] <- TRUE
  }
  keep
}

# 950, 1k, 2.5k, 1M: a number in a few characters.
short_number <- function(x) {
  units <- c(1, 1e3, 1e6, 1e9)
  vapply(x, function(v) {
    unit <- max(which(abs(v) >= units), 1L)
    value <- signif(v / units[unit], 3)
    paste0(format(value, big.mark = ",", scientific = FALSE, trim = TRUE),
           c("", "k", "M", "G")[unit])
  }, character(1))
}

# For each run, the share of its games whose largest tile was each value.
plot_largest_tiles <- function(largest_tile, runs, colours) {
  tiles <- factor(largest_tile, levels = sort(unique(largest_tile)))
  share <- 100 * prop.table(table(runs, tiles), 1)
  share[is.nan(share)] <- 0
  # Room above the bars for the legend, a line per run.
  headroom <- if (nlevels(runs) > 1) 1.15 + 0.09 * nlevels(runs) else 1.05
  graphics::par(mar = c(5.5, 4.5, 3, 1))
  mids <- graphics::barplot(
    share, beside = TRUE, col = colours, border = NA,
    names.arg = levels(tiles), las = 2,
    ylim = c(0, max(share, 1) * headroom),
    main = "Largest tile reached", ylab = "% of games", xlab = "",
    legend.text = if (nlevels(runs) > 1) short_labels(levels(runs), 30),
    args.legend = list(x = "topleft", bty = "n", cex = 0.8))
  graphics::title(xlab = "largest tile", line = 4.2)
  invisible(mids)
}

# "1 game", "1,000 games", for each of `n`.
games_count <- function(n) {
  paste(format(n, big.mark = ",", scientific = FALSE, trim = TRUE),
        ifelse(n == 1, "game", "games"))
}

# A colour per run, in the order of the runs, from the Okabe-Ito palette,
# whose colours colour-blind readers tell apart (its black left out, as
# boxes and bars are outlined in black); more runs than it has colours get
# as many hues spread around the colour wheel instead, so no two runs
# drawn together share a colour.
label_colours <- function(labels) {
  n <- length(labels)
  palette <- grDevices::palette.colors(palette = "Okabe-Ito")[
    c(2, 3, 4, 6, 7, 8, 5, 9)]
  colours <- if (n <= length(palette)) palette[seq_len(n)] else
    grDevices::hcl.colors(n, "Dark 3")
  unname(colours)
}

# Labels cut to `width` characters, so that a long one does not squeeze the
# panel; those cut end in "...".
short_labels <- function(labels, width = 24) {
  ifelse(nchar(labels) > width,
         paste0(substr(labels, 1, width - 3), "..."), labels)
}

# Lines of margin for the labels of the score axis, at most a third of the
# figure's width.
label_margin <- function(labels, cex = 0.8) {
  lines <- unlist(strsplit(labels, "\n", fixed = TRUE))
  csi <- graphics::par("csi")
  widest <- max(graphics::strwidth(lines, units = "inches",
                                   cex = cex * graphics::par("cex")))
  room <- 0.35 * graphics::par("din")[1] / csi
  min(max(2, 1.1 * widest / csi + 1.5), room)
}


#' @rdname compare_runs
#' @param ... Ignored.
#' @export
plot.plumtide_comparison <- function(x, ...) {
  check_comparison(x, setdiff(comparison_columns,
                              c("tied", "failed", "missing", "differences")),
                   "plot()")
  if (nrow(x) == 0L) abort("`x` holds no pairs of runs to plot.")
  level <- unique(x$level)
  rows <- comparison_pairs(x)
  score <- rows$score
  tiles <- rows$largest_tile
  pairs <- rows$pairs
  labels <- sprintf("%s\n- %s\n%s\nwon %s, lost %s",
                    short_labels(pairs$run, 22), short_labels(pairs$other, 22),
                    games_count(score$games), percent_text(score$run_won),
                    percent_text(score$other_won))
  if (length(level) > 1L) {
    labels <- paste0(labels, sprintf(" (%g%%)", 100 * pairs$level))
  }
  old <- graphics::par(c("mar", "las", "oma"))
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(1.45, 1))
  on.exit(graphics::layout(1), add = TRUE)
  graphics::par(las = 1, oma = c(2.6, 0, 0, 0))
  at <- rev(seq_len(nrow(pairs)))
  graphics::par(mar = c(4.5, label_margin(labels, 0.72), 3, 0.5))
  plot_differences(score, at, "Score", "score difference per game")
  graphics::axis(2, at = at, labels = labels, tick = FALSE, cex.axis = 0.72)
  graphics::par(mar = c(4.5, 0.5, 3, 1))
  plot_differences(tiles, at, "Largest tile", "difference in doublings")
  graphics::mtext(sprintf(paste0(
    "Differences are run minus other. Diamond: mean, thick bar: its %s ",
    "interval; circle: median, thin bar: its interval.\nWon, lost: share ",
    "of the games with the higher or lower score."),
    if (length(level) == 1L) sprintf("%g%%", 100 * level) else "row's"),
    side = 1, outer = TRUE, line = 1.4, cex = 0.7)
  invisible(x)
}

# The rows of a comparison by pair of runs (and level), in the order the
# pairs first appear: `pairs` (a row each), and for each measure the row
# of each pair (`score`, `largest_tile`; a row of NA where a pair lacks
# one), so that the panels of a plot line up whatever the order of rows.
comparison_pairs <- function(x) {
  key <- paste(x$run, x$other, x$level, sep = "\r")
  keys <- unique(key)
  by_measure <- function(measure) {
    x[match(keys, ifelse(x$measure == measure, key, NA)), , drop = FALSE]
  }
  list(pairs = x[match(keys, key), , drop = FALSE],
       score = by_measure("score"), largest_tile = by_measure("largest_tile"))
}

# One row per pair of runs: the mean difference (a diamond on a thick bar,
# its interval) above the median (a circle on a thin bar), around a dashed
# line at no difference.
plot_differences <- function(rows, at, main, xlab) {
  range <- range(rows$mean_low, rows$mean_high, rows$median_low,
                 rows$median_high, rows$mean_diff, rows$median_diff, 0,
                 na.rm = TRUE)
  if (diff(range) == 0) range <- range + c(-1, 1)
  graphics::plot(NA, xlim = range, ylim = c(0.5, length(at) + 0.5),
                 yaxt = "n", xaxt = "n", xlab = xlab, ylab = "", main = main)
  graphics::abline(v = 0, lty = 2, col = "grey40")
  mean_at <- at + 0.12
  median_at <- at - 0.12
  graphics::segments(rows$mean_low, mean_at, rows$mean_high, mean_at,
                     lwd = 4, col = "#0072B2", lend = 1)
  graphics::segments(rows$median_low, median_at, rows$median_high,
                     median_at, lwd = 1.5, col = "#D55E00")
  graphics::points(rows$mean_diff, mean_at, pch = 23, bg = "white",
                   col = "#0072B2", cex = 1.3, lwd = 1.5)
  graphics::points(rows$median_diff, median_at, pch = 21, bg = "white",
                   col = "#D55E00", cex = 1.1, lwd = 1.5)
  ticks <- pretty(range, n = 4)
  ticks <- ticks[ticks >= graphics::par("usr")[1] &
                   ticks <= graphics::par("usr")[2]]
  graphics::axis(1, at = ticks, labels = short_number(ticks),
                 cex.axis = 0.8)
}

# Shares as whole percentages, "NA" for a missing one.
percent_text <- function(v) {
  ifelse(is.na(v), "NA", sprintf("%.0f%%", 100 * v))
}

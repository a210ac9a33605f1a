# The result of simulate_games(): a data frame of class
# `plumtide_simulation`, and its methods.

new_simulation <- function(seeds, outcomes, label, seed, config, keep_moves) {
  column <- function(name) unlist(lapply(outcomes, `[[`, name),
                                  use.names = FALSE)
  out <- list(
    game = seq_along(seeds),
    seed = seeds,
    score = column("score"),
    moves = column("moves"),
    largest_tile = column("largest_tile"),
    continues_used = column("continues_used"),
    label = rep(label, length(seeds))
  )
  if (keep_moves) {
    out$game_moves <- unlist(lapply(outcomes, `[[`, "game_moves"),
                             recursive = FALSE)
  }
  # Built directly rather than with data.frame(), whose checks cost more
  # than a short run of games.
  structure(out, row.names = c(NA_integer_, -length(seeds)),
            class = c("plumtide_simulation", "data.frame"),
            seed = seed, config = config)
}

#' Stack, summarise and plot simulated games
#'
#' The results of [simulate_games()] are data frames with methods of their
#' own. `rbind()` stacks runs, for instance of two policies or two
#' configurations; their `label` column keeps them apart. `summary()`
#' gives, for each run, the number of games, the quantiles and mean of the
#' score, the mean number of moves and of continues used, and how many
#' games reached each largest tile. `plot()` draws, with base graphics, the
#' score distribution of each run (on a log scale when the scores span more
#' than a factor of 20) beside the share of its games that reached each
#' largest tile.
#'
#' @param x,object Results of [simulate_games()], possibly several stacked
#'   with `rbind()`.
#' @param ... For `rbind()`, the results to stack; otherwise ignored.
#' @param deparse.level Ignored; there for `rbind()`.
#'
#' @return `rbind()`: a `plumtide_simulation` with the rows of all its
#'   arguments in order; the attributes `"seed"` and `"config"` are kept
#'   only when every argument has the same. `summary()`: an object of class
#'   `summary.plumtide_simulation`, a list of `runs` (a data frame with one
#'   row per label) and `largest_tile` (a table of games by label and
#'   largest tile), which prints as tables. `plot()`: `x`, invisibly.
#' @name summary.plumtide_simulation
#' @examples
#' cfg <- game_config(rows = 4, cols = 5)
#' both <- rbind(simulate_games(40, "random", cfg, seed = 1),
#'               simulate_games(40, "greedy", cfg, seed = 1))
#' summary(both)
#' plot(both)
NULL

#' @rdname summary.plumtide_simulation
#' @export
rbind.plumtide_simulation <- function(..., deparse.level = 1) {
  parts <- list(...)
  plain <- lapply(parts, function(part) {
    attr(part, "seed") <- NULL
    attr(part, "config") <- NULL
    class(part) <- "data.frame"
    part
  })
  out <- do.call(rbind, plain)
  rownames(out) <- NULL
  for (name in c("seed", "config")) {
    values <- lapply(parts, attr, name)
    if (all(vapply(values, identical, logical(1), values[[1]]))) {
      attr(out, name) <- values[[1]]
    }
  }
  class(out) <- c("plumtide_simulation", "data.frame")
  out
}

#' @rdname summary.plumtide_simulation
#' @export
summary.plumtide_simulation <- function(object, ...) {
  check_simulation(object, "object",
                   c("score", "moves", "largest_tile", "continues_used"))
  runs <- run_labels(object)
  rows <- split(seq_len(nrow(object)), runs)
  stats <- lapply(rows, function(i) {
    score <- object$score[i]
    q <- stats::quantile(score, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
    data.frame(games = length(i), score_min = q[1], score_q25 = q[2],
               score_median = q[3], score_mean = mean(score),
               score_q75 = q[4], score_max = q[5],
               mean_moves = mean(object$moves[i]),
               mean_continues_used = mean(object$continues_used[i]))
  })
  table_runs <- data.frame(label = levels(runs), do.call(rbind, stats),
                           stringsAsFactors = FALSE)
  rownames(table_runs) <- NULL
  tiles <- table(label = runs,
                 largest_tile = factor(object$largest_tile,
                                       levels = sort(unique(object$largest_tile))))
  structure(list(runs = table_runs, largest_tile = tiles),
            class = "summary.plumtide_simulation")
}

#' @export
print.summary.plumtide_simulation <- function(x, ...) {
  runs <- x$runs
  whole <- function(v) format(round(v), big.mark = ",", scientific = FALSE)
  scores <- cbind(
    games = whole(runs$games),
    min = whole(runs$score_min), `25%` = whole(runs$score_q25),
    median = whole(runs$score_median), mean = whole(runs$score_mean),
    `75%` = whole(runs$score_q75), max = whole(runs$score_max))
  rownames(scores) <- runs$label
  play <- cbind(
    moves = formatC(runs$mean_moves, format = "f", digits = 1),
    `continues used` = formatC(runs$mean_continues_used, format = "f",
                               digits = 2))
  rownames(play) <- runs$label
  tiles <- unclass(x$largest_tile)
  names(dimnames(tiles)) <- NULL
  cat(sprintf("%s simulated games in %d run%s\n\n",
              whole(sum(runs$games)), nrow(runs),
              if (nrow(runs) == 1) "" else "s"))
  cat("Score\n")
  print(scores, quote = FALSE, right = TRUE)
  cat("\nMean per game\n")
  print(play, quote = FALSE, right = TRUE)
  cat("\nLargest tile reached (games)\n")
  print(tiles)
  invisible(x)
}

#' @rdname summary.plumtide_simulation
#' @export
plot.plumtide_simulation <- function(x, ...) {
  check_simulation(x, "x", c("score", "largest_tile"))
  runs <- run_labels(x)
  colours <- grDevices::hcl.colors(max(2L, nlevels(runs)),
                                   "Dark 3")[seq_len(nlevels(runs))]
  old <- graphics::par(c("mfrow", "mar", "las"))
  on.exit(graphics::par(old))
  graphics::par(mfrow = c(1, 2), las = 1)
  plot_scores(x$score, runs, colours)
  plot_largest_tiles(x$largest_tile, runs, colours)
  invisible(x)
}

# One horizontal box per run, the runs from top to bottom in the order they
# were stacked.
plot_scores <- function(score, runs, colours) {
  positive <- score[score > 0]
  log_scale <- length(positive) == length(score) && length(score) > 0 &&
    max(score) / min(score) > 20
  graphics::par(mar = c(4.5, label_margin(levels(runs)), 3, 1))
  graphics::boxplot(score ~ rev_runs(runs), horizontal = TRUE,
                    log = if (log_scale) "x" else "",
                    col = rev(colours), xlab = "", ylab = "",
                    main = "Score", xaxt = "n", yaxt = "n", outcex = 0.5)
  ticks <- graphics::axTicks(1)
  graphics::axis(1, at = ticks, labels = format(ticks, big.mark = ",",
                                                scientific = FALSE,
                                                trim = TRUE))
  graphics::axis(2, at = seq_len(nlevels(runs)), labels = rev(levels(runs)),
                 tick = FALSE)
  graphics::title(xlab = if (log_scale) "score (log scale)" else "score")
}

# For each run, the share of its games whose largest tile was each value.
plot_largest_tiles <- function(largest_tile, runs, colours) {
  tiles <- factor(largest_tile, levels = sort(unique(largest_tile)))
  share <- 100 * prop.table(table(runs, tiles), 1)
  share[is.nan(share)] <- 0
  # Room above the bars for the legend, a line per run.
  headroom <- if (nlevels(runs) > 1) 1.15 + 0.09 * nlevels(runs) else 1.05
  graphics::par(mar = c(4.5, 4.5, 3, 1))
  graphics::barplot(share, beside = TRUE, col = colours, border = NA,
                    names.arg = levels(tiles), las = 2,
                    ylim = c(0, max(share, 1) * headroom),
                    main = "Largest tile reached", ylab = "% of games",
                    xlab = "",
                    legend.text = if (nlevels(runs) > 1) levels(runs),
                    args.legend = list(x = "topleft", bty = "n"))
}

rev_runs <- function(runs) factor(runs, levels = rev(levels(runs)))

label_margin <- function(labels) {
  max(2, 0.5 * max(nchar(labels)) + 1.5)
}

# Runs in the order they first appear; a single run when there is no label.
run_labels <- function(x) {
  labels <- if ("label" %in% names(x)) as.character(x$label) else {
    rep("games", nrow(x))
  }
  labels[is.na(labels)] <- "NA"
  factor(labels, levels = unique(labels))
}

check_simulation <- function(x, arg, columns) {
  missing <- setdiff(columns, names(x))
  if (length(missing) > 0) {
    abort(sprintf("`%s` lacks the column%s %s of simulated games.", arg,
                  if (length(missing) > 1) "s" else "",
                  paste(missing, collapse = ", ")))
  }
  if (nrow(x) == 0) {
    abort(sprintf("`%s` holds no games.", arg))
  }
}

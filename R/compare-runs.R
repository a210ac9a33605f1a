# Paired comparison of runs played on the same games.

#' Compare runs played on the same games
#'
#' Game seeds are drawn from the master seed alone, so two runs with the
#' same `seed`, number of games and configuration play the very same games
#' (the same tiles in the same order), whatever their policies. Their
#' difference is then best measured game by game: `compare_runs()` pairs
#' the games and gives, for each pair of runs, the mean and median of the
#' paired differences with 95% confidence intervals, and the share of the
#' games each run won, for the score and for the largest tile (in
#' doublings: 1 means one run's largest tile was twice the other's).
#'
#' The interval of the mean is Student's t interval of the paired
#' differences; that of the median is the distribution-free interval from
#' the order statistics of the differences (it needs at least six games).
#' Games that failed in either run (see `on_error` in [simulate_games()]),
#' and games with a missing (`NA`) value, are left out of the pairs; the
#' columns `failed` and `missing` count them, and printing says so.
#'
#' @param x Results of [simulate_games()]: two or more runs stacked with
#'   [rbind()], a single run to compare with `y`, or a named list of runs,
#'   each compared under its name.
#' @param y Another run, or `NULL` when `x` holds the runs to compare.
#' @param level The confidence level of the intervals.
#'
#' @return A data frame of class `plumtide_comparison`, one row per pair of
#'   runs and measure, with the columns `run`, `other` (their labels),
#'   `measure` (`"score"` or `"largest_tile"`), `games` (the pairs),
#'   `mean_diff`, `mean_low`, `mean_high`, `median_diff`, `median_low`,
#'   `median_high` (differences are `run` minus `other`), `run_won`,
#'   `other_won` and `tied` (shares of the games), `failed` and `missing`
#'   (the games left out because they failed in either run, or because a
#'   value is missing: `NA`; printing says how many), `level` and
#'   `differences` (a list column of the row's paired differences). Each
#'   row holds all it needs, so rows kept, reordered or stacked (`[`,
#'   `subset()`, `rbind()`, dplyr's verbs) print, plot and [tidy()] with
#'   their own figures; with columns dropped, `print()` shows them as a
#'   plain table and `tidy()` and `plot()` say what is missing. [tidy()]
#'   gives the figures and tests in the long form of the broom package.
#'   `plot()` draws, for the score and for the largest tile, the mean and
#'   the median difference of each pair of runs with their intervals, and
#'   the share of games each run won.
#'   Runs that did not play the same games are refused, saying why (another
#'   number of games, other game seeds, another configuration), and so is
#'   the same run given twice; among
#'   several stacked runs, the pairs that did not are left out with a
#'   warning, and only when no pair did is the call refused.
#' @export
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' random <- simulate_games(40, "random", cfg, seed = 1)
#' greedy <- simulate_games(40, "greedy", cfg, seed = 1)
#' compare_runs(greedy, random)
#' plot(compare_runs(greedy, random))
#' compare_runs(list(greedy = greedy, random = random))
compare_runs <- function(x, y = NULL, level = 0.95) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level <= 0 || level >= 1) {
    abort(sprintf("`level` must be a single number between 0 and 1, not %s.",
                  describe_value(level)))
  }
  if (is.list(x) && !is.data.frame(x)) {
    if (!is.null(y)) {
      abort("Give the runs to compare as a list in `x`, or as `x` and `y`.")
    }
    x <- named_runs(x)
  }
  check_simulation(x, "x", c("seed", "score", "largest_tile", "label"))
  if (!is.null(y)) {
    check_simulation(y, "y", c("seed", "score", "largest_tile", "label"))
    check_two_runs(x, y)
    x <- suppressWarnings(rbind(x, y))
  }
  games <- split_runs(x)
  if (length(games) < 2) abort_single_run(x)
  pairs <- utils::combn(length(games), 2, simplify = FALSE)
  unpaired <- Filter(function(p) !same_games(games[[p[1]]], games[[p[2]]]),
                     pairs)
  if (length(unpaired) > 0 && (length(unpaired) == length(pairs) ||
                               !is.null(y))) {
    p <- unpaired[[1]]
    abort_unpaired(names(games)[p], why_not_paired(games[[p[1]]],
                                                   games[[p[2]]]))
  }
  if (length(unpaired) > 0) {
    named <- vapply(unpaired, function(p) {
      sprintf("\"%s\" and \"%s\"", names(games)[p[1]], names(games)[p[2]])
    }, character(1))
    warning(plumtide_warning(
      paste0("Left out, as they did not play the same games: ",
             paste(named, collapse = "; "), "."),
      class = "plumtide_unpaired_warning"))
  }
  pairs <- setdiff(pairs, unpaired)
  rows <- list()
  for (p in pairs) {
    a <- games[[p[1]]]
    b <- games[[p[2]]]
    failed <- a$failed | b$failed
    for (measure in c("score", "largest_tile")) {
      d <- paired_values(a, measure) - paired_values(b, measure)
      missing <- !failed & is.na(d)
      d <- d[!failed & !missing]
      row <- cbind(
        data.frame(run = names(games)[p[1]], other = names(games)[p[2]],
                   measure = measure, stringsAsFactors = FALSE),
        paired_row(d, level),
        data.frame(failed = sum(failed), missing = sum(missing),
                   level = level))
      row$differences <- list(d)
      rows[[length(rows) + 1L]] <- row
    }
  }
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  class(out) <- c("plumtide_comparison", "data.frame")
  out
}

# The columns of a comparison, in order: what print(), tidy() and plot()
# read from each row.
comparison_columns <- c("run", "other", "measure", "games", "mean_diff",
                        "mean_low", "mean_high", "median_diff", "median_low",
                        "median_high", "run_won", "other_won", "tied",
                        "failed", "missing", "level", "differences")

# Refuses, saying which are missing, a comparison that lacks columns
# `needed` (a part of one, after select(), say).
check_comparison <- function(x, needed, what) {
  missing <- setdiff(needed, names(x))
  if (length(missing) > 0L) {
    abort(sprintf(paste(
      "`x` lacks the column%s %s of a comparison, which %s needs: give it",
      "whole rows of compare_runs()."),
      if (length(missing) > 1L) "s" else "",
      paste(missing, collapse = ", "), what),
      class = "plumtide_comparison_error")
  }
  invisible(x)
}

# Runs given as a named list, each labelled by its name: a run (or the
# runs of one label) per element.
named_runs <- function(runs) {
  labels <- names(runs) %||% rep("", length(runs))
  if (length(runs) < 2L || any(is.na(labels) | !nzchar(labels)) ||
      anyDuplicated(labels)) {
    abort(paste("A list of runs to compare needs two runs or more, each",
                "under a name of its own: `list(mine = x, greedy = y)`."))
  }
  for (i in seq_along(runs)) {
    check_simulation(runs[[i]], sprintf("x$%s", labels[i]),
                     c("seed", "score", "largest_tile"))
    runs[[i]] <- relabel(runs[[i]], labels[i])
  }
  do.call(rbind, unname(runs))
}

# Simulated games under one label, in their rows and in their runs.
relabel <- function(x, label) {
  if (!inherits(x, "plumtide_simulation")) {
    abort(sprintf("The runs to compare must be results of simulate_games()."))
  }
  x$label <- rep(label, nrow(x))
  column <- x[["run"]]
  if (inherits(column, "plumtide_run")) {
    runs <- lapply(attr(column, "runs"), function(run) {
      run$label <- label
      run
    })
    x$run <- new_run_column(unclass(column), runs)
  }
  x
}

# Refuses two results that cannot be compared as two runs on the same
# games, with the reason: they did not play the same games (another
# number of games, other seeds, another configuration), or they are the
# same run twice (one policy, one configuration, the same games).
check_two_runs <- function(x, y) {
  gx <- split_runs(x)
  gy <- split_runs(y)
  if (length(gx) != 1L || length(gy) != 1L) return(invisible())
  if (!same_games(gx[[1]], gy[[1]])) {
    abort_unpaired(c(names(gx), names(gy)),
                   why_not_paired(gx[[1]], gy[[1]]))
  }
  rx <- simulation_runs(x)
  ry <- simulation_runs(y)
  if (length(rx) == 1L && length(ry) == 1L &&
      same_experiment(rx[[1]], ry[[1]])) {
    abort(sprintf(paste(
      "`x` and `y` are the same run, \"%s\": the same policy on the same",
      "games. Compare runs of other policies, or of one policy reading",
      "other settings."), names(gx)), class = "plumtide_same_run_error")
  }
  invisible()
}

abort_unpaired <- function(labels, why) {
  abort(sprintf(paste(
    "The runs \"%s\" and \"%s\" did not play the same games: %s. Give",
    "them the same `seed`, `n` and `config` to compare them."),
    labels[1], labels[2], why), class = "plumtide_unpaired_error")
}

# Refuses a result with a single label; when it stacks several runs of
# one experiment under that label, says how they differ.
abort_single_run <- function(x) {
  label <- levels(run_labels(x))
  runs <- Filter(function(r) identical(r$label, label), simulation_runs(x))
  if (length(runs) > 1L) {
    seeds <- vapply(runs, function(r) as.double(r$seed), double(1))
    counts <- vapply(runs, function(r) as.double(r$games), double(1))
    why <- if (length(unique(seeds)) > 1L) {
      sprintf("their master seeds differ (%s)",
              paste(format(unique(seeds), scientific = FALSE),
                    collapse = " and "))
    } else {
      sprintf("they are runs of %s games from one master seed",
              paste(format(unique(counts), big.mark = ",",
                           scientific = FALSE), collapse = " and "))
    }
    abort(sprintf(paste(
      "`x` holds %d runs of one policy and configuration, all labelled",
      "\"%s\": %s, so they did not play the same games. Compare runs of",
      "other policies played from the same `seed`."),
      length(runs), label, why), class = "plumtide_unpaired_error")
  }
  abort(sprintf("`x` holds a single run, \"%s\"; give two runs to compare.",
                label))
}

# The games of each run by label: their seeds, configuration, scores,
# largest tiles and whether they failed.
split_runs <- function(x) {
  runs <- run_labels(x)
  failed <- failed_games(x)
  info <- simulation_runs(x, used = FALSE)
  rows <- row_runs(x, info)
  lapply(split(seq_len(nrow(x)), runs), function(i) {
    first <- rows[i[1]]
    list(seed = x$seed[i], score = as.numeric(x$score[i]),
         largest_tile = x$largest_tile[i], failed = failed[i],
         config = if (!is.na(first)) info[[first]]$config else
           attr(x, "config"))
  })
}

# Whether two runs played the same games: the same seeds in the same order
# on the same configuration.
same_games <- function(a, b) {
  identical(a$seed, b$seed) && identical(a$config, b$config)
}

# What keeps two runs from being paired, in words: every reason there is.
why_not_paired <- function(a, b) {
  seeds <- if (length(a$seed) != length(b$seed)) {
    sprintf("one has %s, the other %s", count_of(length(a$seed), "game"),
            count_of(length(b$seed), "game"))
  } else if (!identical(a$seed, b$seed)) {
    "their game seeds differ"
  }
  why <- c(seeds,
           if (!identical(a$config, b$config)) "their configurations differ")
  paste(why, collapse = " and ")
}

# A measure of a run, as compared: the score, or the largest tile in
# doublings.
paired_values <- function(run, measure) {
  if (measure == "score") run$score else log2(run$largest_tile)
}

# The mean and median of paired differences `d` with their intervals, and
# the shares of games won by each side.
paired_row <- function(d, level) {
  n <- length(d)
  mean_ci <- if (n > 1) {
    half <- stats::qt(1 - (1 - level) / 2, n - 1) * stats::sd(d) / sqrt(n)
    mean(d) + c(-half, half)
  } else {
    c(NA_real_, NA_real_)
  }
  data.frame(games = n, mean_diff = if (n > 0) mean(d) else NA_real_,
             mean_low = mean_ci[1], mean_high = mean_ci[2],
             median_diff = if (n > 0) stats::median(d) else NA_real_,
             median_low = median_ci(d, level)[1],
             median_high = median_ci(d, level)[2],
             run_won = share(d > 0), other_won = share(d < 0),
             tied = share(d == 0))
}

# The share of TRUE in `x`; NA when `x` is empty.
share <- function(x) {
  if (length(x) == 0) NA_real_ else mean(x)
}

# The distribution-free interval of the median: the k-th smallest and k-th
# largest differences, with k the binomial quantile that makes the chance
# of fewer than k differences below the median less than the tail, so the
# interval covers the median with at least the level asked for; NA when
# there are too few games for that.
median_ci <- function(d, level) {
  n <- length(d)
  k <- stats::qbinom((1 - level) / 2, n, 0.5)
  if (n == 0 || k < 1) return(c(NA_real_, NA_real_))
  sorted <- sort(d)
  c(sorted[k], sorted[n - k + 1])
}

#' @export
print.plumtide_comparison <- function(x, ...) {
  if (!all(setdiff(comparison_columns, "differences") %in% names(x))) {
    # a part of a comparison (some columns selected): a plain table
    print(structure(unclass(x), class = "data.frame"), ...)
    return(invisible(x))
  }
  levels <- unique(x$level)
  cat(sprintf(paste0("Paired comparison of runs on the same games ",
                     "(%s intervals; differences are run minus other)\n"),
              if (length(levels) == 1L) sprintf("%g%%", 100 * levels) else
                "each row's"))
  for (measure in c("score", "largest_tile")) {
    rows <- x[x$measure == measure, , drop = FALSE]
    if (nrow(rows) == 0) next
    digits <- if (measure == "score") 0 else 2
    number <- function(v) {
      ifelse(is.na(v), "NA", formatC(v, format = "f", digits = digits,
                                     big.mark = ","))
    }
    interval <- function(low, high) {
      sprintf("[%s, %s]", number(low), number(high))
    }
    percent <- function(v) {
      ifelse(is.na(v), "NA", sprintf("%.0f%%", 100 * v))
    }
    shown <- data.frame(
      run = rows$run, other = rows$other, games = rows$games,
      mean = number(rows$mean_diff),
      ci = interval(rows$mean_low, rows$mean_high),
      median = number(rows$median_diff),
      ci = interval(rows$median_low, rows$median_high),
      `run won` = percent(rows$run_won),
      `other won` = percent(rows$other_won), tied = percent(rows$tied),
      check.names = FALSE, stringsAsFactors = FALSE)
    if (length(levels) > 1L) shown$level <- sprintf("%g%%", 100 * rows$level)
    cat(if (measure == "score") "\nScore\n" else {
      "\nLargest tile (in doublings)\n"
    })
    print(shown, row.names = FALSE, right = TRUE)
    notes <- left_out_note(rows)
    if (length(notes) > 0) cat(paste0("Note: ", notes, "\n"), sep = "")
  }
  invisible(x)
}

# Lines telling how many games each pair of runs left out, and why.
left_out_note <- function(rows) {
  out <- character(0)
  for (i in seq_len(nrow(rows))) {
    parts <- c(
      if (rows$failed[i] > 0) sprintf("%s failed in either run",
                                      count_of(rows$failed[i], "game")),
      if (rows$missing[i] > 0) sprintf("%s with a missing value",
                                       count_of(rows$missing[i], "game")))
    if (length(parts) > 0) {
      out <- c(out, sprintf("\"%s\" - \"%s\" leaves out %s.", rows$run[i],
                            rows$other[i], paste(parts, collapse = " and ")))
    }
  }
  out
}

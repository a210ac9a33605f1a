# tidy() and glance() of a comparison of runs, as the broom package shapes
# its results. Every figure comes from the row's own paired differences
# and level, so a row keeps its figures whatever was done to the others.

#' Tidy and glance at a comparison of runs
#'
#' Methods of the generics `tidy()` and `glance()` (as in the broom
#' package) for the result of [compare_runs()]. Each row of the comparison
#' holds its own paired differences (the list column `differences`) and
#' `level`, so rows kept, reordered or stacked (with `[`, `subset()`,
#' `rbind()` or dplyr's verbs) give their own figures; rows whose columns
#' were dropped are refused, naming what is missing. There is no
#' `augment()`: a comparison fits nothing to the games that could be
#' added to their rows.
#'
#' @param x The result of [compare_runs()], or rows of it.
#' @param ... Ignored.
#' @return `tidy()`: a data frame with three rows per row of `x`, with the
#'   columns `run`, `other`, `measure` (`"score"` or `"largest_tile"`),
#'   `term`, `estimate`, `statistic`, `p.value`, `conf.low`, `conf.high`
#'   (at the row's `level`), `method` and `n` (the games paired). The terms:
#'   * `"mean_diff"`, the mean of the paired differences (`run` minus
#'     `other`), with the paired t-test (`statistic` is t; `NA` when the
#'     differences do not vary or there are fewer than two) and Student's
#'     interval, as [t.test()] gives them;
#'   * `"median_diff"`, their median, with the sign test (`statistic` is
#'     the number of games `run` won; ties left out; `p.value` as
#'     [binom.test()] gives it for wins among wins and losses) and the
#'     distribution-free interval from the order statistics;
#'   * `"win_share"`, the share of the games `run` won (ties count as not
#'     won), with Clopper and Pearson's interval; no test (`statistic` and
#'     `p.value` are `NA`: the sign test above compares wins with losses).
#'
#'   `glance()`: a single row for the whole comparison: `runs` and `pairs`
#'   (of runs) compared, `games` (each run played; `NA` when rows of
#'   comparisons of other numbers of games were stacked), `nobs` (the
#'   fewest games a row paired), `failed` and `missing` (the most games a
#'   row left out, see [compare_runs()]) and `level` (`NA` when the rows
#'   have several).
#' @name tidy.plumtide_comparison
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' both <- compare_runs(simulate_games(30, "greedy", cfg, seed = 1),
#'                      simulate_games(30, "random", cfg, seed = 1))
#' tidy(both)
#' glance(both)
#' # the rows of one measure keep their own figures
#' tidy(both[both$measure == "largest_tile", ])
NULL

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @rdname tidy.plumtide_comparison
#' @export
tidy.plumtide_comparison <- function(x, ...) {
  check_comparison(x, c("run", "other", "measure", "level", "differences"),
                   "tidy()")
  rows <- lapply(seq_len(nrow(x)), function(i) {
    d <- x$differences[[i]]
    tests <- paired_tests(d, x$level[i])
    data.frame(run = x$run[i], other = x$other[i], measure = x$measure[i],
               tests, n = length(d), stringsAsFactors = FALSE)
  })
  if (length(rows) == 0L) {
    return(data.frame(run = character(0), other = character(0),
                      measure = character(0), paired_tests(numeric(0),
                                                           0.95)[0, ],
                      n = integer(0), stringsAsFactors = FALSE))
  }
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

# The three terms of paired differences `d`: the mean with the paired
# t-test, the median with the sign test, the share won with its interval.
paired_tests <- function(d, level) {
  n <- length(d)
  row <- paired_row(d, level)
  t <- NA_real_
  t_p <- NA_real_
  if (n > 1L && stats::sd(d) > 0) {
    t <- mean(d) / (stats::sd(d) / sqrt(n))
    t_p <- 2 * stats::pt(-abs(t), n - 1L)
  }
  wins <- sum(d > 0)
  decided <- wins + sum(d < 0)
  sign_p <- if (decided > 0L) stats::binom.test(wins, decided)$p.value else
    NA_real_
  share <- win_share_ci(wins, n, level)
  data.frame(
    term = c("mean_diff", "median_diff", "win_share"),
    estimate = c(row$mean_diff, row$median_diff, row$run_won),
    statistic = c(t, if (decided > 0L) wins else NA_real_, NA_real_),
    p.value = c(t_p, sign_p, NA_real_),
    conf.low = c(row$mean_low, row$median_low, share[1]),
    conf.high = c(row$mean_high, row$median_high, share[2]),
    method = c("Paired t-test", "Sign test", "Clopper-Pearson interval"),
    stringsAsFactors = FALSE)
}

#' @rdname tidy.plumtide_comparison
#' @export
glance.plumtide_comparison <- function(x, ...) {
  check_comparison(x, c("run", "other", "games", "failed", "missing",
                        "level"), "glance()")
  played <- unique(x$games + x$failed + x$missing)
  levels <- unique(x$level)
  most <- function(v) if (length(v) > 0L) max(v) else NA_integer_
  data.frame(
    runs = length(unique(c(x$run, x$other))),
    pairs = nrow(unique(data.frame(x$run, x$other))),
    games = if (length(played) == 1L) played else NA_integer_,
    nobs = if (nrow(x) > 0L) min(x$games) else NA_integer_,
    failed = most(x$failed), missing = most(x$missing),
    level = if (length(levels) == 1L) levels else NA_real_)
}

# Clopper and Pearson's interval of a share of `k` wins in `n` games; NA
# without games.
win_share_ci <- function(k, n, level) {
  if (n == 0) return(c(NA_real_, NA_real_))
  as.numeric(stats::binom.test(k, n, conf.level = level)$conf.int)
}

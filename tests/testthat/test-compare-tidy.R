# A comparison's rows keep their own pairs through whatever subsets,
# reorders, selects or stacks them; tidy() and glance() in broom's form,
# checked against base R's tests.

# Three runs on the same games, by name (compare_runs() labels them so):
# three pairs of runs, six rows.
three_runs <- function() {
  cfg <- quick_config()
  leftmost <- function(game) legal_columns(game)[1]
  list(greedy = simulate_games(30, "greedy", cfg, seed = 4),
       random = simulate_games(30, "random", cfg, seed = 4),
       left = simulate_games(30, leftmost, cfg, seed = 4))
}

# The figures tidy() gives for the rows of `x`, keyed by pair and measure.
tidy_by_row <- function(x) {
  out <- tidy(x)
  split(out[c("term", "estimate", "statistic", "p.value", "conf.low",
              "conf.high", "n")],
        paste(out$run, out$other, out$measure), drop = TRUE)
}

test_that("every way of keeping, reordering or stacking rows keeps their figures", {
  skip_if_not_installed("dplyr")
  cmp <- compare_runs(three_runs())
  expect_identical(nrow(cmp), 6L)
  reference <- tidy_by_row(cmp)
  other <- compare_runs(three_runs(), level = 0.8)
  cases <- list(
    "[ by measure" = cmp[cmp$measure == "score", ],
    "[ reversed" = cmp[rev(seq_len(nrow(cmp))), ],
    "subset()" = subset(cmp, measure == "largest_tile" & run != "random"),
    "filter()" = dplyr::filter(cmp, other == "left"),
    "arrange()" = dplyr::arrange(cmp, dplyr::desc(mean_diff)),
    "slice()" = dplyr::slice(cmp, c(5, 2)),
    "bind_rows()" = dplyr::bind_rows(cmp[5:6, ], cmp[1, ]),
    "rbind()" = rbind(cmp[6, ], cmp[2:3, ])
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    got <- tidy_by_row(x)
    for (key in names(got)) {
      expect_identical(got[[key]], reference[[key]],
                       ignore_attr = "row.names", label = paste(name, key))
    }
    # print() shows each row with its own mean
    out <- capture.output(print(x))
    for (i in seq_len(nrow(x))) {
      digits <- if (x$measure[i] == "score") 0 else 2
      expect_true(any(grepl(formatC(x$mean_diff[i], format = "f",
                                    digits = digits, big.mark = ","),
                            out, fixed = TRUE)), label = paste(name, i))
    }
  }
  # rows of comparisons at other levels keep their own
  mixed <- dplyr::bind_rows(cmp[1, ], other[1, ])
  expect_identical(mixed$level, c(0.95, 0.8))
  expect_false(identical(tidy(mixed)$conf.low[1], tidy(mixed)$conf.low[4]))
  expect_identical(tidy(mixed)[4:6, -1], tidy(other[1, ])[, -1],
                   ignore_attr = "row.names")
  expect_match(capture.output(print(mixed))[1], "each row's intervals",
               fixed = TRUE)
  expect_true(is.na(glance(mixed)$level))
})

test_that("a comparison cut to some columns prints them and is refused by tidy() and plot()", {
  skip_if_not_installed("dplyr")
  cmp <- compare_runs(three_runs())
  cases <- list(cmp[, c("run", "other", "mean_diff")],
                dplyr::select(cmp, run, other, mean_diff))
  for (x in cases) {
    out <- capture.output(print(x))
    expect_match(out[1], "run +other +mean_diff")
    expect_length(out, 7L)
    expect_match(out[2], "^1 +greedy +random +[0-9.]+$")
    expect_error(tidy(x), paste(
      "`x` lacks the columns measure, level, differences of a comparison,",
      "which tidy() needs"), fixed = TRUE, class = "plumtide_comparison_error")
    expect_error(plot(x), "which plot() needs", fixed = TRUE,
                 class = "plumtide_comparison_error")
  }
})

test_that("the plot's panels show each pair's own rows, in any order", {
  skip_if_not_installed("dplyr")
  cmp <- compare_runs(three_runs())
  shuffled <- dplyr::arrange(cmp, mean_diff)
  rows <- plumtide:::comparison_pairs(shuffled)
  expect_identical(rows$score$run, rows$pairs$run)
  expect_identical(rows$largest_tile$other, rows$pairs$other)
  expect_identical(rows$score$measure, rep("score", 3))
  expect_identical(rows$largest_tile$measure, rep("largest_tile", 3))
  # a pair without one of its measures draws nothing there
  part <- plumtide:::comparison_pairs(cmp[cmp$measure == "score", ][1:2, ])
  expect_identical(part$largest_tile$mean_diff, c(NA_real_, NA_real_))
  path <- withr::local_tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  expect_invisible(plot(shuffled))
  expect_invisible(plot(cmp[cmp$measure == "score", ]))
  grDevices::dev.off()
})

test_that("tidy() gives broom's columns and base R's tests, exactly", {
  runs <- three_runs()
  cmp <- compare_runs(runs)
  tidied <- tidy(cmp)
  expect_identical(names(tidied), c("run", "other", "measure", "term",
                                    "estimate", "statistic", "p.value",
                                    "conf.low", "conf.high", "method", "n"))
  expect_identical(nrow(tidied), 18L)
  for (column in c("estimate", "statistic", "p.value", "conf.low",
                   "conf.high")) {
    expect_type(tidied[[column]], "double")
  }
  expect_identical(tidied$term[1:3], c("mean_diff", "median_diff",
                                       "win_share"))
  expect_identical(tidied$method[1:3], c("Paired t-test", "Sign test",
                                         "Clopper-Pearson interval"))
  expect_identical(unique(tidied$run), c("greedy", "random"))
  d <- runs$greedy$score - runs$left$score
  row <- tidied[tidied$run == "greedy" & tidied$other == "left" &
                  tidied$measure == "score", ]
  t <- stats::t.test(d)
  expect_equal(row$estimate[1], unname(t$estimate))
  expect_equal(row$statistic[1], unname(t$statistic))
  expect_equal(row$p.value[1], t$p.value)
  expect_equal(c(row$conf.low[1], row$conf.high[1]), as.vector(t$conf.int))
  sign <- stats::binom.test(sum(d > 0), sum(d != 0))
  expect_identical(row$statistic[2], as.double(sum(d > 0)))
  expect_equal(row$p.value[2], sign$p.value)
  expect_identical(row$estimate[2], stats::median(d))
  expect_identical(c(row$conf.low[2], row$conf.high[2]),
                   sort(d)[c(stats::qbinom(0.025, 30, 0.5),
                             30 - stats::qbinom(0.025, 30, 0.5) + 1)])
  share <- stats::binom.test(sum(d > 0), 30)
  expect_identical(row$estimate[3], mean(d > 0))
  expect_equal(c(row$conf.low[3], row$conf.high[3]), as.vector(share$conf.int))
  expect_identical(c(row$statistic[3], row$p.value[3]), c(NA_real_, NA_real_))
  expect_identical(row$n, rep(30L, 3))
})

test_that("tidy() and glance() say NA where there is nothing to test", {
  tests <- plumtide:::paired_tests
  # differences that do not vary: no t statistic (t.test refuses them)
  flat <- tests(c(2, 2, 2, 2, 2, 2), 0.95)
  expect_identical(flat$estimate[1], 2)
  expect_identical(flat$statistic[1], NA_real_)
  expect_identical(flat$p.value[1], NA_real_)
  expect_error(stats::t.test(c(2, 2, 2, 2, 2, 2)), "essentially constant")
  # every game tied: no sign test
  ties <- tests(c(0, 0, 0), 0.95)
  expect_identical(ties$statistic[2], NA_real_)
  expect_identical(ties$estimate[3], 0)
  # no games paired
  none <- tests(numeric(0), 0.95)
  expect_true(all(is.na(unlist(none[c("estimate", "statistic", "p.value",
                                      "conf.low", "conf.high")]))))
  cmp <- compare_runs(three_runs())
  empty <- tidy(cmp[0, ])
  expect_identical(names(empty), names(tidy(cmp)))
  expect_identical(nrow(empty), 0L)
  expect_identical(glance(cmp[0, ])$runs, 0L)
})

test_that("glance() is one row for the whole comparison", {
  cmp <- compare_runs(three_runs())
  expect_identical(glance(cmp), data.frame(
    runs = 3L, pairs = 3L, games = 30L, nobs = 30L, failed = 0L,
    missing = 0L, level = 0.95))
  expect_identical(glance(cmp[cmp$run == cmp$run[1], ])$pairs, 2L)
  expect_identical(glance(compare_runs(three_runs(), level = 0.9))$level, 0.9)
})

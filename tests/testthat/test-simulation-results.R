# summary() and plot() of simulated games, on runs with known figures.

crafted_run <- function(label, score, largest_tile,
                        moves = 10L * seq_along(score),
                        continues_used = rep(1L, length(score))) {
  run <- plumtide:::new_run(label, game_config(), FALSE, label)
  plumtide:::new_simulation(
    seeds = seq_along(score),
    outcomes = list(list(score = score, moves = as.integer(moves),
                         largest_tile = as.integer(largest_tile),
                         continues_used = as.integer(continues_used))),
    run = run, info = plumtide:::run_info(run, 1L, length(score), label))
}

two_runs <- function() {
  rbind(
    crafted_run("a", score = c(10, 20, 30, 40, 50),
                largest_tile = c(8, 8, 16, 32, 8),
                continues_used = c(0, 1, 2, 2, 1)),
    crafted_run("b", score = c(100, 300), largest_tile = c(64, 8),
                moves = c(7, 9), continues_used = c(2, 2))
  )
}

# Draws `x` to a PDF file (a device that needs no system graphics library,
# so the memory checkers see only R); returns what plot() returned and
# whether the graphics settings were put back.
draw_to_file <- function(x, path = tempfile(fileext = ".pdf")) {
  grDevices::pdf(path, width = 9, height = 4.5, compress = FALSE,
                 useKerning = FALSE)
  on.exit(grDevices::dev.off())
  before <- graphics::par(c("mfrow", "mar", "las"))
  drawn <- withVisible(plot(x))
  list(drawn = drawn, kept_par = identical(graphics::par(c("mfrow", "mar",
                                                          "las")), before),
       path = path)
}

test_that("summary() gives each run's score quantiles, means and largest tiles", {
  s <- summary(two_runs())
  expect_s3_class(s, "summary.plumtide_simulation")
  expect_identical(s$runs, data.frame(
    label = c("a", "b"), games = c(5L, 2L),
    score_min = c(10, 100), score_q25 = c(20, 150),
    score_median = c(30, 200), score_mean = c(30, 200),
    score_q75 = c(40, 250), score_max = c(50, 300),
    mean_moves = c(30, 8), mean_continues_used = c(1.2, 2),
    failed = c(0L, 0L)))
  # in long form: a row per run and tile, the runs' shares of their games
  expect_identical(s$largest_tile, data.frame(
    label = rep(c("a", "b"), each = 4),
    largest_tile = rep(c(8L, 16L, 32L, 64L), 2),
    games = c(3L, 1L, 1L, 0L, 1L, 0L, 0L, 1L),
    share = c(0.6, 0.2, 0.2, 0, 0.5, 0, 0, 0.5)))
  # where the games came from, a row per run, typed
  expect_identical(s$provenance[c("label", "policy", "seed", "games",
                                  "config", "max_moves", "on_error")],
                   data.frame(label = c("a", "b"), policy = c("a", "b"),
                              seed = c(1L, 1L), games = c(5L, 2L),
                              config = "default", max_moves = Inf,
                              on_error = "stop"))
  expect_identical(s$provenance$run,
                   vapply(attr(two_runs()$run, "runs"), `[[`, "", "id"))
})

test_that("summary() keeps runs in the order they were stacked", {
  runs <- rbind(crafted_run("zeta", 5, 4), crafted_run("alpha", 7, 4))
  expect_identical(summary(runs)$runs$label, c("zeta", "alpha"))
  expect_identical(summary(runs)$largest_tile$label, c("zeta", "alpha"))
})

# Printed output with the package's version written as <version> and no
# spaces at the ends of lines, so that a new version, longer or shorter,
# does not change the snapshots.
without_version <- function(lines) {
  sub(" +$", "", gsub(as.character(packageVersion("plumtide")), "<version>",
                      lines, fixed = TRUE))
}

test_that("summary() prints tables to read", {
  expect_snapshot(print(summary(two_runs())), transform = without_version)
  expect_snapshot(summary(crafted_run("greedy", c(1234567, 89), c(2048, 64))),
                  transform = without_version)
  # failed games are counted apart
  runs <- two_runs()
  runs$error <- c(NA, "The policy failed", NA, NA, NA, NA, NA)
  expect_snapshot(summary(runs), transform = without_version)
})

test_that("summary() of a real run agrees with its rows", {
  results <- simulate_games(6, "greedy", game_config(rows = 3, cols = 3),
                            seed = 4)
  s <- summary(results)
  expect_identical(s$runs$games, 6L)
  expect_identical(s$runs$score_max, max(results$score))
  expect_identical(s$runs$mean_moves, mean(results$moves))
  expect_identical(sum(s$largest_tile$games), 6L)
  expect_identical(s$largest_tile$games,
                   as.vector(table(factor(results$largest_tile,
                                          sort(unique(results$largest_tile))))))
})

test_that("plot() draws one run or several to a file and restores the settings", {
  cases <- list(
    two_runs(),
    crafted_run("one", score = c(10, 20, 30), largest_tile = c(8, 8, 16)),
    # scores of 0 cannot go on a log scale
    crafted_run("zeros", score = c(0, 0, 5000), largest_tile = c(2, 2, 512)),
    simulate_games(4, "random", game_config(rows = 3, cols = 3), seed = 2,
                   label = "random run")
  )
  for (x in cases) {
    expect_no_warning(result <- draw_to_file(x))
    expect_false(result$drawn$visible)
    expect_identical(result$drawn$value, x)
    expect_true(result$kept_par)
    # the page holds both panels' titles and every run's name
    text <- readLines(result$path, warn = FALSE)
    for (shown in c("Score", "Largest tile reached", unique(x$label))) {
      expect_true(any(grepl(paste0("(", shown, ")"), text, fixed = TRUE,
                            useBytes = TRUE)),
                  label = shown)
    }
    unlink(result$path)
  }
})

test_that("plot() shows each run's games, a colour per run, every tick", {
  path <- tempfile(fileext = ".pdf")
  draw_to_file(two_runs(), path)
  text <- readLines(path, warn = FALSE)
  unlink(path)
  shown <- function(s) any(grepl(paste0("(", s, ")"), text, fixed = TRUE,
                                 useBytes = TRUE))
  # counts under each label; scores 10 to 300 on a log scale, every tick
  for (s in c("5 games", "2 games", "10", "20", "50", "100", "200")) {
    expect_true(shown(s), label = s)
  }
  # colours in the order of the runs, from the Okabe-Ito palette (labels
  # that once hashed to the same hue get two), distinct for many runs too
  colours <- plumtide:::label_colours
  expect_identical(colours(c("greedy (4 x 5)", "lookahead depth 1")),
                   c("#E69F00", "#56B4E9"))
  expect_identical(colours(c("a", "b", "c"))[1:2], colours(c("a", "b")))
  for (n in c(8, 12)) {
    expect_false(anyDuplicated(colours(letters[seq_len(n)])) > 0)
  }
  # long labels are cut; tick labels stay short
  expect_identical(plumtide:::short_labels(c("short", strrep("x", 30))),
                   c("short", paste0(strrep("x", 21), "...")))
  expect_identical(plumtide:::short_number(c(0, 950, 1000, 2500, 1.5e6)),
                   c("0", "950", "1k", "2.5k", "1.5M"))
})

test_that("a wide log score axis keeps powers of ten, labels apart", {
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path, width = 4.5, height = 4)
  on.exit({
    grDevices::dev.off()
    unlink(path)
  })
  graphics::plot.new()
  graphics::plot.window(xlim = c(1e3, 2e6), ylim = c(0, 1), log = "x")
  ticks <- graphics::axTicks(1)
  labels <- plumtide:::short_number(ticks)
  keep <- plumtide:::spaced_ticks(ticks, labels, cex = 0.85)
  # every tick at 1-2-5 would crowd this panel; the decades stay
  expect_true(all(c(1e3, 1e4, 1e5, 1e6) %in% ticks[keep]))
  expect_lt(sum(keep), length(ticks))
  x <- log10(ticks[keep])
  half <- graphics::strwidth(labels[keep], cex = 0.85) / 2
  gaps <- diff(x) - (utils::head(half, -1) + utils::tail(half, -1))
  expect_true(all(gaps > 0))
  # a narrow range keeps all its ticks
  graphics::plot.window(xlim = c(10, 300), ylim = c(0, 1), log = "x")
  ticks <- graphics::axTicks(1)
  keep <- plumtide:::spaced_ticks(ticks, plumtide:::short_number(ticks), 0.85)
  expect_true(all(keep))
})

test_that("summary() and plot() say what is missing from what they get", {
  runs <- two_runs()
  expect_error(summary(runs[, c("game", "seed", "score")]),
               paste0("`object` lacks the columns moves, largest_tile, ",
                      "continues_used of simulated games."), fixed = TRUE)
  expect_error(plot(runs[, c("game", "score")]),
               "`x` lacks the column largest_tile of simulated games.",
               fixed = TRUE)
  expect_error(summary(runs[0, ]), "`object` holds no games.", fixed = TRUE)
})

test_that("runs without a label are summarised as one", {
  runs <- two_runs()
  runs$label <- NULL
  s <- summary(runs)
  expect_identical(s$runs$label, "games")
  expect_identical(s$runs$games, 7L)
})

test_that("stacked runs keep their rows, labels and shared attributes", {
  cfg <- quick_config()
  random <- simulate_games(3, "random", cfg, seed = 1)
  greedy <- simulate_games(2, "greedy", cfg, seed = 2)
  both <- rbind(random, greedy)
  expect_s3_class(both, c("plumtide_simulation", "data.frame"), exact = TRUE)
  suffix <- " (3 x 3, max_continues = 1, continue_clear_rows = 1)"
  expect_identical(both$label, paste0(c(rep("random", 3), rep("greedy", 2)),
                                      suffix))
  expect_identical(both$score, c(random$score, greedy$score))
  expect_identical(rownames(both), as.character(1:5))
  # one configuration for both, but no single seed
  expect_identical(attr(both, "config"), cfg)
  expect_null(attr(both, "seed"))
  # a run split apart and stacked again is the run
  expect_identical(rbind(random[1:2, ], random[3, ]), random)
  other <- rbind(random, simulate_games(1, "random", game_config(), seed = 1))
  expect_null(attr(other, "config"))
})


test_that("print() shows a header, where the games came from and a few rows", {
  kept <- simulate_games(8, "greedy", quick_config(), seed = 3,
                         keep_moves = TRUE, label = "greedy")
  out <- capture.output(print(kept))
  expect_identical(out[1], "<plumtide simulation: 8 games in 1 run>")
  expect_identical(out[2], "Runs")
  expect_match(out[4], "^greedy +greedy +3 +3 x 3, max_continues = 1, ")
  # six rows, moves shown as a count, then how many more there are
  expect_length(grep("^[1-8] ", out), 6)
  expect_match(out, sprintf("%d moves", lengths(kept$game_moves)[1]),
               all = FALSE, fixed = TRUE)
  expect_identical(out[length(out)],
                   "# 2 more rows; as.data.frame(x) shows every row")
  expect_length(capture.output(print(kept, n = 8)), length(out) - 1L + 2L)
  capture.output(printed <- withVisible(print(kept)))
  expect_false(printed$visible)
  expect_identical(printed$value, kept)
  # failures are counted in the header
  bad <- function(game) if (game$moves == 1) stop("no") else 1
  failed <- simulate_games(2, bad, quick_config(), seed = 3,
                           on_error = "record", label = "bad")
  expect_identical(capture.output(print(failed))[1],
                   "<plumtide simulation: 2 games in 1 run, 2 failed>")
})

test_that("rbind() stacks runs with and without moves or errors", {
  kept <- simulate_games(2, "greedy", quick_config(), seed = 3,
                         keep_moves = TRUE)
  plain <- simulate_games(3, "random", quick_config(), seed = 3,
                          on_error = "record")
  both <- rbind(kept, plain)
  expect_identical(names(both), c("game", "seed", "score", "moves",
                                  "largest_tile", "continues_used", "label",
                                  "run", "error", "game_moves"))
  expect_identical(both$game_moves, c(kept$game_moves, list(NULL, NULL, NULL)))
  expect_identical(both$error, rep(NA_character_, 5))
  expect_identical(both$score, c(kept$score, plain$score))
  expect_identical(lapply(attr(both$run, "runs"), `[[`, "label"),
                   list(kept$label[1], plain$label[1]))
  expect_identical(unclass(both$run)[1:5], c(1L, 1L, 2L, 2L, 2L))
  # each run keeps its own configuration
  other <- simulate_games(1, "random", game_config(rows = 4, cols = 4),
                          seed = 3)
  three <- rbind(both, other)
  expect_null(attr(three, "config"))
  expect_identical(attr(three$run, "runs")[[3]]$config,
                   game_config(rows = 4, cols = 4))
  expect_identical(summary(three)$runs$label, unique(three$label))
})

test_that("rbind() tells apart different runs that share a label", {
  first <- function(game) legal_columns(game)[1]
  last <- function(game) rev(legal_columns(game))[1]
  runs <- lapply(list(first, last), function(p) {
    simulate_games(3, p, quick_config(), seed = 1)
  })
  expect_identical(runs[[1]]$label, runs[[2]]$label)
  label <- runs[[1]]$label[1]
  expect_warning(both <- rbind(runs[[1]], runs[[2]]),
                 sprintf("relabelled \"%s\" to \"%s #2\"", label, label),
                 fixed = TRUE, class = "plumtide_label_warning")
  expect_identical(unique(both$label), c(label, paste(label, "#2")))
  expect_identical(summary(both)$runs$games, c(3L, 3L))
  # one configuration on two boards under one label
  a <- simulate_games(2, "random", quick_config(), seed = 1, label = "r")
  b <- simulate_games(2, "random", game_config(), seed = 1, label = "r")
  expect_warning(ab <- rbind(a, b), "\"r\" to \"r #2\"", fixed = TRUE)
  expect_identical(nrow(summary(ab)$runs), 2L)
  # the same policy and configuration with another seed stays one run
  c <- simulate_games(2, "random", quick_config(), seed = 2, label = "r")
  expect_no_warning(ac <- rbind(a, c))
  expect_identical(summary(ac)$runs$games, 4L)
  expect_length(attr(ac$run, "runs"), 2)
})

test_that("replay() and watch() take a row of a run kept with its moves", {
  kept <- simulate_games(3, "greedy", quick_config(), seed = 5,
                         keep_moves = TRUE)
  row <- kept[2, ]
  game <- replay(row)
  expect_identical(game, replay(quick_config(), kept$seed[2],
                                kept$game_moves[[2]]))
  expect_identical(game$score, kept$score[2])
  shown <- capture.output(watched <- watch(row, speed = Inf))
  expect_identical(watched, game)
  expect_gt(length(shown), 0)
  # a row of a failed game replays to where it failed
  bad <- function(game) if (game$moves == 2) stop("no") else 1
  failed <- simulate_games(1, bad, quick_config(), seed = 5,
                           on_error = "record", keep_moves = TRUE)
  expect_identical(game_moves(replay(failed)), c(1L, 1L))
  cases <- list(kept, simulate_games(1, "greedy", quick_config(), seed = 5))
  for (x in cases) {
    expect_error(replay(x), paste(
      "`config` must be a single row of simulate_games() run with",
      "`keep_moves = TRUE`."), fixed = TRUE)
  }
  # a row whose score was changed does not hold up
  row$score <- row$score + 2
  expect_error(replay(row), "The record cannot be replayed", fixed = TRUE)
})

test_that("compare_runs() pairs the games of runs on the same seeds", {
  greedy <- simulate_games(12, "greedy", quick_config(), seed = 1,
                           label = "greedy")
  random <- simulate_games(12, "random", quick_config(), seed = 1,
                           label = "random")
  cmp <- compare_runs(greedy, random)
  expect_s3_class(cmp, "plumtide_comparison")
  expect_identical(cmp$measure, c("score", "largest_tile"))
  expect_identical(cmp$run, c("greedy", "greedy"))
  expect_identical(cmp$other, c("random", "random"))
  d <- greedy$score - random$score
  t <- stats::t.test(d)
  expect_identical(cmp$games[1], 12L)
  expect_equal(cmp$mean_diff[1], mean(d))
  expect_equal(c(cmp$mean_low[1], cmp$mean_high[1]),
               as.vector(t$conf.int))
  expect_equal(cmp$median_diff[1], stats::median(d))
  # 12 games: the 3rd smallest and 3rd largest differences (98.1%)
  expect_identical(c(cmp$median_low[1], cmp$median_high[1]),
                   sort(d)[c(3, 10)])
  expect_equal(cmp$run_won[1], mean(d > 0))
  expect_equal(cmp$other_won[1], mean(d < 0))
  expect_equal(cmp$run_won[1] + cmp$other_won[1] + cmp$tied[1], 1)
  tiles <- log2(greedy$largest_tile) - log2(random$largest_tile)
  expect_equal(cmp$mean_diff[2], mean(tiles))
  expect_identical(cmp$differences, list(d, tiles))
  expect_identical(cmp$level, c(0.95, 0.95))
  # stacked runs compare the same
  expect_identical(compare_runs(rbind(greedy, random)), cmp)
  out <- capture.output(print(cmp))
  expect_match(out[1], "^Paired comparison of runs on the same games")
  expect_match(out, "Largest tile (in doublings)", fixed = TRUE, all = FALSE)
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  expect_identical(withVisible(plot(cmp))$visible, FALSE)
  grDevices::dev.off()
  unlink(path)
})

test_that("compare_runs() leaves out failed games and refuses other games", {
  a <- simulate_games(6, "greedy", quick_config(), seed = 1, label = "a")
  bad <- function(game) if (game$moves == 2) stop("no") else 1
  failing <- simulate_games(6, bad, quick_config(), seed = 1, label = "b",
                            on_error = "record")
  none <- compare_runs(a, failing)
  expect_identical(none$games, c(0L, 0L))
  expect_identical(none$run_won, c(NA_real_, NA_real_))
  expect_identical(none$mean_diff, c(NA_real_, NA_real_))
  expect_false(any(grepl("NaN", capture.output(print(none)))))
  cases <- list(
    list(simulate_games(6, "random", quick_config(), seed = 2, label = "c"),
         "their game seeds differ"),
    list(simulate_games(5, "random", quick_config(), seed = 1, label = "c"),
         "one has 6 games, the other 5 games"),
    list(simulate_games(6, "random", game_config(rows = 3, cols = 4),
                        seed = 1, label = "c"),
         "their configurations differ"))
  for (case in cases) {
    expect_error(compare_runs(a, case[[1]]), sprintf(paste(
      "The runs \"a\" and \"c\" did not play the same games: %s. Give",
      "them the same `seed`, `n` and `config` to compare them."),
      case[[2]]), fixed = TRUE, class = "plumtide_unpaired_error")
  }
  # among stacked runs, only the pairs on the same games
  b <- simulate_games(6, "random", quick_config(), seed = 1, label = "b")
  c <- simulate_games(6, "random", quick_config(), seed = 2, label = "c")
  expect_warning(
    three <- compare_runs(rbind(a, b, c)),
    paste("Left out, as they did not play the same games:",
          "\"a\" and \"c\"; \"b\" and \"c\"."),
    fixed = TRUE, class = "plumtide_unpaired_warning")
  expect_identical(unique(paste(three$run, three$other)), "a b")
  expect_error(compare_runs(rbind(a, c)), "did not play the same games",
               class = "plumtide_unpaired_error")
  expect_error(compare_runs(a), "`x` holds a single run", fixed = TRUE)
  expect_error(compare_runs(a, a, level = 2), "`level` must be")
})

test_that("compare_runs() says why for one policy's runs and the same run", {
  greedy <- function(seed, n = 6) {
    simulate_games(n, "greedy", quick_config(), seed = seed)
  }
  label <- greedy(1)$label[1]
  cases <- list(
    list(greedy(2), sprintf(paste(
      "The runs \"%s\" and \"%s\" did not play the same games: their game",
      "seeds differ."), label, label), "plumtide_unpaired_error"),
    list(greedy(1, 5), "one has 6 games, the other 5 games",
         "plumtide_unpaired_error"),
    list(greedy(1), sprintf(paste(
      "`x` and `y` are the same run, \"%s\": the same policy on the same",
      "games."), label), "plumtide_same_run_error"))
  for (case in cases) {
    expect_error(compare_runs(greedy(1), case[[1]]), case[[2]], fixed = TRUE,
                 class = case[[3]])
  }
  expect_error(compare_runs(rbind(greedy(1), greedy(2))), sprintf(paste(
    "`x` holds 2 runs of one policy and configuration, all labelled",
    "\"%s\": their master seeds differ (1 and 2), so they did not play",
    "the same games."), label), fixed = TRUE,
    class = "plumtide_unpaired_error")
})

test_that("a policy's global settings tell its runs apart", {
  cfg <- quick_config()
  withr::defer(rm("plumtide_p_left", envir = globalenv()))
  lean <- local(function(game) {
    columns <- legal_columns(game)
    if (runif(1) < plumtide_p_left) columns[1] else columns[length(columns)]
  }, envir = globalenv())
  assign("plumtide_p_left", 0.9, envir = globalenv())
  left <- simulate_games(20, lean, cfg, seed = 3)
  assign("plumtide_p_left", 0.1, envir = globalenv())
  right <- simulate_games(20, lean, cfg, seed = 3)
  expect_identical(left$label, right$label)
  expect_warning(both <- rbind(left, right),
                 sprintf("relabelled \"%s\" to \"%s #2\"", left$label[1],
                         left$label[1]), fixed = TRUE,
                 class = "plumtide_label_warning")
  expect_length(attr(both$run, "runs"), 2)
  expect_identical(nrow(summary(both)$runs), 2L)
  cmp <- compare_runs(left, right)
  expect_identical(cmp$other, rep(paste(left$label[1], "#2"), 2))
  expect_equal(cmp$mean_diff[1], mean(left$score - right$score))
})

test_that("compare_runs() counts the games it leaves out; tidy() and glance()", {
  a <- simulate_games(8, "greedy", quick_config(), seed = 1, label = "a")
  bad <- function(game) if (game$moves == 2) stop("no") else 1
  b <- simulate_games(8, "random", quick_config(), seed = 1, label = "b")
  b$score[c(2, 5)] <- NA
  b$error <- NA_character_
  b$error[7] <- "failed"
  cmp <- compare_runs(a, b)
  d <- (a$score - b$score)[-c(2, 5, 7)]
  expect_identical(cmp$games, c(5L, 7L))
  expect_identical(cmp$failed, c(1L, 1L))
  expect_identical(cmp$missing, c(2L, 0L))
  expect_equal(cmp$mean_diff[1], mean(d))
  expect_equal(cmp$median_diff[1], stats::median(d))
  expect_equal(cmp$run_won[1], mean(d > 0))
  out <- capture.output(print(cmp))
  expect_true(any(out == paste0("Note: \"a\" - \"b\" leaves out 1 game ",
                                "failed in either run and 2 games with a ",
                                "missing value.")))
  # tidy() counts the games it pairs; glance() the most left out
  expect_identical(tidy(cmp)$n, rep(c(5L, 7L), each = 3))
  expect_identical(glance(cmp)$failed, 1L)
  expect_identical(glance(cmp)$missing, 2L)
  expect_identical(glance(cmp)$nobs, 5L)
  expect_identical(glance(cmp)$games, 8L)
})

test_that("the comparison plot shows both measures, the win share, axis titles", {
  cfg <- quick_config()
  cmp <- compare_runs(simulate_games(20, "greedy", cfg, seed = 1),
                      simulate_games(20, "random", cfg, seed = 1))
  result <- draw_to_file(cmp)
  text <- readLines(result$path, warn = FALSE)
  unlink(result$path)
  expect_false(result$drawn$visible)
  expect_true(result$kept_par)
  shown <- function(s) any(grepl(paste0("(", s, ")"), text, fixed = TRUE,
                                 useBytes = TRUE))
  won <- sprintf("won %.0f%%, lost %.0f%%", 100 * cmp$run_won[1],
                 100 * cmp$other_won[1])
  for (s in c("Score", "Largest tile", "score difference per game",
              "difference in doublings", "20 games", won)) {
    expect_true(shown(s), label = s)
  }
  # the largest-tile panel of plot() has its axis title
  result <- draw_to_file(two_runs())
  expect_true(any(grepl("(largest tile)", readLines(result$path, warn = FALSE),
                        fixed = TRUE, useBytes = TRUE)))
  unlink(result$path)
})

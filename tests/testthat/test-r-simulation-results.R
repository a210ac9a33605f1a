# summary() and plot() of simulated games, on runs with known figures.

crafted_run <- function(label, score, largest_tile,
                        moves = 10L * seq_along(score),
                        continues_used = rep(1L, length(score))) {
  plumtide:::new_simulation(
    seeds = seq_along(score),
    outcomes = list(list(score = score, moves = as.integer(moves),
                         largest_tile = as.integer(largest_tile),
                         continues_used = as.integer(continues_used))),
    label = label, seed = 1L, config = game_config(), keep_moves = FALSE)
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
    mean_moves = c(30, 8), mean_continues_used = c(1.2, 2)))
  expect_identical(dimnames(s$largest_tile),
                   list(label = c("a", "b"),
                        largest_tile = c("8", "16", "32", "64")))
  expect_identical(as.vector(s$largest_tile), c(3L, 1L, 1L, 0L, 1L, 0L, 0L, 1L))
})

test_that("summary() keeps runs in the order they were stacked", {
  runs <- rbind(crafted_run("zeta", 5, 4), crafted_run("alpha", 7, 4))
  expect_identical(summary(runs)$runs$label, c("zeta", "alpha"))
  expect_identical(rownames(summary(runs)$largest_tile), c("zeta", "alpha"))
})

test_that("summary() prints tables to read", {
  expect_snapshot(print(summary(two_runs())))
  expect_snapshot(summary(crafted_run("greedy", c(1234567, 89), c(2048, 64))))
})

test_that("summary() of a real run agrees with its rows", {
  results <- simulate_games(6, "greedy", game_config(rows = 3, cols = 3),
                            seed = 4)
  s <- summary(results)
  expect_identical(s$runs$games, 6L)
  expect_identical(s$runs$score_max, max(results$score))
  expect_identical(s$runs$mean_moves, mean(results$moves))
  expect_identical(sum(s$largest_tile), 6L)
})

test_that("plot() draws one run or several to a file and restores the settings", {
  cases <- list(
    two_runs(),
    crafted_run("one", score = c(10, 20, 30), largest_tile = c(8, 8, 16)),
    # scores of 0 cannot go on a log scale
    crafted_run("zeros", score = c(0, 0, 5000), largest_tile = c(2, 2, 512)),
    simulate_games(4, "random", game_config(rows = 3, cols = 3), seed = 2)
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
  expect_identical(both$label, c(rep("random", 3), rep("greedy", 2)))
  expect_identical(both$score, c(random$score, greedy$score))
  expect_identical(rownames(both), as.character(1:5))
  # one configuration for both, but no single seed
  expect_identical(attr(both, "config"), cfg)
  expect_null(attr(both, "seed"))
  again <- rbind(random, random)
  expect_identical(attr(again, "seed"), 1L)
  other <- rbind(random, simulate_games(1, "random", game_config(), seed = 1))
  expect_null(attr(other, "config"))
})


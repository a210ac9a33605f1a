# Stacked runs: rbind() and dplyr keep every run's provenance with its
# rows, keep apart runs that differ, and refuse the same games twice.

test_that("rbind() keeps apart runs that differ in what decides their games", {
  cfg <- quick_config()
  base <- simulate_games(4, "greedy", cfg, seed = 1, label = "g")
  crafted <- base
  info <- attr(crafted$run, "runs")
  info[[1]]$version <- "0.0.1"
  crafted$run <- plumtide:::new_run_column(unclass(crafted$run), info)
  cases <- list(
    "max_moves" = simulate_games(4, "greedy", cfg, seed = 1, label = "g",
                                 max_moves = 20, on_error = "record"),
    "configuration" = simulate_games(4, "greedy", game_config(rows = 3,
                                                              cols = 4),
                                     seed = 1, label = "g"),
    "policy" = simulate_games(4, "random", cfg, seed = 1, label = "g"),
    "version of plumtide" = crafted
  )
  for (name in names(cases)) {
    expect_warning(both <- rbind(base, cases[[name]]),
                   "relabelled \"g\" to \"g #2\"", fixed = TRUE,
                   class = "plumtide_label_warning", label = name)
    expect_identical(unique(both$label), c("g", "g #2"), label = name)
    expect_identical(summary(both)$runs$games[1], 4L, label = name)
    expect_identical(vapply(attr(both$run, "runs"), `[[`, "", "label"),
                     c("g", "g #2"), label = name)
  }
  # a run with a move limit is compared with one without, on its games
  capped <- suppressWarnings(rbind(base, cases[["max_moves"]]))
  expect_identical(unique(compare_runs(capped)$other), "g #2")
  # other seeds of one experiment are one run of more games
  more <- rbind(base, simulate_games(4, "greedy", cfg, seed = 2, label = "g"))
  expect_identical(summary(more)$runs$games, 8L)
  expect_length(attr(more$run, "runs"), 2)
})

test_that("rbind() refuses the same games twice, and takes a run's parts back", {
  cfg <- quick_config()
  a <- simulate_games(6, "greedy", cfg, seed = 1, label = "a")
  cases <- list(
    list(a, a),
    list(a, a[2, ]),
    # the first games of a longer run of one seed are the same games
    list(a, simulate_games(8, "greedy", cfg, seed = 1, label = "a"))
  )
  for (case in cases) {
    expect_error(do.call(rbind, case), paste(
      "The games stacked hold the same game twice: game"), fixed = TRUE,
      class = "plumtide_same_run_error")
  }
  expect_error(rbind(a, a), "game 1 of the run \"a\" (seed 1)", fixed = TRUE)
  expect_identical(rbind(a[1:2, ], a[3:6, ]), a)
  high <- a$score > stats::median(a$score)
  parts <- rbind(a[high, ], a[!high, ])
  expect_identical(parts$seed, c(a$seed[high], a$seed[!high]))
  expect_identical(summary(parts)$runs, summary(a)$runs)
  expect_error(rbind(a, data.frame(game = 1)), "rbind() stacks results of",
               fixed = TRUE)
})

test_that("each row keeps its run through base R and dplyr", {
  skip_if_not_installed("dplyr")
  cfg <- quick_config()
  greedy <- simulate_games(5, "greedy", cfg, seed = 1, label = "greedy")
  random <- simulate_games(5, "random", game_config(rows = 3, cols = 4),
                           seed = 2, label = "random")
  both <- rbind(greedy, random)
  provenance <- function(x) summary(x)$provenance[c("label", "seed")]
  expect_identical(provenance(both),
                   data.frame(label = c("greedy", "random"), seed = 1:2))
  # bind_rows() stacks as rbind() does, each run's provenance kept
  expect_identical(dplyr::bind_rows(greedy, random), both)
  cases <- list(
    "[" = both[both$label == "random", ],
    "subset()" = subset(both, label == "random"),
    "filter()" = dplyr::filter(both, label == "random"),
    "slice()" = dplyr::slice(both, 6:10),
    "arrange()" = dplyr::arrange(both, dplyr::desc(label)) [1:5, ])
  for (name in names(cases)) {
    x <- cases[[name]]
    expect_identical(provenance(x), data.frame(label = "random", seed = 2L),
                     ignore_attr = "row.names", label = name)
    expect_match(capture.output(print(x))[4], "^random +random +2 +3 x 4",
                 label = name)
  }
  # the shared attributes follow the rows kept
  kept <- dplyr::filter(both, label == "random")
  expect_identical(attr(kept, "seed"), 2L)
  expect_identical(attr(kept, "config"), game_config(rows = 3, cols = 4))
  expect_null(attr(dplyr::arrange(both, score), "seed"))
  # replay() finds a row's configuration through its run
  moves <- simulate_games(3, "greedy", game_config(rows = 3, cols = 4),
                          seed = 3, keep_moves = TRUE)
  stacked <- rbind(simulate_games(2, "random", cfg, seed = 9,
                                  keep_moves = TRUE), moves)
  expect_identical(replay(dplyr::slice(stacked, 4))$score, moves$score[2])
  # a table without the column holds no provenance
  plain <- dplyr::select(both, -run)
  expect_null(summary(plain)$provenance)
  expect_match(capture.output(print(plain))[2], "^Runs: \"greedy\"")
})

test_that("bind_rows() refuses different runs under one label", {
  skip_if_not_installed("dplyr")
  cfg <- quick_config()
  a <- simulate_games(3, "greedy", cfg, seed = 1, label = "x")
  b <- simulate_games(3, "random", cfg, seed = 1, label = "x")
  expect_error(dplyr::bind_rows(a, b), paste(
    "Two different runs (another policy, configuration or limit) are",
    "labelled \"x\". Stack them with rbind()"), fixed = TRUE,
    class = "plumtide_label_error")
  expect_warning(rbind(a, b), class = "plumtide_label_warning")
})

test_that("the run column behaves as a column", {
  runs <- rbind(simulate_games(2, "greedy", quick_config(), seed = 1,
                               label = "a"),
                simulate_games(2, "random", quick_config(), seed = 1,
                               label = "b"))
  column <- runs$run
  ids <- vapply(attr(column, "runs"), `[[`, "", "id")
  expect_match(ids, "^[0-9a-f]{8}$")
  expect_identical(format(column), rep(ids, each = 2))
  expect_identical(as.character(column[3]), ids[2])
  expect_identical(unclass(rev(column)), c(2L, 2L, 1L, 1L),
                   ignore_attr = TRUE)
  expect_identical(c(column[1], column[4]), column[c(1, 4)])
  copy <- column
  copy[1] <- column[4]
  expect_identical(format(copy), ids[c(2, 1, 2, 2)])
  expect_error(copy[1] <- 3L, "takes only runs of simulated games",
               fixed = TRUE)
  framed <- data.frame(run = column)
  expect_identical(framed$run, column)
  expect_identical(as.data.frame(runs)$run, column)
  expect_identical(capture.output(print(column))[1],
                   "<runs of simulated games: 4 games>")
})

test_that("compare_runs() takes a named list of runs, labelled by the names", {
  cfg <- quick_config()
  leftmost <- function(game) legal_columns(game)[1]
  mine <- simulate_games(10, leftmost, cfg, seed = 1)
  greedy <- simulate_games(10, "greedy", cfg, seed = 1)
  cmp <- compare_runs(list(left = mine, greedy = greedy))
  expect_identical(cmp$run, c("left", "left"))
  expect_identical(cmp$other, c("greedy", "greedy"))
  expect_identical(cmp$mean_diff[1], mean(mine$score - greedy$score))
  for (bad in list(list(mine, greedy), list(a = mine), list(a = mine,
                                                            a = greedy))) {
    expect_error(compare_runs(bad), "A list of runs to compare needs two",
                 fixed = TRUE)
  }
  expect_error(compare_runs(list(a = mine, b = greedy), greedy),
               "as a list in `x`, or as `x` and `y`", fixed = TRUE)
})

test_that("watch() without a terminal prints the game turn by turn", {
  local_reproducible_output()
  dir <- local_data_dir()
  cfg <- game_config(rows = 1, cols = 2, max_continues = 1,
                     continue_clear_rows = 1)
  game <- play_leftmost(cfg, seed = 4)
  moves <- game_moves(game)
  expect_true(0L %in% moves)
  expected <- c("Start", format(new_game(cfg, 4)))
  for (i in seq_along(moves)) {
    caption <- if (moves[i] == 0L) "continue" else paste("column", moves[i])
    expected <- c(expected, "", sprintf("Move %d: %s", i, caption),
                  format(replay(cfg, 4, moves[seq_len(i)])))
  }
  expected <- c(expected, "",
                sprintf("End: score %s after %d moves.", game$score,
                        game$moves))
  result <- NULL
  output <- capture.output(result <- withVisible(watch(game)))
  expect_identical(output, expected)
  expect_false(result$visible)
  expect_identical(result$value$board, game$board)
  expect_identical(game_moves(result$value), moves)

  # the same from a record, a file and a best-score entry
  path <- file.path(dir, "game.json")
  save_game(game, path)
  plumtide:::add_high_score(game)
  for (x in list(game_record(game), path, high_scores()[1, ])) {
    expect_identical(capture.output(watch(x, speed = 4)), expected)
  }
})

test_that("watch() refuses what it cannot show before showing anything", {
  local_reproducible_output()
  dir <- withr::local_tempdir()
  game <- replay(game_config(), 3, c(1, 2, 2))
  record <- game_record(game)
  record$score <- 10
  output <- capture.output(
    expect_error(watch(record), paste(
      "The game cannot be watched: its moves give a score of 4 after 3",
      "moves, but it says 10 after 3 moves"), fixed = TRUE)
  )
  expect_identical(output, character(0))
  missing <- file.path(dir, "none.json")
  expect_error(watch(missing), paste0('Cannot load "', missing,
                                      '": the file does not exist.'),
               fixed = TRUE)
  expect_error(watch(1), paste("`x` must be a game, a record, a saved file",
                               "or a row of high_scores()."), fixed = TRUE)
  cases <- list(list(0, "0"), list(-1, "-1"), list(NA, "NA"),
                list("fast", "the string \"fast\""),
                list(c(1, 2), "a vector of length 2"))
  for (case in cases) {
    expect_error(watch(game, speed = case[[1]]),
                 sprintf("`speed` must be a single positive number, not %s.",
                         case[[2]]), fixed = TRUE,
                 class = "plumtide_argument_error")
  }
})

test_that("watch() in a terminal animates every turn in place", {
  local_reproducible_output()
  cfg <- game_config(rows = 2, cols = 2, max_continues = 1,
                     continue_clear_rows = 1)
  game <- play_leftmost(cfg, seed = 4)
  moves <- game_moves(game)
  output <- capture.output(
    plumtide:::watch_record(game_record(game), speed = Inf, animate = TRUE)
  )
  text <- paste(output, collapse = "\n")
  # every frame of every drop and the settled picture after it, and one
  # picture per continue, each drawn over the last
  frames <- 0L
  for (i in seq_along(moves)) {
    if (moves[i] == 0L) {
      frames <- frames + 1L
    } else {
      turn <- drop_tile(replay(cfg, 4, moves[seq_len(i - 1)]), moves[i],
                        animate = TRUE)
      frames <- frames + length(turn$animation$frames) + 1L
    }
  }
  expect_identical(lengths(regmatches(text, gregexpr("\033[J", text,
                                                     fixed = TRUE))), frames)
  captions <- regmatches(text, gregexpr("Move [0-9]+: [a-z]+( [0-9]+)?", text))
  expect_identical(unique(captions[[1]]), sprintf(
    "Move %d: %s", seq_along(moves),
    ifelse(moves == 0L, "continue", paste("column", moves))))
})

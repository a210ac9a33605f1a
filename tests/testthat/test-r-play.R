# play() reads the terminal when there is one (as when the suite is run from
# a shell); the option asks for the demonstration regardless.
demo_mode <- function(code) {
  old <- options(plumtide.demo = TRUE)
  on.exit(options(old))
  code
}

test_that("play() without a console plays a greedy demonstration", {
  local_reproducible_output()
  result <- NULL
  output <- capture.output(result <- withVisible(demo_mode(play(seed = 4))))
  game <- result$value
  expect_false(result$visible)
  expect_s3_class(game, "plumtide_game")
  expect_identical(attr(game, "seed"), 4L)
  expect_identical(game$moves, 12L)
  expect_identical(sum(grepl("^Move [0-9]+: column [0-9]+$", output)), 12L)
  # the last board shown is the state returned
  last <- max(grep("^Move 12: column", output))
  expect_identical(output[last + seq_along(format(game))], format(game))
  # the moves shown replay to the same game
  columns <- as.integer(sub(".*column ", "", grep("^Move ", output,
                                                  value = TRUE)))
  expect_identical(replay(game_config(), 4, columns), game)
})

test_that("the demonstration stops when a game ends with no continue left", {
  local_reproducible_output()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 1,
                     continue_clear_rows = 1)
  output <- capture.output(game <- demo_mode(play(cfg, seed = 4)))
  expect_true(game$over)
  expect_identical(game$moves, 2L)
  expect_identical(game$continues_used, 1L)
  expect_identical(sum(output == "Continue"), 1L)
})

test_that("the console game follows the player's commands", {
  local_reproducible_output()
  cfg <- game_config(rows = 3, cols = 4)
  start <- new_game(cfg, seed = 6)
  output <- capture.output(
    game <- plumtide:::play_loop(start, scripted("2", "9", "hello", " 2 ",
                                                 "3", "q", "1"))
  )
  expect_identical(game, replay(cfg, 6, c(2, 2, 3)))
  expect_true("column is outside the board." %in% output)
  expect_true("Type a column number, c, n or q." %in% output)
  expect_true("Column (1-4), n = new game, q = quit: " %in% output)
  expect_identical(tail(output, length(format(game)) + 1L),
                   c(format(game), "Column (1-4), n = new game, q = quit: "))
})

test_that("the console game continues, starts anew and ends with the input", {
  local_reproducible_output()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 1,
                     continue_clear_rows = 1)
  output <- capture.output(
    game <- plumtide:::play_loop(new_game(cfg, seed = 2),
                                 scripted("1", "1", "c", "1", "c"))
  )
  expect_true(game$over)
  expect_identical(game$continues_used, 1L)
  expect_true("Game is over. Start a new game." %in% output)
  expect_true("No continues remain." %in% output)
  expect_true("Game over. c = continue (1 left), n = new game, q = quit: " %in%
                output)

  set.seed(10)
  output <- capture.output(
    fresh <- plumtide:::play_loop(game, scripted("n"))
  )
  expect_identical(fresh$moves, 0L)
  expect_identical(fresh$config, cfg)
  set.seed(10)
  expect_identical(attr(fresh, "seed"), sample.int(.Machine$integer.max, 1L))
})

test_that("an animated turn redraws its frames in place and ends on the state", {
  local_reproducible_output()
  cfg <- game_config(rows = 1, cols = 2)
  output <- capture.output(
    game <- plumtide:::play_loop(new_game(cfg, seed = 3), scripted("2"),
                                 animate = TRUE)
  )
  expect_identical(game, drop_tile(new_game(cfg, seed = 3), 2, animate = TRUE))
  text <- paste(output, collapse = "\n")
  # three frames (falling, landed, settled) and the final picture, each
  # drawn after moving the cursor up over the previous picture
  expect_identical(lengths(regmatches(text, gregexpr("\033[J", text,
                                                     fixed = TRUE))), 4L)
  expect_true(any(grepl("[2]", output, fixed = TRUE)))
  expect_true(any(grepl("Landed.", output, fixed = TRUE)))
})

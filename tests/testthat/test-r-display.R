known_game <- function() {
  game <- new_game(game_config(rows = 3, cols = 4, max_continues = 2), seed = 5)
  game$board[, 1] <- c(2L, 4L, 0L)
  game$board[, 2] <- c(1024L, 0L, 0L)
  game$board[, 3] <- c(8L, 2L, 16L)
  game$score <- 1234
  game$moves <- 17L
  game$next_tiles <- c(4L, 2L, 8L)
  game$continues_used <- 1L
  game$continues_remaining <- 1L
  game$message <- "Merged."
  game
}

# The pictures below do not depend on the platform (colour off, fixed
# width), so they are compared everywhere, CRAN-like checks included.
always_snapshot <- function(code) {
  old <- Sys.getenv("NOT_CRAN", unset = NA)
  Sys.setenv(NOT_CRAN = "true")
  on.exit(if (is.na(old)) Sys.unsetenv("NOT_CRAN") else Sys.setenv(NOT_CRAN = old))
  code
}

test_that("format() draws the board top row first, with the game's figures", {
  local_reproducible_output()
  always_snapshot({
    expect_snapshot(print(known_game()))
    expect_snapshot(print(new_game(game_config(rows = 2, cols = 3), seed = 77)))
  })
})

test_that("frames mark the tile in focus and the group about to merge", {
  local_reproducible_output()
  board <- matrix(c(2L, 2L, 0L, 4L, 0L, 0L), nrow = 3)
  highlight <- matrix(c(1L, 1L, 0L, 2L, 0L, 0L), nrow = 3)
  always_snapshot(
    expect_snapshot(cat(plumtide:::format_board(board, highlight), sep = "\n"))
  )
})

test_that("colour changes only the styling, never the layout", {
  local_reproducible_output(crayon = TRUE)
  coloured <- format(known_game())
  expect_true(any(grepl("\033[", coloured, fixed = TRUE)))
  local_reproducible_output(crayon = FALSE)
  plain <- format(known_game())
  expect_false(any(grepl("\033[", plain, fixed = TRUE)))
  expect_identical(cli::ansi_strip(coloured), plain)
})

test_that("print() and plot() return the game invisibly", {
  local_reproducible_output()
  game <- known_game()
  printed <- NULL
  output <- capture.output(printed <- withVisible(print(game)))
  expect_identical(output, format(game))
  expect_identical(printed, list(value = game, visible = FALSE))

  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(withVisible(plot(game)), list(value = game, visible = FALSE))
  over <- game
  over$over <- TRUE
  expect_identical(withVisible(plot(over)), list(value = over, visible = FALSE))
})

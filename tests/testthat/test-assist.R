# hint() and undo(): the column the lookahead would play, and the game
# before its last move, with the assisted mark.

# A game on a small board whose board, queue and largest tile seen are set
# by hand; its history is that of the new game.
crafted_game <- function(board, next_tiles, seed = 1) {
  cfg <- game_config(rows = nrow(board), cols = ncol(board))
  game <- new_game(cfg, seed)
  game$board <- board
  storage.mode(game$board) <- "integer"
  game$next_tiles <- as.integer(next_tiles)
  game$max_observed_tile <- as.integer(max(board, 2L))
  game
}

test_that("undo() gives the replay of the shorter history, again and again", {
  cfg <- game_config(rows = 2, cols = 2, max_continues = 2,
                     continue_clear_rows = 1)
  moves <- c(1L, 2L, 1L, 2L)
  game <- replay(cfg, 8, moves)
  # fill the board until it is over, then continue and drop once more
  while (!game$over) game <- drop_tile(game, legal_columns(game)[1])
  game <- drop_tile(continue_game(game), 1)
  history <- game_moves(game)
  expect_true(0L %in% history)
  for (n in seq_along(history)) {
    game <- undo(game)
    expected <- replay(cfg, 8, history[seq_len(length(history) - n)])
    attr(expected, "assists") <- c(hints = 0L, undos = as.integer(n))
    expect_identical(game, expected)
  }
  expect_identical(game_moves(game), integer(0))
  expect_error(undo(game),
               "There is nothing to undo: the game is at its start.",
               fixed = TRUE, class = "plumtide_undo_error")
})

test_that("undo() takes back an animated drop and keeps the earlier counts", {
  game <- drop_tile(replay(game_config(), 3, c(4, 4, 5)), 2, animate = TRUE)
  attr(game, "assists") <- c(hints = 2L, undos = 1L)
  back <- undo(game)
  expected <- replay(game_config(), 3, c(4, 4, 5))
  attr(expected, "assists") <- c(hints = 2L, undos = 2L)
  expect_identical(back, expected)
  # the mark goes on with the game through later drops and continues
  on <- drop_tile(back, 1)
  expect_identical(attr(on, "assists"), c(hints = 2L, undos = 2L))
  # a continue taken back leaves the game over, with its continue to use
  tiny <- game_config(rows = 1, cols = 1, continue_clear_rows = 1)
  over <- undo(replay(tiny, 1, c(1, 0)))
  expect_identical(game_moves(over), 1L)
  expect_true(over$over)
  expect_identical(attr(continue_game(over), "assists"),
                   c(hints = 0L, undos = 1L))
})

test_that("undo() refuses what it cannot take back", {
  game <- drop_tile(new_game(seed = 1), 3)
  bare <- game
  attr(bare, "moves") <- NULL
  cases <- list(
    list(new_game(seed = 1),
         "There is nothing to undo: the game is at its start."),
    list(bare, paste("There is nothing to undo: `game` carries no history",
                     "of its moves.")),
    list(list(board = 1), "`game` must be a game state, as made by new_game().")
  )
  for (case in cases) {
    expect_error(undo(case[[1]]), case[[2]], fixed = TRUE,
                 class = "plumtide_error")
  }
  expect_error(undo(bare), class = "plumtide_undo_error")
  # the refused game is left as it was
  expect_identical(game_moves(game), 3L)
})

test_that("hint() finds the chain of merges on a board where it stands out", {
  # Column 2 holds 16, 8 and 4 from the bottom; a 4 dropped on top merges
  # three times into a 32. No other drop merges at all.
  board <- matrix(0L, 4, 4)
  board[1:3, 2] <- c(16L, 8L, 4L)
  board[1, c(1, 3, 4)] <- c(2L, 64L, 2L)
  game <- crafted_game(board, c(4L, 2L, 2L))
  before <- game
  for (depth in 1:3) {
    tip <- hint(game, depth = depth)
    expect_s3_class(tip, "plumtide_hint")
    expect_identical(tip$column, 2L)
    expect_identical(tip$depth, depth)
    expect_identical(tip$board, drop_tile(game, 2)$board)
    expect_identical(tip$board[, 2], c(32L, 0L, 0L, 0L))
    # the chain alone scores 8 + 16 + 32
    expect_gte(tip$score, 56)
  }
  expect_identical(game, before)
  expect_identical(capture.output(print(hint(game, 1))),
                   paste("Hint: drop into column 2: a chain of 3 merges for",
                         "+56. Looking 1 drop ahead, the score could reach",
                         "56."))
  expect_identical(hint(game, 1)$reason, "a chain of 3 merges for +56")
})

test_that("a hint says in a few words why its column", {
  reason <- function(board, next_tiles, column) {
    plumtide:::hint_reason(crafted_game(board, next_tiles), column, 4L)
  }
  board <- matrix(0L, 4, 4)
  # a 4 dropped on the 4 in column 2 merges at once
  one <- board
  one[1, 2] <- 4L
  expect_identical(reason(one, c(4, 2, 2), 2L), "merges now for +8")
  # in column 2 (or 3) the 4 would merge with the 4 of column 3, but in 2
  # it covers the 2 beneath it; in column 4 it merges nothing and covers
  # nothing
  cover <- board
  cover[1, 2] <- 2L
  cover[1:2, 3] <- c(16L, 4L)
  expect_identical(reason(cover, c(4, 16, 16), 4L),
                   paste("skips the +8 in column 2 and keeps the 2 in column",
                         "2 uncovered"))
  # nothing merges now; beside the 8, the 4 leaves the 2 a place on the 2
  place <- board
  place[1, 1:2] <- c(2L, 8L)
  expect_identical(reason(place, c(4, 2, 2), 3L),
                   "keeps a place for the next 2")
  # column 1 is three tiles high already
  tall <- board
  tall[1:3, 1] <- c(2L, 4L, 8L)
  expect_identical(reason(tall, c(16, 32, 32), 2L), "keeps the stacks low")
  # on an empty board every column is alike: the gain lies further on
  expect_identical(reason(board, c(2, 4, 4), 1L),
                   "scores most over the next 4 drops")
  # a hint's reason uses only the tiles in sight: the same whatever the
  # hidden tiles to come
  seeds <- lapply(1:3, function(seed) {
    plumtide:::hint_reason(crafted_game(place, c(4, 2, 2), seed), 3L, 4L)
  })
  expect_identical(unique(unlist(seeds)), "keeps a place for the next 2")
})

test_that("hint() refuses a game in which nothing can be dropped", {
  over <- replay(game_config(rows = 1, cols = 1), 2, 1)
  expect_error(hint(over),
               "There is no hint: the game is over, so no tile can be dropped.",
               fixed = TRUE, class = "plumtide_hint_error")
  expect_error(hint(new_game(seed = 1), depth = 0),
               "`depth` must be from 1 to 8, not 0.",
               fixed = TRUE, class = "plumtide_error")
  expect_error(hint("game"), "`game` must be a game state", fixed = TRUE,
               class = "plumtide_error")
})

test_that("the console says which move an undo took back", {
  tiny <- game_config(rows = 1, cols = 2, continue_clear_rows = 1)
  game <- replay(tiny, 4, c(2, 1))
  took_back <- plumtide:::took_back_text
  expect_identical(took_back(game), "Took back the drop in column 1.")
  expect_identical(took_back(replay(tiny, 4, 2)),
                   "Took back the drop in column 2.")
  one <- game_config(rows = 1, cols = 1, continue_clear_rows = 1)
  expect_identical(took_back(replay(one, 4, c(1, 0))),
                   "Took back the continue.")
  # the counts under the board appear once a hint or an undo is used
  lines <- plumtide:::console_lines
  expect_identical(lines(game), format(game))
  back <- undo(game)
  expect_identical(lines(back), c(format(back), "Hints used: 0   Undos: 1"))
  expect_identical(utils::tail(lines(back, message = "Hello."), 2),
                   c("Hello.", "Hints used: 0   Undos: 1"))
})

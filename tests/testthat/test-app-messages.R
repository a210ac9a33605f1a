# The messages sent to the page: turns, states and the tile colours, as
# the page's script decodes them.

skip_if_not_installed("shiny")
skip_if_not_installed("jsonlite")

test_that("a drop is played animated and sent as its frames and the state", {
  cfg <- game_config()
  game <- replay(cfg, 42, c(4, 4, 3, 5))
  step <- plumtide:::app_step(game, list(type = "drop", column = 4L))
  expected <- drop_tile(game, 4, animate = TRUE)
  expect_identical(step$game, expected)

  message <- decode(step$message)
  expect_identical(message$kind, "turn")
  expect_identical(message$fps, 8L)
  frames <- expected$animation$frames
  expect_gt(length(frames), 5)
  expect_identical(length(message$boards), length(frames))
  expect_identical(length(message$highlights), length(frames))
  expect_identical(unlist(message$phases), expected$animation$phases)
  expect_identical(unlist(message$labels), vapply(
    expected$animation$phases, plumtide:::phase_label, "", USE.NAMES = FALSE))
  for (i in seq_along(frames)) {
    expect_identical(as_board(message$boards[[i]]), frames[[i]]$board)
    expect_identical(as_board(message$highlights[[i]]), frames[[i]]$highlight)
  }
  state <- message$state
  expect_identical(as_board(state$board), expected$board)
  expect_identical(state$score, format(expected$score, big.mark = ","))
  expect_identical(state$moves, 5L)
  expect_identical(unlist(state$next_tiles), expected$next_tiles)
  expect_identical(state$continues_used, 0L)
  expect_identical(state$continues_left, 2L)
  expect_false(state$over)
  expect_false(state$can_continue)
  expect_identical(state$seed, 42L)
  expect_identical(state$message, expected$message)
})

test_that("boards, tile queues and scores keep their shape and digits", {
  cfg <- game_config(rows = 1, cols = 1, next_count = 1,
                     continue_clear_rows = 1)
  step <- plumtide:::app_step(new_game(cfg, seed = 3),
                              list(type = "drop", column = 1))
  # one cell, one frame and one next tile are still arrays, not bare numbers
  expect_match(step$message, '"board":[[2]]', fixed = TRUE)
  expect_match(step$message, '"next_tiles":[2]', fixed = TRUE)
  message <- decode(step$message)
  expect_identical(unlist(message$phases), c("drop", "landed", "final"))
  expect_identical(as_board(message$highlights[[1]]), matrix(2L, 1, 1))
  expect_match(step$message, '"boards":[[[2]],[[2]],[[2]]]', fixed = TRUE)
  expect_true(message$state$over)
  expect_true(message$state$can_continue)

  game <- new_game(cfg, seed = 3)
  game$score <- 123456789012
  state <- decode(plumtide:::state_message(game))$state
  expect_identical(state$score, "123,456,789,012")
})

test_that("the tile colours are sent once, as every view uses them", {
  message <- decode(plumtide:::setup_message())
  expect_identical(message$kind, "setup")
  expect_identical(unlist(message$fill), plumtide:::tile_palette())
  expect_identical(unlist(message$ink), plumtide:::tile_ink(2^(1:16)))
  expect_identical(message$empty, plumtide:::empty_fill())
})

test_that("both tile palettes are sent, the dark one for dark mode", {
  dark <- decode(plumtide:::setup_message())$dark
  expect_identical(unlist(dark$fill), plumtide:::tile_palette(dark = TRUE))
  expect_identical(unlist(dark$ink),
                   plumtide:::tile_ink(2^(1:16), dark = TRUE))
  expect_identical(dark$empty, plumtide:::empty_fill(dark = TRUE))
})

test_that("a turn says its column and, in words, what it did", {
  cfg <- game_config()
  # a drop without a merge, then one that merges twice
  cases <- list(
    list(c(4, 4), 5, "2 dropped in column 5, landed in row 1. Score 4."),
    list(c(4, 4, 3), 3, paste("2 dropped in column 3, landed in row 1.",
                           "A chain of 2 merges, making 8. Score 16."))
  )
  for (case in cases) {
    before <- replay(cfg, 42, case[[1]])
    turn <- drop_tile(before, case[[2]], animate = TRUE)
    message <- decode(plumtide:::turn_message(turn))
    expect_identical(message$column, as.integer(case[[2]]))
    expect_identical(message$announce, case[[3]])
    expect_identical(message$state$address, plumtide:::game_address(turn))
  }
  # a turn that ends the game says so
  one <- game_config(rows = 1, cols = 1, continue_clear_rows = 1)
  over <- drop_tile(new_game(one, 3), 1, animate = TRUE)
  expect_identical(decode(plumtide:::turn_message(over))$announce, paste(
    "2 dropped in column 1, landed in row 1. Score 0.", over$message))
})

test_that("a game is in progress from its first move until it ends", {
  cfg <- game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                     max_continues = 1)
  in_progress <- function(game) {
    decode(plumtide:::state_message(game))$state$in_progress
  }
  fresh <- new_game(cfg, 3)
  over <- drop_tile(fresh, 1)
  continued <- continue_game(over)
  ended <- drop_tile(continued, 1)
  expect_identical(vapply(list(fresh, over, continued, ended), in_progress,
                          logical(1)),
                   c(FALSE, TRUE, TRUE, FALSE))
})

test_that("Undo says which drop it took back, in the status and aloud", {
  cfg <- game_config()
  game <- replay(cfg, 42, c(4, 4, 3))
  step <- plumtide:::app_step(game, list(type = "undo"))
  expect_identical(step$game, undo(game))
  state <- decode(step$message)$state
  expect_identical(state$message, "Took back the drop in column 3.")
  expect_identical(as_board(state$board), replay(cfg, 42, c(4, 4))$board)
  # a continue taken back is said as such
  tiny <- game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                      max_continues = 1)
  continued <- continue_game(drop_tile(new_game(tiny, 1), 1))
  back <- plumtide:::app_step(continued, list(type = "undo"))
  expect_identical(decode(back$message)$state$message,
                   "Took back the continue.")
  # at the start there is nothing to take back: refused, game unchanged
  start <- new_game(cfg, 42)
  refused <- plumtide:::app_step(start, list(type = "undo"))
  expect_identical(refused$game, start)
  expect_identical(decode(refused$message)$kind, "refused")
})

test_that("a game over comes with a recap; the rank follows with the scores", {
  withr::local_options(plumtide.data_dir = withr::local_tempdir())
  cfg <- game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                     max_continues = 1)
  fresh <- new_game(cfg, 3)
  expect_null(decode(plumtide:::state_message(fresh))$state$recap)
  over <- drop_tile(fresh, 1)
  expect_identical(decode(plumtide:::state_message(over))$state$recap, paste(
    "Game over. Score 0, largest tile 2, 1 move. One continue is left:",
    "press Continue to clear the top rows and play on."))
  ended <- drop_tile(continue_game(over), 1)
  expect_identical(decode(plumtide:::state_message(ended))$state$recap,
                   "Game over. Score 0, largest tile 2, 2 moves. No continue is left.")
  added <- plumtide:::add_to_scores(ended)
  scores <- decode(plumtide:::scores_message(cfg, added))
  expect_identical(scores$rank, "Your score of 0 is number 1 of the best scores.")
  expect_identical(scores$caption, "Best scores for this configuration")
  # no game added, no rank
  expect_null(decode(plumtide:::scores_message(cfg))$rank)
})

test_that("the setup sends each tile's edge with its colours", {
  message <- decode(plumtide:::setup_message())
  expect_identical(unlist(message$edge), plumtide:::tile_edge(2^(1:16)))
  expect_identical(unlist(message$dark$edge),
                   plumtide:::tile_edge(2^(1:16), dark = TRUE))
})

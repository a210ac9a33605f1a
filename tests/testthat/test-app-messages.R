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

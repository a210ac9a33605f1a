# The app in a real headless browser: real clicks and key presses, and the
# page read back through its documented ids and attributes (see
# ?play_app). These tests skip only where no browser can be had, and fail
# under CI=true instead.

# The shortest column sequence from `game` whose end satisfies `goal`,
# searched breadth first among legal drops.
find_moves <- function(game, goal, max_moves = 10) {
  paths <- list(list(game = game, moves = integer(0)))
  for (depth in seq_len(max_moves)) {
    grown <- list()
    for (path in paths) {
      for (column in legal_columns(path$game)) {
        after <- drop_tile(path$game, column)
        moves <- c(path$moves, column)
        if (goal(after)) return(moves)
        grown[[length(grown) + 1L]] <- list(game = after, moves = moves)
      }
    }
    paths <- grown
  }
  stop("no column sequence reaches the goal")
}

press_columns <- function(tab, columns) {
  for (column in columns) press(tab, as.character(column))
}

test_that("clicks and keys drop tiles and the page shows the replayed game", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  expect_identical(page_game(tab), expected_page(new_game(cfg, 42)))

  click_cell(tab, 1, 3)   # the bottom cell of column 3
  click_cell(tab, 6, 3)   # its top cell: anywhere in a column drops there
  press(tab, "5")
  press(tab, "3")
  click_cell(tab, 2, 2)   # the same column twice, quickly: two moves
  click_cell(tab, 2, 2)
  click(tab, "#columns [data-drop='7']")
  wait_idle(tab, 7)
  game <- replay(cfg, 42, c(3, 3, 5, 3, 2, 2, 7))
  expect_identical(page_game(tab), expected_page(game))

  # every tile in the palette's colour, with its ink
  colours <- page_eval(tab, "Array.from(document.querySelectorAll(
      '#board [data-row]:not([data-value=\"0\"])')).map((c) => {
      const s = getComputedStyle(c);
      return [Number(c.dataset.value), s.backgroundColor, s.color]; })")
  values <- vapply(colours, `[[`, numeric(1), 1)
  expect_gt(length(values), 3)
  rgb <- grDevices::col2rgb(plumtide:::tile_fill(values))
  ink <- grDevices::col2rgb(plumtide:::tile_ink(values))
  expect_identical(vapply(colours, `[[`, "", 2),
                   sprintf("rgb(%d, %d, %d)", rgb[1, ], rgb[2, ], rgb[3, ]))
  expect_identical(vapply(colours, `[[`, "", 3),
                   sprintf("rgb(%d, %d, %d)", ink[1, ], ink[2, ], ink[3, ]))

  # every cell is labelled for screen readers
  labels <- page_eval(tab, "Array.from(document.querySelectorAll(
      '#board [data-row]')).map((c) => c.getAttribute('aria-label'))")
  where <- expand.grid(col = seq_len(cfg$cols), row = rev(seq_len(cfg$rows)))
  values <- game$board[cbind(where$row, where$col)]
  expect_identical(unlist(labels), sprintf(
    "%s, row %d, column %d", ifelse(values > 0, values, "empty"),
    where$row, where$col))
  expect_identical(page_eval(tab, "document.getElementById('message')
                                   .getAttribute('aria-live')"), "polite")

  path <- artifact_path("app-in-progress.png")
  unlink(path)
  tab$screenshot(path, selector = "main", show = FALSE)
  expect_gt(file.size(path), 1000)
})

test_that("a turn with merges plays every frame in order, highlights shown", {
  cfg <- game_config(rows = 4, cols = 4)
  game <- new_game(cfg, 3)
  before <- integer(0)
  repeat {
    column <- plumtide:::policy_greedy(game)
    turn <- drop_tile(game, column, animate = TRUE)
    if (sum(turn$animation$phases == "merge") >= 2) break
    before <- c(before, column)
    game <- turn
  }
  tab <- open_app(cfg, seed = 3)
  press_columns(tab, before)
  wait_idle(tab, length(before))
  expect_identical(page_game(tab), expected_page(game))

  record_frames(tab)
  press(tab, as.character(column))
  wait_idle(tab, length(before) + 1L)

  shown <- recorded_frames(tab)
  frames <- turn$animation$frames
  expect_identical(length(shown), length(frames))
  for (i in seq_along(frames)) {
    expect_identical(shown[[i]]$frame, i)
    expect_identical(shown[[i]]$animating, "true")
    expect_identical(shown[[i]]$board, frames[[i]]$board)
    expect_identical(shown[[i]]$highlight, frames[[i]]$highlight)
  }
  expect_true(any(vapply(shown, function(f) any(f$highlight == 1L), TRUE)))
  expect_true(any(vapply(shown, function(f) any(f$highlight == 2L), TRUE)))
  expect_identical(page_game(tab), expected_page(turn))
  expect_identical(page_eval(tab, "document.getElementById('board')
                                   .hasAttribute('data-frame')"), FALSE)
  expect_identical(page_eval(tab, "document.querySelectorAll(
                                   '#board [data-highlight]').length"), 0L)
})

test_that("a full column, an ended game refused; continue and new game work", {
  cfg <- game_config(rows = 2, cols = 2, max_continues = 1,
                     continue_clear_rows = 1)
  seed <- 11
  start <- new_game(cfg, seed)
  to_full <- find_moves(start, function(g) {
    !isTRUE(g$over) && !1L %in% legal_columns(g)
  })
  full <- replay(cfg, seed, to_full)
  tab <- open_app(cfg, seed = seed)
  press_columns(tab, to_full)
  wait_idle(tab, length(to_full))
  expect_identical(page_game(tab), expected_page(full))
  expect_false(page_game(tab)$can_continue)

  press(tab, "1")
  wait_message(tab, "Column is full.")
  refused <- expected_page(full)
  refused$message <- "Column is full."
  expect_identical(page_game(tab), refused)
  press(tab, "c")
  wait_message(tab, "Game is not over.")

  to_over <- find_moves(full, function(g) isTRUE(g$over))
  over <- replay(cfg, seed, c(to_full, to_over))
  press_columns(tab, to_over)
  wait_idle(tab, over$moves)
  expect_identical(page_game(tab), expected_page(over))
  expect_true(page_game(tab)$can_continue)
  press(tab, "2")
  wait_message(tab, "Game is over. Start a new game.")
  refused <- expected_page(over)
  refused$message <- "Game is over. Start a new game."
  expect_identical(page_game(tab), refused)

  click(tab, "#continue")
  continued <- continue_game(over)
  wait_until(tab, "document.getElementById('continues').textContent ===
                   '1 used, 0 left'")
  expect_identical(page_game(tab), expected_page(continued))

  to_end <- find_moves(continued, function(g) isTRUE(g$over))
  ended <- continued
  for (column in to_end) ended <- drop_tile(ended, column)
  press_columns(tab, to_end)
  wait_idle(tab, ended$moves)
  expect_identical(page_game(tab), expected_page(ended))
  expect_false(page_game(tab)$can_continue)
  press(tab, "c")
  wait_message(tab, "No continues remain.")

  press(tab, "n")
  wait_idle(tab, 0)
  first_seed <- page_game(tab)$seed
  expect_identical(page_game(tab),
                   expected_page(new_game(cfg, as.integer(first_seed))))
  click(tab, "#new-game")
  wait_until(tab, sprintf(
    "document.getElementById('seed').textContent !== '%s'", first_seed))
  wait_idle(tab, 0)
  expect_identical(page_game(tab), expected_page(
    new_game(cfg, as.integer(page_game(tab)$seed))))
})

test_that("forged values from the page are refused and the session goes on", {
  cfg <- game_config(rows = 3, cols = 3)
  tab <- open_app(cfg, seed = 5)
  not_whole <- "The column must be a single whole number."
  not_understood <- "The page sent a move that is not understood."
  forged <- list(
    list('{type: "drop", column: "2"}', not_whole),
    list('{type: "drop", column: 2.5}', not_whole),
    list('{type: "drop", column: null}', not_whole),
    list('{type: "drop"}', not_whole),
    list('{type: "drop", column: [1, 2]}', not_whole),
    list('{type: "drop", column: true}', not_whole),
    list('{type: "drop", column: 1e300}', "column is outside the board."),
    list('{type: "drop", column: -1}', "column is outside the board."),
    list('{type: "system", column: 1}', not_understood),
    list('"drop"', not_understood),
    list('[1, 2, 3]', not_understood),
    list('{}', not_understood)
  )
  for (case in forged) {
    send_action(tab, case[[1]])
    wait_message(tab, case[[2]])
    # a refusal with another text in between, so each one is seen arriving
    press(tab, "c")
    wait_message(tab, "Game is not over.")
  }
  # a key held down repeats, and makes no move
  tab$Input$dispatchKeyEvent(type = "keyDown", key = "2", code = "Digit2",
                             text = "2", windowsVirtualKeyCode = 50,
                             autoRepeat = TRUE)
  press(tab, "3")
  wait_idle(tab, 1)
  expect_identical(page_game(tab), expected_page(replay(cfg, 5, 3)))
})

test_that("every tab plays a game of its own", {
  cfg <- game_config(rows = 3, cols = 3)
  first <- open_app(cfg, seed = 8)
  second <- open_app(cfg, seed = 8)
  click_cell(first, 1, 1)
  wait_idle(first, 1)
  expect_identical(page_game(second), expected_page(new_game(cfg, 8)))
  click_cell(second, 3, 2)
  wait_idle(second, 1)
  expect_identical(page_game(second), expected_page(replay(cfg, 8, 2)))
  expect_identical(page_game(first), expected_page(replay(cfg, 8, 1)))
})

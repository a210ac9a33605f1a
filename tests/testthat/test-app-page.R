# The app in a real headless browser: real clicks and key presses, and the
# page read back through its documented ids and attributes (the page
# contract in vignettes/articles/development.Rmd). These tests skip only
# where no browser can be had, and fail under CI=true instead.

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
  expect_identical(page_eval(tab, "document.getElementById('announce')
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
    column <- greedy_column(game)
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

# Presses a key the game refuses: the page shows `game` unchanged, with the
# refusal as its message.
expect_refused <- function(tab, key, game, message) {
  press(tab, key)
  wait_message(tab, message)
  refused <- expected_page(game)
  refused$message <- message
  expect_identical(page_game(tab), refused)
}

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

  expect_refused(tab, "1", full, "Column is full.")
  press(tab, "c")
  wait_message(tab, "Game is not over.")

  to_over <- find_moves(full, function(g) isTRUE(g$over))
  over <- replay(cfg, seed, c(to_full, to_over))
  press_columns(tab, to_over)
  wait_idle(tab, over$moves)
  expect_identical(page_game(tab), expected_page(over))
  expect_true(page_game(tab)$can_continue)
  expect_refused(tab, "2", over, "Game is over. Start a new game.")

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
  # the game has joined the best scores, which the page shows
  withr::local_options(plumtide.data_dir = browser_data_dir())
  table <- high_scores(cfg)
  expect_identical(table$history, I(list(game_moves(ended))))
  expect_identical(page_scores(tab), list(
    rows = list(plumtide:::scores_cells(table[1, ])), marked = 1L,
    note = sprintf("Your score of %s is number 1 of the best scores.",
                   format(ended$score, big.mark = ","))))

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
    list('{type: "drop", column: 1e300}',
         "Column 1e+300 is outside the board: columns are 1 to 3."),
    list('{type: "drop", column: -1}',
         "Column -1 is outside the board: columns are 1 to 3."),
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

test_that("Save downloads the game; Load brings it back, refuses bad files", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  # the table comes in a message of its own, after the game
  wait_until(tab, "document.getElementById('high-scores-note')
    .textContent !== ''")
  expect_identical(page_scores(tab), list(
    rows = list(), marked = 0L,
    note = "No game of this configuration has ended yet."))
  folder <- withr::local_tempdir()
  allow_downloads(tab, folder)
  moves <- c(3L, 3L, 5L, 4L, 4L, 1L)
  press_columns(tab, moves)
  wait_idle(tab, length(moves))
  click(tab, "#save")
  path <- wait_for_file(file.path(folder, "plumtide-42-6.json"))
  # the app animates every drop, so the record replays the last one
  # animated as well
  played <- drop_tile(replay(cfg, 42, head(moves, -1)), tail(moves, 1),
                      animate = TRUE)
  expect_identical(load_game(path), played)
  expect_identical(game_moves(load_game(path)), moves)

  press(tab, "n")
  click(tab, "#confirm-yes")  # a game in progress: New game asks first
  wait_until(tab, "document.getElementById('seed').textContent !== '42'")
  wait_idle(tab, 0)
  choose_file(tab, path)
  loaded <- paste('Loaded "plumtide-42-6.json": seed 42, 6 moves. A loaded',
                  "game joins the best scores marked unverified.")
  wait_message(tab, loaded)
  shown <- expected_page(played)
  shown$message <- loaded
  expect_identical(page_game(tab), shown)

  refusals <- list(
    list("broken.json", charToRaw("{}"), paste(
      'Cannot load "broken.json": it is not a plumtide game (it has no',
      '"format" field).')),
    list("big.json", as.raw(rep(0x20, plumtide:::app_max_upload + 1)),
         paste('Cannot load "big.json": at 1,048,577 bytes it is larger',
               "than the 1,048,576 bytes the app accepts."))
  )
  for (case in refusals) {
    file <- file.path(folder, case[[1]])
    writeBin(case[[2]], file)
    choose_file(tab, file)
    wait_message(tab, case[[3]])
    shown$message <- case[[3]]
    expect_identical(page_game(tab), shown)
    expect_true(page_eval(tab, "document.getElementById('message')
                                .classList.contains('refused')"))
  }

  # the game in R is the loaded one too, and keys play on with the file
  # chooser focused
  page_eval(tab, "document.getElementById('load').focus(); true")
  press(tab, "2")
  wait_idle(tab, 7)
  expect_identical(page_game(tab),
                   expected_page(drop_tile(played, 2, animate = TRUE)))
})

test_that("Save and Load are reached with the keyboard and named", {
  tab <- open_app(game_config(), seed = 42)
  page_eval(tab, "document.getElementById('daily').focus(); true")
  reached <- character(0)
  for (i in 1:3) {
    tab$Input$dispatchKeyEvent(type = "rawKeyDown", key = "Tab", code = "Tab",
                               windowsVirtualKeyCode = 9)
    tab$Input$dispatchKeyEvent(type = "keyUp", key = "Tab", code = "Tab",
                               windowsVirtualKeyCode = 9)
    reached <- c(reached, page_eval(tab, "document.activeElement.id"))
  }
  expect_identical(reached, c("share", "save", "load"))
  expect_identical(page_eval(tab, "(() => {
    const save = document.getElementById('save');
    const load = document.getElementById('load');
    return [save.tagName, save.textContent, save.hasAttribute('download'),
            load.type, load.labels[0].textContent.trim()];
  })()"), list("A", "Save game", TRUE, "file", "Load game"))
  expect_match(page_eval(tab, "document.getElementById('save').href"),
               "/download/save", fixed = TRUE)
})

# The page fitted to the screen both ways (phones upright and on their
# side, a desktop), on small, tall and the widest boards; the board read
# at a glance; and the new-game question following R's game, in real
# headless Chromium.

# What the tests measure: the page's and viewport's sizes, the board's,
# targets' and controls' boxes, whether any cell's number is clipped once
# every cell holds a number of `digits` digits, and the zoom offer.
fit_geometry <- function(tab, digits = NULL) {
  fill <- if (is.null(digits)) "" else sprintf(
    "document.querySelectorAll('#board .cell').forEach((c) => {
       c.textContent = '%s'; c.dataset.digits = '%d'; });",
    strrep("8", digits), digits)
  shown <- page_eval(tab, paste0("(() => {", fill, "
    const box = (e) => { const r = e.getBoundingClientRect();
      return [r.left, r.right, r.top, r.bottom]; };
    const cells = Array.from(document.querySelectorAll('#board .cell'));
    return {
      page: document.documentElement.scrollWidth,
      viewport: document.documentElement.clientWidth,
      height: window.innerHeight,
      board: box(document.getElementById('board')),
      targets: box(document.getElementById('columns')),
      cell: box(cells[0]),
      clipped: cells.filter((c) => c.scrollWidth > c.clientWidth + 0.5 ||
        c.scrollHeight > c.clientHeight + 0.5).length,
      font: parseFloat(getComputedStyle(cells[0]).fontSize),
      controls: Array.from(document.querySelectorAll('.controls > *'))
        .map((e) => box(e)),
      main: box(document.querySelector('main')),
      zoom: !document.getElementById('zoom-note').hidden
    };
  })()"))
  shown$board <- unlist(shown$board)
  shown$targets <- unlist(shown$targets)
  shown$cell <- unlist(shown$cell)
  shown$main <- unlist(shown$main)
  shown$controls <- matrix(unlist(shown$controls), ncol = 4, byrow = TRUE)
  shown
}

test_that("the board fits the width and the height, upright and sideways", {
  widest <- plumtide:::max_cols
  boards <- list(small = game_config(), tall = game_config(rows = 12, cols = 6),
                 widest = game_config(rows = 6, cols = widest))
  screens <- list(c(844, 390), c(390, 844), c(360, 640), c(1280, 800))
  for (name in names(boards)) {
    for (screen in screens) {
      info <- sprintf("%s board on %d x %d", name, screen[1], screen[2])
      phone <- screen[1] < 1000
      tab <- open_app(boards[[name]], seed = 3, width = screen[1],
                      height = screen[2], mobile = phone)
      shown <- fit_geometry(tab)
      # no sideways scroll; the board and its column numbers on screen
      expect_lte(shown$page, shown$viewport, label = info)
      expect_lte(shown$board[2], shown$viewport, label = info)
      expect_lte(shown$targets[4], shown$height + 0.5, label = info)
      cell <- shown$cell
      expect_lt(abs((cell[2] - cell[1]) - (cell[4] - cell[3])), 1)
      if (name == "widest") {
        # too small to read even on a desktop: said so, with a zoomed view
        expect_true(shown$zoom, label = info)
      } else {
        expect_false(shown$zoom, label = info)
        expect_gte(cell[2] - cell[1], 20)
      }
      # numbers up to six digits shrink to fit and are never clipped
      for (digits in c(1, 4, 6)) {
        expect_identical(fit_geometry(tab, digits)$clipped, 0L, label = info)
      }
      if (screen[2] == 390 && name != "widest") {
        # on a phone on its side the controls stand beside the board
        expect_gte(min(shown$controls[, 1]), shown$board[2], label = info)
      }
      if (screen[1] == 1280 && name == "small") {
        # one row of controls; the board centred in the page
        expect_lt(diff(range(shown$controls[, 3])), 1, label = info)
        left <- shown$board[1] - shown$main[1]
        right <- shown$main[2] - shown$board[2]
        expect_lt(abs(left - right), 2, label = info)
      }
      if (name == "small") {
        path <- artifact_path(sprintf("app-fit-%dx%d.png", screen[1],
                                      screen[2]))
        unlink(path)
        tab$screenshot(path, show = FALSE)
      }
      tab$close()
    }
  }
})

test_that("the zoomed view makes a wide board readable in a box of its own", {
  cfg <- game_config(rows = 6, cols = plumtide:::max_cols)
  tab <- open_app(cfg, seed = 3, width = 360, height = 640, mobile = TRUE)
  expect_lt(diff(fit_geometry(tab)$cell[1:2]), 20)
  click(tab, "#zoom")
  shown <- fit_geometry(tab)
  expect_equal(diff(shown$cell[1:2]), 36, tolerance = 0.01)
  # the page itself still does not scroll sideways; the board's box does
  expect_lte(shown$page, shown$viewport)
  expect_true(page_eval(tab, paste(
    "document.getElementById('board-box').scrollWidth >",
    "document.getElementById('board-box').clientWidth")))
  expect_identical(page_eval(tab, "document.getElementById('zoom')
    .getAttribute('aria-pressed')"), "true")
})

test_that("a hint marks its whole column; the first next tile is marked", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  press(tab, "h")
  wait_until(tab, "document.querySelector('#columns [data-hint]') !== null")
  column <- hint(new_game(cfg, 42))$column
  marked <- page_eval(tab, "Array.from(document.querySelectorAll(
    '#board [data-hint=true]')).map((c) => Number(c.dataset.col))")
  expect_identical(as.integer(unlist(marked)), rep(column, 6))
  first <- page_eval(tab, "Array.from(document.querySelectorAll(
    '#next .tile')).map((t) => t.dataset.first || '')")
  expect_identical(unlist(first), c("true", "", ""))
  # tiles whose fill is too close to an empty cell's carry an edge
  edge <- page_eval(tab, "getComputedStyle(document.querySelector(
    '#next .tile')).boxShadow")
  expect_match(edge, "inset")
})

test_that("Undo says what it took back; a game over shows its recap", {
  withr::local_options(plumtide.data_dir = browser_data_dir())
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42, speed = "instant")
  press(tab, "4")
  wait_idle(tab, 1)
  press(tab, "u")
  wait_message(tab, "Took back the drop in column 4.")
  expect_match(page_eval(tab, "document.getElementById('announce')
    .textContent"), "^Took back the drop in column 4\\.")
  expect_true(page_eval(tab, "document.getElementById('recap').hidden"))

  one <- game_config(rows = 1, cols = 2, max_continues = 1,
                     continue_clear_rows = 1)
  tab <- open_app(one, seed = 8, speed = "instant")
  game <- new_game(one, 8)
  while (!isTRUE(game$over)) {
    column <- legal_columns(game)[1]
    game <- drop_tile(game, column)
    press(tab, as.character(column))
    # at a person's pace: the app refuses a flood of moves
    wait_idle(tab, game$moves)
  }
  recap <- page_eval(tab, "document.getElementById('recap').textContent")
  expect_identical(recap, plumtide:::game_recap(game))
  expect_match(recap, "One continue is left")
  press(tab, "c")
  game <- continue_game(game)
  while (!isTRUE(game$over)) {
    column <- legal_columns(game)[1]
    game <- drop_tile(game, column)
    press(tab, as.character(column))
  }
  wait_idle(tab, game$moves)
  wait_until(tab, "/number \\d+ of the best scores/.test(
    document.getElementById('recap').textContent)")
  recap <- page_eval(tab, "document.getElementById('recap').textContent")
  expect_match(recap, "No continue is left. Your score of [0-9,]+ is number",
               fixed = FALSE)
})

test_that("New game asks whenever R's game has moves, even mid-turn", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42, speed = "normal")
  # slow the page's clock so the first turn is surely still playing
  page_eval(tab, paste0("(() => { const later = window.setTimeout; ",
                        "window.setTimeout = (f, ms) => later(f, 10 * ms); ",
                        "return true; })()"))
  press(tab, "4")
  click(tab, "#new-game")
  expect_false(page_eval(tab,
    "document.getElementById('confirm-new').hidden"))
  # while the question is open, clicks on the board and keys wait
  click_cell(tab, 1, 2)
  click(tab, "#columns [data-drop='3']")
  press(tab, "5")
  wait_idle(tab, 1, timeout = 60)
  Sys.sleep(0.5)
  expect_identical(page_game(tab), expected_page(
    drop_tile(new_game(cfg, 42), 4, animate = TRUE)))
  # keeping on plays nothing; the game has its one move
  click(tab, "#confirm-no")
  expect_true(page_eval(tab, "document.getElementById('confirm-new').hidden"))
  # the question stands clear of the window's bottom edge
  click(tab, "#new-game")
  gap <- page_eval(tab, "window.innerHeight - document
    .getElementById('confirm-new').getBoundingClientRect().bottom")
  expect_gte(gap, 8)
  click(tab, "#confirm-yes")
  wait_idle(tab, 0)
  expect_false(page_eval(tab, "document.getElementById('seed').textContent")
               == "42")
})

test_that("Today's game is the same in two tabs, and shares its result", {
  withr::local_options(plumtide.data_dir = browser_data_dir())
  first <- open_app(game_config(rows = 4, cols = 4), seed = 9,
                    speed = "instant")
  second <- open_app(game_config(), seed = 10, speed = "instant")
  seeds <- vapply(list(first, second), function(tab) {
    click(tab, "#daily")
    wait_until(tab, "document.getElementById('seed').textContent ===
      String(Number(new Date().toISOString().slice(0, 10)
        .replaceAll('-', '')))")
    page_eval(tab, "document.getElementById('seed').textContent")
  }, "")
  expect_identical(seeds[1], seeds[2])
  day <- format(Sys.time(), "%Y-%m-%d", tz = "UTC")
  expect_identical(page_game(first), page_game(second))
  expect_identical(page_eval(first, "document.querySelector(
    '#high-scores caption').textContent"),
    paste("Best scores of the game of the day,", plumtide:::day_words(day)))
  game <- plumtide:::daily_game(day)
  tab <- first
  while (!isTRUE(game$over)) {
    column <- legal_columns(game)[1]
    game <- drop_tile(game, column)
    press(tab, as.character(column))
    # at a person's pace: the app refuses a flood of moves
    wait_idle(tab, game$moves)
  }
  click(tab, "#share")
  wait_until(tab, "!document.getElementById('share-result').hidden")
  expect_identical(page_eval(tab, "document.getElementById('share-text')
    .value"), paste(plumtide:::share_text(game), collapse = "\n"))
})

# The page for keyboards and screen readers, in a real browser: one grid
# with one Tab stop, held keys, what the live region says, the status
# during a turn, the icon, Hint and Undo, and axe-core's audit.

tab_key <- function(tab) press_key(tab, "Tab")
focused <- function(tab) {
  page_eval(tab, "(() => { const e = document.activeElement;
    return [e.id, e.dataset.row || '', e.dataset.col || '']; })()")
}

test_that("the board is one grid, one Tab stop, with a roving focus", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  roles <- page_eval(tab, "(() => {
    const b = document.getElementById('board');
    return [b.getAttribute('role'),
      b.querySelectorAll('[role=row]').length,
      b.querySelectorAll('[role=row] > [role=gridcell]').length,
      b.querySelectorAll('[tabindex=\"0\"]').length,
      document.querySelectorAll('#columns button, #columns [tabindex]')
        .length]; })()")
  expect_identical(roles, list("grid", 6L, 42L, 1L, 0L))

  # Tab from the page's top reaches How to play, the board once, then the
  # buttons
  page_eval(tab, "document.activeElement.blur(); true")
  stops <- list()
  for (i in 1:4) {
    tab_key(tab)
    stops[[i]] <- focused(tab)
  }
  expect_identical(stops[[1]], list("how-to-play", "", ""))
  expect_identical(stops[[2]], list("", "1", "1"))
  # (Continue and Undo, disabled at the start, are no stops)
  expect_identical(page_eval(tab,
                             "document.getElementById('continue').disabled"),
                   TRUE)
  expect_identical(stops[[3]], list("hint", "", ""))
  expect_identical(stops[[4]][[1]], "new-game")

  # arrows move within the board; Enter and Space drop where the focus is
  page_eval(tab, "document.querySelector('#board [tabindex=\"0\"]').focus();
                  true")
  for (key in c("ArrowRight", "ArrowRight", "ArrowUp", "ArrowUp")) {
    press_key(tab, key)
  }
  expect_identical(focused(tab), list("", "3", "3"))
  press_key(tab, "Enter")
  wait_idle(tab, 1)
  press_key(tab, "End")
  press_key(tab, "ArrowLeft")
  press_key(tab, "ArrowDown")
  expect_identical(focused(tab), list("", "2", "6"))
  press_key(tab, " ")
  wait_idle(tab, 2)
  press_key(tab, "Home")
  press_key(tab, "ArrowLeft")
  expect_identical(focused(tab), list("", "2", "1"))
  expect_identical(page_eval(tab, "document.querySelectorAll(
    '#board [tabindex=\"0\"]').length"), 1L)
  expect_identical(page_game(tab), expected_page(
    drop_tile(replay(cfg, 42, 3), 6, animate = TRUE)))
})

test_that("a held key of any kind makes one move", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  choose_speed(tab, "instant")
  page_eval(tab, "document.querySelector('#board [tabindex=\"0\"]').focus();
                  true")
  press_key(tab, "Enter", repeats = 6)
  wait_idle(tab, 1)
  press_key(tab, " ", repeats = 6)
  wait_idle(tab, 2)
  press_key(tab, "4", repeats = 6)
  wait_idle(tab, 3)
  # Enter held on a focused button presses it once
  page_eval(tab, "document.getElementById('hint').focus(); true")
  press_key(tab, "Enter", repeats = 6)
  wait_until(tab, "document.getElementById('message').textContent
                   .startsWith('Hint:')")
  press_key(tab, "u", repeats = 6)
  wait_idle(tab, 2)
  press_key(tab, "2")
  wait_idle(tab, 3)
  Sys.sleep(0.3)
  expect_identical(page_game(tab)$moves, "3")
  shown <- page_game(tab)
  expect_identical(shown$board, replay(cfg, 42, c(1, 1, 2))$board)
  # one hint and one undo, not seven
  expect_match(page_address(tab), "_112_1.1$")
})

test_that("the live region tells the tile, where it landed, merges and score", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  announced <- function() {
    page_eval(tab, "document.getElementById('announce').textContent")
  }
  expect_identical(page_eval(tab, "(() => {
    const a = document.getElementById('announce');
    return [a.getAttribute('role'), a.getAttribute('aria-live')]; })()"),
    list("status", "polite"))
  for (move in c(4, 4)) press(tab, as.character(move))
  wait_idle(tab, 2)
  expect_identical(announced(),
                   paste("2 dropped in column 4, landed in row 1. 1 merge,",
                         "making 4. Score 4."))
  press(tab, "3")
  wait_idle(tab, 3)
  expect_identical(announced(),
                   "2 dropped in column 3, landed in row 1. Score 4.")
  press(tab, "3")
  wait_idle(tab, 4)
  expect_identical(announced(), paste(
    "2 dropped in column 3, landed in row 1. A chain of 2 merges, making 8.",
    "Score 16."))
  press(tab, "c")
  wait_message(tab, "Game is not over.")
  expect_identical(announced(), "Game is not over.")
})

test_that("the status line says which column is playing during a turn", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  press(tab, "2")
  wait_idle(tab, 1)
  expect_identical(page_game(tab)$message, "Dropped.")
  page_eval(tab, "window.statuses = []; new MutationObserver(() => {
    window.statuses.push([document.getElementById('message').textContent,
      document.getElementById('board').dataset.animating]);
  }).observe(document.getElementById('board'), {attributes: true,
    attributeFilter: ['data-frame']}); true")
  press(tab, "6")
  wait_idle(tab, 2)
  statuses <- page_eval(tab, "window.statuses")
  playing <- vapply(statuses, `[[`, "", 2) == "true"
  expect_gt(sum(playing), 3)
  expect_identical(unique(vapply(statuses, `[[`, "", 1)[playing]),
                   "Playing column 6...")
  expect_identical(page_game(tab)$message, "Dropped.")
})

test_that("the page has an icon and asks for no other", {
  tab <- open_app(game_config(), seed = 42)
  icon <- tab$Runtime$evaluate("(async () => {
    const link = document.querySelector('link[rel=icon]');
    const image = new Image();
    image.src = link.href;
    await image.decode();
    return [link.type, image.naturalWidth > 0, link.href.startsWith('data:'),
            document.querySelectorAll('link[rel~=icon]').length];
  })()", awaitPromise = TRUE, returnByValue = TRUE)
  expect_identical(icon$result$value, list("image/svg+xml", TRUE, TRUE, 1L))
})

test_that("Hint marks a column and Undo takes a move back, both marked", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  moves <- c(4, 4, 3, 5)
  for (move in moves) press(tab, as.character(move))
  wait_idle(tab, 4)
  game <- replay(cfg, 42, moves)
  tip <- hint(game)
  click(tab, "#hint")
  wait_until(tab, "document.querySelector('#columns [data-hint]') !== null")
  expect_identical(page_eval(tab, "Array.from(document.querySelectorAll(
    '#columns [data-hint=\"true\"]')).map((t) => Number(t.dataset.drop))"),
    list(tip$column))
  expect_identical(page_game(tab)$message, plumtide:::hint_text(tip))
  expect_match(page_address(tab), "_4435_1.0$")
  # playing the hint clears the mark
  press(tab, as.character(tip$column))
  wait_idle(tab, 5)
  expect_identical(page_eval(tab, "document.querySelectorAll(
    '#columns [data-hint]').length"), 0L)
  # h on the keyboard too
  press(tab, "h")
  wait_until(tab, "document.querySelector('#columns [data-hint]') !== null")

  click(tab, "#undo")
  wait_idle(tab, 4)
  press(tab, "u")
  wait_idle(tab, 3)
  back <- replay(cfg, 42, moves[1:3])
  expect_identical(page_game(tab)$board, back$board)
  expect_identical(page_game(tab)$score, format(back$score, big.mark = ","))
  expect_match(page_address(tab), "_443_2.2$")
  # the mark survives a reload
  reload_page(tab)
  expect_match(page_address(tab), "_443_2.2$")
  for (i in 1:3) press(tab, "u")
  wait_idle(tab, 0)
  expect_true(page_eval(tab, "document.getElementById('undo').disabled"))
})

test_that("axe-core finds no violation at start, mid-turn, at the end", {
  skip_without_browser()
  skip_without_axe()
  cfg <- game_config(rows = 2, cols = 2, max_continues = 0)
  tab <- open_app(cfg, seed = 11, width = 1280, height = 900)
  expect_identical(axe_violations(tab), character(0))

  # mid-turn: the page's clock slowed so that the turn stays on screen
  page_eval(tab, paste0("(() => { const later = window.setTimeout; ",
                        "window.setTimeout = (f, ms) => later(f, 20 * ms); ",
                        "return true; })()"))
  press(tab, "1")
  wait_until(tab, "document.getElementById('board').dataset.frame === '2'")
  expect_identical(axe_violations(tab), character(0))
  wait_idle(tab, 1, timeout = 60)

  # the question before a new game
  click(tab, "#new-game")
  wait_until(tab, "!document.getElementById('confirm-new').hidden")
  expect_identical(axe_violations(tab), character(0))
  click(tab, "#confirm-no")

  # and the audit does see a fault: a button without a name
  page_eval(tab, "document.querySelector('main').appendChild(
    document.createElement('button')); true")
  expect_match(axe_violations(tab), "^button-name: ")
})

test_that("axe-core finds no violation at game over, dark, and on phones", {
  skip_without_browser()
  skip_without_axe()
  cfg <- game_config(rows = 2, cols = 2, max_continues = 0)
  start <- new_game(cfg, 11)
  over <- start
  moves <- integer(0)
  while (!isTRUE(over$over)) {
    column <- legal_columns(over)[1]
    over <- drop_tile(over, column)
    moves <- c(moves, column)
  }
  settings <- list(
    list(width = 1280, height = 900, mobile = FALSE, media = list()),
    list(width = 1280, height = 900, mobile = FALSE,
         media = list("prefers-color-scheme" = "dark")),
    list(width = 390, height = 844, mobile = TRUE, media = list()),
    list(width = 360, height = 740, mobile = TRUE,
         media = list("prefers-color-scheme" = "dark",
                      "prefers-reduced-motion" = "reduce"))
  )
  for (setting in settings) {
    tab <- open_app(cfg, seed = 11, width = setting$width,
                    height = setting$height, mobile = setting$mobile,
                    media = setting$media)
    choose_speed(tab, "instant")
    for (move in moves) press(tab, as.character(move))
    wait_idle(tab, length(moves))
    expect_true(page_game(tab)$message != "")
    expect_identical(axe_violations(tab), character(0))
    page_eval(tab, "localStorage.removeItem('plumtide-speed'); true")
  }
})

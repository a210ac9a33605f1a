# The game in the page's address, in a real browser: kept after every
# move, brought back by a reload or in another tab, refused when damaged;
# Share, asking before a new game, and a lost connection.

test_that("the address follows every move and a reload brings the game back", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  expect_identical(page_address(tab), "?game=1_6_7_3_64_u_0.5_2_2_42_")
  history <- page_eval(tab, "window.history.length")
  moves <- c(3, 3, 5)
  for (i in seq_along(moves)) {
    press(tab, as.character(moves[i]))
    wait_until(tab, sprintf(
      "/_%s&sig=[0-9a-f]{32}$/.test(window.location.search)",
      paste(moves[seq_len(i)], collapse = "")))
  }
  # replaced, not pushed: the back button does not walk through moves
  expect_identical(page_eval(tab, "window.history.length"), history)
  wait_idle(tab, 3)
  played <- drop_tile(replay(cfg, 42, c(3, 3)), 5, animate = TRUE)
  expect_identical(page_address(tab), plumtide:::game_address(played))

  reload_page(tab)
  wait_message(tab, "Restored the game in the address: seed 42, 3 moves.")
  restored <- expected_page(played)
  restored$message <- "Restored the game in the address: seed 42, 3 moves."
  expect_identical(page_game(tab), restored)
  # and play goes on from it
  press(tab, "1")
  wait_idle(tab, 4)
  expect_identical(page_game(tab),
                   expected_page(drop_tile(played, 1, animate = TRUE)))
})

test_that("a reload during a turn keeps every move sent", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  choose_speed(tab, "normal")
  for (move in c(2, 2, 6)) press(tab, as.character(move))
  wait_until(tab, "/_226&sig=[0-9a-f]{32}$/.test(window.location.search)")
  reload_page(tab)
  expect_identical(page_game(tab)$moves, "3")
  expect_identical(page_game(tab)$board, replay(cfg, 42, c(2, 2, 6))$board)
})

test_that("an address opened in another tab plays the same game there", {
  cfg <- game_config(rows = 4, cols = 5)
  first <- open_app(cfg, seed = 12)
  for (move in c(5, 1, 1)) press(first, as.character(move))
  wait_idle(first, 3)
  # the other tab opens the address on an app with another configuration
  second <- open_app(game_config(), seed = 42,
                     search = page_address(first, signed = TRUE))
  wait_message(second, "Restored the game in the address: seed 12, 3 moves.")
  expect_identical(page_game(second)$board, page_game(first)$board)
  # each tab plays on by itself
  press(second, "2")
  wait_idle(second, 4)
  press(first, "3")
  wait_idle(first, 4)
  expect_identical(page_game(first)$board, replay(cfg, 12, c(5, 1, 1, 3))$board)
  expect_identical(page_game(second)$board,
                   replay(cfg, 12, c(5, 1, 1, 2))$board)
})

test_that("a damaged or oversized address is refused and a new game starts", {
  cfg <- game_config(rows = 3, cols = 3)
  cases <- list(
    list("?game=1_3_3_3_64_u_0.5_2_2_5_9", paste(
      "The game in the address cannot be restored: Move 1 (column 9) cannot",
      "be played: column is outside the board. A new game has started.")),
    list("?game=1_3_3_3_64_u_0.5_2_2_5_!", paste(
      "The game in the address cannot be restored: it is damaged (a field",
      "is not what it should be). A new game has started.")),
    list(paste0("?game=1_3_3_3_64_u_0.5_2_2_5_", strrep("1", 9000)), paste(
      "The game in the address cannot be restored: it is longer than the",
      "1,100 characters the app reads. A new game has started.")),
    # bytes R cannot hold in a string, or that are not UTF-8
    list("?game=1_3_3_3_64_u_0.5_2_2_5_%00", paste(
      "The game in the address cannot be restored: it is damaged (it is",
      "not readable text). A new game has started.")),
    list("?game=1_3_3_3_64_u_0.5_2_2_5_%FF", paste(
      "The game in the address cannot be restored: it is damaged (it is",
      "not readable text). A new game has started."))
  )
  for (case in cases) {
    tab <- open_app(cfg, seed = 5, search = case[[1]])
    wait_message(tab, case[[2]])
    refused <- expected_page(new_game(cfg, 5))
    refused$message <- case[[2]]
    expect_identical(page_game(tab), refused)
    expect_true(page_eval(tab, "document.getElementById('message')
                                .classList.contains('refused')"))
    # the address now holds the new game, signed
    expect_match(page_address(tab, signed = TRUE),
                 "^[?]game=1_3_3_3_64_u_0.5_2_2_5_&sig=[0-9a-f]{32}$")
  }
})

test_that("Share copies the game's link", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  tab$Browser$grantPermissions(
    permissions = list("clipboardReadWrite", "clipboardSanitizedWrite"))
  press(tab, "4")
  wait_idle(tab, 1)
  click(tab, "#share")
  wait_message(tab, "Link copied: it opens this game where the app runs.")
  copied <- tab$Runtime$evaluate("navigator.clipboard.readText()",
                                 awaitPromise = TRUE, returnByValue = TRUE)
  # the link keeps the app's signature
  expect_identical(sub("&sig=[0-9a-f]{32}$", "", copied$result$value),
                   paste0(app_url(cfg, 42), "?game=1_6_7_3_64_u_0.5_2_2_42_4"))
  expect_match(copied$result$value, "&sig=[0-9a-f]{32}$")

  # where the clipboard refuses, the link is shown to copy by hand
  page_eval(tab, "navigator.clipboard.writeText = () =>
                    Promise.reject(new Error('no')); true")
  click(tab, "#share")
  wait_message(tab, "Copy the link below to share this game.")
  expect_identical(page_eval(tab, "[document.getElementById('share-box')
    .hidden, document.getElementById('share-link').value,
    document.activeElement.id,
    document.getElementById('share-result').hidden]"),
    list(FALSE, copied$result$value, "share-link", TRUE))

  # the game of the day has no link to share while it goes on: it would
  # hold its moves
  click(tab, "#daily")
  click(tab, "#confirm-yes")
  wait_until(tab, "document.getElementById('game-title').textContent !== ''")
  click(tab, "#share")
  wait_message(tab, paste("Share gives the result of today's game once it is",
                          "over; its link would give the moves away."))
  expect_true(page_eval(tab, "document.getElementById('share-box').hidden"))
})

test_that("New game during a game in progress asks first", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  question <- "document.getElementById('confirm-new').hidden"
  # no game in progress: no question
  click(tab, "#new-game")
  wait_until(tab, "document.getElementById('seed').textContent !== '42'")
  wait_idle(tab, 0)
  seed <- page_game(tab)$seed
  press(tab, "2")
  wait_idle(tab, 1)

  # kept: Keep playing, Escape
  click(tab, "#new-game")
  wait_until(tab, paste("!", question))
  expect_identical(page_eval(tab, "document.activeElement.id"), "confirm-yes")
  click(tab, "#confirm-no")
  wait_until(tab, question)
  press(tab, "n")
  wait_until(tab, paste("!", question))
  press_key(tab, "Escape")
  wait_until(tab, question)
  Sys.sleep(0.3)
  expect_identical(page_game(tab)$seed, seed)
  expect_identical(page_game(tab)$moves, "1")

  # started: the game is given up only when asked twice
  press(tab, "n")
  wait_until(tab, paste("!", question))
  press_key(tab, "Enter")
  wait_until(tab, sprintf(
    "document.getElementById('seed').textContent !== '%s'", seed))
  wait_idle(tab, 0)
  expect_true(page_eval(tab, question))
  expect_identical(page_game(tab), expected_page(
    new_game(cfg, as.integer(page_game(tab)$seed))))
})

test_that("a lost connection is told, and Reload brings the game back", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42)
  for (move in c(1, 7)) press(tab, as.character(move))
  wait_idle(tab, 2)
  expect_true(page_eval(tab, "document.getElementById('connection').hidden"))
  page_eval(tab, "Shiny.shinyapp.$socket.close(); true")
  wait_until(tab, "!document.getElementById('connection').hidden")
  expect_identical(page_eval(tab, "[document.getElementById('connection')
    .getAttribute('role'), document.activeElement.id,
    getComputedStyle(document.getElementById('connection')).display]"),
    list("alert", "reload", "block"))
  expect_match(page_eval(tab, "document.getElementById('connection')
                               .textContent"),
               "The connection to R was lost.", fixed = TRUE)
  page_eval(tab, "document.body.dataset.old = 'true'; true")
  click(tab, "#reload")
  wait_until(tab, "document.body && document.body.dataset.old !== 'true'")
  wait_drawn(tab)
  wait_message(tab, "Restored the game in the address: seed 42, 2 moves.")
  expect_identical(page_game(tab)$board, replay(cfg, 42, c(1, 7))$board)
})

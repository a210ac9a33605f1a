# The app's R side without a browser: the checks on what the page sends,
# the messages sent back, and the server driven by shiny::testServer().

skip_if_not_installed("shiny")
skip_if_not_installed("jsonlite")

# A message as the page's script receives it.
decode <- function(message) {
  jsonlite::fromJSON(message, simplifyVector = FALSE)
}

# A board or highlight as sent (an array of rows, bottom row first) back
# into an integer matrix.
as_board <- function(rows) {
  matrix(as.integer(unlist(rows)), nrow = length(rows), byrow = TRUE)
}

test_that("moves from the page are read when well formed", {
  cases <- list(
    list(list(type = "drop", column = 3L), list(type = "drop", column = 3L)),
    list(list(type = "drop", column = 7), list(type = "drop", column = 7L)),
    list(list(column = 1, type = "drop"), list(type = "drop", column = 1L)),
    list(list(type = "continue"), list(type = "continue", column = NULL)),
    list(list(type = "new", column = "x"), list(type = "new", column = NULL))
  )
  for (case in cases) {
    expect_identical(plumtide:::read_action(case[[1]], 7L), case[[2]])
  }
})

test_that("anything else the page sends is refused with a reason", {
  not_understood <- "The page sent a move that is not understood."
  not_whole <- "The column must be a single whole number."
  outside <- "column is outside the board."
  cases <- list(
    list(NULL, not_understood),
    list("drop", not_understood),
    list(3, not_understood),
    list(list(), not_understood),
    list(list("drop", 3), not_understood),
    list(list(type = NA), not_understood),
    list(list(type = NULL), not_understood),
    list(list(type = c("drop", "new")), not_understood),
    list(list(type = list("drop"), column = 1), not_understood),
    list(list(type = 1), not_understood),
    list(list(type = "undo"), not_understood),
    list(list(type = "DROP", column = 1), not_understood),
    list(list(type = "drop"), not_whole),
    list(list(type = "drop", column = "3"), not_whole),
    list(list(type = "drop", column = NA), not_whole),
    list(list(type = "drop", column = NA_real_), not_whole),
    list(list(type = "drop", column = NaN), not_whole),
    list(list(type = "drop", column = 2.5), not_whole),
    list(list(type = "drop", column = c(1, 2)), not_whole),
    list(list(type = "drop", column = numeric(0)), not_whole),
    list(list(type = "drop", column = list(3)), not_whole),
    list(list(type = "drop", column = TRUE), not_whole),
    list(list(type = "drop", column = 3i), not_whole),
    list(list(type = "drop", column = 0), outside),
    list(list(type = "drop", column = -1), outside),
    list(list(type = "drop", column = 8), outside),
    list(list(type = "drop", column = Inf), outside),
    list(list(type = "drop", column = -Inf), outside),
    list(list(type = "drop", column = 1e300), outside),
    list(list(type = "drop", column = 2^31), outside)
  )
  for (case in cases) {
    expect_error(plumtide:::read_action(case[[1]], 7L), case[[2]],
                 fixed = TRUE, class = "plumtide_error")
  }
})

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

test_that("refused moves leave the game as it was and say why", {
  full <- replay(game_config(rows = 1, cols = 2), 3, 1)
  over <- replay(game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                             max_continues = 1), 3, 1)
  spent <- drop_tile(continue_game(over), 1)
  cases <- list(
    list(full, list(type = "drop", column = 1), "Column is full."),
    list(full, list(type = "drop", column = 9), "column is outside the board."),
    list(full, list(type = "continue"), "Game is not over."),
    list(over, list(type = "drop", column = 1),
         "Game is over. Start a new game."),
    list(spent, list(type = "continue"), "No continues remain."),
    list(full, list(type = "drop", column = "1"),
         "The column must be a single whole number.")
  )
  for (case in cases) {
    step <- plumtide:::app_step(case[[1]], case[[2]])
    expect_identical(step$game, case[[1]])
    expect_identical(decode(step$message),
                     list(kind = "refused", message = case[[3]]))
  }
})

test_that("continue and new game are sent as states to show at once", {
  cfg <- game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                     max_continues = 1)
  over <- replay(cfg, 3, 1)
  step <- plumtide:::app_step(over, list(type = "continue"))
  expect_identical(step$game, continue_game(over))
  message <- decode(step$message)
  expect_identical(message$kind, "state")
  expect_identical(message$state$continues_used, 1L)
  expect_identical(message$state$continues_left, 0L)
  expect_identical(as_board(message$state$board), matrix(0L, 1, 1))

  set.seed(99)
  step <- plumtide:::app_step(over, list(type = "new"))
  set.seed(99)
  expect_identical(step$game, new_game(cfg))
  expect_identical(decode(step$message)$state$seed, attr(step$game, "seed"))
  expect_identical(decode(step$message)$state$moves, 0L)
})

test_that("the tile colours are sent once, as every view uses them", {
  message <- decode(plumtide:::setup_message())
  expect_identical(message$kind, "setup")
  expect_identical(unlist(message$fill), plumtide:::tile_palette())
  expect_identical(unlist(message$ink), plumtide:::tile_ink(2^(1:16)))
  expect_identical(message$empty, plumtide:::empty_fill())
})

test_that("the server plays the page's moves and survives forged ones", {
  cfg <- game_config(rows = 3, cols = 4)
  sent <- list()
  record <- function(session, message) {
    sent[[length(sent) + 1L]] <<- decode(message)
  }
  # testServer() shows the server's variables as they were when it started;
  # session$env holds them as they are.
  shiny::testServer(plumtide:::app_server(cfg, 7, send = record), {
    expect_identical(vapply(sent, `[[`, "", "kind"), c("setup", "state"))
    expect_identical(session$env$game, new_game(cfg, 7))

    session$setInputs(action = list(type = "drop", column = 2L))
    expect_identical(session$env$game,
                     drop_tile(new_game(cfg, 7), 2, animate = TRUE))
    expect_identical(sent[[3]]$kind, "turn")

    before <- session$env$game
    forged <- list(
      list(type = "drop", column = "2"),
      list(type = "drop", column = 2.5),
      list(type = "drop", column = 99),
      list(type = "drop", column = NA),
      list(type = "eval", column = 1),
      "drop",
      42
    )
    for (value in forged) {
      count <- length(sent)
      session$setInputs(action = value)
      expect_identical(session$env$game, before)
      expect_identical(length(sent), count + 1L)
      expect_identical(sent[[count + 1L]]$kind, "refused")
    }
    # an input taken away sends nothing
    count <- length(sent)
    session$setInputs(action = NULL)
    expect_identical(length(sent), count)
    expect_identical(session$env$game, before)

    session$setInputs(action = list(type = "drop", column = 3))
    expect_identical(session$env$game, drop_tile(before, 3, animate = TRUE))
    expect_identical(session$env$game$moves, 2L)
  })
})

test_that("each session starts its own game", {
  cfg <- game_config(rows = 2, cols = 2)
  games <- list()
  server <- plumtide:::app_server(cfg, NULL, send = function(...) NULL)
  set.seed(5)
  for (i in 1:2) {
    shiny::testServer(server, {
      games[[i]] <<- session$env$game
    })
  }
  set.seed(5)
  expect_identical(games[[1]], new_game(cfg))
  expect_identical(games[[2]], new_game(cfg))
  expect_false(identical(attr(games[[1]], "seed"), attr(games[[2]], "seed")))
})

test_that("play_app() listens on 127.0.0.1 unless told otherwise", {
  expect_identical(plumtide:::run_options(), list(host = "127.0.0.1"))
  expect_identical(plumtide:::run_options(port = 80L, launch.browser = FALSE),
                   list(port = 80L, launch.browser = FALSE,
                        host = "127.0.0.1"))
  expect_identical(plumtide:::run_options(host = "0.0.0.0"),
                   list(host = "0.0.0.0"))
})

test_that("play_app() says how to install shiny when it is missing", {
  expect_error(plumtide:::check_shiny(installed = FALSE),
               paste0("`play_app()` needs the shiny package, which is not ",
                      "installed. ",
                      "Install it with install.packages(\"shiny\")."),
               fixed = TRUE, class = "plumtide_error")
  expect_null(plumtide:::check_shiny(installed = TRUE))
})

test_that("play_app() checks its configuration and seed before starting", {
  expect_error(play_app(list(rows = 0)), "`rows` must be at least 1.",
               fixed = TRUE, class = "plumtide_error")
  expect_error(play_app(seed = "a"), "`seed` must be a single whole number",
               fixed = TRUE, class = "plumtide_error")
})

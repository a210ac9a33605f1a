# The game in the page's address: written after every move, read back
# through the checks a loaded file passes, refused when damaged or too big.

skip_if_not_installed("shiny")
skip_if_not_installed("jsonlite")

# The game the app holds after `moves` (every drop animated, so the last
# one is).
app_game <- function(config, seed, moves) {
  game <- new_game(config, seed)
  for (move in moves) {
    game <- if (move == 0) continue_game(game) else {
      drop_tile(game, move, animate = TRUE)
    }
  }
  game
}

test_that("a game's address holds its configuration, seed and moves", {
  game <- app_game(game_config(), 42, c(4, 4, 3))
  expect_identical(plumtide:::game_address(game),
                   "?game=1_6_7_3_64_u_0.5_2_2_42_443")
  cfg <- game_config(rows = 3, cols = 12, next_count = 2,
                     max_spawn_value = 8, spawn_distribution = "weighted_high",
                     spawn_weight_decay = 0.25, max_continues = 1,
                     continue_clear_rows = 1)
  expect_identical(plumtide:::game_address(new_game(cfg, -7)),
                   "?game=1_3_12_2_8_h_0.25_1_1_-7_")
})

test_that("an address brings back exactly the game it was written from", {
  cases <- list(
    list(game_config(), 42, integer(0)),
    list(game_config(), 42, c(4, 4, 3, 5, 1)),
    list(game_config(cols = 12, spawn_distribution = "weighted_low",
                     spawn_weight_decay = 0.3), -2147483647L,
         c(12, 11, 10, 1)),
    list(game_config(rows = 1, cols = 1, continue_clear_rows = 1), 3,
         c(1, 0, 1)),
    list(game_config(rows = 2, cols = 35), .Machine$integer.max,
         c(35, 35, 10, 1))
  )
  for (case in cases) {
    game <- app_game(case[[1]], case[[2]], case[[3]])
    address <- plumtide:::game_address(game)
    # the game as its moves replay (the last drop not animated: the page
    # shows it as it stands)
    played <- replay(case[[1]], case[[2]], case[[3]])
    expect_identical(plumtide:::address_game(address), played)
    # as a browser sends it, among other parameters
    expect_identical(
      plumtide:::address_game(paste0("?x=1&", substring(address, 2), "&y=")),
      played)
  }
})

test_that("an assisted game keeps its mark through its address", {
  game <- undo(undo(replay(game_config(), 42, c(4, 4, 3, 5))))
  attr(game, "assists")[["hints"]] <- 3L
  address <- plumtide:::game_address(game)
  expect_identical(address, "?game=1_6_7_3_64_u_0.5_2_2_42_44_3.2")
  expect_identical(plumtide:::address_game(address), game)
  expect_identical(attr(plumtide:::address_game(address), "assists"),
                   c(hints = 3L, undos = 2L))
})

test_that("an address without a game gives none", {
  for (search in list(NULL, "", "?", "?mocksearch=1", "?gam=1")) {
    expect_null(plumtide:::address_game(search))
  }
})

test_that("a damaged, impossible or oversized address is refused", {
  why <- function(problem) {
    paste("The game in the address cannot be restored:", problem)
  }
  damaged <- why("it is damaged (it does not have the fields of a game).")
  field <- why("it is damaged (a field is not what it should be).")
  long <- why("it is longer than the 8,000 characters the app reads.")
  base <- "?game=1_6_7_3_64_u_0.5_2_2_42_"
  # the package's limits on boards, and columns that fit one character
  too_big <- why(sprintf(paste(
    "it asks for a board larger than the app restores from an address",
    "(at most %d rows, 35 columns and %d next tiles)."),
    plumtide:::max_rows, plumtide:::max_next_count))
  rows <- plumtide:::max_rows + 1
  queue <- plumtide:::max_next_count + 1
  cases <- list(
    list("?game=", damaged),
    list("?game=abc", damaged),
    list("?game=2_6_7_3_64_u_0.5_2_2_42_1", damaged),
    list("?game=1_6_7_3_64_u_0.5_2_2_42", damaged),
    list("?game=1_6_7_3_64_u_0.5_2_2_42_1_1_1", damaged),
    list("?game=1_6_7_3_64_u_0.5_2_2_42_1_1", field),
    list("?game=1_6_7_3_64_u_0.5_2_2_42_1_-1.0", field),
    list(paste0(base, "4!"), field),
    list(paste0(base, "4A"), field),
    list("?game=1_6_7_3_64_x_0.5_2_2_42_1", field),
    list("?game=1_6_7_3_64_u_-1_2_2_42_1", field),
    list("?game=1_6.5_7_3_64_u_0.5_2_2_42_1", field),
    list("?game=1_6_7_3_64_u_0.5_2_2_12345678901_1", field),
    list("?game=1_6_7_3_64_u_0.5_2_2_4%202_1", field),
    list(sprintf("?game=1_%d_7_3_64_u_0.5_2_2_42_", rows), too_big),
    list("?game=1_6_36_3_64_u_0.5_2_2_42_", too_big),
    list(sprintf("?game=1_6_7_%d_64_u_0.5_2_2_42_", queue), too_big),
    list("?game=1_6_7_0_64_u_0.5_2_2_42_", why(paste(
      "its configuration is invalid: `next_count` must be at least 1."))),
    list("?game=1_6_7_3_64_u_0.5_2_9_42_", why(paste(
      "its configuration is invalid: `continue_clear_rows` must not",
      "exceed `rows` (6)."))),
    list("?game=1_6_7_3_64_u_0.5_2_2_4294967296_", why(
      "its seed is invalid: `seed` must be a single whole number")),
    list(paste0(base, "8"), why(paste(
      "Move 1 (column 8) cannot be played: column is outside the board."))),
    list(paste0(base, "0"), why(paste(
      "Move 1 (continue) cannot be played: Game is not over."))),
    list("?game=1_1_2_3_64_u_0.5_2_1_42_11", why(paste(
      "Move 2 (column 1) cannot be played: Column is full."))),
    list(paste0(base, strrep("1", 8000)), long),
    list(paste0("?pad=", strrep("x", 9000), "&game=1"), long)
  )
  for (case in cases) {
    expect_error(plumtide:::address_game(case[[1]]), case[[2]],
                 fixed = TRUE, class = "plumtide_address_error")
  }
})

test_that("an address is read in time bounded by its length", {
  # the longest history an address may hold, on the largest board it may
  # ask for, replays without trouble
  cfg <- game_config(rows = plumtide:::max_rows, cols = 35,
                     next_count = plumtide:::max_next_count,
                     max_continues = 0)
  moves <- rep(1:35, length.out = 7950)
  game <- new_game(cfg, 1)
  played <- integer(0)
  for (move in moves) {
    if (isTRUE(game$over) || !move %in% legal_columns(game)) break
    game <- drop_tile(game, move)
    played <- c(played, move)
  }
  address <- plumtide:::game_address(game)
  expect_lte(nchar(address), 8006)
  expect_identical(game_moves(plumtide:::address_game(address)), played)
})

test_that("a game too big for an address gets none, and the page none", {
  wide <- new_game(game_config(rows = 2, cols = 36), 1)
  expect_identical(plumtide:::game_address(wide), "")
  state <- decode(plumtide:::state_message(wide))$state
  expect_identical(state$address, "")
})

test_that("a tab starts from its address, or says why it cannot", {
  cfg <- game_config(rows = 3, cols = 4)
  saved <- app_game(game_config(), 42, c(4, 4, 3))
  start <- plumtide:::app_start(cfg, 7, plumtide:::game_address(saved))
  expect_identical(start$game, replay(game_config(), 42, c(4, 4, 3)))
  expect_identical(decode(start$message), list(
    kind = "notice",
    message = "Restored the game in the address: seed 42, 3 moves."))

  start <- plumtide:::app_start(cfg, 7, "?game=1_6_7_3_64_u_0.5_2_2_42_8")
  expect_identical(start$game, new_game(cfg, 7))
  expect_identical(decode(start$message), list(
    kind = "refused",
    message = paste("The game in the address cannot be restored: Move 1",
                    "(column 8) cannot be played: column is outside the",
                    "board. A new game has started.")))

  start <- plumtide:::app_start(cfg, 7, "")
  expect_identical(start$game, new_game(cfg, 7))
  expect_null(start$message)
})

test_that("the server restores the game in the page's address", {
  saved <- app_game(game_config(rows = 3, cols = 4), 9, c(1, 2))
  session <- shiny::MockShinySession$new()
  session$clientData <- list(url_search = plumtide:::game_address(saved))
  sent <- list()
  keep <- function(session, message) {
    sent[[length(sent) + 1L]] <<- decode(message)
  }
  shiny::testServer(plumtide:::app_server(game_config(), 1, send = keep), {
    expect_identical(session$env$game, replay(saved$config, 9, c(1, 2)))
    expect_identical(vapply(sent, `[[`, "", "kind"),
                     c("setup", "state", "notice", "scores"))
    expect_identical(sent[[2]]$state$address,
                     plumtide:::game_address(saved))
    session$setInputs(action = list(type = "drop", column = 3L))
    expect_identical(session$env$game, app_game(saved$config, 9, 1:3))
    expect_identical(sent[[5]]$state$address,
                     "?game=1_3_4_3_64_u_0.5_2_2_9_123")
  }, session = session)
})

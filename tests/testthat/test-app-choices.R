# What the page may ask beyond a move: a new game's board size, a game of
# the day played as practice; and what the app no longer allows once a
# game has ended for good: taking it back, and so entering it twice.

skip_if_not_installed("shiny")
skip_if_not_installed("jsonlite")

with_app <- function(config, seed, run, daily = FALSE) {
  sent <- list()
  keep <- function(session, message) {
    sent[[length(sent) + 1L]] <<- decode(message)
  }
  now <- 0
  clock <- function() now <<- now + 60
  shiny::testServer(plumtide:::app_server(config, seed, send = keep,
                                          clock = clock, daily = daily), {
    run(session, function() sent)
  })
}

kinds <- function(messages) vapply(messages, `[[`, "", "kind")

test_that("a new game can be of another size the page offers, and no other", {
  read <- plumtide:::read_board_size
  expect_null(read(list(type = "new")))
  expect_identical(read(list(type = "new", rows = 8, cols = 8)), c(8L, 8L))
  expect_identical(read(list(type = "new", rows = 4L, cols = 4L)), c(4L, 4L))
  offered <- paste("The board size must be one the page offers: 4 \u00d7 4,",
                   "5 \u00d7 5, 6 \u00d7 7, 8 \u00d7 8, 10 \u00d7 10.")
  for (bad in list(list(rows = 8), list(cols = 8), list(rows = 7, cols = 7),
                   list(rows = 50, cols = 50), list(rows = "8", cols = "8"),
                   list(rows = c(8, 8), cols = 8), list(rows = 8.5, cols = 8),
                   list(rows = NA, cols = 8))) {
    expect_error(read(c(list(type = "new"), bad)), offered, fixed = TRUE,
                 class = "plumtide_error")
  }
  # the other settings stay; a continue clears no more rows than there are
  cfg <- game_config(max_continues = 5, continue_clear_rows = 6, rows = 6)
  sized <- plumtide:::sized_config(cfg, c(4L, 4L))
  expect_identical(sized, game_config(rows = 4, cols = 4, max_continues = 5,
                                      continue_clear_rows = 4))
  expect_identical(plumtide:::sized_config(cfg, NULL), cfg)

  local_data_dir()
  with_app(game_config(), 3, function(session, sent) {
    count <- length(sent())
    session$setInputs(action = list(type = "new", rows = 8L, cols = 8L))
    game <- session$env$game
    expect_identical(game$config, game_config(rows = 8, cols = 8))
    expect_identical(game$moves, 0L)
    # the page is sent the new game, then the best scores of its size
    expect_identical(kinds(sent()[-seq_len(count)]), c("state", "scores"))
    count <- length(sent())
    session$setInputs(action = list(type = "new", rows = 9L, cols = 9L))
    expect_identical(session$env$game, game)
    expect_identical(kinds(sent()[-seq_len(count)]), "refused")
  })
})

test_that("a game of the day played again is practice, and not ranked", {
  dir <- local_data_dir()
  expect_false(plumtide:::read_practice(list(type = "daily")))
  expect_true(plumtide:::read_practice(list(type = "daily", practice = TRUE)))
  expect_error(plumtide:::read_practice(list(practice = "yes")),
               "The page sent a practice mark that is not TRUE or FALSE.",
               fixed = TRUE)
  # a game of the day that ends in one drop: the day's game on a board of
  # its own would not be the day's, so the page's rule is tried on the
  # day's own board, played to its end
  day <- plumtide:::utc_date()
  with_app(game_config(), 3, function(session, sent) {
    session$setInputs(action = list(type = "daily", practice = TRUE))
    game <- session$env$game
    expect_true(attr(game, "practice"))
    state <- sent()[[length(sent()) - 1L]]$state
    expect_identical(state$title, plumtide:::day_title(day))
    expect_true(state$practice)
    # the mark lasts through the game, to its end, which is not ranked
    played <- game
    while (!plumtide:::game_finished(played)) {
      move <- if (played$over) list(type = "continue") else {
        list(type = "drop", column = legal_columns(played)[1])
      }
      session$setInputs(action = move)
      played <- session$env$game
    }
    expect_true(attr(played, "practice"))
    expect_identical(nrow(high_scores(game_config())), 0L)
    last <- sent()[[length(sent())]]
    expect_identical(last$kind, "scores")
    expect_identical(last$note, paste("A practice game is not ranked: it is",
                                      "not among the best scores."))
    expect_null(last$rank)
    share <- sent()[[length(sent()) - 1L]]$state$share
    expect_match(share, "(practice)", fixed = TRUE)
  })
  # the page marks a game of the day it finds attempted already (say after
  # a reload); only a game of the day can be marked
  with_app(game_config(), 3, function(session, sent) {
    session$setInputs(action = list(type = "practice"))
    expect_identical(sent()[[length(sent())]]$message,
                     "Only a game of the day can be played as practice.")
    expect_null(attr(session$env$game, "practice"))
    session$setInputs(action = list(type = "daily"))
    expect_null(attr(session$env$game, "practice"))
    expect_false(sent()[[length(sent()) - 1L]]$state$practice)
    session$setInputs(action = list(type = "drop", column = 2L))
    session$setInputs(action = list(type = "practice"))
    expect_true(attr(session$env$game, "practice"))
    expect_identical(session$env$game$moves, 1L)
  })
})

test_that("undo stops once a game has ended for good, in the app and console", {
  local_data_dir()
  cfg <- game_config(rows = 2, cols = 2, max_continues = 1,
                     continue_clear_rows = 1)
  with_app(cfg, 5, function(session, sent) {
    game <- session$env$game
    while (!plumtide:::game_finished(game)) {
      move <- if (game$over) list(type = "continue") else {
        list(type = "drop", column = legal_columns(game)[1])
      }
      session$setInputs(action = move)
      state <- Filter(function(m) !is.null(m$state), sent())
      state <- state[[length(state)]]$state
      game <- session$env$game
      # over with a continue left, undo is still offered
      expect_identical(state$can_undo, !plumtide:::game_finished(game))
    }
    expect_true(state$finished)
    expect_identical(nrow(high_scores(cfg)), 1L)
    session$setInputs(action = list(type = "undo"))
    expect_identical(session$env$game, game)
    expect_identical(sent()[[length(sent())]]$message, paste(
      "The game has ended for good; its moves cannot be taken back."))
  })
  ended <- play_leftmost(cfg, 5)
  expect_error(plumtide:::undo_in_play(ended), "has ended for good",
               class = "plumtide_undo_error")
  # while a continue is left, undo works as before
  over <- play_leftmost(cfg, 5, stop = function(g) isTRUE(g$over))
  expect_identical(game_moves(plumtide:::undo_in_play(over)),
                   head(game_moves(over), -1))
})

test_that("the best scores never hold the same game twice in two forms", {
  local_data_dir()
  cfg <- game_config(rows = 2, cols = 2, max_continues = 0)
  game <- play_leftmost(cfg, 9)
  expect_identical(as.vector(plumtide:::add_to_scores(game)$rank), 1L)
  # the same moves again: assisted, unverified, ended later, from the
  # console, after a load
  assisted <- game
  attr(assisted, "assists") <- c(hints = 3L, undos = 1L)
  plumtide:::add_to_scores(assisted)
  plumtide:::add_to_scores(game, verified = FALSE)
  plumtide:::add_high_score(game, date = Sys.time() + 3600)
  slot <- file.path(getOption("plumtide.data_dir"), "unfinished-x.json")
  capture.output(plumtide:::finish_game(game, slot))
  path <- withr::local_tempfile(fileext = ".json")
  save_game(game, path)
  plumtide:::add_to_scores(load_game(path), verified = FALSE)
  table <- high_scores(cfg)
  expect_identical(nrow(table), 1L)
  expect_identical(table$history, I(list(game_moves(game))))
  # the form it joined in first stays: not assisted, not unverified
  expect_null(table$assists[[1]])
  expect_false(table$unverified)
  # nor can undo make it a second game: a finished game is not taken back
  expect_error(plumtide:::undo_in_play(game), class = "plumtide_undo_error")
})

test_that("the best score of the table goes with it to the page", {
  local_data_dir()
  cfg <- game_config(rows = 2, cols = 2, max_continues = 0)
  for (seed in c(9, 4)) plumtide:::add_high_score(play_leftmost(cfg, seed))
  scores <- decode(plumtide:::scores_message(cfg))
  table <- high_scores(cfg)
  expect_equal(scores$best_value, max(table$score))
  expect_identical(scores$best, format(max(table$score), big.mark = ","))
  empty <- decode(plumtide:::scores_message(game_config(rows = 3)))
  expect_null(empty$best)
})

# The app's server without a browser: the checks on what the page sends,
# and the server driven by shiny::testServer().

skip_if_not_installed("shiny")
skip_if_not_installed("jsonlite")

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
  outside <- "is outside the board: columns are 1 to 7."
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
    list(list(type = "redo"), not_understood),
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

test_that("refused moves leave the game as it was and say why", {
  full <- replay(game_config(rows = 1, cols = 2), 3, 1)
  over <- replay(game_config(rows = 1, cols = 1, continue_clear_rows = 1,
                             max_continues = 1), 3, 1)
  spent <- drop_tile(continue_game(over), 1)
  cases <- list(
    list(full, list(type = "drop", column = 1), "Column is full."),
    list(full, list(type = "drop", column = 9),
         "Column 9 is outside the board: columns are 1 to 2."),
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

test_that("the server plays the page's moves and survives forged ones", {
  cfg <- game_config(rows = 3, cols = 4)
  sent <- list()
  record <- function(session, message) {
    sent[[length(sent) + 1L]] <<- decode(message)
  }
  # testServer() shows the server's variables as they were when it started;
  # session$env holds them as they are.
  shiny::testServer(plumtide:::app_server(cfg, 7, send = record), {
    expect_identical(vapply(sent, `[[`, "", "kind"),
                     c("setup", "state", "scores"))
    expect_identical(session$env$game, new_game(cfg, 7))

    session$setInputs(action = list(type = "drop", column = 2L))
    expect_identical(session$env$game,
                     drop_tile(new_game(cfg, 7), 2, animate = TRUE))
    expect_identical(sent[[4]]$kind, "turn")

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

# --- saving, loading and best scores ------------------------------------------

# The app's server with its messages collected; `run(session, sent)` is
# run inside shiny::testServer(), `sent()` giving the messages so far. Its
# clock moves on a minute at every request, so that the tab's pace limit
# is never met.
with_app <- function(config, seed, run) {
  sent <- list()
  keep <- function(session, message) {
    sent[[length(sent) + 1L]] <<- decode(message)
  }
  now <- 0
  clock <- function() now <<- now + 60
  shiny::testServer(plumtide:::app_server(config, seed, send = keep,
                                          clock = clock), {
    run(session, function() sent)
  })
}

kinds <- function(messages) vapply(messages, `[[`, "", "kind")

test_that("Save downloads the game's record under its seed and moves", {
  cfg <- game_config(rows = 3, cols = 4)
  with_app(cfg, 7, function(session, sent) {
    session$setInputs(action = list(type = "drop", column = 2L))
    session$setInputs(action = list(type = "drop", column = 4L))
    path <- session$getOutput("save")
    expect_identical(basename(path), "plumtide-7-2.json")
    expect_identical(load_game(path), session$env$game)
    expect_identical(game_moves(load_game(path)), c(2L, 4L))
  })
  over <- replay(game_config(rows = 1, cols = 1, continue_clear_rows = 1),
                 -12, 1)
  expect_identical(plumtide:::save_file_name(continue_game(over)),
                   "plumtide--12-1.json")
})

test_that("Load replaces the game with the one in the file and shows it", {
  cfg <- game_config(rows = 3, cols = 4)
  saved <- drop_tile(replay(cfg, 42, c(1, 2, 2)), 3, animate = TRUE)
  with_app(cfg, 7, function(session, sent) {
    session$setInputs(action = list(type = "drop", column = 1L))
    count <- length(sent())
    session$setInputs(load = upload(saved_text(saved), "my game.json"))
    expect_identical(session$env$game, saved)
    shown <- sent()[-seq_len(count)]
    expect_identical(kinds(shown), c("state", "notice", "scores"))
    expect_identical(as_board(shown[[1]]$state$board), saved$board)
    expect_identical(shown[[1]]$state$moves, 4L)
    expect_identical(shown[[1]]$state$seed, 42L)
    expect_identical(shown[[2]]$message,
                     paste('Loaded "my game.json": seed 42, 4 moves. A loaded',
                           "game joins the best scores marked unverified."))
    # play goes on from the loaded game
    session$setInputs(action = list(type = "drop", column = 4L))
    expect_identical(session$env$game, drop_tile(saved, 4, animate = TRUE))
  })
})

test_that("a broken file is refused with the loader's message, the game kept", {
  cfg <- game_config(rows = 3, cols = 4)
  good <- replay(cfg, 42, c(1, 2, 2))
  tampered <- jsonlite::parse_json(saved_text(good))
  tampered$check$score <- tampered$check$score + 2
  tampered <- jsonlite::toJSON(tampered, auto_unbox = TRUE, digits = NA)
  why <- function(problem) paste0('Cannot load "broken.json": ', problem)
  cases <- list(
    list("", why("the file is empty.")),
    list("{}", why(paste('it is not a plumtide game (it has no "format"',
                         "field)."))),
    list(tampered, why(sprintf(paste(
      "its moves give a score of %s after 3 moves, but it says %s after 3",
      "moves: it has been changed or damaged."),
      format(good$score, big.mark = ","),
      format(good$score + 2, big.mark = ",")))),
    list(sub('"moves": \\[1, 2, 2\\]', '"moves": [1, 2, 9]',
             saved_text(good)),
         why(paste("Move 3 (column 9) cannot be played: column is outside",
                   "the board.")))
  )
  with_app(cfg, 7, function(session, sent) {
    session$setInputs(action = list(type = "drop", column = 3L))
    before <- session$env$game
    for (case in cases) {
      count <- length(sent())
      session$setInputs(load = upload(case[[1]], "broken.json"))
      expect_identical(session$env$game, before)
      expect_identical(sent()[-seq_len(count)],
                       list(list(kind = "refused", message = case[[2]])))
    }
  })
})

test_that("a file is only read as JSON, never run as R code", {
  cfg <- game_config(rows = 3, cols = 4)
  witness <- withr::local_tempfile()
  code <- sprintf('file.create("%s")', witness)
  with_app(cfg, 7, function(session, sent) {
    session$setInputs(load = upload(code, "code.R"))
    last <- sent()[[length(sent())]]
    expect_identical(last$kind, "refused")
    expect_match(last$message, 'Cannot load "code.R": it is not JSON (',
                 fixed = TRUE)
    expect_identical(session$env$game, new_game(cfg, 7))
  })
  expect_false(file.exists(witness))
})

test_that("a file larger than the app accepts is refused before it is read", {
  cfg <- game_config(rows = 3, cols = 4)
  limit <- plumtide:::app_max_upload
  good <- replay(cfg, 42, c(1, 2))
  text <- saved_text(good)
  # the same game padded with spaces, which JSON allows, up to the limit
  # and one byte past it
  padded <- function(bytes) {
    paste0(text, strrep(" ", bytes - nchar(text, type = "bytes")))
  }
  with_app(cfg, 7, function(session, sent) {
    session$setInputs(load = upload(padded(limit + 1), "big.json"))
    expect_identical(sent()[[length(sent())]], list(
      kind = "refused",
      message = paste('Cannot load "big.json": at 1,048,577 bytes it is',
                      "larger than the 1,048,576 bytes the app accepts.")))
    expect_identical(session$env$game, new_game(cfg, 7))

    session$setInputs(load = upload(padded(limit), "big.json"))
    expect_identical(session$env$game, good)
  })
})

test_that("only files that Shiny received are read", {
  cfg <- game_config(rows = 3, cols = 4)
  good <- saved_text(replay(cfg, 42, c(1, 2)))
  real <- upload(good)
  folder <- dirname(real$datapath)
  # a good game file, but deeper than an upload lies
  dir.create(file.path(folder, "deeper"))
  deeper <- file.path(folder, "deeper", "game.json")
  writeLines(good, deeper)
  frame <- function(path, name = "game.json") {
    data.frame(name = name, size = 1, type = "", datapath = path)
  }
  forged <- list(
    list(name = "game.json", datapath = real$datapath),
    real[c(1, 1), ],
    real[0, ],
    real[, c("name", "size")],
    frame(NA_character_),
    frame(real$datapath, NA_character_),
    frame(deeper),
    frame(file.path(folder, "deeper", "..", "deeper", "game.json")),
    frame(file.path(folder, "absent.json")),
    "game.json"
  )
  if (.Platform$OS.type == "unix") {
    # a link where an upload would lie, to a file elsewhere
    file.symlink(deeper, file.path(folder, "link.json"))
    forged <- c(forged, list(frame(file.path(folder, "link.json"))))
  }
  with_app(cfg, 7, function(session, sent) {
    for (value in forged) {
      count <- length(sent())
      session$setInputs(load = value)
      expect_identical(sent()[-seq_len(count)], list(list(
        kind = "refused",
        message = "The page sent a file that is not an upload.")))
      expect_identical(session$env$game, new_game(cfg, 7))
    }
    session$setInputs(load = real)
    expect_identical(session$env$game, replay(cfg, 42, c(1, 2)))
  })
})

test_that("the names of uploaded files are shown without folders or controls", {
  cases <- list(
    c("game.json", "game.json"),
    c("../../etc/passwd", "passwd"),
    c("a\nb\tc.json", "abc.json"),
    c("", "the file"),
    c(strrep("x", 61), paste0(strrep("x", 57), "...")),
    c(strrep("x", 60), strrep("x", 60)),
    c("\xff.json", "the file")
  )
  for (case in cases) {
    expect_identical(plumtide:::upload_name(case[[1]]), case[[2]])
  }
})

test_that("the best scores are shown, and games ended for good join them", {
  local_data_dir()
  # one drop fills the only cell, and no continue is allowed
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  with_app(cfg, 7, function(session, sent) {
    expect_identical(kinds(sent()), c("setup", "state", "scores"))
    expect_identical(sent()[[3]], list(
      kind = "scores", caption = "Best scores for this configuration",
      best = NULL, best_value = NULL, rank = NULL, rows = list(),
      marked = NULL,
      note = "No game of this configuration has ended yet."))

    session$setInputs(action = list(type = "drop", column = 1L))
    ended <- session$env$game
    expect_true(plumtide:::game_finished(ended))
    table <- high_scores(cfg)
    expect_identical(table$seed, 7L)
    expect_identical(table$history, I(list(1L)))
    expect_identical(kinds(sent()), c("setup", "state", "scores", "turn",
                                      "scores"))
    scores <- sent()[[5]]
    expect_identical(scores$rows, list(list(
      "1", format(ended$score), as.character(max(ended$board)), "1", "0",
      "7", format(table$date, "%Y-%m-%d %H:%M %Z", tz = ""))))
    expect_identical(scores$marked, 1L)
    expect_identical(scores$note, sprintf(
      "Your score of %s is number 1 of the best scores.", ended$score))

    # a refused move after the end adds nothing
    session$setInputs(action = list(type = "drop", column = 1L))
    expect_identical(kinds(sent())[6], "refused")
    expect_length(sent(), 6)
    expect_identical(nrow(high_scores(cfg)), 1L)
  })
})

test_that("a game ended for good joins the best scores before they are read", {
  local_data_dir()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  # a page that reads nothing still has its game added
  server <- plumtide:::app_server(cfg, 7, send = function(...) NULL)
  shiny::testServer(server, {
    session$setInputs(action = list(type = "drop", column = 1L))
  })
  expect_identical(high_scores(cfg)$seed, 7L)
})

test_that("a game joins the best scores only when its last continue is spent", {
  local_data_dir()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 1,
                     continue_clear_rows = 1)
  with_app(cfg, 3, function(session, sent) {
    session$setInputs(action = list(type = "drop", column = 1L))
    session$setInputs(action = list(type = "continue"))
    expect_identical(nrow(high_scores(cfg)), 0L)
    session$setInputs(action = list(type = "drop", column = 1L))
    expect_identical(high_scores(cfg)$history, I(list(c(1L, 0L, 1L))))
    expect_identical(kinds(sent()), c("setup", "state", "scores", "turn",
                                      "state", "turn", "scores"))
    expect_identical(sent()[[7]]$marked, 1L)
  })
})

test_that("a game below the ten best is told so", {
  local_data_dir()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  # ten finished games (of other seeds), ended earlier with the score one
  # drop makes: the app's game ties with them and ranks after
  for (seed in 11:20) {
    game <- drop_tile(new_game(cfg, seed), 1)
    plumtide:::add_high_score(game, date = Sys.time() - 60)
  }
  with_app(cfg, 7, function(session, sent) {
    expect_length(sent()[[3]]$rows, 10)
    expect_identical(sent()[[3]]$rows[[1]][[6]], "11")
    expect_identical(sent()[[3]]$note, "")
    session$setInputs(action = list(type = "drop", column = 1L))
    scores <- sent()[[length(sent())]]
    expect_identical(scores$kind, "scores")
    expect_null(scores$marked)
    expect_identical(scores$note, sprintf(
      "Your score of %s is not among the ten best.",
      session$env$game$score))
  })
})

test_that("a loaded game of another configuration shows that one's scores", {
  local_data_dir()
  small <- game_config(rows = 1, cols = 1, max_continues = 0)
  other <- game_config(rows = 1, cols = 2, max_continues = 0)
  plumtide:::add_high_score(replay(other, 5, c(1, 2)))
  with_app(small, 7, function(session, sent) {
    expect_length(sent()[[3]]$rows, 0)
    session$setInputs(load = upload(saved_text(replay(other, 9, 2))))
    scores <- sent()[[length(sent())]]
    expect_identical(scores$kind, "scores")
    expect_identical(vapply(scores$rows, function(r) r[[6]], ""), "5")
    # and a new game keeps the loaded configuration
    session$setInputs(action = list(type = "new"))
    expect_identical(session$env$game$config, other)
  })
})

test_that("an older best-score file that cannot be read is told and the app plays on", {
  folder <- local_data_dir()
  writeLines("not json", file.path(folder, "high-scores.json"))
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  with_app(cfg, 7, function(session, sent) {
    expect_identical(sent()[[3]]$rows, list())
    expect_identical(sent()[[3]]$note,
                     "No game of this configuration has ended yet.")
    session$setInputs(action = list(type = "drop", column = 1L))
    scores <- sent()[[length(sent())]]
    expect_identical(scores$note,
                     "Your score of 0 is number 1 of the best scores.")
    expect_length(scores$rows, 1)
    expect_identical(high_scores(cfg)$seed, 7L)
  })
  # the file is left as it was
  expect_identical(readLines(file.path(folder, "high-scores.json")),
                   "not json")
})

test_that("a game the best scores cannot take is kept in the data folder and added once they can", {
  folder <- local_data_dir()
  db <- file.path(folder, "scores.sqlite")
  dir.create(db)
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  with_app(cfg, 7, function(session, sent) {
    expect_identical(sent()[[3]]$note, paste0(
      'The best scores cannot be shown: Cannot open the best scores in "',
      db, '": it is a folder, not a file.'))
    session$setInputs(action = list(type = "drop", column = 1L))
    scores <- sent()[[length(sent())]]
    expect_identical(scores$kind, "scores")
    expect_identical(scores$note, paste0(
      "The game could not be added to the best scores: Cannot open the ",
      'best scores in "', db, '": it is a folder, not a file. The game is ',
      "kept in the data folder and added as soon as the best scores answer,",
      " even if this tab is closed."))
    # the file holds the game as it ended
    kept <- list.files(folder, "^finished-", full.names = TRUE)
    expect_length(kept, 1)
    expect_identical(plumtide:::read_kept(kept)$moves,
                     game_moves(session$env$game))
    told <- length(sent())
    # still not there: tried again, and kept, without a word
    session$elapse(6000)
    expect_length(sent(), told)
    expect_true(file.exists(kept))
    unlink(db, recursive = TRUE)
    # a store found down waits a moment before any tab tries it again
    Sys.sleep(plumtide:::app_scores_retry / 2 + 0.1)
    session$elapse(6000)
    expect_length(sent(), told + 1L)
    scores <- sent()[[told + 1L]]
    expect_identical(scores$marked, 1L)
    expect_identical(scores$note, paste(
      "The game kept while the best scores could not be reached has now",
      "been added. Your score of 0 is number 1 of the best scores."))
    expect_identical(high_scores(cfg)$seed, 7L)
    expect_false(file.exists(kept))
    # once only
    session$elapse(6000)
    expect_length(sent(), told + 1L)
  })
  expect_identical(nrow(high_scores(cfg)), 1L)
})

test_that("a hint names the lookahead's column and marks the game assisted", {
  cfg <- game_config()
  game <- replay(cfg, 42, c(4, 4, 3, 5))
  # the app searches as deep as the board allows in its time
  tip <- hint(game, depth = plumtide:::app_hint_depth(cfg))
  step <- plumtide:::app_step(game, list(type = "hint"))
  expect_identical(attr(step$game, "assists"), c(hints = 1L, undos = 0L))
  # nothing else about the game changes
  unmarked <- step$game
  attr(unmarked, "assists") <- NULL
  expect_identical(unmarked, game)
  message <- decode(step$message)
  expect_identical(message$kind, "hint")
  expect_identical(message$column, tip$column)
  expect_identical(message$message, sprintf(paste(
    "Hint: drop into column %d: %s. Looking %d drops ahead, the score could",
    "reach %s."), tip$column, tip$reason, tip$depth,
    format(round(tip$score), big.mark = ",")))
  expect_identical(message$state$address,
                   plumtide:::game_address(step$game))
  expect_match(message$state$address, "_1.0$")
  # a second hint counts too
  again <- plumtide:::app_step(step$game, list(type = "hint"))
  expect_identical(attr(again$game, "assists"), c(hints = 2L, undos = 0L))
})

test_that("undo takes the last move back and marks the game", {
  cfg <- game_config()
  game <- replay(cfg, 42, c(4, 4, 3, 5))
  step <- plumtide:::app_step(game, list(type = "undo"))
  expect_identical(step$game, undo(game))
  message <- decode(step$message)
  expect_identical(message$kind, "state")
  expect_identical(message$state$moves, 3L)
  expect_true(message$state$can_undo)
  expect_match(message$state$address, "_443_0.1$")
  # back to the start: nothing more to take back
  start <- undo(undo(undo(step$game)))
  state <- decode(plumtide:::state_message(start))$state
  expect_false(state$can_undo)
  refused <- plumtide:::app_step(start, list(type = "undo"))
  expect_identical(refused$game, start)
  expect_identical(decode(refused$message), list(
    kind = "refused",
    message = "There is nothing to undo: the game is at its start."))
})

test_that("a game that is over gets no hint, and says why", {
  over <- replay(game_config(rows = 1, cols = 1, continue_clear_rows = 1),
                 3, 1)
  step <- plumtide:::app_step(over, list(type = "hint"))
  expect_identical(step$game, over)
  expect_identical(decode(step$message), list(
    kind = "refused",
    message = paste("There is no hint: the game is over, so no tile can be",
                    "dropped.")))
  expect_false(decode(plumtide:::state_message(over))$state$can_hint)
})

test_that("a hint searches as deep as the board allows in the app's time", {
  depth <- function(..., budget = plumtide:::app_hint_budget) {
    plumtide:::app_hint_depth(game_config(...), budget)
  }
  # every board the app accepts gets hint()'s own depth
  expect_identical(depth(), as.integer(formals(hint)$depth))
  expect_identical(depth(next_count = 1), 4L)
  expect_identical(depth(rows = 50, cols = 50), 4L)
  expect_identical(depth(rows = 50, cols = 50, next_count = 1), 4L)
  expect_identical(depth(rows = 50, cols = 35, next_count = 100), 4L)
  # a smaller budget gives shallower searches, never below 1: the 50 x 50
  # board's beam takes 2,500 cells times 150, 300 and 650 drops at
  # depths 2, 3 and 4
  budgets <- c(1625000, 1624999, 750000, 374999, 1)
  expect_identical(
    vapply(budgets, function(b) depth(rows = 50, cols = 50, budget = b), 1L),
    c(4L, 3L, 3L, 1L, 1L))
  # the steps are the cells times the beam's drops: 8 at the first level,
  # 50 more at the second
  expect_identical(plumtide:::hint_steps(game_config(rows = 2, cols = 8), 2),
                   16 * (8 + 58))

  cfg <- game_config(rows = 20, cols = 20)
  game <- replay(cfg, 5, c(1, 2, 3, 20, 20))
  step <- plumtide:::app_step(game, list(type = "hint"))
  tip <- hint(game)
  message <- decode(step$message)
  expect_identical(message$column, tip$column)
  expect_match(message$message, "Looking 4 drops ahead", fixed = TRUE)
  expect_identical(attr(step$game, "assists"), c(hints = 1L, undos = 0L))
})

# --- what no request may do ---------------------------------------------------

test_that("an error of R's own in a request is told, and the tab plays on", {
  cfg <- game_config(rows = 3, cols = 4)
  game <- replay(cfg, 7, c(1, 2))
  expect_message(
    step <- plumtide:::app_guard(game, NULL, function() stop("boom")),
    "plumtide app: an error in a request: boom")
  expect_identical(step$game, game)
  expect_identical(kinds(lapply(step$messages, decode)),
                   c("state", "refused"))
  expect_identical(decode(step$messages[[2]])$message,
                   "Something went wrong in R; the move was not played.")
  # a game that cannot even be shown gives way to a new one
  broken <- structure(list(config = cfg), class = "plumtide_game")
  expect_error(plumtide:::state_message(broken),
               "`game` must be a game state, as made by new_game().",
               fixed = TRUE)
  set.seed(3)
  expect_message(
    step <- plumtide:::app_guard(broken, NULL, function() stop("boom")))
  set.seed(3)
  expect_identical(step$game, new_game(cfg))
  expect_true(step$verified)
  expect_identical(decode(step$messages[[2]])$message,
                   "Something went wrong in R; a new game has started.")

  # in the server: a tab whose game is broken plays on with a new game
  with_app(cfg, 7, function(session, sent) {
    session$env$game <- structure(list(), class = "plumtide_game")
    count <- length(sent())
    expect_message(session$setInputs(action = list(type = "drop",
                                                   column = 1L)))
    # (and the table of the new game's configuration)
    expect_identical(kinds(sent()[-seq_len(count)]),
                     c("state", "refused", "scores"))
    expect_s3_class(session$env$game, "plumtide_game")
    expect_identical(session$env$game$config, game_config())
    session$setInputs(action = list(type = "drop", column = 1L))
    expect_identical(session$env$game$moves, 1L)
  })
})

test_that("a tab that sends faster than anyone plays is refused, not served", {
  cfg <- game_config(rows = 3, cols = 4)
  # the time, set by the test
  time <- new.env()
  time$now <- 0
  sent <- list()
  keep <- function(session, message) {
    sent[[length(sent) + 1L]] <<- decode(message)
  }
  server <- plumtide:::app_server(cfg, 7, send = keep,
                                  clock = function() time$now)
  shiny::testServer(server, {
    start <- length(sent)
    # a burst of 30 is served, as from a person clicking fast
    for (i in 1:30) session$setInputs(action = list(type = "new", n = i))
    expect_identical(length(sent), start + 30L)
    expect_identical(unique(kinds(sent[-seq_len(start)])), "state")
    before <- session$env$game
    # then 1,000 moves a second: told once, the rest refused without a word
    for (i in 1:150) {
      time$now <- time$now + 0.001
      session$setInputs(action = list(type = "drop", column = 1L, n = i))
    }
    answered <- sent[-seq_len(start + 30L)]
    expect_identical(kinds(answered), c("refused", "turn", "refused"))
    expect_identical(answered[[1]]$message, paste(
      "This tab sends moves faster than anyone plays; they are refused",
      "until it slows down."))
    # the one move served when the pace allowed it
    expect_identical(session$env$game$moves, 1L)
    expect_identical(attr(session$env$game, "seed"), attr(before, "seed"))
    # after a pause, moves are served again
    time$now <- time$now + 1
    session$setInputs(action = list(type = "drop", column = 2L))
    expect_identical(session$env$game$moves, 2L)
    # a hint costs more: no more than the bucket holds in a row
    time$now <- time$now + 10
    count <- length(sent)
    for (i in 1:8) session$setInputs(action = list(type = "hint", n = i))
    expect_identical(kinds(sent[-seq_len(count)]),
                     c(rep("hint", 6), "refused"))
  })
})

test_that("a pace limit refills with time and never beyond its burst", {
  now <- 0
  pace <- plumtide:::new_pace(function() now, rate = 2, burst = 3)
  expect_identical(vapply(1:4, function(i) pace(1), TRUE),
                   c(TRUE, TRUE, TRUE, FALSE))
  expect_false(pace(1))
  # asking whether a request could be served takes nothing
  expect_false(pace(0, take = FALSE))
  now <- 0.5
  expect_true(pace(0, take = FALSE))
  expect_true(pace(1))
  expect_false(pace(1))
  now <- 100
  expect_false(pace(4))
  expect_identical(vapply(1:4, function(i) pace(1), TRUE),
                   c(TRUE, TRUE, TRUE, FALSE))
})

test_that("an upload of more moves than the app replays is refused unread", {
  cfg <- game_config(rows = 40, cols = 35, max_continues = 0)
  game <- new_game(cfg, 1)
  for (move in rep(1:35, length.out = 1001)) game <- drop_tile(game, move)
  with_app(cfg, 7, function(session, sent) {
    session$setInputs(load = upload(saved_text(game), "long.json"))
    expect_identical(sent()[[length(sent())]], list(
      kind = "refused",
      message = paste('Cannot load "long.json": it holds 1,001 moves, more',
                      "than the 1,000 the app replays.")))
    expect_identical(session$env$game, new_game(cfg, 7))
  })
})

# --- the unverified mark ------------------------------------------------------

test_that("games the app cannot vouch for join the best scores unverified", {
  local_data_dir()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  # a game one drop from its end, in an address signed or not, or a file
  near_end <- new_game(cfg, 11)
  key <- plumtide:::app_key()
  finish <- function(search = "", file = NULL) {
    session <- shiny::MockShinySession$new()
    session$clientData <- list(url_search = search)
    sent <- list()
    keep <- function(session, message) {
      sent[[length(sent) + 1L]] <<- decode(message)
    }
    shiny::testServer(plumtide:::app_server(cfg, 1, send = keep), {
      if (!is.null(file)) session$setInputs(load = file)
      session$setInputs(action = list(type = "drop", column = 1L))
      expect_true(plumtide:::game_finished(session$env$game))
    }, session = session)
    sent[[length(sent)]]
  }
  signed <- finish(plumtide:::game_address(near_end, key))
  expect_identical(signed$rows[[1]][[7]],
                   format(high_scores(cfg)$date, "%Y-%m-%d %H:%M %Z", tz = ""))
  table <- high_scores(cfg)
  expect_identical(table$unverified, FALSE)

  scores_sql("DELETE FROM plumtide_games")
  unsigned <- finish(plumtide:::game_address(near_end))
  expect_match(unsigned$rows[[1]][[7]], ", unverified$")
  expect_identical(high_scores(cfg)$unverified, TRUE)

  # the assisted mark taken off a signed address: still marked unverified
  scores_sql("DELETE FROM plumtide_games")
  hinted <- plumtide:::mark_hint(near_end)
  address <- plumtide:::game_address(hinted, key)
  stripped <- sub("_1.0&", "&", address, fixed = TRUE)
  expect_false(identical(stripped, address))
  finish(stripped)
  table <- high_scores(cfg)
  expect_identical(table$unverified, TRUE)
  expect_identical(table$assists, I(list(NULL)))
  expect_identical(plumtide:::scores_text(table)$assisted, "unverified")

  scores_sql("DELETE FROM plumtide_games")
  loaded <- finish(file = upload(saved_text(near_end)))
  expect_identical(high_scores(cfg)$unverified, TRUE)

  # the table keeps the mark, and an exported file as one optional field
  expect_identical(scores_sql("SELECT unverified FROM plumtide_games")$unverified,
                   1L)
  exported <- export_scores(withr::local_tempfile(fileext = ".json"))
  entries <- jsonlite::read_json(exported)$entries
  expect_identical(entries[[1]]$unverified, TRUE)
})

test_that("a new game after a loaded one is verified again", {
  local_data_dir()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  with_app(cfg, 7, function(session, sent) {
    session$setInputs(load = upload(saved_text(new_game(cfg, 3))))
    expect_match(sent()[[length(sent()) - 1L]]$message,
                 "A loaded game joins the best scores marked unverified.",
                 fixed = TRUE)
    expect_false(session$env$verified)
    session$setInputs(action = list(type = "new"))
    expect_true(session$env$verified)
    session$setInputs(action = list(type = "drop", column = 1L))
  })
  expect_identical(high_scores(cfg)$unverified, FALSE)
})

# A tab of the app restored from `search` (and, with `file`, a file loaded
# into it), its moves played and its messages decoded; returns what the
# tab ended with and the messages. `moves` are drops (0 a continue).
run_tab <- function(config, search = "", file = NULL, moves = integer(0),
                    ...) {
  session <- shiny::MockShinySession$new()
  session$clientData <- list(url_search = search)
  sent <- list()
  keep <- function(session, message) {
    sent[[length(sent) + 1L]] <<- decode(message)
  }
  result <- NULL
  shiny::testServer(plumtide:::app_server(config, 1, send = keep, ...), {
    if (!is.null(file)) session$setInputs(load = file)
    for (move in moves) {
      action <- if (move == 0) list(type = "continue") else {
        list(type = "drop", column = move)
      }
      session$setInputs(action = action)
    }
    result <<- list(game = session$env$game,
                    verified = session$env$verified)
  }, session = session)
  states <- Filter(function(m) !is.null(m$state), sent)
  c(result, list(sent = sent,
                 address = states[[length(states)]]$state$address))
}

test_that("an unsigned game stays unverified through reloads and moves", {
  local_data_dir()
  key <- plumtide:::app_key()
  cfg <- game_config(rows = 2, cols = 2, max_continues = 0)
  # played offline with a hint at every move, opened as an address
  offline <- new_game(cfg, 5)
  for (i in 1:2) {
    column <- hint(offline)$column
    offline <- plumtide:::mark_hint(drop_tile(offline, column))
  }
  tab <- run_tab(cfg, plumtide:::game_address(offline))
  expect_false(tab$verified)
  expect_false(grepl("sig=", tab$address, fixed = TRUE))
  notice <- "marked unverified."
  expect_match(tab$sent[[3]]$message, notice, fixed = TRUE)
  # the reload: the address the tab was sent, unsigned, tells it again
  again <- run_tab(cfg, tab$address, moves = legal_columns(tab$game)[1])
  expect_false(again$verified)
  expect_match(again$sent[[3]]$message, notice, fixed = TRUE)
  expect_false(plumtide:::read_address(again$address, key)$signed)
  # and so on, move after move, until the game ends: unverified, its
  # hints counted
  game <- again$game
  while (!plumtide:::game_finished(game)) {
    again <- run_tab(cfg, again$address, moves = legal_columns(game)[1])
    expect_false(again$verified)
    game <- again$game
  }
  table <- high_scores(cfg)
  expect_identical(table$unverified, TRUE)
  expect_identical(table$assists, I(list(c(hints = 2L, undos = 0L))))
})

test_that("a signed address that lost its assists stays unverified", {
  local_data_dir()
  key <- plumtide:::app_key()
  cfg <- game_config(rows = 2, cols = 3, max_continues = 0)
  hinted <- plumtide:::mark_hint(drop_tile(new_game(cfg, 8), 1))
  signed <- plumtide:::game_address(hinted, key)
  expect_true(plumtide:::read_address(signed, key)$signed)
  stripped <- sub("_1.0&", "&", signed, fixed = TRUE)
  expect_false(identical(stripped, signed))
  tab <- run_tab(cfg, stripped, moves = 2)
  expect_false(tab$verified)
  expect_false(grepl("sig=", tab$address, fixed = TRUE))
  # a reload of what the tab was sent, and moves after it, stay so
  game <- tab$game
  while (!plumtide:::game_finished(game)) {
    tab <- run_tab(cfg, tab$address, moves = legal_columns(game)[1])
    expect_false(tab$verified)
    expect_false(plumtide:::read_address(tab$address, key)$signed)
    game <- tab$game
  }
  expect_identical(high_scores(cfg)$unverified, TRUE)
  # the signed address kept its hint, and stays verified through a reload
  tab <- run_tab(cfg, signed, moves = 2)
  expect_true(tab$verified)
  expect_true(plumtide:::read_address(tab$address, key)$signed)
  expect_match(tab$address, "_1.0&sig=", fixed = TRUE)
})

test_that("a loaded game stays unverified through reloads and moves", {
  local_data_dir()
  key <- plumtide:::app_key()
  cfg <- game_config(rows = 2, cols = 3, max_continues = 0)
  file <- upload(saved_text(drop_tile(new_game(cfg, 4), 1)))
  tab <- run_tab(cfg, file = file, moves = 2)
  expect_false(tab$verified)
  expect_identical(tab$address, plumtide:::game_address(tab$game))
  again <- run_tab(cfg, tab$address, moves = legal_columns(tab$game)[1])
  expect_false(again$verified)
  expect_false(plumtide:::read_address(again$address, key)$signed)
})

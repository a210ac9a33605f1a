# The limits of a tab and of a client in one app process: what no page
# sends (a second start, a flood far past the pace, a tab that reads
# nothing) closes the tab; a client's tabs, starts and time are bounded.

skip_if_not_installed("shiny")
skip_if_not_installed("jsonlite")

# The app's server run in shiny::testServer() with `run(session, sent)`,
# its messages kept as sent (`sent()`, undecoded); `...` goes to
# app_server().
with_limits <- function(run, config = game_config(rows = 3, cols = 4),
                        ...) {
  sent <- list()
  keep <- function(session, message) {
    sent[[length(sent) + 1L]] <<- message
  }
  shiny::testServer(plumtide:::app_server(config, 7, send = keep, ...), {
    run(session, function() sent)
  })
}

kinds_of <- function(messages) {
  vapply(messages, function(m) decode(m)$kind, "")
}

# The limits of app_limits with some changed.
limits_with <- function(...) {
  utils::modifyList(plumtide:::app_limits, list(...))
}

test_that("a second start on one connection closes the tab", {
  server <- plumtide:::app_server(game_config(), 7,
                                  send = function(session, message) NULL)
  # (not a name of the server's, which testServer() shows in its place)
  second <- list()
  keep <- function(session, message) second[[length(second) + 1L]] <<- message
  again <- plumtide:::app_server(game_config(), 7, send = keep)
  shiny::testServer(server, {
    expect_false(session$isClosed())
    # Shiny runs the server function again for each start message
    again(session$input, session$output, session)
    expect_true(session$isClosed())
    expect_identical(kinds_of(second), "closed")
    expect_match(decode(second[[1]])$message, "started a second game")
  })
})

test_that("a tab that floods far past its pace is closed", {
  time <- new.env()
  time$now <- 0
  with_limits(clock = function() time$now, function(session, sent) {
    for (i in 1:30) session$setInputs(action = list(type = "new", n = i))
    start <- length(sent())
    # 1,000 moves a second: told once, then silence, then the tab closes
    for (i in 1:400) {
      time$now <- time$now + 0.001
      session$setInputs(action = list(type = "drop", column = 1L, n = i))
      if (session$isClosed()) break
    }
    expect_true(session$isClosed())
    expect_gt(i, 200)
    expect_lt(i, 260)
    answered <- kinds_of(sent()[-seq_len(start)])
    expect_identical(answered[1], "refused")
    expect_identical(answered[length(answered)], "closed")
    expect_lt(length(answered), 10)
  })
})

test_that("every message carries a receipt, and moves name the last one", {
  cfg <- game_config(rows = 3, cols = 4)
  with_limits(config = cfg, function(session, sent) {
    receipts <- vapply(sent(), receipt_of, "")
    expect_true(all(grepl("^[0-9a-f]{12}$", receipts)))
    expect_false(anyDuplicated(receipts) > 0)
    expect_identical(plumtide:::outbox_unread(session$env$outbox),
                     as.numeric(sum(nchar(unlist(sent()), "bytes"))))
    session$setInputs(action = list(type = "drop", column = 1L,
                                    receipt = receipts[length(receipts)]))
    # what came before the receipt is read; the turn just sent is not
    expect_identical(plumtide:::outbox_unread(session$env$outbox),
                     as.numeric(nchar(sent()[[length(sent())]], "bytes")))
    # a receipt the tab was never sent changes nothing
    before <- plumtide:::outbox_unread(session$env$outbox)
    session$setInputs(action = list(type = "drop", column = 2L,
                                    receipt = "0123456789ab"))
    expect_gt(plumtide:::outbox_unread(session$env$outbox), before)
  })
})

test_that("a tab that does not read what it is sent is closed", {
  cfg <- game_config(rows = 20, cols = 20)
  now <- 0
  clock <- function() now <<- now + 60
  small <- limits_with(unread = 100000)
  # a page that reads: each move names the last receipt it got
  with_limits(config = cfg, clock = clock, limits = small,
              function(session, sent) {
    for (i in 1:40) {
      last <- receipt_of(sent()[[length(sent())]])
      session$setInputs(action = list(type = "drop", column = 1 + i %% 20,
                                      receipt = last))
    }
    expect_false(session$isClosed())
    expect_identical(session$env$game$moves, 40L)
  })
  # one that reads nothing
  with_limits(config = cfg, clock = clock, limits = small,
              function(session, sent) {
    for (i in 1:40) {
      session$setInputs(action = list(type = "drop", column = 1 + i %% 20))
      if (session$isClosed()) break
    }
    expect_true(session$isClosed())
    expect_lt(i, 40)
    expect_identical(decode(sent()[[length(sent())]])$message, paste(
      "This tab did not take what the app sent it, so it was closed.",
      "Reload the page to play on."))
    # told once, and nothing sent after
    expect_identical(sum(kinds_of(sent()) == "closed"), 1L)
  })
})

test_that("a client's time is bounded across its tabs", {
  # every request takes a tenth of a second by the timer, none by the
  # clock
  elapsed <- 0
  timer <- function() elapsed <<- elapsed + 0.1
  with_limits(timer = timer, clock = function() 0, function(session, sent) {
    start <- length(sent())
    for (i in 1:6) session$setInputs(action = list(type = "drop", column = 1))
    # the burst of a quarter of a second is soon spent
    expect_identical(session$env$game$moves, 3L)
    answered <- lapply(sent()[-seq_len(start)], decode)
    expect_identical(answered[[length(answered)]], list(
      kind = "refused",
      message = paste("The moves from here take more of the app's time than",
                      "it gives one player; they are refused for a moment.")))
    # and so is a download
    expect_error(session$getOutput("save"), "more of the app's time")
  })
})

test_that("a client opens so many tabs, so often, and no more", {
  now <- 0
  clock <- function() now
  limits <- limits_with(tabs = 2L, starts = list(rate = 1, burst = 3))
  key <- "192.0.2.7"
  withr::defer(rm(list = key, envir = plumtide:::app_clients))
  enter <- function() plumtide:::client_enter(key, clock, limits)
  expect_null(enter())
  expect_null(enter())
  expect_match(enter(), "at most 2 tabs from one place")
  plumtide:::client_leave(key)
  expect_null(enter())
  plumtide:::client_leave(key)
  # three starts were its burst; the fourth waits for the next second
  expect_identical(enter(), plumtide:::app_too_many_starts)
  now <- 1
  expect_null(enter())
  expect_identical(plumtide:::app_clients[[key]]$tabs, 2L)
  # the whole process takes so many tabs
  crowded <- limits_with(process_tabs = 2L)
  expect_match(plumtide:::client_enter("192.0.2.8", clock, crowded),
               "as many players as it can take")
  rm(list = "192.0.2.8", envir = plumtide:::app_clients)
  # a tab refused at its start is told and closed, with nothing to play
  with_limits(limits = limits_with(tabs = 0L), function(session, sent) {
    expect_true(session$isClosed())
    expect_identical(kinds_of(sent()), "closed")
    expect_null(session$env$game)
  })
})

test_that("the client's address is its key, behind the front the one it says", {
  session <- function(request) list(request = list2env(request), token = "t")
  direct <- session(list(REMOTE_ADDR = "192.0.2.1",
                         HTTP_X_REAL_IP = "198.51.100.9"))
  expect_identical(plumtide:::client_key(direct), "192.0.2.1")
  withr::local_options(plumtide.app_front = TRUE)
  expect_identical(plumtide:::client_key(direct), "198.51.100.9")
  expect_identical(plumtide:::client_key(session(list(
    REMOTE_ADDR = "127.0.0.1"))), "127.0.0.1")
  expect_identical(plumtide:::client_key(session(list(
    REMOTE_ADDR = "127.0.0.1", HTTP_X_REAL_IP = "a b; c"))), "session t")
})

test_that("an uploaded file is removed once read, or refused", {
  cfg <- game_config(rows = 3, cols = 4)
  good <- saved_text(replay(cfg, 42, c(1, 2)))
  for (text in c(good, "not a game")) {
    file <- upload(text)
    with_limits(config = cfg, clock = function() 0, function(session, sent) {
      session$setInputs(load = file)
    })
    expect_false(file.exists(file$datapath))
  }
  # a file that is not an upload is left alone
  other <- withr::local_tempfile(fileext = ".json")
  writeLines(good, other)
  with_limits(config = cfg, function(session, sent) {
    session$setInputs(load = data.frame(name = "x.json", datapath = other))
  })
  expect_true(file.exists(other))
})

test_that("a game the app played joins the best scores without a replay", {
  local_data_dir()
  game <- play_leftmost(game_config(rows = 2, cols = 2, max_continues = 0), 3)
  testthat::local_mocked_bindings(
    replay_problem = function(entry) stop("replayed"), .package = "plumtide")
  expect_error(plumtide:::add_high_score(game), "replayed")
  expect_identical(plumtide:::add_to_scores(game)$rank, 1L)
  expect_identical(high_scores(game$config)$score, game$score)
})

# The best scores in PostgreSQL, as servers on several machines keep them:
# a real server from Debian's packages, started by tools/postgres.sh on
# 127.0.0.1 (see helper-postgres.R).

test_that("PostgreSQL keeps the best scores as the SQLite file does", {
  local_pg_scores()
  small <- tiny_config(max_continues = 0)
  games <- lapply(1:12, function(seed) play_leftmost(small, seed))
  scores <- vapply(games, `[[`, numeric(1), "score")
  when <- as.POSIXct("2024-05-01 12:00:00", tz = "UTC") + (1:12) * 60
  for (i in 1:12) plumtide:::add_high_score(games[[i]], date = when[i])
  best <- order(-scores)[1:10]
  table <- high_scores(small)
  expect_identical(table$seed, best)
  expect_identical(table$score, scores[best])
  expect_identical(table$date, when[best])
  expect_identical(replay(table[1, ]), games[[best[1]]])
  # no file of best scores in the data folder: only the key
  expect_identical(list.files(getOption("plumtide.data_dir")), "app-key")
  # the same game once
  expect_identical(as.vector(plumtide:::add_high_score(games[[best[3]]])), 3L)
  expect_identical(as.integer(pg_sql(
    "SELECT COUNT(*) AS n FROM plumtide_games")$n), 10L)
  expect_identical(as.integer(pg_sql(
    "SELECT version FROM plumtide_schema")$version), 2L)
  # a row changed by hand is left out, then moved aside
  pg_sql(sprintf("UPDATE plumtide_games SET score = 1e8 WHERE seed = %d",
                 best[1]))
  table <- high_scores(small)
  expect_false(best[1] %in% table$seed)
  expect_match(attr(table, "notes"), paste(
    "it has been changed since it was checked. It is moved to",
    "plumtide_set_aside"), fixed = TRUE)
  rank <- plumtide:::add_high_score(play_leftmost(small, 40))
  expect_match(attr(rank, "notes"), paste0(
    "It is kept in plumtide_set_aside, in the PostgreSQL database ",
    "\"plumtide\" on 127.0.0.1:[0-9]+[.]$"))
  expect_identical(as.integer(pg_sql(
    "SELECT COUNT(*) AS n FROM plumtide_set_aside")$n), 1L)
  # a store of a newer version is refused by name and left alone
  pg_sql("UPDATE plumtide_schema SET version = 7")
  plumtide:::forget_store()
  err <- tryCatch(high_scores(), error = identity)
  expect_s3_class(err, "plumtide_scores_error")
  expect_match(conditionMessage(err), paste0(
    "^Cannot open the best scores in the PostgreSQL database \"plumtide\" on ",
    "127[.]0[.]0[.]1:[0-9]+: it is of schema version 7, made by a newer"))
  expect_identical(as.integer(pg_sql(
    "SELECT version FROM plumtide_schema")$version), 7L)
})

test_that("8 processes adding to PostgreSQL at once lose nothing and store each game once", {
  skip_unless_processes()
  uri <- local_pg_scores()
  dir <- getOption("plumtide.data_dir")
  plumtide:::scores_key()
  configs <- lapply(1:4, function(k) tiny_config(max_continues = 0,
                                                 next_count = k))
  # every game twice, by two processes
  batches <- lapply(0:7, function(w) {
    lapply((w %% 4) * 3 + 1:3, function(i) {
      play_leftmost(configs[[1 + (i - 1) %% 4]], i)
    })
  })
  add_all <- function(games, folder, uri, lib, go) {
    .libPaths(c(lib, .libPaths()))
    options(plumtide.data_dir = folder, plumtide.scores = uri)
    while (!file.exists(go)) Sys.sleep(0.01)
    for (game in games) plumtide:::add_high_score(game)
    length(games)
  }
  lib <- dirname(find.package("plumtide"))
  go <- tempfile()
  writers <- lapply(batches, function(games) {
    callr::r_bg(add_all, list(games, dir, uri, lib, go))
  })
  Sys.sleep(2)
  file.create(go)
  for (w in writers) w$wait(60000)
  for (w in writers) expect_identical(w$get_result(), 3L)
  expect_identical(nrow(high_scores()), 12L)
  expect_identical(as.integer(pg_sql(
    "SELECT COUNT(*) AS n FROM plumtide_games")$n), 12L)
})

test_that("a PostgreSQL that goes away mid-game: the game is kept and added once it is back", {
  local_reproducible_output()
  local_pg_scores()
  dir <- getOption("plumtide.data_dir")
  tiny <- game_config(rows = 1, cols = 1, max_continues = 0)
  plumtide:::add_high_score(replay(tiny, 1, 1))
  withr::defer(if (!isTRUE(pg_state$running)) pg_start())
  # the console: the server stops before the last move
  slot <- file.path(dir, "unfinished-pg.json")
  game <- new_game(tiny, 2)
  pg_stop()
  output <- capture.output(
    game <- plumtide:::play_loop(game, scripted("1"), slot = slot))
  expect_true(plumtide:::game_finished(game))
  told <- grep("^The game could not be added", output, value = TRUE)
  expect_length(told, 1)
  expect_match(told, paste0(
    "^The game could not be added to the best scores: Cannot open the best ",
    "scores in the PostgreSQL database \"plumtide\" on 127[.]0[.]0[.]1:[0-9]+: ",
    ".*Connection refused for longer than the 10 seconds waited[.]$"))
  expect_identical(load_game(slot), game)
  # the app: a tab's game ends while the server is away
  key <- plumtide:::app_key()
  sent <- list()
  keep <- function(session, message) {
    sent[[length(sent) + 1L]] <<- jsonlite::fromJSON(message,
                                                     simplifyVector = FALSE)
  }
  shiny::testServer(plumtide:::app_server(tiny, 3, send = keep), {
    session$setInputs(action = list(type = "drop", column = 1L))
    expect_true(plumtide:::game_finished(session$env$game))
    expect_match(sent[[length(sent)]]$note, paste(
      "The game is kept in the data folder and added as soon as the best",
      "scores answer, even if this tab is closed.$"))
    told <- length(sent)
    # back: the console's next play() and the tab each add theirs
    pg_start()
    Sys.sleep(plumtide:::app_scores_retry / 2 + 0.1)
    session$elapse(6000)
    expect_length(sent, told + 1L)
    expect_match(sent[[told + 1L]]$note, paste(
      "^The game kept while the best scores could not be reached has now",
      "been added. Your score of [0-9,]+ is number [0-9]+ of the best scores.$"))
  })
  output <- capture.output(
    plumtide:::play_console(tiny, 5, NULL, scripted("q")))
  expect_match(output[1], "^A finished game [(]seed 2, score [0-9,]+[)] saved")
  expect_false(file.exists(slot))
  expect_setequal(high_scores(tiny)$seed, 1:3)
})

test_that("a tab's game kept while PostgreSQL is stopped is added by a later play(), once, after the tab is closed", {
  local_reproducible_output()
  uri <- local_pg_scores()
  dir <- getOption("plumtide.data_dir")
  tiny <- game_config(rows = 1, cols = 1, max_continues = 0)
  plumtide:::add_high_score(replay(tiny, 1, 1))
  withr::defer(if (!isTRUE(pg_state$running)) pg_start())
  pg_stop()
  sent <- list()
  keep <- function(session, message) {
    sent[[length(sent) + 1L]] <<- jsonlite::fromJSON(message,
                                                     simplifyVector = FALSE)
  }
  shiny::testServer(plumtide:::app_server(tiny, 3, send = keep), {
    session$setInputs(action = list(type = "drop", column = 1L))
    expect_match(sent[[length(sent)]]$note, paste(
      "The game is kept in the data folder and added as soon as the best",
      "scores answer, even if this tab is closed.$"))
  })
  # the tab is closed, its game not added; the file stays
  kept <- list.files(dir, "^finished-.*[.]json$", full.names = TRUE)
  expect_length(kept, 1)
  pg_start()
  # a new R process's play() finds it and adds it, once
  lib <- dirname(find.package("plumtide"))
  start <- function(dir, uri, lib) {
    .libPaths(c(lib, .libPaths()))
    options(plumtide.data_dir = dir, plumtide.scores = uri)
    capture.output(plumtide:::play_console(
      plumtide::game_config(rows = 1, cols = 1, max_continues = 0), 5, FALSE,
      function(prompt) NA_character_))
  }
  output <- callr::r(start, list(dir, uri, lib))
  expect_identical(output[1], paste(
    "A finished game (seed 3, score 0) kept in the data folder was added to",
    "the best scores."))
  expect_false(file.exists(kept))
  expect_setequal(high_scores(tiny)$seed, c(1L, 3L))
  expect_identical(as.integer(pg_sql(
    "SELECT COUNT(*) AS n FROM plumtide_games WHERE seed = 3")$n), 1L)
  # nothing left to add: the next play() says nothing of it
  output <- callr::r(start, list(dir, uri, lib))
  expect_false(any(grepl("kept in the data folder", output)))
})

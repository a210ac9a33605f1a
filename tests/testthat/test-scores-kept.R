# Finished games kept in the data folder while the best scores cannot take
# them: each added once, by whichever process reaches the store first, its
# file removed only then; what cannot be read is set aside.

small_config <- function() tiny_config(max_continues = 0)

# The files of kept games in the data folder `dir`.
kept_files <- function(dir = getOption("plumtide.data_dir")) {
  list.files(dir, "^finished-.*[.]json$", full.names = TRUE)
}

# The app's rounds start afresh for the calling test, and so do its tabs'
# tries.
local_fresh_rounds <- function(env = parent.frame()) {
  state <- plumtide:::app_scores_state
  clear <- function() {
    rm(list = intersect(c("rounds", "next_try"), ls(state)), envir = state)
  }
  clear()
  withr::defer(clear(), envir = env)
}

test_that("a kept game is added once, as it ended and marked, and its file removed only then", {
  dir <- local_data_dir()
  withr::defer(plumtide:::forget_store())
  # nothing kept: the store is not even opened
  done <- plumtide:::add_kept_scores()
  expect_identical(done[c("added", "left", "problem")],
                   list(added = list(), left = 0L, problem = NULL))
  expect_false(file.exists(scores_db(dir)))

  game <- play_leftmost(small_config(), 3)
  attr(game, "unverified") <- TRUE
  attr(game, "assists") <- c(hints = 1L, undos = 0L)
  ended <- as.POSIXct("2026-05-01 12:00:00", tz = "UTC")
  path <- plumtide:::keep_finished(game, ended)
  expect_identical(dirname(path), dir)
  expect_match(basename(path),
               "^finished-20260501-120000-[0-9]+-[0-9a-f]+[.]json$")
  # a best-score file of one game: import_scores() could read it too
  expect_length(jsonlite::read_json(path)$entries, 1)
  expect_false(file.exists(scores_db(dir)))

  done <- plumtide:::add_kept_scores()
  expect_length(done$added, 1)
  expect_identical(done$left, 0L)
  expect_null(done$problem)
  expect_false(file.exists(path))
  table <- high_scores(small_config())
  expect_identical(table$seed, 3L)
  expect_identical(table$date, ended)
  expect_true(table$unverified)
  expect_identical(table$assists[[1]], c(hints = 1L, undos = 0L))
  expect_identical(plumtide:::kept_scores_lines(done), sprintf(paste(
    "A finished game (seed 3, score %s) kept in the data folder was added",
    "to the best scores."), format(game$score, big.mark = ",")))

  # kept a second time (by a tab whose store answered late, say): the
  # store holds it once, and the file goes
  again <- plumtide:::keep_finished(game, ended)
  plumtide:::add_kept_scores()
  expect_false(file.exists(again))
  expect_identical(nrow(high_scores(small_config())), 1L)
})

test_that("kept games are added oldest first, at most as many as asked a round", {
  dir <- local_data_dir()
  withr::defer(plumtide:::forget_store())
  when <- as.POSIXct("2026-05-01 12:00:00", tz = "UTC") + c(120, 0, 60)
  paths <- Map(function(seed, time) {
    plumtide:::keep_finished(play_leftmost(small_config(), seed), time)
  }, 1:3, when)
  done <- plumtide:::add_kept_scores(limit = 2)
  expect_identical(vapply(done$added, `[[`, 0L, "seed"), c(2L, 3L))
  expect_identical(done$left, 1L)
  expect_identical(kept_files(dir), paths[[1]])
  done <- plumtide:::add_kept_scores(limit = 2)
  expect_identical(done$left, 0L)
  expect_setequal(high_scores(small_config())$seed, 1:3)
})

test_that("a kept file that cannot be read, or whose game does not replay, is set aside, never deleted", {
  dir <- local_data_dir()
  withr::defer(plumtide:::forget_store())
  broken <- file.path(dir, "finished-20260101-000000-1-a.json")
  writeLines("{", broken)
  changed <- plumtide:::keep_finished(play_leftmost(small_config(), 4))
  text <- readLines(changed)
  text <- sub('"score": [0-9]+', '"score": 999999', text)
  writeLines(text, changed)
  two <- file.path(dir, "finished-20260101-000000-1-b.json")
  plumtide:::add_high_score(play_leftmost(small_config(), 5))
  plumtide:::add_high_score(play_leftmost(small_config(), 6))
  export_scores(two)
  scores_sql("DELETE FROM plumtide_games")
  good <- plumtide:::keep_finished(play_leftmost(small_config(), 7))

  done <- plumtide:::add_kept_scores()
  expect_identical(vapply(done$added, `[[`, 0L, "seed"), 7L)
  expect_identical(done$left, 0L)
  expect_length(kept_files(dir), 0)
  problem_of <- function(path) {
    tryCatch(plumtide:::read_kept(path), plumtide_file_error = function(e) {
      e$problem
    })
  }
  aside <- function(path, why) {
    list.files(dir, paste0("^", basename(path), "[.].*Z[.]", why, "$"),
               full.names = TRUE)
  }
  # each beside itself, whole
  expect_identical(readLines(aside(broken, "unreadable")), "{")
  expect_match(problem_of(aside(broken, "unreadable")), "^it is not JSON")
  expect_identical(readLines(aside(changed, "set-aside")), text)
  expect_length(aside(two, "unreadable"), 1)
  expect_identical(data_folder()$kind[grepl("^finished-", data_folder()$file)],
                   rep("set-aside", 3))
  expect_setequal(done$notes, c(
    sprintf(paste('The finished game kept in "%s" cannot join the best',
                  'scores: %s It was moved to "%s".'),
            broken, problem_of(aside(broken, "unreadable")),
            aside(broken, "unreadable")),
    sprintf(paste('The finished game kept in "%s" cannot join the best',
                  'scores: it holds 2 games, not one. It was moved to "%s".'),
            two, aside(two, "unreadable")),
    sprintf(paste('The finished game kept in "%s" cannot join the best',
                  "scores: its game does not hold up: %s It was moved to",
                  '"%s".'), changed, plumtide:::replay_problem(
                    plumtide:::read_kept(aside(changed, "set-aside"))),
            aside(changed, "set-aside"))))
  expect_identical(high_scores(small_config())$seed, 7L)
  # a file gone meanwhile (another process took it) is passed over
  expect_null(plumtide:::take_kept(file.path(dir, "finished-gone.json")))
})

test_that("while another process holds the best scores locked, kept games wait in their files", {
  skip_unless_processes()
  dir <- local_data_dir()
  withr::defer(plumtide:::forget_store())
  plumtide:::add_high_score(play_leftmost(small_config(), 1))
  paths <- lapply(2:3, function(seed) {
    plumtide:::keep_finished(play_leftmost(small_config(), seed))
  })
  holder <- hold_scores_lock(scores_db(dir), 60)
  done <- plumtide:::add_kept_scores(wait = 1)
  expect_s3_class(done$problem, "plumtide_scores_error")
  expect_identical(done$left, 2L)
  expect_length(done$added, 0)
  expect_true(all(file.exists(unlist(paths))))
  expect_identical(plumtide:::kept_scores_lines(done), paste0(
    "2 finished games kept in the data folder could not be added to the ",
    'best scores yet: Cannot add to the best scores in "', scores_db(dir),
    '": another process has kept it locked for longer than the 1 second ',
    "waited (database is locked). They wait there for the next try."))
  # play() says so as it starts, and plays on
  output <- capture.output(
    plumtide:::play_console(small_config(), 9, FALSE, scripted()))
  expect_match(output[1], "^2 finished games kept in the data folder could")
  expect_true(all(file.exists(unlist(paths))))
  holder$kill()
  holder$wait(5000)
  output <- capture.output(
    plumtide:::play_console(small_config(), 9, FALSE, scripted()))
  expect_match(output[1:2], paste(
    "^A finished game [(]seed [23], score [0-9,]+[)] kept in the data folder",
    "was added to the best scores[.]$"))
  expect_length(kept_files(dir), 0)
  expect_setequal(high_scores(small_config())$seed, 1:3)
})

test_that("two processes adding the kept games at once store each game once", {
  skip_unless_processes()
  dir <- local_data_dir()
  withr::defer(plumtide:::forget_store())
  plumtide:::scores_key()
  seeds <- 1:10
  for (seed in seeds) {
    plumtide:::keep_finished(play_leftmost(small_config(), seed))
  }
  go <- tempfile()
  add_all <- function(dir, go, lib) {
    .libPaths(c(lib, .libPaths()))
    options(plumtide.data_dir = dir)
    while (!file.exists(go)) Sys.sleep(0.01)
    # (a wait long enough for the other's turns on a loaded machine)
    done <- plumtide:::add_kept_scores(wait = 30)
    list(added = vapply(done$added, `[[`, 0L, "seed"), left = done$left,
         notes = done$notes,
         problem = if (!is.null(done$problem)) conditionMessage(done$problem))
  }
  lib <- dirname(find.package("plumtide"))
  workers <- lapply(1:2, function(i) {
    callr::r_bg(add_all, list(dir, go, lib), supervise = TRUE)
  })
  for (w in workers) withr::defer(w$kill())
  Sys.sleep(2)
  file.create(go)
  for (w in workers) w$wait(60000)
  results <- lapply(workers, function(w) w$get_result())
  for (r in results) {
    expect_identical(r$left, 0L)
    expect_length(r$notes, 0)
    expect_null(r$problem)
  }
  # between them every game was added; each is in the table once
  expect_setequal(unlist(lapply(results, `[[`, "added")), seeds)
  expect_length(kept_files(dir), 0)
  expect_identical(sort(scores_sql("SELECT seed FROM plumtide_games")$seed),
                   seeds)
  expect_identical(as.integer(scores_sql(
    "SELECT COUNT(*) AS n FROM plumtide_set_aside")$n), 0L)
})

test_that("the app's rounds add the kept games, waiting longer while the store is down", {
  local_reproducible_output()
  dir <- local_data_dir()
  withr::defer(plumtide:::forget_store())
  local_fresh_rounds()
  db <- scores_db(dir)
  dir.create(db)
  path <- plumtide:::keep_finished(play_leftmost(small_config(), 3))
  round <- function() plumtide:::app_scores_state$rounds[[dir]]
  expect_message(plumtide:::retry_kept_scores(), paste0(
    "plumtide app: 1 finished game kept in the data folder waits for the ",
    'best scores: Cannot open the best scores in "', db, '": it is a ',
    "folder, not a file."), fixed = TRUE)
  expect_identical(round()$pause, plumtide:::app_scores_retry)
  # not due yet: nothing is tried
  expect_silent(plumtide:::retry_kept_scores())
  # due, and still down: not said again, and the pause doubles, up to a
  # minute
  for (i in 1:6) {
    expect_silent(plumtide:::retry_kept_scores(now = Sys.time() + 3600))
  }
  expect_identical(round()$pause, plumtide:::app_kept_pause_max)
  expect_true(file.exists(path))
  unlink(db, recursive = TRUE)
  expect_message(plumtide:::retry_kept_scores(now = Sys.time() + 3600),
                 paste("plumtide app: 1 finished game kept in the data folder",
                       "is now in the best scores."), fixed = TRUE)
  expect_null(round()$pause)
  expect_false(file.exists(path))
  expect_identical(high_scores(small_config())$seed, 3L)
  # a round whose data folder cannot be named is told, and the app goes on
  withr::local_options(plumtide.data_dir = 1)
  expect_message(plumtide:::retry_kept_scores(), paste(
    "plumtide app: an error in adding the kept games: The option",
    "`plumtide.data_dir` must be a single folder name."), fixed = TRUE)
})

# play_app() in an R process of its own, on a free port, keeping its files
# in `dir`; list(process, url, log), the process killed when the calling
# test ends.
start_kept_app <- function(config, seed, dir, env = parent.frame()) {
  port <- free_port()
  log <- tempfile("plumtide-app-", fileext = ".log")
  process <- callr::r_bg(function(config, seed, port, dir) {
    options(plumtide.data_dir = dir)
    plumtide::play_app(config, seed, port = port, launch.browser = FALSE)
  }, args = list(config, seed, port, dir), stdout = log, stderr = "2>&1",
  supervise = TRUE)
  withr::defer(process$kill(), envir = env)
  wait_for_app(process, port, log)
  list(process = process, url = sprintf("http://127.0.0.1:%d/", port),
       log = log)
}

test_that("a game that ended in a tab while the store was locked is added by a later app process, after the tab and its process are gone", {
  skip_without_browser()
  dir <- local_data_dir()
  withr::defer(plumtide:::forget_store())
  cfg <- game_config(rows = 1, cols = 1, max_continues = 0)
  plumtide:::add_high_score(replay(cfg, 1, 1))
  plumtide:::forget_store()
  holder <- hold_scores_lock(scores_db(dir), 120)
  # a tab plays its one move while another process holds the lock
  first <- start_kept_app(cfg, 7, dir)
  tab <- new_app_tab()
  tab$Page$navigate(first$url)
  wait_drawn(tab)
  press(tab, "1")
  wait_until(tab, paste(
    "document.getElementById('high-scores-note').textContent",
    ".includes('The game is kept in the data folder')"))
  kept <- kept_files(dir)
  expect_length(kept, 1)
  expect_identical(plumtide:::read_kept(kept)[c("seed", "moves")],
                   list(seed = 7L, moves = 1L))
  # the tab is closed, then its process ends, the game not added
  tab$close()
  first$process$kill()
  expect_true(file.exists(kept))
  expect_identical(high_scores(cfg)$seed, 1L)
  # the lock let go, a new app process adds it as it starts, with no tab
  holder$kill()
  holder$wait(5000)
  second <- start_kept_app(cfg, 8, dir)
  deadline <- Sys.time() + 30
  while (file.exists(kept) && Sys.time() < deadline) Sys.sleep(0.1)
  expect_false(file.exists(kept))
  expect_identical(sort(high_scores(cfg)$seed), c(1L, 7L))
  expect_true(any(grepl(paste("plumtide app: 1 finished game kept in the",
                              "data folder is now in the best scores."),
                        readLines(second$log), fixed = TRUE)))
  expect_length(list.files(dir, "unreadable|set-aside"), 0)
})

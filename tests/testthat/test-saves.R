test_that("a finished game the best scores cannot take stays saved, and is added later", {
  local_reproducible_output()
  dir <- local_data_dir()
  slot <- file.path(dir, "unfinished-a.json")
  tiny <- game_config(rows = 1, cols = 1, max_continues = 0)
  # a folder where the database should be: the best scores cannot be had
  db <- file.path(dir, "scores.sqlite")
  dir.create(db)
  output <- capture.output(
    game <- plumtide:::play_loop(new_game(tiny, seed = 2), scripted("1"),
                                 slot = slot)
  )
  expect_true(plumtide:::game_finished(game))
  expect_identical(load_game(slot), game)
  problem <- output[startsWith(output, "The game could not be added")]
  expect_identical(problem, paste0(
    "The game could not be added to the best scores: Cannot open the best ",
    'scores in "', db, '": it is a folder, not a file.'))
  expect_true(sprintf('It is kept in "%s"; the next play() adds it.', slot)
              %in% output)
  # the next play() adds it and removes the save
  unlink(db, recursive = TRUE)
  output <- capture.output(
    plumtide:::play_console(tiny, 5, NULL, scripted("q"))
  )
  expect_identical(output[1], paste(
    "A finished game (seed 2, score 0) saved earlier was added to the best",
    "scores."))
  expect_false(file.exists(slot))
  expect_identical(high_scores(tiny)$seed, 2L)
})

test_that("at most the documented number of unfinished games is kept", {
  dir <- local_data_dir()
  limit <- plumtide:::max_saves
  cfg <- game_config(rows = 3, cols = 3)
  old <- Sys.time() - 3600
  paths <- file.path(dir, sprintf("unfinished-%02d.json", seq_len(limit)))
  for (i in seq_len(limit)) {
    save_game(replay(cfg, i, 1), paths[i])
    Sys.setFileTime(paths[i], old + i)
  }
  # the oldest file cannot be read: it is never removed
  broken <- file.path(dir, "unfinished-00.json")
  writeLines("not a game", broken)
  Sys.setFileTime(broken, old)
  newest <- file.path(dir, "unfinished-new.json")
  plumtide:::save_unfinished(replay(cfg, 99, 1), newest)
  left <- list.files(dir, pattern = "^unfinished-", full.names = TRUE)
  expect_setequal(left, c(broken, paths[-1], newest))
  expect_identical(readLines(broken), "not a game")
  # later moves of the same game remove nothing more
  plumtide:::save_unfinished(replay(cfg, 99, 1:2), newest)
  expect_length(list.files(dir, pattern = "^unfinished-"), limit + 1L)
})

test_that("a file set aside keeps its content under a new, dated name", {
  dir <- withr::local_tempdir()
  path <- file.path(dir, "unfinished-1.json")
  when <- as.POSIXct("2024-05-01 12:30:05", tz = "UTC")
  writeLines("first", path)
  first <- plumtide:::set_aside(path, "unreadable", when)
  expect_identical(first, paste0(path, ".2024-05-01T123005Z.unreadable"))
  writeLines("second", path)
  second <- plumtide:::set_aside(path, "unreadable", when)
  expect_identical(second, paste0(path, ".2024-05-01T123005Z-2.unreadable"))
  expect_identical(readLines(first), "first")
  expect_identical(readLines(second), "second")
  expect_false(file.exists(path))
})

test_that("describe_save() tells seed, size, score, moves and when", {
  withr::local_timezone("UTC")
  cfg <- game_config(rows = 3, cols = 4)
  game <- replay(cfg, 6, c(2, 2, 3))
  save <- list(game = game, time = as.POSIXct("2024-05-01 12:30:00",
                                              tz = "UTC"))
  expect_identical(plumtide:::describe_save(save), sprintf(
    "seed 6, 3 x 4 board, score %s after 3 moves, saved 2024-05-01 12:30 UTC",
    game$score))
})

test_that("a saved game that another live R session plays is not offered", {
  skip_unless_processes()
  local_reproducible_output()
  dir <- local_data_dir()
  game <- replay(tiny_config(), 4, 1)
  slot <- file.path(dir, "unfinished-other.json")
  save_game(game, slot)
  ready <- file.path(dir, "ready")
  other <- callr::r_bg(function(slot, ready, lib) {
    library(plumtide, lib.loc = lib)
    stopifnot(plumtide:::claim_save(slot))
    file.create(ready)
    Sys.sleep(60)
  }, args = list(slot, ready, dirname(system.file(package = "plumtide"))),
  supervise = TRUE)
  withr::defer(other$kill())
  deadline <- Sys.time() + 30
  while (!file.exists(ready) && other$is_alive() && Sys.time() < deadline) {
    Sys.sleep(0.1)
  }
  expect_true(file.exists(ready))
  expect_true(plumtide:::save_in_use(slot))
  output <- capture.output(
    chosen <- plumtide:::choose_game(tiny_config(), 9, TRUE, scripted())
  )
  expect_identical(output, c(
    "1 saved game is being played in another R session and is not offered here.",
    "No unfinished game is saved; starting a new one."))
  expect_false(identical(chosen$slot, slot))
  expect_identical(attr(chosen$game, "seed"), 9L)
  # nor is it pruned while played there
  expect_true(file.exists(slot))
  # once that session is gone, the game is offered again
  other$kill()
  other$wait(5000)
  expect_false(plumtide:::save_in_use(slot))
  output <- capture.output(
    chosen <- plumtide:::choose_game(tiny_config(), 9, TRUE, scripted())
  )
  expect_identical(chosen$slot, slot)
  expect_identical(chosen$game, game)
  plumtide:::release_save(slot)
})

test_that("a finished save whose score cannot be added stays saved", {
  local_reproducible_output()
  dir <- local_data_dir()
  tiny <- game_config(rows = 1, cols = 1, max_continues = 0)
  finished <- replay(tiny, 2, 1)
  slot <- file.path(dir, "unfinished-done.json")
  save_game(finished, slot)
  # a folder where the database should be: the best scores cannot be had
  dir.create(file.path(dir, "scores.sqlite"))
  output <- capture.output(
    plumtide:::play_console(tiny, 5, NULL, scripted("q"))
  )
  expect_match(output[1], "^Cannot open the best scores in .*scores[.]sqlite")
  expect_identical(load_game(slot), finished)
})

test_that("play() skips and reports a save that is not a regular file", {
  skip_on_os("windows")
  local_reproducible_output()
  dir <- local_data_dir()
  fifo <- file.path(dir, "unfinished-x.json")
  skip_if_not(system2("mkfifo", fifo) == 0, "mkfifo is not available")
  output <- capture.output(
    plumtide:::play_console(tiny_config(), 5, TRUE, scripted("q"))
  )
  expect_identical(output[1], paste0(
    'Cannot load "', fifo, '": it is a named pipe (FIFO), not a regular ',
    "file."))
  expect_true(file.exists(fifo))
})

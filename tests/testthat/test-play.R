# play() reads the terminal when there is one (as when the suite is run from
# a shell); the option asks for the demonstration regardless.
demo_mode <- function(code) {
  old <- options(plumtide.demo = TRUE)
  on.exit(options(old))
  code
}

test_that("play() without a console plays a greedy demonstration", {
  local_reproducible_output()
  dir <- local_data_dir()
  result <- NULL
  output <- capture.output(result <- withVisible(demo_mode(play(seed = 4))))
  game <- result$value
  expect_false(result$visible)
  expect_s3_class(game, "plumtide_game")
  expect_identical(attr(game, "seed"), 4L)
  expect_identical(game$moves, 12L)
  expect_identical(sum(grepl("^Move [0-9]+: column [0-9]+$", output)), 12L)
  # the last board shown is the state returned
  last <- max(grep("^Move 12: column", output))
  expect_identical(output[last + seq_along(format(game))], format(game))
  # the moves shown replay to the same game
  columns <- as.integer(sub(".*column ", "", grep("^Move ", output,
                                                  value = TRUE)))
  expect_identical(replay(game_config(), 4, columns), game)
  # nobody played, so nothing was saved
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
                   character(0))
})

test_that("the demonstration can be played by the lookahead player", {
  local_reproducible_output()
  local_data_dir()
  old <- options(plumtide.demo_policy = "lookahead")
  on.exit(options(old))
  output <- capture.output(game <- demo_mode(play(seed = 4)))
  expect_match(output[1], "moves with the lookahead policy.", fixed = TRUE)
  columns <- as.integer(sub(".*column ", "", grep("^Move ", output,
                                                  value = TRUE)))
  expect_identical(replay(game_config(), 4, columns), game)
  # each move is the one the hint gives for the game before it
  for (i in seq_along(columns)) {
    before <- replay(game_config(), 4, columns[seq_len(i - 1L)])
    expect_identical(hint(before)$column, columns[[i]])
  }
  options(plumtide.demo_policy = "best")
  expect_error(demo_mode(play(seed = 4)),
               "`plumtide.demo_policy` must be one of",
               class = "plumtide_error")
})

test_that("the demonstration stops when a game ends with no continue left", {
  local_reproducible_output()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 1,
                     continue_clear_rows = 1)
  output <- capture.output(game <- demo_mode(play(cfg, seed = 4)))
  expect_true(game$over)
  expect_identical(game$moves, 2L)
  expect_identical(game$continues_used, 1L)
  expect_identical(sum(output == "Continue"), 1L)
})

test_that("the console game follows the player's commands", {
  local_reproducible_output()
  local_data_dir()
  cfg <- game_config(rows = 3, cols = 4)
  start <- new_game(cfg, seed = 6)
  output <- capture.output(
    game <- plumtide:::play_loop(start, scripted("2", "9", "hello", " 2 ",
                                                 "3", "q", "1"))
  )
  expect_identical(game, replay(cfg, 6, c(2, 2, 3)))
  expect_true("Column 9 is outside the board: columns are 1 to 4." %in%
                output)
  expect_true("Type a column number, h, u, c, n or q." %in% output)
  prompt <- "Column (1-4), h = hint, u = undo, n = new game, q = quit: "
  expect_true(prompt %in% output)
  expect_identical(tail(output, length(format(game)) + 1L),
                   c(format(game), prompt))
})

test_that("the console game continues, starts anew and ends with the input", {
  local_reproducible_output()
  local_data_dir()
  cfg <- game_config(rows = 1, cols = 1, max_continues = 1,
                     continue_clear_rows = 1)
  output <- capture.output(
    game <- plumtide:::play_loop(new_game(cfg, seed = 2),
                                 scripted("1", "1", "c", "1", "c"))
  )
  expect_true(game$over)
  expect_identical(game$continues_used, 1L)
  expect_true("Game is over. Start a new game." %in% output)
  expect_true("No continues remain." %in% output)
  expect_true(paste("Game over. c = continue (1 left), u = undo,",
                    "n = new game, q = quit: ") %in% output)
  # with no continue left, none is offered
  expect_identical(tail(output, 1), "Game over. n = new game, q = quit: ")

  set.seed(10)
  output <- capture.output(
    fresh <- plumtide:::play_loop(game, scripted("n"))
  )
  expect_identical(fresh$moves, 0L)
  expect_identical(fresh$config, cfg)
  set.seed(10)
  expect_identical(attr(fresh, "seed"), sample.int(.Machine$integer.max, 1L))
})

test_that("the console game shows hints and takes moves back", {
  local_reproducible_output()
  dir <- local_data_dir()
  saved <- file.path(dir, "unfinished-hints.json")
  cfg <- game_config(rows = 4, cols = 4)
  start <- replay(cfg, 6, c(2, 3))
  tip <- hint(start)
  output <- capture.output(
    game <- plumtide:::play_loop(start, scripted("h", "u", "u", "u", "1",
                                                 "h", "q"), slot = saved)
  )
  # two hints, two moves taken back (the third undo found the start)
  expected <- replay(cfg, 6, 1)
  attr(expected, "assists") <- c(hints = 2L, undos = 2L)
  expect_identical(game, expected)
  # the undone game is the one saved for resuming
  expect_identical(load_game(saved), game)
  expect_true("There is nothing to undo: the game is at its start." %in%
                output)
  # the first hint: the board with a caret under the hinted column, then
  # the hint itself
  shown <- match(capture.output(print(tip)), output)
  expect_false(is.na(shown))
  # the counts of the game in play under the board
  expect_identical(output[shown - 1L], "Hints used: 1   Undos: 0")
  caret <- output[shown - 5L]
  expect_identical(caret, paste0(strrep(" ", 5L * tip$column), "^"))
  expect_identical(output[shown - 6L], "     1    2    3    4")
  # after each undo the game is shown as it was then, saying which drop
  # was taken back, with the counts
  shows <- function(block) {
    starts <- which(output == block[1])
    any(vapply(starts, function(i) {
      identical(output[i + seq_along(block) - 1L], block)
    }, logical(1)))
  }
  expect_true(shows(c(
    plumtide:::format_game(replay(cfg, 6, 2),
                           message = "Took back the drop in column 3."),
    "Hints used: 1   Undos: 1")))
  expect_true(shows(c(
    plumtide:::format_game(new_game(cfg, 6),
                           message = "Took back the drop in column 2."),
    "Hints used: 1   Undos: 2")))
  # the drop after the undos goes on counting; the second hint adds one
  expect_true("Hints used: 1   Undos: 2" %in% output[-seq_len(shown)])
  expect_true("Hints used: 2   Undos: 2" %in% output)
})

test_that("the console refuses a hint at the end, an undo once finished", {
  local_reproducible_output()
  dir <- local_data_dir()
  tiny <- game_config(rows = 1, cols = 1, max_continues = 1,
                      continue_clear_rows = 1)
  output <- capture.output(
    game <- plumtide:::play_loop(new_game(tiny, seed = 2),
                                 scripted("1", "h", "u", "1", "c", "1", "u"))
  )
  expect_true(paste("There is no hint: the game is over, so no tile can",
                    "be dropped.") %in% output)
  expect_true(paste("The game has ended for good; its moves cannot be",
                    "taken back.") %in% output)
  expect_true("Took back the drop in column 1." %in% output)
  expect_true("Hints used: 0   Undos: 1" %in% output)
  # the undo while continues were left took the drop back
  expected <- replay(tiny, 2, c(1, 0, 1))
  attr(expected, "assists") <- c(hints = 0L, undos = 1L)
  expect_identical(game, expected)
})

test_that("an animated turn redraws its frames in place and ends on the state", {
  local_reproducible_output()
  local_data_dir()
  cfg <- game_config(rows = 1, cols = 2)
  output <- capture.output(
    game <- plumtide:::play_loop(new_game(cfg, seed = 3), scripted("2"),
                                 animate = TRUE)
  )
  expect_identical(game, drop_tile(new_game(cfg, seed = 3), 2, animate = TRUE))
  text <- paste(output, collapse = "\n")
  # three frames (falling, landed, settled) and the final picture, each
  # drawn after moving the cursor up over the previous picture
  expect_identical(lengths(regmatches(text, gregexpr("\033[J", text,
                                                     fixed = TRUE))), 4L)
  expect_true(any(grepl("[2]", output, fixed = TRUE)))
  expect_true(any(grepl("Landed.", output, fixed = TRUE)))
})

test_that("play() checks `resume`", {
  for (resume in list("yes", NA, c(TRUE, FALSE), 1)) {
    expect_error(play(resume = resume),
                 "`resume` must be TRUE, FALSE or NULL (to ask).",
                 fixed = TRUE, class = "plumtide_error")
  }
})

test_that("every move is saved in the game's file, and a finished game leaves it", {
  local_reproducible_output()
  dir <- local_data_dir()
  saved <- file.path(dir, "unfinished-a.json")
  cfg <- game_config(rows = 3, cols = 4)
  capture.output(
    game <- plumtide:::play_loop(new_game(cfg, seed = 6),
                                 scripted("2", "2", "q"), slot = saved)
  )
  expect_identical(load_game(saved), game)
  expect_identical(game_moves(game), c(2L, 2L))

  capture.output(
    animated <- plumtide:::play_loop(game, scripted("3"), animate = TRUE,
                                     slot = saved)
  )
  expect_gt(length(animated$animation$frames), 0)
  expect_identical(load_game(saved), animated)

  # a move that is refused saves nothing new
  capture.output(plumtide:::play_loop(animated, scripted("9", "x"),
                                      slot = saved))
  expect_identical(load_game(saved), animated)

  # continues are saved too; the game that ends for good is not kept, and
  # the other game's file is left alone
  tiny <- game_config(rows = 1, cols = 1, max_continues = 1,
                      continue_clear_rows = 1)
  other <- file.path(dir, "unfinished-b.json")
  capture.output(
    over <- plumtide:::play_loop(new_game(tiny, seed = 2), scripted("1", "c"),
                                 slot = other)
  )
  expect_identical(load_game(other), over)
  expect_identical(game_moves(over), c(1L, 0L))
  capture.output(
    ended <- plumtide:::play_loop(over, scripted("1"), slot = other)
  )
  expect_true(plumtide:::game_finished(ended))
  expect_false(file.exists(other))
  expect_identical(high_scores()$history, I(list(c(1L, 0L, 1L))))
  expect_identical(load_game(saved), animated)
})

test_that("each new game gets a file of its own", {
  local_reproducible_output()
  dir <- local_data_dir()
  cfg <- game_config(rows = 3, cols = 4)
  set.seed(1)
  capture.output(
    game <- plumtide:::play_loop(new_game(cfg, seed = 6),
                                 scripted("2", "n", "1", "n", "q"))
  )
  files <- list.files(dir, pattern = "^unfinished-.*[.]json$",
                      full.names = TRUE)
  expect_length(files, 2)
  games <- lapply(files, load_game)
  expect_setequal(vapply(games, function(g) g$moves, integer(1)), c(1L, 1L))
  expect_true(any(vapply(games, identical, logical(1), replay(cfg, 6, 2))))
  # a game started without moves saves nothing
  expect_identical(game$moves, 0L)
})

test_that("an unfinished game is offered for resuming, or not, as asked", {
  local_reproducible_output()
  dir <- local_data_dir()
  cfg <- game_config(rows = 3, cols = 4)
  first <- file.path(dir, "unfinished-a.json")
  capture.output(
    saved <- plumtide:::play_loop(new_game(cfg, seed = 6),
                                  scripted("2", "2", "3", "q"), slot = first)
  )
  offer <- sprintf(
    "An unfinished game is saved: seed 6, 3 x 4 board, score %s after 3 moves.",
    saved$score)
  question <- "Resume it? y = resume, n = new game: "
  other <- game_config(rows = 5, cols = 5)

  # yes: the saved game goes on in its own file, whatever the arguments say
  output <- capture.output(
    game <- plumtide:::play_console(other, 99, NULL, scripted("y", "1", "q"))
  )
  expect_identical(output[1:2], c(offer, question))
  expect_true("Resuming the game with seed 6." %in% output)
  expect_identical(game, drop_tile(saved, 1))
  expect_identical(load_game(first), game)

  # a wrong answer is asked again
  output <- capture.output(
    game <- plumtide:::play_console(other, 99, NULL,
                                    scripted("maybe", " YES ", "q"))
  )
  expect_identical(output[1:4], c(sub("3 moves", "4 moves", offer), question,
                                  "Type y or n.", question))
  expect_identical(game, drop_tile(saved, 1))

  # no: a new game of the arguments; the saved one stays, and the new
  # game's first move goes to a file of its own
  saved_now <- load_game(first)
  output <- capture.output(
    game <- plumtide:::play_console(other, 99, NULL, scripted("n", "q"))
  )
  expect_identical(game, new_game(other, 99))
  expect_length(list.files(dir, pattern = "^unfinished-"), 1)
  Sys.sleep(0.05)
  capture.output(plumtide:::play_console(other, 99, NULL, scripted("n", "4")))
  expect_identical(load_game(first), saved_now)
  files <- list.files(dir, pattern = "^unfinished-", full.names = TRUE)
  expect_length(files, 2)
  expect_identical(load_game(setdiff(files, first)), replay(other, 99, 4))

  # TRUE resumes the most recent without asking; FALSE starts a new game
  output <- capture.output(
    game <- plumtide:::play_console(cfg, 1, TRUE, scripted("q"))
  )
  expect_false(any(startsWith(output, "Resume it?")))
  expect_identical(game, replay(other, 99, 4))
  output <- capture.output(
    game <- plumtide:::play_console(cfg, 1, FALSE, scripted("q"))
  )
  expect_false(any(startsWith(output, "Resume it?")))
  expect_identical(game, new_game(cfg, 1))

  # with two saved, the player may list them and pick the older one
  output <- capture.output(
    game <- plumtide:::play_console(cfg, 1, NULL,
                                    scripted("o", "3", "2", "q"))
  )
  two <- "Resume it? y = resume, n = new game, o = 1 other saved game: "
  expect_identical(output[2], two)
  expect_match(output[3], paste0(
    "^  1[.] seed 99, 5 x 5 board, score 0 after 1 move, saved ",
    "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} [A-Za-z0-9+-]+$"))
  expect_match(output[4], sprintf(
    "^  2[.] seed 6, 3 x 4 board, score %s after 4 moves, saved ",
    format_score(saved_now$score)))
  expect_identical(output[5:7], c("Which game? 1-2, n = new game: ",
                                  "Type a number from 1 to 2, or n.",
                                  "Which game? 1-2, n = new game: "))
  expect_identical(game, saved_now)

  # the end of input at the question starts nothing but a new game
  output <- capture.output(
    game <- plumtide:::play_console(cfg, 1, NULL, scripted())
  )
  expect_identical(game, new_game(cfg, 1))
})

test_that("a saved file that cannot be read is reported, kept and may be set aside", {
  local_reproducible_output()
  dir <- local_data_dir()
  cfg <- game_config(rows = 3, cols = 4)
  output <- capture.output(
    game <- plumtide:::play_console(cfg, 5, TRUE, scripted("q"))
  )
  expect_identical(output[1], "No unfinished game is saved; starting a new one.")
  expect_identical(game, new_game(cfg, 5))
  expect_identical(capture.output(
    plumtide:::play_console(cfg, 5, NULL, scripted("q"))
  )[1], format(new_game(cfg, 5))[1])

  path <- file.path(dir, "unfinished-game.json")
  writeLines("{ not json", path)
  newer <- file.path(dir, "unfinished-newer.json")
  save_game(replay(cfg, 5, 1), newer)
  text <- readLines(newer)
  writeLines(sub('"version": 1', '"version": 1e10', text, fixed = TRUE),
             newer)
  question <- paste("Set this file aside so that it is not read again?",
                    "y = set aside, n = leave it: ")
  not_json <- paste0('Cannot load "', path, '": it is not JSON (lexical ',
                     "error: invalid string in json text).")
  version <- as.character(packageVersion("plumtide"))
  too_new <- paste0('Cannot load "', newer, '": it was written by plumtide ',
                    version, " in version 10000000000 of the format, and ",
                    "this plumtide (", version, ") reads up to version 1. ",
                    "Update plumtide to read it.")
  # left alone: both are told, the new game goes to a file of its own
  output <- capture.output(
    game <- plumtide:::play_console(cfg, 5, NULL,
                                    scripted("n", "n", "1", "q"))
  )
  expect_setequal(output[c(1, 3)], c(not_json, too_new))
  expect_identical(output[c(2, 4, 5)], c(question, question,
                                         "Starting a new game."))
  expect_identical(game, replay(cfg, 5, 1))
  expect_identical(readLines(path), "{ not json")
  expect_length(list.files(dir, pattern = "^unfinished-"), 3)
  # resume = TRUE tells of them and resumes the game that loads
  output <- capture.output(
    game <- plumtide:::play_console(cfg, 7, TRUE, scripted("q"))
  )
  expect_true(all(c(not_json, too_new) %in% output))
  expect_identical(game, replay(cfg, 5, 1))
  # set aside: renamed beside itself, whole, and not read again
  output <- capture.output(
    plumtide:::play_console(cfg, 5, NULL, scripted("y", "y", "n", "q"))
  )
  aside <- list.files(dir, pattern = "[.]unreadable$", full.names = TRUE)
  expect_length(aside, 2)
  expect_true(any(grepl(paste0("^It is now \"", path, "[.][0-9]{4}-[0-9]{2}",
                               "-[0-9]{2}T[0-9]{6}Z[.]unreadable\".$"),
                        output)))
  expect_identical(readLines(aside[startsWith(aside, path)]), "{ not json")
  expect_false(file.exists(path))
  output <- capture.output(
    plumtide:::play_console(cfg, 5, NULL, scripted("n", "q"))
  )
  expect_false(any(grepl("Cannot load", output)))
})

test_that("a game that ends for good joins the best scores, and the table is shown", {
  local_reproducible_output()
  local_data_dir()
  tiny <- game_config(rows = 1, cols = 1, max_continues = 0)
  set.seed(3)
  # eleven one-move games of score 0: the eleventh ties and misses the table
  answers <- c("1", rep(c("n", "1"), 10), "q")
  output <- capture.output(
    plumtide:::play_console(tiny, 8, FALSE, do.call(scripted, as.list(answers)))
  )
  table <- high_scores(tiny)
  expect_identical(nrow(table), 10L)
  expect_identical(table$seed[1], 8L)
  starts <- which(output == "Best scores for this configuration:")
  expect_length(starts, 11)
  expect_identical(output[starts[1] + 1],
                   "  #        Score  Largest  Moves        Seed  Date")
  first <- output[starts[1] + 2]
  expect_match(first, paste0(
    "^  1            0        2      1           8  [0-9]{4}-[0-9]{2}-",
    "[0-9]{2} [0-9]{2}:[0-9]{2} [A-Za-z0-9+-]+  <- new$"))
  # the third game ranks third among three, and is marked
  third <- output[starts[3] + 1 + 1:3]
  expect_identical(grepl("<- new$", third), c(FALSE, FALSE, TRUE))
  expect_identical(substr(third, 1, 3), c("  1", "  2", "  3"))
  # the eleventh is told it missed
  after <- output[starts[11] + 2 + 10]
  expect_identical(after, "Your score of 0 is not among the ten best.")
  expect_false(any(grepl("<- new", output[starts[11] + 2 + 0:9])))
})

test_that("a failing save is told once, and the game goes on", {
  local_reproducible_output()
  blocker <- withr::local_tempfile()
  writeLines("a file, not a folder", blocker)
  withr::local_options(plumtide.data_dir = file.path(blocker, "data"))
  cfg <- game_config(rows = 3, cols = 4)
  output <- capture.output(
    game <- plumtide:::play_loop(new_game(cfg, seed = 6),
                                 scripted("1", "2", "3", "q"))
  )
  note <- sprintf(paste0(
    'The game could not be saved: The data folder "%s" cannot be made ',
    "(Not a directory)."), file.path(blocker, "data"))
  expect_identical(sum(output == note), 1L)
  expect_identical(game, replay(cfg, 6, 1:3))
})

test_that("an interrupt stops the console game with the game saved", {
  local_reproducible_output()
  dir <- local_data_dir()
  cfg <- game_config(rows = 3, cols = 4)
  answers <- c("2", "3")
  i <- 0L
  read <- function(prompt) {
    i <<- i + 1L
    if (i > length(answers)) {
      signalCondition(structure(class = c("interrupt", "condition"),
                                list(message = "", call = NULL)))
    }
    answers[[i]]
  }
  output <- capture.output(
    game <- plumtide:::play_loop(new_game(cfg, seed = 6), read)
  )
  expect_identical(game, replay(cfg, 6, c(2, 3)))
  expect_identical(tail(output, 1),
                   "Stopped. The game is saved: play() offers to resume it. ")
  saved <- list.files(dir, pattern = "^unfinished-", full.names = TRUE)
  expect_length(saved, 1)
  expect_identical(load_game(saved), game)
})

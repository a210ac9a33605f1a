# The game of the day: its seed, the same game in the console and every
# tab, best scores by date, and the result to share.

test_that("the day's seed is the date as YYYYMMDD, in UTC", {
  daily_seed <- plumtide:::daily_seed
  expect_identical(daily_seed("2026-12-17"), 20261217L)
  expect_identical(daily_seed(as.Date("2000-01-01")), 20000101L)
  # 23:30 in New York on the 16th is the 17th in UTC
  time <- as.POSIXct("2026-12-16 23:30", tz = "America/New_York")
  expect_identical(daily_seed(time), 20261217L)
  for (bad in list("2026-02-30", "1999-12-31", "2100-01-01", "17.12.2026",
                   NA_character_, 20261217, c("2026-12-17", "2026-12-18"))) {
    expect_error(daily_seed(bad), "must be a date from 2000-01-01",
                 class = "plumtide_error")
  }
})

test_that("two sessions on one date get the same game, another date another", {
  today <- plumtide:::utc_date()
  first <- plumtide:::app_start(game_config(rows = 4, cols = 4), 9, "",
                                daily = TRUE)$game
  second <- plumtide:::app_start(game_config(), NULL, "", daily = TRUE)$game
  # (a run across midnight in UTC may see two dates)
  skip_if(plumtide:::utc_date() != today, "the date changed during the test")
  expect_identical(first, second)
  expect_identical(first, plumtide:::daily_game(today))
  expect_identical(first, new_game(game_config(),
                                   plumtide:::daily_seed(today)))
  # Today's game in a tab playing something else, and in the console
  step <- plumtide:::app_step(replay(game_config(), 5, 1:3),
                              list(type = "daily"))
  expect_identical(step$game, first)
  withr::local_options(plumtide.demo = TRUE)
  output <- capture.output(played <- play(game_config(rows = 3, cols = 3),
                                          seed = 1, daily = TRUE))
  expect_identical(attr(played, "seed"), plumtide:::daily_seed(today))
  expect_identical(played$config, game_config())
  expect_identical(plumtide:::game_day(played), today)
  # another date, another game: the tiles that come differ
  tiles <- function(day) {
    game <- plumtide:::daily_game(day)
    vapply(1:20, function(i) {
      tile <- game$next_tiles[1]
      game <<- drop_tile(game, legal_columns(game)[1])
      tile
    }, integer(1))
  }
  expect_false(identical(tiles("2026-12-17"), tiles("2026-12-18")))
  expect_identical(tiles("2026-12-17"), tiles("2026-12-17"))
  expect_error(play(daily = NA), "`daily` must be TRUE or FALSE")
})

test_that("a game is the day's game only on the default configuration", {
  day <- plumtide:::game_day
  expect_identical(day(new_game(game_config(), 20261217)), "2026-12-17")
  expect_null(day(new_game(game_config(rows = 5), 20261217)))
  expect_null(day(new_game(game_config(), 20261317)))  # no 13th month
  expect_null(day(new_game(game_config(), 42)))
  expect_null(day(new_game(game_config(), 19991231)))
})

test_that("games of the day keep best scores of their own, by date", {
  withr::local_options(plumtide.data_dir = withr::local_tempdir())
  play_out <- function(game) {
    while (!plumtide:::game_finished(game)) {
      game <- if (game$over) continue_game(game) else {
        drop_tile(game, plumtide:::policy_greedy(game))
      }
    }
    game
  }
  plain <- play_out(new_game(game_config(), 7))
  days <- c("2026-12-17", "2026-12-18")
  daily <- lapply(days, function(d) play_out(plumtide:::daily_game(d)))
  # each ranks first in its own table, whatever the others scored
  expect_identical(as.vector(plumtide:::add_high_score(plain)), 1L)
  for (game in daily) {
    expect_identical(as.vector(plumtide:::add_high_score(game)), 1L)
  }
  table <- high_scores(game_config())
  expect_identical(nrow(table), 3L)
  expect_identical(sort(table$daily, na.last = TRUE), c(days, NA))
  expect_identical(table$rank, c(1L, 1L, 1L))
  of_day <- plumtide:::day_scores(table, "2026-12-18")
  expect_identical(of_day$seed, 20261218L)
  expect_identical(plumtide:::day_scores(table)$seed, 7L)
  # the field is kept, and written into an exported file
  exported <- export_scores(withr::local_tempfile(fileext = ".json"))
  file <- jsonlite::read_json(exported)
  written <- vapply(file$entries, function(e) {
    if (is.null(e$daily)) NA_character_ else e$daily
  }, "")
  expect_setequal(written, c(days, NA))
  # the app's table of the day
  message <- decode(plumtide:::scores_message(game_config(),
                                              day = "2026-12-17"))
  expect_identical(message$caption,
                   "Best scores of the game of the day 2026-12-17")
  expect_length(message$rows, 1)
  expect_identical(message$rows[[1]][[6]], "20261217")
})

test_that("a best-score entry's day must be a date", {
  game <- new_game(game_config(rows = 1, cols = 1, max_continues = 0), 3)
  game <- drop_tile(game, 1)
  entry <- plumtide:::game_entry(game, Sys.time())
  expect_null(entry$daily)
  entry$daily <- "yesterday"
  expect_error(plumtide:::new_entry(entry), 'the field "daily" must be a date',
               class = "plumtide_record_error")
  entry$daily <- "2026-12-17"
  expect_identical(plumtide:::new_entry(entry)$daily, "2026-12-17")
})

test_that("the shared result is short, stable and gives nothing away", {
  cfg <- game_config()
  game <- plumtide:::daily_game("2026-12-17")
  while (!isTRUE(game$over)) game <- drop_tile(game, legal_columns(game)[1])
  text <- plumtide:::share_text(game)
  expect_identical(text, plumtide:::share_text(
    replay(cfg, 20261217, game_moves(game))))
  expect_identical(text[1], "plumtide, game of the day 2026-12-17")
  expect_identical(text[2], sprintf("Score %s, largest tile %s",
                                    format(game$score, big.mark = ","),
                                    format(max(game$max_observed_tile,
                                               game$board), big.mark = ",")))
  # the board's shape, top row first: a purple square per tile
  shape <- text[-(1:2)]
  expect_length(shape, nrow(game$board))
  filled <- t(game$board[rev(seq_len(nrow(game$board))), ] > 0)
  expect_identical(shape, vapply(seq_len(ncol(filled)), function(r) {
    paste(ifelse(filled[, r], "\U0001F7EA", "\u2B1C"), collapse = "")
  }, ""))
  # no tile values, moves or seed
  expect_false(any(grepl("20261217|Moves|moves|[0-9]+ *\U0001F7EA", text)))
  # sent to the page only once the game is over
  expect_identical(decode(plumtide:::state_message(game))$state$share,
                   paste(text, collapse = "\n"))
  start <- decode(plumtide:::state_message(new_game(cfg, 20261217)))$state
  expect_null(start$share)
  expect_identical(start$day, "2026-12-17")
  # another game shares as plumtide alone
  other <- plumtide:::share_text(replay(game_config(rows = 2, cols = 2), 1,
                                        integer(0)))
  expect_identical(other[1], "plumtide")
})

test_that("the console shows a game of the day with its day's best scores", {
  withr::local_options(plumtide.data_dir = withr::local_tempdir())
  other <- new_game(game_config(), 5)
  while (!plumtide:::game_finished(other)) {
    other <- if (other$over) continue_game(other) else {
      drop_tile(other, legal_columns(other)[1])
    }
  }
  plumtide:::add_high_score(other)
  game <- plumtide:::daily_game("2026-12-17")
  while (!plumtide:::game_finished(game)) {
    game <- if (game$over) continue_game(game) else {
      drop_tile(game, legal_columns(game)[1])
    }
  }
  slot <- file.path(getOption("plumtide.data_dir"), "slot.json")
  lines <- plumtide:::finish_game(game, slot)
  expect_identical(lines[2], "Best scores of the game of the day 2026-12-17:")
  # the day's table alone: one row, not the other game's
  expect_length(grep("^ *1 ", lines), 1)
  expect_false(any(grepl(" 5  ", lines)))
  expect_length(grep("20261217", lines), 1)
})

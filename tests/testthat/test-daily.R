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
        drop_tile(game, greedy_column(game))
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
                   "Best scores of the game of the day, 17 December 2026")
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
  play_to_end <- function(game, pick) {
    while (!plumtide:::game_finished(game)) {
      game <- if (game$over) continue_game(game) else {
        drop_tile(game, pick(legal_columns(game)))
      }
    }
    game
  }
  game <- play_to_end(plumtide:::daily_game("2026-12-17"), function(l) l[1])
  text <- plumtide:::share_text(game)
  expect_identical(text, plumtide:::share_text(
    replay(cfg, 20261217, game_moves(game))))
  expect_identical(text[1], "plumtide, Game of the day, 17 December 2026")
  largest <- max(game$max_observed_tile, game$board)
  expect_identical(text[2], sprintf("Score %s, largest tile %s",
                                    format(game$score, big.mark = ","),
                                    format(largest, big.mark = ",")))
  # the merges, counted drop by drop here
  merges <- integer(0)
  replayed <- new_game(cfg, 20261217)
  for (move in game_moves(game)) {
    replayed <- if (move == 0) continue_game(replayed) else {
      drop_tile(replayed, move)
    }
    if (move > 0) merges <- c(merges, replayed$last_drop$merges)
  }
  expect_gt(max(merges), 1)
  expect_identical(text[3], sprintf("%d merges, longest chain \u00d7%d",
                                    sum(merges), max(merges)))
  # one square per doubling up to the largest tile
  expect_identical(nchar(text[4]), as.integer(log2(largest)))
  expect_match(text[4], "^\U0001F7E6{3}\U0001F7E9")
  expect_length(text, 4)
  # no link, no moves, no seed, no board
  expect_false(any(grepl("http|game=|20261217|[Mm]oves|\u2b1c", text)))
  # another way of playing the same day reads differently
  other <- play_to_end(plumtide:::daily_game("2026-12-17"),
                       function(l) l[length(l)])
  expect_false(identical(plumtide:::share_text(other)[2:3], text[2:3]))
  # a practice game says so
  attr(game, "practice") <- TRUE
  expect_identical(plumtide:::share_text(game)[1],
                   "plumtide, Game of the day, 17 December 2026 (practice)")
  attr(game, "practice") <- NULL
  # sent to the page only once the game is over
  expect_identical(decode(plumtide:::state_message(game))$state$share,
                   paste(text, collapse = "\n"))
  start <- decode(plumtide:::state_message(new_game(cfg, 20261217)))$state
  expect_null(start$share)
  expect_identical(start$day, "2026-12-17")
  expect_identical(start$title, "Game of the day, 17 December 2026")
  # another game shares its board's size; a game built by hand, without
  # the history of its moves, leaves its merges out
  small <- replay(game_config(rows = 2, cols = 2), 1, integer(0))
  expect_identical(plumtide:::share_text(small),
                   c("plumtide, 2 \u00d7 2 board", "Score 0, largest tile 2",
                     "0 merges", "\U0001F7E6"))
  by_hand <- small
  by_hand$board[1, 1] <- 8L
  attr(by_hand, "moves") <- NULL
  expect_identical(plumtide:::share_text(by_hand)[3],
                   "\U0001F7E6\U0001F7E6\U0001F7E6")
})

test_that("a game's merges are counted from its moves, the long ones left out", {
  cfg <- game_config(rows = 4, cols = 4, max_continues = 3)
  game <- play_leftmost(cfg, 12)
  tally <- plumtide:::game_tally(game)
  merges <- integer(0)
  replay_moves <- plumtide:::replay_moves
  replay_moves(cfg, 12, game_moves(game), on_move = function(g, i, move) {
    if (move > 0) merges <<- c(merges, g$last_drop$merges)
  })
  expect_identical(tally, c(merges = sum(merges),
                            longest_chain = max(merges)))
  # asked again, the same (from the cache), and the same for the same
  # moves however the game was had
  expect_identical(plumtide:::game_tally(game), tally)
  path <- withr::local_tempfile(fileext = ".json")
  save_game(game, path)
  expect_identical(plumtide:::game_tally(load_game(path)), tally)
  shorter <- head(game_moves(game), -1)
  expect_identical(plumtide:::game_tally(undo(game)),
                   plumtide:::game_tally(replay(cfg, 12, shorter)))
  expect_identical(plumtide:::game_tally(new_game(cfg, 12)),
                   c(merges = 0L, longest_chain = 0L))
  # a game too long to count in the app's time has no merges to share
  long <- game
  attr(long, "moves") <- rep(game_moves(game), length.out = 3001L)
  expect_null(plumtide:::game_tally(long))
  expect_false(any(grepl("merges", plumtide:::share_text(long))))
})

test_that("the day's title is in English, whatever the day", {
  title <- plumtide:::day_title
  expect_identical(title("2027-01-03"), "Game of the day, 3 January 2027")
  expect_identical(title("2026-12-17"), "Game of the day, 17 December 2026")
  withr::local_locale(LC_TIME = "C")
  expect_identical(plumtide:::day_words("2030-05-31"), "31 May 2030")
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
  expect_identical(lines[2],
                   "Best scores of the game of the day, 17 December 2026:")
  # the day's table alone: one row, not the other game's
  expect_length(grep("^ *1 ", lines), 1)
  expect_false(any(grepl(" 5  ", lines)))
  expect_length(grep("20261217", lines), 1)
})

test_that("a game of the day is one only once its day has begun on Earth", {
  # 10:00 UTC on 1 March: the 2nd has begun at UTC+14 (at 10:00 UTC on
  # the 1st), the 3rd has not
  now <- as.POSIXct("2030-03-01 10:00:00", tz = "UTC")
  expect_identical(plumtide:::latest_day(now), "2030-03-02")
  expect_identical(plumtide:::latest_day(now - 1), "2030-03-01")
  game_of <- function(day) plumtide:::daily_game(day)
  past <- new_game(game_config(), 20300302)
  ahead <- new_game(game_config(), 20300303)
  expect_identical(plumtide:::game_day(past, now), "2030-03-02")
  expect_null(plumtide:::game_day(past, now - 1))
  expect_null(plumtide:::game_day(ahead, now))
  expect_identical(plumtide:::future_day(ahead, now), "2030-03-03")
  expect_null(plumtide:::future_day(past, now))
  expect_error(plumtide:::check_daily_date("2030-03-03", now),
               paste("The game of the day 2030-03-03 cannot be played yet:",
                     "that day has not begun anywhere on Earth (the first",
                     "places to reach it, at UTC+14, do so at 2030-03-02",
                     "10:00 UTC)."),
               fixed = TRUE, class = "plumtide_future_day_error")
  expect_identical(plumtide:::check_daily_date("2030-03-02", now),
                   "2030-03-02")
  # today, by the machine's clock, is always there; years ahead never are
  expect_identical(plumtide:::game_day(game_of(plumtide:::utc_date())),
                   plumtide:::utc_date())
  expect_error(game_of("2099-01-01"), class = "plumtide_future_day_error")
})

test_that("a future day's game plays as an ordinary seed, ranked as one", {
  withr::local_options(plumtide.data_dir = withr::local_tempdir())
  ahead <- new_game(game_config(), 20990101)
  start <- plumtide:::app_start(game_config(), 1,
                                plumtide:::game_address(ahead))
  expect_identical(start$game, ahead)
  expect_match(decode(start$message)$message, paste(
    "It is not a game of the day: 2099-01-01 has not begun anywhere yet, so",
    "it plays as an ordinary game."), fixed = TRUE)
  game <- ahead
  while (!plumtide:::game_finished(game)) {
    game <- if (game$over) continue_game(game) else {
      drop_tile(game, legal_columns(game)[1])
    }
  }
  plumtide:::add_high_score(game)
  table <- high_scores(game_config())
  expect_identical(table$daily, NA_character_)
  expect_identical(nrow(plumtide:::day_scores(table)), 1L)
  expect_identical(nrow(plumtide:::day_scores(table, "2099-01-01")), 0L)
})

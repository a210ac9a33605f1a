# The console's game of the day: its title, one ranked attempt a day kept
# in the data folder, practice after it, the player's statistics and the
# result to share; and the console's own words and marks.

# The answers that play `game` on to its end with the leftmost column that
# has room (continuing when it can), as the console reads them.
answers_to_end <- function(game) {
  answers <- character(0)
  while (!plumtide:::game_finished(game)) {
    if (game$over) {
      game <- continue_game(game)
      answers <- c(answers, "c")
    } else {
      column <- legal_columns(game)[1]
      game <- drop_tile(game, column)
      answers <- c(answers, as.character(column))
    }
  }
  answers
}

test_that("the day's game is ranked once, resumed while unfinished, then practice", {
  local_reproducible_output()
  dir <- local_data_dir()
  today <- plumtide:::utc_date()
  title <- plumtide:::day_title(today)
  # the first attempt, left after two drops
  output <- capture.output(first <- plumtide:::play_console(
    game_config(rows = 3), 5, NULL, scripted("1", "2", "q"), daily = TRUE))
  skip_if(plumtide:::utc_date() != today, "the date changed during the test")
  expect_identical(attr(first, "seed"), plumtide:::daily_seed(today))
  expect_null(attr(first, "practice"))
  expect_true(title %in% output)
  expect_match(output, "^Streak 1 \u00b7 Played 1 \u00b7 Next game in ",
               all = FALSE)
  days <- plumtide:::read_daily_record()
  expect_length(days, 1)
  expect_identical(days[[1]]$day, today)
  expect_identical(days[[1]]$started, today)
  expect_false(days[[1]]$finished)
  expect_true(file.exists(file.path(dir, days[[1]]$slot)))

  # asked again, the unfinished attempt is resumed and played to its end
  rest <- answers_to_end(first)
  output <- capture.output(ended <- plumtide:::play_console(
    game_config(), NULL, NULL, do.call(scripted, as.list(rest)),
    daily = TRUE))
  expect_true("Resuming today's game." %in% output)
  expect_true(plumtide:::game_finished(ended))
  expect_identical(head(game_moves(ended), 2), c(1L, 2L))
  # the end: the day's best scores, the statistics and the result to share
  expect_true(sprintf("Best scores of the game of the day, %s:",
                      plumtide:::day_words(today)) %in% output)
  expect_true(sprintf("%s: score %s.", title,
                      format(ended$score, big.mark = ",")) %in% output)
  share <- plumtide:::share_text(ended)
  at <- match("Share your result (copy these lines):", output)
  expect_identical(output[at + seq_along(share)], share)
  expect_false(any(grepl("http", output)))
  expect_identical(nrow(high_scores(game_config())), 1L)
  days <- plumtide:::read_daily_record()
  expect_true(days[[1]]$finished)
  expect_identical(days[[1]]$score, ended$score)
  expect_null(days[[1]]$slot)
  expect_match(output, sprintf("Best %s", format(ended$score, big.mark = ",")),
               all = FALSE, fixed = TRUE)

  # a third time: practice, said so, and not ranked when it ends
  answers <- answers_to_end(plumtide:::daily_game(today))
  output <- capture.output(practice <- plumtide:::play_console(
    game_config(), NULL, NULL, do.call(scripted, as.list(answers)),
    daily = TRUE))
  expect_true(attr(practice, "practice"))
  expect_true(paste(title, "(practice, not ranked)") %in% output)
  expect_true(paste("You have played this day's game: this one is practice",
                    "and is not ranked.") %in% output)
  expect_true("A practice game is not ranked." %in% output)
  expect_identical(nrow(high_scores(game_config())), 1L)
  expect_match(output, "(practice)", fixed = TRUE, all = FALSE)
  # nothing is left saved, and the record is as it was
  expect_length(list.files(dir, "^unfinished-"), 0)
  expect_identical(plumtide:::read_daily_record(), days)
})

test_that("the day's game started any other way is ranked only once", {
  local_reproducible_output()
  dir <- local_data_dir()
  seed <- plumtide:::daily_seed("2026-12-17")
  # play(seed = ) on a day's seed: the first is that day's attempt
  capture.output(first <- plumtide:::play_loop(new_game(game_config(), seed),
                                               scripted("1", "q")))
  expect_null(attr(first, "practice"))
  output <- capture.output(second <- plumtide:::play_loop(
    new_game(game_config(), seed), scripted("q")))
  expect_true(attr(second, "practice"))
  expect_true("Game of the day, 17 December 2026 (practice, not ranked)" %in%
                output)
  # begun on another day than its own, it counts for no streak
  days <- plumtide:::read_daily_record()
  expect_false(identical(days[[1]]$started, days[[1]]$day))
  # another game is no game of the day
  capture.output(other <- plumtide:::play_loop(new_game(game_config(), 42),
                                               scripted("q")))
  expect_null(attr(other, "practice"))
  expect_length(plumtide:::read_daily_record(), 1)
  # the offer to resume names the day, not its seed
  output <- capture.output(plumtide:::play_console(game_config(), 1, NULL,
                                                   scripted("n", "q")))
  expect_match(output, paste("An unfinished game is saved: the game of the",
                             "day, 17 December 2026, 6 x 7 board"),
               all = FALSE, fixed = TRUE)
})

test_that("the player's statistics count the days played on their day", {
  day <- function(d, started = d, score = NULL) {
    list(day = d, started = started, slot = NULL, finished = !is.null(score),
         score = score, largest_tile = NULL)
  }
  stats <- plumtide:::daily_stats
  days <- list(day("2027-01-01", score = 120), day("2027-01-02"),
               day("2027-01-03", score = 300), day("2026-12-30"),
               day("2026-12-20", started = "2027-01-02", score = 900))
  expect_identical(stats(days, "2027-01-03"),
                   list(played = 4L, streak = 3L, best = 900))
  # today not begun yet: the streak up to yesterday holds
  expect_identical(stats(days, "2027-01-04")$streak, 3L)
  expect_identical(stats(days, "2027-01-05")$streak, 0L)
  expect_identical(stats(list(), "2027-01-05"),
                   list(played = 0L, streak = 0L, best = NA_real_))
  text <- plumtide:::daily_stats_text(
    stats(days, "2027-01-03"), as.POSIXct("2027-01-03 18:47:30", tz = "UTC"))
  expect_identical(text, paste("Streak 3 \u00b7 Played 4 \u00b7 Best 900",
                               "\u00b7 Next game in 5 h 13 min"))
  at <- function(time) {
    plumtide:::time_to_next_day(as.POSIXct(time, tz = "UTC"))
  }
  expect_identical(at("2027-01-03 23:59:30"), "1 min")
  expect_identical(at("2027-01-03 00:00:00"), "24 h 0 min")
  expect_identical(at("2027-01-03 23:00:00"), "1 h 0 min")
})

test_that("a record that cannot be read is refused, then set aside", {
  dir <- local_data_dir()
  path <- file.path(dir, "daily.json")
  writeLines("{\"format\": \"plumtide-daily-record\", \"version\": 1,
    \"package_version\": \"0.1.0\", \"days\": [{\"day\": \"yesterday\"}]}",
             path)
  expect_error(plumtide:::read_daily_record(), paste0(
    'Cannot read the record of games of the day in "', path, '": day 1: the',
    ' field "day" must be a date'), fixed = TRUE,
    class = "plumtide_file_error")
  claimed <- plumtide:::claim_daily("2027-01-03",
                                    file.path(dir, "unfinished-a.json"))
  expect_true(claimed$ranked)
  expect_match(claimed$notes, "could not be read: day 1", fixed = TRUE)
  expect_length(list.files(dir, "^daily[.]json[.].*[.]unreadable$"), 1)
  expect_length(plumtide:::read_daily_record(), 1)
  writeLines("not json", path)
  expect_error(plumtide:::read_daily_record(), "it is not JSON",
               class = "plumtide_file_error")
})

test_that("the console's best scores carry the marks the app's do", {
  local_reproducible_output()
  local_data_dir()
  cfg <- game_config(rows = 2, cols = 2, max_continues = 0)
  plain <- play_leftmost(cfg, 9)
  plumtide:::add_to_scores(plain, verified = FALSE)
  helped <- play_leftmost(cfg, 4)
  attr(helped, "assists") <- c(hints = 1L, undos = 0L)
  plumtide:::add_high_score(helped)
  table <- high_scores(cfg)
  lines <- plumtide:::format_high_scores(table, NA_integer_, 0)
  row <- function(seed) {
    grep(sprintf("%11s  [0-9]{4}-", seed), lines, value = TRUE)
  }
  expect_match(row(9), "unverified$")
  expect_false(grepl("assisted", row(9)))
  expect_match(row(4), "assisted$")
  # the same words as the app's table
  cells <- plumtide:::scores_cells(table[table$seed == 9, ])
  expect_match(cells[7], ", unverified$")
})

test_that("numbers read the same in the table as in the recap", {
  local_data_dir()
  game <- new_game(game_config(rows = 2, cols = 2, max_continues = 0), 3)
  game$board[] <- c(8192L, 2L, 4L, 2L)
  game$max_observed_tile <- 8192L
  game$score <- 12345
  game$over <- TRUE
  game$continues_remaining <- 0L
  expect_match(plumtide:::game_recap(game),
               "Score 12,345, largest tile 8,192", fixed = TRUE)
  table <- data.frame(rank = 1L, score = 12345, largest_tile = 8192L,
                      moves = 1234L, continues_used = 0L, seed = 3L,
                      date = Sys.time())
  text <- plumtide:::scores_text(table)
  expect_identical(c(text$score, text$largest_tile, text$moves),
                   c("12,345", "8,192", "1,234"))
})

test_that("what is typed while a turn plays waits for the next prompt", {
  # without a terminal there is nothing to quiet
  expect_null(plumtide:::hold_typing(TRUE, NULL))
  expect_identical(plumtide:::hold_typing(TRUE, 3L), 3L)
  # a line typed ahead is there at once: it is written after the prompt,
  # as the terminal would have shown it had it been typed there
  con <- textConnection(c("4", "q"))
  on.exit(close(con))
  output <- capture.output(line <- plumtide:::read_terminal_line(con,
                                                                 "Column: "))
  expect_identical(line, "4")
  expect_identical(output, "Column: 4")
  expect_identical(capture.output(last <- plumtide:::read_terminal_line(
    con, "> ")), "> q")
  expect_identical(capture.output(end <- plumtide:::read_terminal_line(
    con, "> ")), "> ")
  expect_identical(end, NA_character_)
})

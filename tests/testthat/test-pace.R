# How long each frame of a turn is shown, in the console and the app: a
# quick fall, the steps of a chain long enough to follow, a capped turn.

test_that("a fall is quick and each step of a chain gets its time", {
  delays <- plumtide:::frame_delays
  pace <- plumtide:::turn_pace
  # a drop from the top of six rows that merges nothing
  plain <- c(rep("drop", 6), "landed", "final")
  expect_identical(delays(plain), c(rep(40, 6), pace$landed, pace$final))
  # a fall from twelve rows takes no longer than from six
  expect_identical(sum(delays(c(rep("drop", 12), "landed", "final"))),
                   sum(delays(plain)))
  # a chain of three: each step (the group, then the tile it made) at
  # least 120 ms, the turn stretching with it
  chain <- c(rep("drop", 3), "landed", rep(c("merge", "result"), 3), "final")
  shown <- delays(chain)
  steps <- chain %in% c("merge", "result")
  expect_true(all(shown[steps] >= 120))
  expect_gt(sum(shown), sum(delays(c(rep("drop", 3), "landed", "final"))) +
                          6 * 120)
  # a very long chain is capped; its steps share what is left
  long <- c(rep("drop", 3), "landed", rep(c("merge", "result"), 12), "final")
  expect_equal(sum(delays(long)), pace$cap)
  expect_true(all(delays(long)[long == "drop"] == 40))
  # faster, a fraction of the time; at Inf, none
  expect_equal(delays(chain, speed = 3), shown / 3)
  expect_identical(delays(chain, speed = Inf), rep(0, length(chain)))
  expect_identical(delays(character(0)), numeric(0))
})

test_that("the app's turns carry the pace of their frames", {
  skip_if_not_installed("jsonlite")
  cfg <- game_config()
  game <- replay(cfg, 42, c(4, 4, 3))
  message <- decode(plumtide:::turn_message(drop_tile(game, 3,
                                                      animate = TRUE)))
  phases <- unlist(message$phases)
  expect_equal(unlist(message$delays),
                   round(plumtide:::frame_delays(phases)))
  expect_equal(decode(plumtide:::setup_message())$still,
                   plumtide:::turn_pace$still)
})

test_that("play() and watch() take the same speeds", {
  for (speed in list(0, -1, NA, "fast", c(1, 2))) {
    expect_error(play(speed = speed), "`speed` must be a single positive",
                 class = "plumtide_error")
  }
  expect_identical(plumtide:::check_speed(Inf), Inf)
})

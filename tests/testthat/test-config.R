test_that("game_config() gives the documented defaults, with integer counts", {
  expect_identical(
    game_config(),
    list(rows = 6L, cols = 7L, next_count = 3L, max_spawn_value = 64L,
         spawn_distribution = "uniform", spawn_weight_decay = 0.5,
         max_continues = 2L, continue_clear_rows = 2L)
  )
})

test_that("game_config() turns whole doubles into integers", {
  cfg <- game_config(rows = 8, cols = 5, next_count = 1, max_spawn_value = 2,
                     spawn_distribution = "weighted_high",
                     spawn_weight_decay = 0L, max_continues = 0,
                     continue_clear_rows = 8)
  expect_identical(cfg$rows, 8L)
  expect_identical(cfg$cols, 5L)
  expect_identical(cfg$next_count, 1L)
  expect_identical(cfg$max_spawn_value, 2L)
  expect_identical(cfg$spawn_distribution, "weighted_high")
  expect_identical(cfg$spawn_weight_decay, 0)
  expect_identical(cfg$max_continues, 0L)
  expect_identical(cfg$continue_clear_rows, 8L)
  # the default number of rows cleared shrinks to fit a one-row board
  expect_identical(game_config(rows = 1)$continue_clear_rows, 1L)
})

test_that("game_config() refuses bad settings with a message naming them", {
  cases <- list(
    list(list(rows = 0), "`rows` must be from 1 to 50, not 0."),
    list(list(rows = 2.5), "`rows` must be a single whole number, not 2.5."),
    list(list(rows = "6"),
         "`rows` must be a single whole number, not the string \"6\"."),
    list(list(rows = c(6, 7)),
         "`rows` must be a single whole number, not a vector of length 2."),
    list(list(rows = NA_real_), "`rows` must be a single whole number, not NA."),
    list(list(rows = Inf), "`rows` must be a single whole number, not Inf."),
    list(list(rows = 2^31), "`rows` must be from 1 to 50, not 2147483648."),
    list(list(cols = -1), "`cols` must be from 1 to 50, not -1."),
    list(list(cols = NULL), "`cols` must be a single whole number, not NULL."),
    list(list(next_count = 0), "`next_count` must be from 1 to 100, not 0."),
    list(list(max_spawn_value = 1),
         "`max_spawn_value` must be from 2 to 1073741824, not 1."),
    list(list(max_spawn_value = 2^31 - 1),
         "`max_spawn_value` must be from 2 to 1073741824, not 2147483647."),
    list(list(spawn_distribution = c("uniform", "weighted_low")),
         "`spawn_distribution` must be a single string, not a vector of length 2."),
    list(list(spawn_distribution = NA_character_),
         "`spawn_distribution` must be a single string, not NA."),
    list(list(spawn_distribution = 1),
         "`spawn_distribution` must be a single string, not 1."),
    list(list(spawn_distribution = "Uniform"),
         paste0("`spawn_distribution` must be one of \"uniform\", ",
                "\"weighted_low\", \"weighted_high\", not \"Uniform\".")),
    list(list(spawn_weight_decay = NaN),
         "`spawn_weight_decay` must be a single finite number, not NaN."),
    list(list(spawn_weight_decay = "0.5"),
         paste("`spawn_weight_decay` must be a single finite number, not",
               "the string \"0.5\".")),
    list(list(spawn_weight_decay = -0.1),
         "`spawn_weight_decay` must be 0 or more, not -0.1."),
    list(list(max_continues = -1), "`max_continues` must be at least 0, not -1."),
    list(list(max_continues = TRUE),
         "`max_continues` must be a single whole number, not TRUE."),
    list(list(continue_clear_rows = 0),
         "`continue_clear_rows` must be at least 1, not 0."),
    list(list(rows = 3, continue_clear_rows = 4),
         "`continue_clear_rows` must be from 1 to `rows` (3), not 4.")
  )
  for (case in cases) {
    expect_error(do.call(game_config, case[[1]]), case[[2]], fixed = TRUE,
                 class = "plumtide_argument_error")
  }
})

test_that("new_game() completes a partial configuration and refuses unknown settings", {
  game <- new_game(list(rows = 4, spawn_distribution = "weighted_low"),
                   seed = 1)
  expect_identical(game$config, game_config(rows = 4,
                                            spawn_distribution = "weighted_low"))
  expect_identical(dim(game$board), c(4L, 7L))

  expect_error(new_game(list(rows = 4, colums = 5), seed = 1),
               "Unknown setting in `config`: colums.", fixed = TRUE)
  expect_error(new_game(list(4, 5), seed = 1),
               "Every element of `config` must be named.", fixed = TRUE)
  expect_error(new_game("big", seed = 1),
               "`config` must be a list, as made by game_config().",
               fixed = TRUE)
  expect_error(new_game(list(rows = 0), seed = 1),
               "`rows` must be from 1 to 50, not 0.", fixed = TRUE)
})

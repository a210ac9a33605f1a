# The seeded generator, seen through the routines.
# A fast drop that makes no merge draws exactly one tile with
# draw_tile_for_observed and stores the advanced state in `rng_seed`, so
# the last element of `next_tiles` after a drop is the drawn tile.

worked_seeds <- c(1015568748, 1586005467, 2165703038)

test_that("the worked example of three draws comes out exactly (max_observed_tile 8)", {
  cases <- list(
    list(dist = "weighted_high", decay = 0.5, tiles = c(4L, 4L, 8L)),
    list(dist = "uniform", decay = 0.5, tiles = c(2L, 4L, 4L)),
    list(dist = "weighted_low", decay = 0.5, tiles = c(2L, 2L, 2L)),
    # any other name, whatever it says, favours small tiles
    list(dist = "Uniform", decay = 0.5, tiles = c(2L, 2L, 2L)),
    list(dist = "weighted_High", decay = 0.5, tiles = c(2L, 2L, 2L)),
    list(dist = "", decay = 0.5, tiles = c(2L, 2L, 2L)),
    list(dist = NA_character_, decay = 0.5, tiles = c(2L, 2L, 2L))
  )
  for (case in cases) {
    state <- fx_draw_state(1, 8L, max_spawn_value = 8L,
                           spawn_distribution = case$dist,
                           spawn_weight_decay = case$decay)
    got <- fx_draws(state)
    expect_identical(got$tiles, case$tiles, label = paste("tiles", case$dist))
    expect_identical(got$seeds, worked_seeds, label = paste("seeds", case$dist))
    # with a queue of three 2s, the final queue is the three drawn tiles
    expect_identical(got$state$next_tiles, case$tiles)
    expect_identical(got$state$last_drop$merges, 0L)
  }
})

test_that("the worked example also follows a board whose largest tile is 8", {
  board <- matrix(0L, 2L, 7L)
  board[1, 7] <- 8L
  for (stored in list(2L, NULL, NA_integer_)) {
    state <- fx_state(board = board, rng_seed = 1,
                      config = fx_config(rows = 2L, cols = 7L,
                                         spawn_distribution = "weighted_high",
                                         max_spawn_value = 2048L),
                      max_observed_tile = stored)
    got <- fx_draws(state)
    expect_identical(got$tiles, c(4L, 4L, 8L))
    expect_identical(got$seeds, worked_seeds)
    expect_identical(got$state$max_observed_tile, 8L)
  }
  # without the key at all
  state <- fx_state(board = board, rng_seed = 1,
                    config = fx_config(rows = 2L, cols = 7L,
                                       spawn_distribution = "uniform",
                                       max_spawn_value = 64L,
                                       .drop = "spawn_weight_decay"),
                    .drop = "max_observed_tile")
  expect_identical(fx_draws(state)$tiles, c(2L, 4L, 4L))
})

test_that("the animated drop draws the same tiles as the fast one", {
  state <- fx_draw_state(1, 8L, spawn_distribution = "weighted_high")
  for (column in c(1L, 3L, 5L)) {
    fast <- fx_drop_fast(state, column)
    slow <- fx_drop(state, column)
    expect_identical(slow$next_tiles, fast$next_tiles)
    expect_identical(slow$rng_seed, fast$rng_seed)
    state <- fast
  }
  expect_identical(state$next_tiles, c(4L, 4L, 8L))
})

test_that("rng_seed is normalised with sanitize_seed by the drop and by the continue", {
  cases <- list(
    list(seed = 42.9, expected = 42),
    list(seed = -1, expected = 4294967295),
    list(seed = -2, expected = 4294967294),
    list(seed = 0, expected = 1),
    list(seed = 0.5, expected = 1),
    list(seed = -0.5, expected = 1),
    list(seed = 2^32, expected = 1),
    list(seed = 4294967301, expected = 5),
    list(seed = 1e10, expected = 1410065408),
    list(seed = NaN, expected = 1),
    list(seed = NA_real_, expected = 1),
    list(seed = Inf, expected = 1),
    list(seed = -Inf, expected = 1),
    list(seed = 2^63, expected = 1),
    list(seed = -2^63, expected = 1),
    list(seed = 2^64, expected = 1),
    # the largest doubles below 2^63 in magnitude keep their low 32 bits
    list(seed = 2^63 - 1024, expected = 4294966272),
    list(seed = -(2^63 - 1024), expected = 1024),
    list(seed = 4294967295, expected = 4294967295),
    list(seed = 1, expected = 1),
    list(seed = 2147483648, expected = 2147483648),
    # other numeric types are coerced to double first
    list(seed = 5L, expected = 5),
    list(seed = NA_integer_, expected = 1),
    list(seed = TRUE, expected = 1),
    list(seed = 3 + 0i, expected = 3)
  )
  for (case in cases) {
    label <- paste("rng_seed", format(case$seed, digits = 22))
    # observed 2: the only candidate is 2, so the drop does not advance
    # the state and stores sanitize_seed(rng_seed) itself
    dropped <- fx_drop_fast(fx_draw_state(case$seed, 2L), 1L)
    expect_identical(dropped$rng_seed, case$expected, label = label)
    expect_identical(dropped$next_tiles, c(2L, 2L, 2L))
    animated <- fx_drop(fx_draw_state(case$seed, 2L), 1L)
    expect_identical(animated$rng_seed, case$expected, label = label)
    continued <- fx_continue(fx_state(over = TRUE, board = fx_full_board(),
                                      rng_seed = case$seed))
    expect_identical(continued$rng_seed, case$expected, label = label)
  }
})

test_that("a normalised seed then steps as the generator should", {
  # 42.9 reads as 42, and the one draw advances from there
  state <- fx_draw_state(42.9, 8L, spawn_distribution = "uniform")
  got <- fx_drop_fast(state, 1L)
  expect_identical(got$rng_seed, fx_next_seed(42))
  # rng_seed 0 draws with the state 1: the worked example's first step
  got <- fx_drop_fast(fx_draw_state(0, 8L, spawn_distribution = "weighted_high"), 1L)
  expect_identical(got$rng_seed, 1015568748)
  expect_identical(got$next_tiles[3], 4L)
  # the one state that would step to 0 steps to 1
  got <- fx_drop_fast(fx_draw_state(634785765, 4L), 1L)
  expect_identical(got$rng_seed, 1)
  expect_identical(got$next_tiles[3], 2L)
})

test_that("the candidates follow the observed value and the cap", {
  # weighted_high with decay 0 always picks the largest candidate, any
  # other name with decay 0 always the candidate 2; with two or more
  # candidates the state advances once (1 -> 1015568748), with one it
  # does not move.
  cases <- list(
    list(observed = 2L, cap = 2048L, largest = 2L),
    list(observed = 3L, cap = 2048L, largest = 2L),
    list(observed = 4L, cap = 2048L, largest = 4L),
    list(observed = 12L, cap = 2048L, largest = 8L),
    list(observed = 64L, cap = 16L, largest = 16L),
    list(observed = 63L, cap = 64L, largest = 32L),
    list(observed = 8L, cap = 8.9, largest = 8L),
    list(observed = 8L, cap = 1L, largest = 2L),
    list(observed = 8L, cap = 0L, largest = 2L),
    list(observed = 8L, cap = -5L, largest = 2L),
    list(observed = 8L, cap = NA_integer_, largest = 2L),
    # a double cap beyond the integer range converts to NA
    list(observed = 8L, cap = 3e9, largest = 2L),
    list(observed = 1073741824L, cap = 2147483647L, largest = 1073741824L),
    list(observed = 2147483647L, cap = 2147483647L, largest = 1073741824L),
    list(observed = 2147483647L, cap = 1073741823L, largest = 536870912L),
    list(observed = 2147483647L, cap = 2147483646L, largest = 1073741824L),
    list(observed = 2147483647L, cap = 4L, largest = 4L)
  )
  for (case in cases) {
    label <- sprintf("observed %s, cap %s", case$observed, case$cap)
    advanced <- if (case$largest > 2L) 1015568748 else 1
    high <- fx_drop_fast(fx_draw_state(1, case$observed,
                                       max_spawn_value = case$cap,
                                       spawn_distribution = "weighted_high",
                                       spawn_weight_decay = 0), 1L)
    expect_identical(high$next_tiles[3], case$largest, label = label)
    expect_identical(high$rng_seed, advanced, label = label)
    low <- fx_drop_fast(fx_draw_state(1, case$observed,
                                      max_spawn_value = case$cap,
                                      spawn_distribution = "weighted_low",
                                      spawn_weight_decay = 0), 1L)
    expect_identical(low$next_tiles[3], 2L, label = label)
    expect_identical(low$rng_seed, advanced, label = label)
  }
})

test_that("a cap of 2147483647 with the largest observed value gives 30 candidates without overflow", {
  powers <- as.integer(2^(1:30))
  drawn <- integer(0)
  state <- fx_draw_state(1, 2147483647L, max_spawn_value = 2147483647L,
                         spawn_distribution = "uniform")
  seed <- 1
  modelled <- integer(0)
  seeds <- numeric(0)
  model_seeds <- numeric(0)
  for (i in 1:200) {
    state$rng_seed <- seed
    got <- fx_drop_fast(state, 1L, check = (i == 1))
    drawn <- c(drawn, got$next_tiles[3])
    seeds <- c(seeds, got$rng_seed)
    expected <- fx_draw(powers, rep(1, 30), seed)
    modelled <- c(modelled, expected$value)
    model_seeds <- c(model_seeds, expected$seed)
    seed <- got$rng_seed
  }
  expect_identical(drawn, modelled)
  expect_identical(seeds, model_seeds)
  expect_true(all(drawn %in% powers))
  # uniform over 30 candidates reaches both ends within 200 draws
  expect_true(length(unique(drawn)) >= 25)
  # from state 1 the uniform target is 30 * 0.23645552527159452 = 7.09...
  first <- fx_drop_fast(fx_draw_state(1, 2147483647L,
                                      max_spawn_value = 2147483647L), 1L)
  expect_identical(first$next_tiles[3], 256L)
})

test_that("the weighted draw follows its rules in the corner cases", {
  cases <- list(
    # a running sum equal to the target selects that candidate: the state
    # 2782269413 steps to 2^31, so u is exactly 0.5
    list(seed = 2782269413, observed = 4L, dist = "uniform", decay = 0.5,
         tile = 2L, next_seed = 2147483648),
    list(seed = 2782269413, observed = 16L, dist = "uniform", decay = 0.5,
         tile = 4L, next_seed = 2147483648),
    list(seed = 2782269413, observed = 16L, dist = "weighted_high", decay = 1,
         tile = 4L, next_seed = 2147483648),
    # decay 0: weights 1, 0, 0 (or 0, 0, 1); the state still advances
    list(seed = 1, observed = 8L, dist = "weighted_low", decay = 0,
         tile = 2L, next_seed = 1015568748),
    list(seed = 4294967295, observed = 8L, dist = "weighted_low", decay = 0,
         tile = 2L, next_seed = fx_next_seed(4294967295)),
    list(seed = 1, observed = 8L, dist = "weighted_high", decay = 0,
         tile = 8L, next_seed = 1015568748),
    # NA or NaN decay: NaN weights, so the largest candidate for any name
    list(seed = 1, observed = 64L, dist = "weighted_low", decay = NaN,
         tile = 64L, next_seed = 1015568748),
    list(seed = 1, observed = 64L, dist = "weighted_high", decay = NA_real_,
         tile = 64L, next_seed = 1015568748),
    list(seed = 1, observed = 64L, dist = "weighted_low", decay = NA,
         tile = 64L, next_seed = 1015568748),
    # a single candidate: returned, and the state does not move
    list(seed = 4294967295, observed = 2L, dist = "weighted_high", decay = 0.5,
         tile = 2L, next_seed = 4294967295),
    list(seed = 634785765, observed = 3L, dist = "uniform", decay = 0.5,
         tile = 2L, next_seed = 634785765)
  )
  for (case in cases) {
    label <- sprintf("seed %.0f, %s, decay %s", case$seed, case$dist, case$decay)
    got <- fx_drop_fast(fx_draw_state(case$seed, case$observed,
                                      max_spawn_value = 2048L,
                                      spawn_distribution = case$dist,
                                      spawn_weight_decay = case$decay), 1L)
    expect_identical(got$next_tiles[3], case$tile, label = label)
    expect_identical(got$rng_seed, case$next_seed, label = label)
  }
})

test_that("draws agree with a model of the generator over seeds, caps and distributions", {
  seeds <- c(1, 2, 42, 634785765, 2782269413, 123456789, 3000000000,
             4294967295)
  observed <- c(2L, 3L, 4L, 8L, 100L, 1024L, 2147483647L)
  caps <- list(NA_integer_, 1L, 8L, 64L, 2147483647L)
  spawns <- list(
    list(dist = "uniform", decay = NULL),
    list(dist = "weighted_high", decay = 0.5),
    list(dist = "weighted_low", decay = 0.5),
    list(dist = "weighted_high", decay = 0.9),
    list(dist = "something", decay = 1.5),
    list(dist = "weighted_high", decay = -0.5),
    list(dist = "weighted_low", decay = -2)
  )
  for (spawn in spawns) {
    for (cap in caps) {
      got <- character(0)
      want <- character(0)
      for (obs in observed) {
        values <- fx_candidates(obs, cap)
        weights <- fx_weights(spawn$dist, spawn$decay, length(values))
        state <- fx_draw_state(1, obs, max_spawn_value = cap,
                               spawn_distribution = spawn$dist,
                               spawn_weight_decay = spawn$decay)
        if (is.null(spawn$decay)) state$config$spawn_weight_decay <- NULL
        for (seed in seeds) {
          state$rng_seed <- seed
          drawn <- fx_drop_fast(state, 1L, check = FALSE)
          model <- fx_draw(values, weights, seed)
          case <- sprintf("seed %.0f, observed %d: ", seed, obs)
          got <- c(got, sprintf("%s%d %.0f", case, drawn$next_tiles[3],
                                drawn$rng_seed))
          want <- c(want, sprintf("%s%d %.0f", case, model$value, model$seed))
        }
      }
      expect_identical(got, want, label = sprintf(
        "draws with cap %s, %s, decay %s", cap, spawn$dist,
        if (is.null(spawn$decay)) "-" else spawn$decay))
    }
  }
})

test_that("the spawn keys are read at every draw, with the conversion texts", {
  not_type <- function(type, target) {
    sprintf("Not compatible with requested type: [type=%s; target=%s].",
            type, target)
  }
  cases <- list(
    # read even when the only candidate is 2 (observed 2)
    list(observed = 2L, drop = "max_spawn_value",
         message = "Index out of bounds: [index='max_spawn_value']."),
    list(observed = 2L, drop = "spawn_distribution",
         message = "Index out of bounds: [index='spawn_distribution']."),
    list(observed = 2L, change = list(spawn_distribution = "weighted_high"),
         drop = "spawn_weight_decay",
         message = "Index out of bounds: [index='spawn_weight_decay']."),
    # "Uniform" differs from "uniform" in case only: it needs the decay
    list(observed = 8L, change = list(spawn_distribution = "Uniform"),
         drop = "spawn_weight_decay",
         message = "Index out of bounds: [index='spawn_weight_decay']."),
    # the cap is read before the distribution, the distribution before the decay
    list(observed = 8L, drop = c("max_spawn_value", "spawn_distribution"),
         message = "Index out of bounds: [index='max_spawn_value']."),
    list(observed = 8L, change = list(spawn_distribution = 7,
                                      spawn_weight_decay = "x"),
         message = "Expecting a single string value: [type=double; extent=1]."),
    list(observed = 8L, change = list(max_spawn_value = "8"),
         message = not_type("character", "integer")),
    list(observed = 8L, change = list(max_spawn_value = c(8L, 16L)),
         message = "Expecting a single value: [extent=2]."),
    list(observed = 8L, change = list(max_spawn_value = NULL),
         message = "Expecting a single value: [extent=0]."),
    list(observed = 8L, change = list(spawn_distribution = list("uniform")),
         message = "Expecting a single string value: [type=list; extent=1]."),
    list(observed = 8L, change = list(spawn_distribution = "weighted_high",
                                      spawn_weight_decay = "0.5"),
         message = not_type("character", "double")),
    list(observed = 8L, change = list(spawn_distribution = "weighted_low",
                                      spawn_weight_decay = numeric(0)),
         message = "Expecting a single value: [extent=0].")
  )
  for (case in cases) {
    args <- c(list(1, case$observed), case$change,
              list(.drop = if (is.null(case$drop)) character() else case$drop))
    state <- do.call(fx_draw_state, args)
    fx_expect_error(fx_drop_fast(state, 1L), case$message,
                    label = case$message)
    fx_expect_error(fx_drop(state, 1L), case$message, label = case$message)
  }
  # "uniform" needs no decay at all
  state <- fx_draw_state(1, 8L, .drop = "spawn_weight_decay")
  expect_identical(fx_draws(state)$tiles, c(2L, 4L, 4L))
})

test_that("the generator never touches R's random numbers", {
  set.seed(99)
  before <- .Random.seed
  a <- fx_draws(fx_draw_state(1, 8L, spawn_distribution = "weighted_high"))
  expect_identical(.Random.seed, before)
  set.seed(100)
  b <- fx_draws(fx_draw_state(1, 8L, spawn_distribution = "weighted_high"))
  expect_identical(a, b)
})

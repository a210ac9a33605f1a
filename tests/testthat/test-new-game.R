# A new game through the registered routine
# `_plumtide_cpp_new_game`.

test_that("a new game is exactly the expected first state, element types included", {
  config <- fx_config()
  state <- fx_new(config, 42L)
  expected <- list(
    board = matrix(0L, 6L, 7L),
    score = 0,
    next_tiles = c(2L, 2L, 2L),
    rng_seed = 42,
    over = FALSE,
    moves = 0L,
    config = config,
    last_drop = list(column = NA_integer_, row = NA_integer_,
                     value = NA_integer_, final_value = NA_integer_,
                     merges = 0, created = integer(0),
                     component_sizes = integer(0)),
    animation = list(frames = list(), frame_count = 0, fps = 8L,
                     final_frame = 0, phases = character(0)),
    continues_used = 0L,
    continues_remaining = 2L,
    max_observed_tile = 2L,
    last_continue = list(cleared_rows = 0, continues_used = 0,
                         continues_remaining = 2L),
    message = "Ready."
  )
  expect_identical(state, expected)
  # The types spelled out, so that a failure names the element.
  expect_identical(
    vapply(state, typeof, ""),
    c(board = "integer", score = "double", next_tiles = "integer",
      rng_seed = "double", over = "logical", moves = "integer",
      config = "list", last_drop = "list", animation = "list",
      continues_used = "integer", continues_remaining = "integer",
      max_observed_tile = "integer", last_continue = "list",
      message = "character")
  )
  expect_identical(attributes(state$board), list(dim = c(6L, 7L)))
  expect_identical(attributes(state), list(names = names(expected)))
})

test_that("the seed becomes the generator state's 32 bits", {
  cases <- list(
    list(seed = 0L, rng_seed = 1),
    list(seed = 1L, rng_seed = 1),
    list(seed = -1L, rng_seed = 4294967295),
    list(seed = -2L, rng_seed = 4294967294),
    list(seed = NA_integer_, rng_seed = 2147483648),
    list(seed = NA_real_, rng_seed = 2147483648),
    list(seed = NA, rng_seed = 2147483648),
    list(seed = 12.9, rng_seed = 12),
    list(seed = -12.9, rng_seed = 4294967284),
    list(seed = 0.5, rng_seed = 1),
    list(seed = 2147483647L, rng_seed = 2147483647),
    list(seed = -2147483647L, rng_seed = 2147483649),
    # a double beyond the integer range converts to NA
    list(seed = 3e9, rng_seed = 2147483648),
    list(seed = TRUE, rng_seed = 1),
    list(seed = 7 + 0i, rng_seed = 7),
    list(seed = as.raw(9), rng_seed = 9),
    list(seed = 123456789L, rng_seed = 123456789)
  )
  for (case in cases) {
    state <- fx_new(fx_config(), case$seed)
    expect_identical(state$rng_seed, case$rng_seed,
                     label = paste("rng_seed for seed", deparse(case$seed)))
    # the queue of a new game never advances the generator
    expect_identical(state$next_tiles, c(2L, 2L, 2L))
  }
})

test_that("a seed that cannot be converted fails before the configuration is looked at", {
  cases <- list(
    list(seed = c(1L, 2L), message = "Expecting a single value: [extent=2]."),
    list(seed = integer(0), message = "Expecting a single value: [extent=0]."),
    list(seed = NULL, message = "Expecting a single value: [extent=0]."),
    list(seed = "7", message = paste0("Not compatible with requested type: ",
                                      "[type=character; target=integer].")),
    list(seed = list(7L), message = paste0("Not compatible with requested ",
                                           "type: [type=list; target=integer]."))
  )
  # a configuration that is itself broken in several ways: no names, and
  # a value whose as.list would fail
  bad_configs <- list(fx_config(), list(1, 2), NULL, new("externalptr"),
                      quote(stop("configuration evaluated")))
  for (case in cases) {
    for (config in bad_configs) {
      fx_expect_error(fx_new(config, case$seed, check = FALSE), case$message,
                      label = paste("seed", deparse(case$seed)))
    }
  }
})

test_that("the configuration's keys are read in order: rows, cols, the queue's keys, max_continues", {
  # Every key missing from `drop`: the error names the first one in the
  # order rows, cols, next_count, max_spawn_value, spawn_distribution,
  # spawn_weight_decay (not for "uniform"), max_continues.
  order <- c("rows", "cols", "next_count", "max_spawn_value",
             "spawn_distribution", "spawn_weight_decay", "max_continues")
  for (i in seq_along(order)) {
    missing <- order[i:length(order)]
    config <- fx_config(spawn_distribution = "weighted_high",
                        .drop = missing)
    fx_expect_error(
      fx_new(config, 1L),
      sprintf("Index out of bounds: [index='%s'].", order[i]),
      label = paste("missing", paste(missing, collapse = ", "))
    )
  }
  # continue_clear_rows is not read by a new game
  state <- fx_new(fx_config(.drop = "continue_clear_rows"), 1L)
  expect_false("continue_clear_rows" %in% names(state$config))
  expect_identical(state$message, "Ready.")
})

test_that("max_continues is read only after the queue has been drawn", {
  # A bad spawn key wins over a missing max_continues ...
  fx_expect_error(
    fx_new(fx_config(spawn_distribution = 1, .drop = "max_continues"), 1L),
    "Expecting a single string value: [type=double; extent=1]."
  )
  # ... a missing max_continues alone fails after the draws ...
  fx_expect_error(fx_new(fx_config(.drop = "max_continues"), 1L),
                  "Index out of bounds: [index='max_continues'].")
  # ... and so it does when no tile is drawn at all.
  fx_expect_error(
    fx_new(fx_config(next_count = 0L,
                     .drop = c("max_spawn_value", "spawn_distribution",
                               "spawn_weight_decay", "max_continues")), 1L),
    "Index out of bounds: [index='max_continues'].")
  fx_expect_error(fx_new(fx_config(max_continues = c(1L, 2L)), 1L),
                  "Expecting a single value: [extent=2].")
  fx_expect_error(fx_new(fx_config(max_continues = "2"), 1L),
                  paste0("Not compatible with requested type: ",
                         "[type=character; target=integer]."))
})

test_that("malformed configuration values fail with the conversion texts", {
  not_int <- function(type) {
    sprintf("Not compatible with requested type: [type=%s; target=integer].",
            type)
  }
  cases <- list(
    list(change = list(rows = c(6L, 7L)),
         message = "Expecting a single value: [extent=2]."),
    list(change = list(rows = integer(0)),
         message = "Expecting a single value: [extent=0]."),
    list(change = list(rows = NULL),
         message = "Expecting a single value: [extent=0]."),
    list(change = list(rows = "6"), message = not_int("character")),
    list(change = list(rows = list(6L)), message = not_int("list")),
    list(change = list(cols = "7"), message = not_int("character")),
    list(change = list(cols = c(1, 2, 3)),
         message = "Expecting a single value: [extent=3]."),
    list(change = list(next_count = "3"), message = not_int("character")),
    list(change = list(next_count = 1:2),
         message = "Expecting a single value: [extent=2]."),
    list(change = list(max_spawn_value = "64"),
         message = not_int("character")),
    list(change = list(max_spawn_value = c(8L, 16L)),
         message = "Expecting a single value: [extent=2]."),
    list(change = list(spawn_distribution = 1),
         message = "Expecting a single string value: [type=double; extent=1]."),
    list(change = list(spawn_distribution = c("uniform", "uniform")),
         message = paste0("Expecting a single string value: ",
                          "[type=character; extent=2].")),
    list(change = list(spawn_distribution = character(0)),
         message = paste0("Expecting a single string value: ",
                          "[type=character; extent=0].")),
    list(change = list(spawn_distribution = factor("uniform")),
         message = "Expecting a single string value: [type=integer; extent=1]."),
    list(change = list(spawn_distribution = "weighted_high",
                       spawn_weight_decay = "0.5"),
         message = paste0("Not compatible with requested type: ",
                          "[type=character; target=double].")),
    list(change = list(spawn_distribution = "weighted_high",
                       spawn_weight_decay = c(0.5, 0.5)),
         message = "Expecting a single value: [extent=2].")
  )
  for (case in cases) {
    config <- do.call(fx_config, case$change)
    fx_expect_error(fx_new(config, 1L), case$message,
                    label = paste(deparse(case$change), collapse = ""))
  }
})

test_that("rows, cols and next_count below zero or NA are refused with our own texts", {
  not_int <- function(type) {
    sprintf("Not compatible with requested type: [type=%s; target=integer].",
            type)
  }
  cases <- list(
    list(change = list(rows = -1L), message = "rows must be zero or more."),
    list(change = list(rows = NA_integer_), message = "rows must be zero or more."),
    list(change = list(rows = NA_real_), message = "rows must be zero or more."),
    list(change = list(rows = NA), message = "rows must be zero or more."),
    list(change = list(rows = -2147483647L), message = "rows must be zero or more."),
    list(change = list(rows = 5e9), message = "rows must be zero or more."),
    list(change = list(cols = -1L), message = "cols must be zero or more."),
    list(change = list(cols = NA_integer_), message = "cols must be zero or more."),
    list(change = list(next_count = -1L),
         message = "next_count must be zero or more."),
    list(change = list(next_count = NA_integer_),
         message = "next_count must be zero or more."),
    list(change = list(next_count = NA_real_),
         message = "next_count must be zero or more."),
    # rows is read (and refused) before cols, cols before next_count
    list(change = list(rows = -1L, cols = -1L),
         message = "rows must be zero or more."),
    list(change = list(rows = 0L, cols = NA_integer_, next_count = -1L),
         message = "cols must be zero or more."),
    # a refused size is reported before a missing later key
    list(change = list(rows = -3L, next_count = NULL),
         message = "rows must be zero or more."),
    # but both sizes are read before either is refused: a cols that is
    # missing or cannot be read wins over a refused rows
    list(change = list(rows = NA), drop = "cols",
         message = "Index out of bounds: [index='cols']."),
    list(change = list(rows = NA_integer_, cols = "7"),
         message = not_int("character")),
    list(change = list(rows = -3L, cols = NULL),
         message = "Expecting a single value: [extent=0]."),
    list(change = list(rows = NA_real_, cols = c(1L, 2L)),
         message = "Expecting a single value: [extent=2]."),
    # the refusal comes before the board is made, whatever the other size
    list(change = list(rows = NA, cols = 2147483647L),
         message = "rows must be zero or more."),
    list(change = list(rows = 2147483647L, cols = -1L),
         message = "cols must be zero or more.")
  )
  for (case in cases) {
    args <- c(case$change,
              list(.drop = if (is.null(case$drop)) character() else case$drop))
    config <- do.call(fx_config, args)
    fx_expect_error(fx_new(config, 1L), case$message,
                    label = paste(c(deparse(case$change), " without ", case$drop),
                                  collapse = ""))
  }
  # next_count is refused before any spawn key is read
  fx_expect_error(
    fx_new(fx_config(next_count = -1L,
                     .drop = c("max_spawn_value", "spawn_distribution")), 1L),
    "next_count must be zero or more.")
  # -0.5 truncates toward zero: it is 0, not negative
  expect_identical(dim(fx_new(fx_config(rows = -0.5), 1L)$board), c(0L, 7L))
})

test_that("boards of every accepted size are integer matrices of zeros", {
  cases <- list(
    list(rows = 6L, cols = 7L),
    list(rows = 0L, cols = 7L),
    list(rows = 4L, cols = 0L),
    list(rows = 0L, cols = 0L),
    list(rows = 1L, cols = 1L),
    list(rows = 2.9, cols = 3.2),        # truncated toward zero
    list(rows = TRUE, cols = 5 + 0i)     # logical and complex coerce
  )
  for (case in cases) {
    state <- fx_new(fx_config(rows = case$rows, cols = case$cols), 5L)
    r <- as.integer(Re(case$rows))
    c <- as.integer(Re(case$cols))
    expect_identical(state$board, matrix(0L, r, c),
                     label = sprintf("board of %s x %s", case$rows, case$cols))
    expect_identical(state$message, "Ready.")
    expect_identical(state$max_observed_tile, 2L)
  }
})

test_that("the queue is next_count 2s for any seed and distribution", {
  cases <- list(
    list(next_count = 0L, dist = "uniform"),
    list(next_count = 1L, dist = "weighted_high"),
    list(next_count = 3L, dist = "anything else"),
    list(next_count = 5.7, dist = "uniform"),
    list(next_count = 50L, dist = "weighted_high")
  )
  for (case in cases) {
    for (seed in c(1L, -7L, 634785765L)) {
      state <- fx_new(fx_config(next_count = case$next_count,
                                spawn_distribution = case$dist,
                                max_spawn_value = 2147483647L), seed)
      expect_identical(state$next_tiles,
                       rep(2L, as.integer(case$next_count)))
      # no draw advanced the state: it is the normalised seed
      expect_identical(state$rng_seed,
                       if (seed < 0) 2^32 + seed else as.double(seed))
    }
  }
})

test_that("next_count 0 needs no spawn keys and gives an empty integer queue", {
  config <- fx_config(next_count = 0L,
                      .drop = c("max_spawn_value", "spawn_distribution",
                                "spawn_weight_decay"))
  state <- fx_new(config, 3L)
  expect_identical(state$next_tiles, integer(0))
  expect_identical(state$rng_seed, 3)
  expect_identical(state$config, config)
})

test_that("the spawn keys are read even though every queued tile must be 2", {
  cases <- list(
    list(drop = "max_spawn_value", message = "Index out of bounds: [index='max_spawn_value']."),
    list(drop = "spawn_distribution", message = "Index out of bounds: [index='spawn_distribution']."),
    list(drop = "spawn_weight_decay", dist = "weighted_high",
         message = "Index out of bounds: [index='spawn_weight_decay']."),
    # "Uniform" is not "uniform": it needs the decay
    list(drop = "spawn_weight_decay", dist = "Uniform",
         message = "Index out of bounds: [index='spawn_weight_decay']."),
    list(drop = "spawn_weight_decay", dist = "weighted_low",
         message = "Index out of bounds: [index='spawn_weight_decay']."),
    list(drop = "spawn_weight_decay", dist = NA_character_,
         message = "Index out of bounds: [index='spawn_weight_decay'].")
  )
  for (case in cases) {
    config <- fx_config(next_count = 1L, .drop = case$drop)
    if (!is.null(case$dist)) config$spawn_distribution <- case$dist
    fx_expect_error(fx_new(config, 1L), case$message, label = case$drop)
  }
  # "uniform" reads no decay
  state <- fx_new(fx_config(spawn_distribution = "uniform",
                            .drop = "spawn_weight_decay"), 1L)
  expect_identical(state$next_tiles, c(2L, 2L, 2L))
  # values accepted without complaint
  for (cap in list(1L, NA_integer_, -5L, 3e9)) {
    expect_identical(fx_new(fx_config(max_spawn_value = cap), 1L)$next_tiles,
                     c(2L, 2L, 2L))
  }
  for (decay in list(NA_real_, NaN, 0, -1, Inf)) {
    expect_identical(
      fx_new(fx_config(spawn_distribution = "weighted_high",
                       spawn_weight_decay = decay), 1L)$next_tiles,
      c(2L, 2L, 2L))
  }
})

test_that("max_continues is stored unchanged, whatever its value", {
  for (m in list(0L, 2L, -3L, NA_integer_, 2147483647L, 4.9)) {
    state <- fx_new(fx_config(max_continues = m), 1L)
    expected <- as.integer(m)
    expect_identical(state$continues_remaining, expected)
    expect_identical(state$last_continue,
                     list(cleared_rows = 0, continues_used = 0,
                          continues_remaining = expected))
    expect_identical(state$continues_used, 0L)
  }
})

test_that("the configuration comes back exactly as received", {
  # extra keys, another order, attributes and a duplicate name
  config <- c(list(zzz = "extra", max_continues = 1L),
              rev(fx_config(.drop = "max_continues")),
              list(rows = 99L, nested = list(a = 1, b = list(2))))
  attr(config, "note") <- "kept"
  state <- fx_new(config, 9L)
  expect_identical(state$config, config)
  # the first `rows` (6) is the one read, not the later 99
  expect_identical(dim(state$board), c(6L, 7L))
  expect_identical(state$continues_remaining, 1L)
})

test_that("a configuration given as a named numeric vector goes through as.list", {
  config <- c(rows = 2, cols = 3, next_count = 0, max_continues = 1)
  state <- fx_new(config, 4L)
  expect_identical(state$board, matrix(0L, 2L, 3L))
  expect_identical(state$next_tiles, integer(0))
  expect_identical(state$continues_remaining, 1L)
  expect_identical(state$config, as.list(config))
  # with tiles to draw, a numeric spawn_distribution is not a string
  fx_expect_error(
    fx_new(c(rows = 2, cols = 3, next_count = 1, max_spawn_value = 8,
             spawn_distribution = 1, max_continues = 1), 4L),
    "Expecting a single string value: [type=double; extent=1].")
})

test_that("configurations without usable names are refused", {
  fx_expect_error(fx_new(unname(fx_config()), 1L),
                  "Object was created without names.")
  fx_expect_error(fx_new(list(), 1L), "Object was created without names.")
  # NULL goes through as.list to an empty list without names
  fx_expect_error(fx_new(NULL, 1L), "Object was created without names.")
  # an empty list that has a names attribute lacks the key instead
  fx_expect_error(fx_new(setNames(list(), character(0)), 1L),
                  "Index out of bounds: [index='rows'].")
  # an NA name never matches, even though the value sits there
  config <- fx_config()
  names(config)[names(config) == "rows"] <- NA
  fx_expect_error(fx_new(config, 1L), "Index out of bounds: [index='rows'].")
  # names are compared exactly
  config <- fx_config()
  names(config)[names(config) == "cols"] <- "Cols"
  fx_expect_error(fx_new(config, 1L), "Index out of bounds: [index='cols'].")
})

test_that("the new game prints nothing and leaves R's random numbers alone", {
  set.seed(20240601)
  before <- .Random.seed
  state <- fx_expect_quiet(fx_new(fx_config(), 77L, check = FALSE))
  fx_expect_quiet_error(fx_new(fx_config(.drop = "rows"), 77L, check = FALSE),
                        "Index out of bounds: [index='rows'].")
  # out-of-range doubles convert to NA without a warning
  fx_expect_quiet(fx_new(fx_config(rows = 2, cols = 2), 3e9, check = FALSE))
  fx_expect_quiet_error(fx_new(fx_config(rows = 5e9), 1L, check = FALSE),
                        "rows must be zero or more.")
  expect_identical(.Random.seed, before)
  # the game does not depend on R's generator
  set.seed(1)
  again <- fx_new(fx_config(), 77L)
  expect_identical(again, state)
})

test_that("a board too large for memory is an ordinary R error that prints nothing", {
  config <- fx_config(rows = 2147483647L, cols = 2147483647L)
  got <- fx_quiet(fx_new(config, 1L, check = FALSE))
  expect_s3_class(got$value, "error")
  expect_identical(got$output, character(0))
  # while a huge number of rows without columns is no cell at all
  state <- fx_new(fx_config(rows = 2147483647L, cols = 0L), 1L)
  expect_identical(dim(state$board), c(2147483647L, 0L))
  expect_identical(state$next_tiles, c(2L, 2L, 2L))
})

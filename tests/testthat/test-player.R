# The learned player: its network's lookups, its learning, train_player()
# and its player files.

network_design <- plumtide:::network_design
network_layout <- plumtide:::network_layout
network_indices <- plumtide:::network_indices
network_values <- plumtide:::network_values

# The entries a network of `design` reads for `board` and its next tile,
# worked out cell by cell: for every shape, row, way round and column,
# then the landing cell of every column, as seen and in the mirror.
reference_entries <- function(design, board, tile) {
  rows <- nrow(board)
  cols <- ncol(board)
  cap <- design$cap
  states <- cap + 1
  e <- matrix(0, rows, cols)
  e[board > 0] <- pmin(log2(board[board > 0]), cap)
  starts <- cumsum(c(1, plumtide:::table_sizes(design)))
  tables <- plumtide:::shape_tables(design)
  # a board with fewer rows reads the tables of the rows as far from the
  # top; one with more rows, a shape's highest table above them
  shift <- max(0, design$rows - rows)
  out <- numeric(0)
  # the shapes go by their number of cells, fewest first
  first <- cumsum(c(0, tables))
  for (s in order(vapply(design$shapes, nrow, 1))) {
    table <- first[[s]]
    shape <- design$shapes[[s]]
    height <- max(shape[, 1]) + 1
    width <- max(shape[, 2]) + 1
    if (height <= rows && width <= cols) {
      for (r in seq_len(rows - height + 1)) {
        for (mirrored in c(FALSE, TRUE)) {
          dc <- if (mirrored) width - 1 - shape[, 2] else shape[, 2]
          if (mirrored && all(dc == shape[, 2])) next
          for (c in seq_len(cols - width + 1)) {
            v <- e[cbind(r + shape[, 1], c + dc)]
            out <- c(out, starts[table + min(r + shift, tables[[s]])] +
                       sum(v * states^(seq_along(v) - 1)))
          }
        }
      }
    }
  }
  if (!design$queue) return(out)
  landing <- starts[length(starts) - 1L]
  seen <- mirror <- numeric(cols)
  for (c in seq_len(cols)) {
    h <- sum(board[, c] != 0)
    below <- if (h == rows) states else if (h == 0) 0 else e[h, c]
    left <- if (h == rows || c == 1) 0 else e[h + 1, c - 1]
    right <- if (h == rows || c == cols) 0 else e[h + 1, c + 1]
    common <- landing + log2(tile) + states * below
    seen[c] <- common + states * (states + 1) * (left + states * right)
    mirror[c] <- common + states * (states + 1) * (right + states * left)
  }
  c(out, rbind(seen, mirror))
}

# Boards to read: empty, a few tiles, full columns, a full board, a tile
# past the largest exponent told apart, tiles at both edges.
crafted_boards <- function(rows, cols) {
  empty <- matrix(0L, rows, cols)
  some <- empty
  some[1, ] <- as.integer(2^((seq_len(cols) %% 6) + 1))
  some[2, 2] <- 4L
  some[2, cols] <- 8L
  full_columns <- some
  full_columns[, 1] <- as.integer(2^seq_len(rows))
  full_columns[, cols] <- 2L
  full <- matrix(as.integer(2^((seq_len(rows * cols) %% 9) + 1)), rows, cols)
  huge <- some
  huge[1, 3] <- as.integer(2^25)
  list(empty = empty, some = some, full_columns = full_columns, full = full,
       huge = huge)
}

test_that("a network reads each shape on every row and the landing cells", {
  cases <- list(
    list(design = network_design(6L), rows = 6L, cols = 7L),
    list(design = network_design(6L), rows = 5L, cols = 7L),
    list(design = network_design(4L), rows = 6L, cols = 4L),
    list(design = network_design(4L, queue = FALSE), rows = 4L, cols = 5L),
    list(design = network_design(
      5L, shapes = list(five = cbind(0L, 0:4), l = rbind(c(0L, 0L), c(1L, 0L),
                                                         c(1L, 1L)))),
      rows = 5L, cols = 6L)
  )
  for (case in cases) {
    layout <- network_layout(case$design, case$rows, case$cols)
    boards <- crafted_boards(case$rows, case$cols)
    tiles <- c(2L, 4L, 64L, 8L, 2L)
    expected <- mapply(reference_entries, boards, tiles,
                       MoreArgs = list(design = case$design))
    side <- do.call(cbind, boards)
    found <- network_indices(layout, side, tiles, length(boards),
                             case$design$cap)
    expect_identical(unname(found), unname(expected))
    # one board at a time reads the same
    alone <- network_indices(layout, boards$full_columns, 64L, 1L,
                             case$design$cap)
    expect_identical(as.vector(alone), as.vector(expected[, 3]))
  }
})

test_that("a position and its mirror image are worth the same", {
  design <- network_design(6L)
  layout <- network_layout(design, 6L, 7L)
  set.seed(4)
  weights <- as.double(sample(-1000:1000, plumtide:::network_size(design),
                              replace = TRUE))
  game <- new_game(seed = 9)
  boards <- list()
  for (i in 1:40) {
    game <- drop_tile(game, greedy_column(game))
    boards[[i]] <- game$board
  }
  side <- do.call(cbind, boards)
  mirrored <- do.call(cbind, lapply(boards, function(b) b[, 7:1]))
  tiles <- rep(c(2L, 16L), 20)
  value <- network_values(weights, layout, side, tiles, 40L, design$cap)
  expect_identical(network_values(weights, layout, mirrored, tiles, 40L,
                                  design$cap), value)
  # and a board is not its mirror: the values do differ from board to board
  expect_gt(length(unique(value)), 30)
})

test_that("with the next tile unknown, each tile that can come is weighed", {
  design <- network_design(6L)
  layout <- network_layout(design, 6L, 7L)
  set.seed(5)
  weights <- rnorm(plumtide:::network_size(design))
  board <- crafted_boards(6L, 7L)$some
  odds <- list(values = c(2L, 4L, 8L), weights = c(0.5, 0.3, 0.2))
  each <- vapply(odds$values, function(tile) {
    network_values(weights, layout, board, tile, 1L, design$cap)
  }, numeric(1))
  means <- plumtide:::landing_means(weights, layout, design$cap, odds)
  expect_equal(plumtide:::network_values_unseen(weights, layout, board, 1L,
                                                design$cap, means),
               sum(odds$weights * each))
  # several boards at once, each weighed alike
  boards <- crafted_boards(6L, 7L)
  side <- do.call(cbind, boards[c("some", "full_columns", "huge")])
  each <- vapply(odds$values, function(tile) {
    network_values(weights, layout, side, rep(tile, 3L), 3L, design$cap)
  }, numeric(3))
  expect_equal(plumtide:::network_values_unseen(weights, layout, side, 3L,
                                                design$cap, means),
               as.vector(each %*% odds$weights))
})

test_that("learning moves a position's value by its share of the surprise", {
  design <- network_design(6L)
  layout <- network_layout(design, 6L, 7L)
  size <- plumtide:::network_size(design)
  weights <- numeric(size)
  boards <- crafted_boards(6L, 7L)
  # the empty board reads one entry many times over
  for (name in c("empty", "some", "full_columns")) {
    at <- network_indices(layout, boards[[name]], 4L, 1L, design$cap)
    moved <- plumtide:::value_changes(at, 1000, 0.1, size)
    after <- weights
    after[moved$at] <- after[moved$at] + moved$change
    expect_equal(sum(after[at]) - sum(weights[at]), 100, label = name)
    # every entry read moves alike, once
    expect_setequal(moved$at, unique(as.vector(at)))
    expect_equal(moved$change, rep(100 / length(at), length(moved$at)))
  }
  # several positions at once, sharing entries: each entry gets the sum
  at <- network_indices(layout, do.call(cbind, boards[1:2]), c(2L, 2L), 2L,
                        design$cap)
  both <- plumtide:::value_changes(at, c(10, -30), 0.5, size)
  one <- plumtide:::value_changes(at[, 1, drop = FALSE], 10, 0.5, size)
  two <- plumtide:::value_changes(at[, 2, drop = FALSE], -30, 0.5, size)
  expected <- numeric(size)
  expected[one$at] <- one$change
  expected[two$at] <- expected[two$at] + two$change
  found <- numeric(size)
  found[both$at] <- both$change
  expect_equal(found, expected)
})

small <- game_config(rows = 4, cols = 4)

test_that("train_player() is reproducible from its seed and learns", {
  one <- train_player(small, games = 24, seed = 3, batch_size = 4,
                      batches = 2)
  again <- train_player(small, games = 24, seed = 3, batch_size = 4,
                        batches = 2)
  other <- train_player(small, games = 24, seed = 4, batch_size = 4,
                        batches = 2)
  expect_s3_class(one, "plumtide_evaluation")
  expect_identical(one$weights, again$weights)
  expect_identical(one$digest, again$digest)
  expect_false(identical(one$digest, other$digest))
  expect_match(one$digest, "^sha256:[0-9a-f]{64}$")
  expect_identical(attr(one, "plumtide_fingerprint"), one$digest)
  # whole points, some of them learned
  expect_true(all(one$weights == round(one$weights)))
  expect_gt(sum(one$weights != 0), 100)
  training <- one$training
  expect_identical(training$games, 24L)
  expect_identical(training$seed, 3L)
  expect_identical(training$rounds, 3L)
  expect_identical(training$learning_rate, c(0.1, 0.03))
  expect_identical(training$curve$games, c(8L, 8L, 8L))
  expect_length(training$curve$median, 3L)
  expect_identical(one$config, small)
  expect_output(print(one), paste0(
    "<plumtide learned evaluation: [0-9,]+ weights \\([0-9,]+ in use\\) in ",
    "9 tables of 3 shapes and the next tile>\nTrained for 4 x 4\n",
    "Trained on 24 games \\(seed 3\\) in [0-9]+ s\nDigest sha256:"))
})

test_that("the learning rate follows its schedule over the rounds", {
  rate <- plumtide:::round_rate
  expect_identical(rate(0.1, 5, 9), 0.1)
  expect_equal(vapply(1:5, rate, 1, schedule = c(0.1, 0.001), rounds = 5),
               c(0.1, 10^-1.5, 0.01, 10^-2.5, 0.001))
  expect_equal(vapply(1:3, rate, 1, schedule = c(0.1, 0.01, 0.1),
                      rounds = 3), c(0.1, 0.01, 0.1))
  expect_identical(rate(c(0.1, 0.01), 1, 1), 0.1)
})

test_that("train_player() refuses what it cannot train with", {
  expect_error(train_player(small, games = 0), "`games` must be at least 1",
               class = "plumtide_error")
  for (rate in list(0, 0.5, NA, "a", numeric(0))) {
    expect_error(train_player(small, games = 4, learning_rate = rate),
                 "`learning_rate` must be one number or a few",
                 fixed = TRUE)
  }
  expect_error(train_player(small, games = 4, backend = "cloud"),
               "`backend` must be one of")
  expect_error(train_player(list(rows = 2, colls = 3)),
               "Unknown setting in `config`: colls.", fixed = TRUE)
})

test_that("a training resumes from its checkpoint and gives the same network", {
  plan <- plumtide:::training_plan(
    small, 24, 5L, c(0.1, 0.03), 4L, 2L, network_design(4L))
  whole <- train_player(small, games = 24, seed = 5, batch_size = 4,
                        batches = 2)
  # a checkpoint kept after the first of three rounds, as an interrupted
  # call leaves it
  folder <- file.path(withr::local_tempdir(), "training")
  expect_null(plumtide:::open_training(folder, plan))
  start <- list(round = 0L, weights = numeric(length(whole$weights)),
                curve = plumtide:::empty_curve(), seconds = 0)
  first <- plumtide:::train_round(start, plan, "local", NULL)
  plumtide:::keep_training(folder, plan, first, 2)
  expect_setequal(list.files(folder), c("training.json", "network.player"))
  resumed <- train_player(small, games = 24, seed = 5, batch_size = 4,
                          batches = 2, checkpoint = folder)
  expect_identical(resumed$weights, whole$weights)
  expect_identical(resumed$digest, whole$digest)
  expect_identical(resumed$training$curve, whole$training$curve)
  # the finished training is read back, its seed taken from the folder
  again <- train_player(small, games = 24, batch_size = 4, batches = 2,
                        checkpoint = folder)
  expect_identical(again$digest, whole$digest)
  # another training is refused, naming what differs
  err <- expect_error(
    train_player(small, games = 24, seed = 6, batch_size = 4, batches = 2,
                 checkpoint = folder),
    class = "plumtide_checkpoint_error")
  expect_identical(err$differs, "seed")
  expect_match(conditionMessage(err), "its seed differs from this call's",
               fixed = TRUE)
  # a damaged network file is set aside and the training starts again
  path <- file.path(folder, "network.player")
  writeBin(charToRaw("not a network"), path)
  expect_warning(
    redone <- train_player(small, games = 24, seed = 5, batch_size = 4,
                           batches = 2, checkpoint = folder),
    "could not be read as this training's; it was set aside",
    class = "plumtide_checkpoint_warning")
  expect_identical(redone$digest, whole$digest)
  expect_true(file.exists(paste0(path, ".unreadable")))
  # so is the network of another training copied in
  other <- file.path(withr::local_tempdir(), "other")
  train_player(small, games = 24, seed = 7, batch_size = 4, batches = 2,
               checkpoint = other)
  file.copy(file.path(other, "network.player"), path, overwrite = TRUE)
  expect_warning(
    copied <- train_player(small, games = 24, seed = 5, batch_size = 4,
                           batches = 2, checkpoint = folder),
    "could not be read as this training's",
    class = "plumtide_checkpoint_warning")
  expect_identical(copied$digest, whole$digest)
})

test_that("a network that diverges stops the training, naming the round", {
  plan <- plumtide:::training_plan(
    small, 8, 1L, 0.1, 4L, 2L, network_design(4L))
  # weights that are no longer finite, as a learning rate too large makes
  # them
  state <- list(round = 2L,
                weights = rep(1e308, plumtide:::network_size(plan$design)),
                curve = plumtide:::empty_curve(), seconds = 0)
  plan$rounds <- 3L
  err <- expect_error(plumtide:::train_round(state, plan, "local", NULL),
                      "The network diverged in round 3",
                      class = "plumtide_training_error")
  expect_identical(err$round, 3L)
})

test_that("a training reports its progress, a step per game", {
  skip_if_not_installed("progressr")
  withr::local_options(progressr.enable = TRUE)
  amounts <- numeric(0)
  withCallingHandlers(
    train_player(small, games = 12, seed = 1, batch_size = 4, batches = 2),
    progression = function(p) {
      if (identical(p$type, "update")) amounts <<- c(amounts, p$amount)
    })
  expect_identical(sum(amounts), 12)
  expect_true(all(amounts >= 1))
})

test_that("a training under a future plan gives the same network", {
  skip_unless_full_run()
  skip_if_not_installed("future")
  here <- train_player(small, games = 16, seed = 8, batch_size = 4,
                       batches = 2)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  there <- train_player(small, games = 16, seed = 8, batch_size = 4,
                        batches = 2, backend = "future")
  expect_identical(there$digest, here$digest)
})

# --- player files -------------------------------------------------------------

# A small trained evaluation, made once.
small_player <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      made <<- train_player(small, games = 8, seed = 2, batch_size = 4,
                            batches = 2)
    }
    made
  }
})

# Writes a player file whose parts are those of `player`, changed by
# `change` (a function of the list of parts), compressed by `type`.
write_parts <- function(path, player, change = identity, type = "xz") {
  parts <- change(plumtide:::player_content(player, "int32"))
  con <- if (type == "xz") xzfile(path, "wb") else file(path, "wb")
  for (part in parts) writeBin(part, con)
  close(con)
  path
}

# The parts of a player file with its header replaced by `header`.
with_header <- function(header) {
  function(parts) {
    bytes <- charToRaw(header)
    parts[[2]] <- charToRaw(paste0(length(bytes), "\n"))
    parts[[3]] <- bytes
    parts
  }
}

test_that("save_player() and load_player() keep an evaluation exactly", {
  player <- small_player()
  dir <- withr::local_tempdir()
  path <- file.path(dir, "small.player")
  expect_identical(save_player(player, path), path)
  back <- load_player(path)
  expect_identical(back, player)
  # weights that are not whole points are kept exactly too
  odd <- player
  odd$weights[odd$weights != 0][1:3] <- c(0.25, -1e-3, 1e12)
  odd <- plumtide:::new_evaluation(odd$network, odd$weights, odd$config,
                                   odd$training)
  save_player(odd, path)
  expect_identical(load_player(path), odd)
  # a file written without compression reads the same
  plain <- write_parts(file.path(dir, "plain.player"), player, type = "none")
  expect_identical(load_player(plain), player)
  expect_error(save_player(list(weights = 1), path),
               "`player` must be a learned evaluation", fixed = TRUE)
  expect_error(load_player(c("a", "b")), "`path` must be a single file name.",
               fixed = TRUE)
})

test_that("load_player() refuses files that are not whole players", {
  player <- small_player()
  dir <- withr::local_tempdir()
  path <- file.path(dir, "bad.player")
  refused <- function(problem) {
    err <- expect_error(load_player(path), class = "plumtide_file_error")
    expect_identical(err$path, path)
    expect_match(conditionMessage(err), problem, fixed = TRUE)
  }
  header <- plumtide:::player_header(player, sum(player$weights != 0),
                                     "int32")
  swap <- function(from, to) with_header(sub(from, to, header, fixed = TRUE))
  cases <- list(
    list(function(p) { p[[1]] <- charToRaw("plumtide games\n"); p },
         "it is not a plumtide player file."),
    list(function(p) p[1:2], "it ends inside its header."),
    list(function(p) { p[[2]] <- charToRaw("12x\n"); p },
         "its header's size is missing."),
    list(function(p) { p[[2]] <- charToRaw("99999999\n"); p },
         "its header of 99,999,999 bytes is too large."),
    list(function(p) { p[[3]][1] <- charToRaw("["); p },
         "its header: it is not JSON"),
    list(swap('"version":1', '"version":2'),
         "it is a player file of version 2"),
    list(swap('"cap":18', '"cap":40'),
         "its network must tell apart from 1 to 30 tile exponents."),
    list(swap('"queue":true', '"queue":"yes"'),
         "its network must say whether it reads the queue."),
    list(swap('"column":[[0,0],[1,0],[2,0],[3,0]]', '"column":[[0,0]]'),
         "its network has a shape that is not 2 to 6 distinct cells"),
    list(swap('"column":[[0,0],[1,0],[2,0],[3,0]]',
              '"column":[[0,0],[1,0],[1,0],[3,0]]'),
         "its network has a shape that is not 2 to 6 distinct cells"),
    list(swap('"rows":4,"cols"', '"rows":0,"cols"'),
         "its configuration: `rows` must be from 1 to 50, not 0."),
    list(swap('"values":"int32"', '"values":"int8"'),
         "its weights must be \"int32\" or \"float64\"."),
    list(swap(sprintf('"entries":%d', sum(player$weights != 0)),
              '"entries":-1'), "it must say how many of its"),
    list(function(p) { p[[5]] <- p[[5]][-(1:4)]; p },
         "it ends before its weights do."),
    list(function(p) c(p, list(as.raw(0))), "it goes on after its weights."),
    list(function(p) {
      p[[4]][5:8] <- writeBin(0L, raw(), size = 4L, endian = "little")
      p
    }, "its weights' entries are not in order."),
    list(function(p) {
      n <- length(p[[4]])
      p[[4]][(n - 3):n] <- writeBin(.Machine$integer.max, raw(), size = 4L,
                                    endian = "little")
      p
    }, "its weights' entries go past the network's size."),
    list(function(p) {
      p[[5]][1:4] <- writeBin(NA_integer_, raw(), size = 4L,
                              endian = "little")
      p
    }, "its weights hold values that are not finite numbers.")
  )
  for (case in cases) {
    write_parts(path, player, case[[1]])
    refused(case[[2]])
  }
  # a compressed stream cut short
  good <- write_parts(file.path(dir, "good.player"), player)
  bytes <- readBin(good, "raw", file.size(good))
  writeBin(bytes[seq_len(length(bytes) - 40)], path)
  refused("it is damaged (")
  writeBin(raw(0), path)
  refused("it is not a plumtide player file.")
  # too large to read at all, and not a file
  con <- file(path, "wb")
  seek(con, 256 * 1024^2 + 1, rw = "write")
  writeBin(as.raw(0), con)
  close(con)
  refused("too large to be a plumtide player")
  expect_error(load_player(dir), "it is a folder, not a file.",
               class = "plumtide_file_error")
})

# --- the search -------------------------------------------------------------------

# What each first drop from `state` is worth to a search `depth` drops
# deep, every line tried one by one: the points of its drops plus the
# network's value of where it ends (with the queue's next tile while the
# queue shows one, else each tile that can come), or its points alone
# when it fills the board; a position further up is worth its best line.
line_values <- function(state, net, depth, past = FALSE) {
  state$rng_seed <- 1
  known <- length(state$next_tiles)
  drop <- plumtide:::engine_drop_fast_hot
  odds <- plumtide:::learned_odds(state)
  unseen <- function(s) {
    plumtide:::learned_values(net, s$board, 1L, NULL, odds)
  }
  worth <- function(s, k, gain) {
    if (s$over) return(gain)
    if (k == depth && past) {
      # each tile that can come, played where it is worth most
      best <- vapply(odds$values, function(tile) {
        s$next_tiles[[1]] <- tile
        max(vapply(legal_columns(s), function(column) {
          after <- drop(s, column)
          points <- gain + after$score - s$score
          if (after$over) points else points + unseen(after)
        }, numeric(1)))
      }, numeric(1))
      return(sum(best * odds$weights))
    }
    if (k == depth) {
      tile <- if (k < known) s$next_tiles[[1]]
      odds <- if (is.null(tile)) plumtide:::learned_odds(state)
      return(gain + plumtide:::learned_values(net, s$board, 1L, tile, odds))
    }
    max(vapply(legal_columns(s), function(column) {
      after <- drop(s, column)
      worth(after, k + 1L, gain + after$score - s$score)
    }, numeric(1)))
  }
  vapply(legal_columns(state), function(column) {
    after <- drop(state, column)
    worth(after, 1L, after$score - state$score)
  }, numeric(1))
}

test_that("the search plays the best line of the queue's tiles", {
  player <- train_player(game_config(rows = 5, cols = 5), games = 16,
                         seed = 11, batch_size = 8, batches = 2)
  net <- plumtide:::network_player(player)
  game <- new_game(player$config, 4)
  checked <- 0
  while (!game$over && game$moves < 120) {
    state <- unclass(game)
    if (game$moves %% 20 == 0) {
      for (depth in 1:3) {
        values <- line_values(state, net, depth)
        found <- plumtide:::learned_choice(state, net, depth)
        expect_identical(found$column,
                         legal_columns(game)[[which.max(values)]])
        expect_equal(found$value, max(values))
        # a beam as wide as the tree changes nothing
        wide <- plumtide:::learned_choice(state, net, depth, beam = 25)
        expect_identical(wide$column, found$column)
        checked <- checked + 1
      }
      # every position of the queue's last level valued past it
      past <- line_values(state, net, 3L, past = TRUE)
      found <- plumtide:::learned_choice(state, net, 3L, chance = 1000L)
      expect_identical(found$column, legal_columns(game)[[which.max(past)]])
      expect_equal(found$value, max(past))
    }
    game <- drop_tile(game, plumtide:::learned_choice(state, net, 2)$column)
  }
  expect_gte(checked, 15)
})

test_that("the search plays on when every drop ends the game", {
  player <- small_player()
  net <- plumtide:::network_player(player)
  # one cell is left, and the tile the queue brings merges with nothing
  board <- matrix(c(4L, 8L, 16L, 0L, 8L, 16L, 32L, 64L,
                    4L, 8L, 16L, 32L, 8L, 16L, 32L, 64L), 4)
  state <- unclass(new_game(small, 1))
  state$board <- board
  state$next_tiles <- c(2L, 2L, 2L)
  state$max_observed_tile <- 32L
  for (depth in 1:3) {
    found <- plumtide:::learned_choice(state, net, depth)
    expect_identical(found$column, 1L)
    expect_identical(found$value, 0)
    expect_identical(found$drops, 1)
  }
})

test_that("the learned player answers the same whatever tiles are to come", {
  hidden <- c(1, 2^31 + 5, 4294967295, 12345, 777)
  cases <- list(
    list(config = small, depth = 3L, chance = 2L),
    list(config = game_config(rows = 5, cols = 4, next_count = 1,
                              spawn_distribution = "weighted_high"),
         depth = 1L, chance = 3L),
    list(config = game_config(rows = 5, cols = 5, next_count = 2,
                              max_spawn_value = 8), depth = 2L, chance = 1L)
  )
  for (case in cases) {
    player <- train_player(case$config, games = 8, seed = 1, batch_size = 4,
                           batches = 2)
    net <- plumtide:::network_player(player)
    policy <- policy_lookahead(case$depth, evaluation = player)
    step <- attr(policy, "plumtide_step")
    states <- list()
    game <- new_game(case$config, 5)
    while (!game$over && length(states) < 12L) {
      game <- drop_tile(game, policy(game))
      if (game$moves %% 4L == 0L) states[[length(states) + 1L]] <- game
    }
    expect_gte(length(states), 8)
    answers <- function(game, answer) {
      unique(lapply(hidden, function(seed) {
        game$rng_seed <- seed
        answer(game)
      }))
    }
    for (game in states) {
      # the hidden states bring other tiles after the queue
      drawn <- answers(game, function(g) {
        for (i in 1:3) if (!g$over) g <- drop_tile(g, legal_columns(g)[[1]])
        g$next_tiles
      })
      expect_gt(length(drawn), 1L)
      expect_length(answers(game, policy), 1L)
      expect_length(answers(game, function(g) step(unclass(g))$board), 1L)
      expect_length(answers(game, function(g) {
        plumtide:::learned_choice(unclass(g), net, case$depth, 6,
                                  case$chance)[c("column", "value")]
      }), 1L)
    }
  }
})

test_that("a policy holding an evaluation is named by the evaluation's digest", {
  player <- small_player()
  other <- train_player(small, games = 8, seed = 3, batch_size = 4,
                        batches = 2)
  identity <- plumtide:::policy_identity(
    policy_lookahead(evaluation = player))
  expect_true(player$digest %in% unlist(identity$variables))
  id <- function(p) {
    plumtide:::policy_id(plumtide:::policy_identity(
      policy_lookahead(evaluation = p)))
  }
  expect_identical(id(player), id(player))
  expect_false(identical(id(player), id(other)))
  # a run of it records the same
  run <- simulate_games(2, policy_lookahead(1, evaluation = player), small,
                        seed = 1)
  again <- simulate_games(2, policy_lookahead(1, evaluation = player), small,
                          seed = 1)
  kept <- attr(run$run, "runs")[[1]]$policy_id
  expect_match(kept, "^xxh128:")
  expect_identical(attr(again$run, "runs")[[1]]$policy_id, kept)
})

test_that("the built-in evaluations that play the shipped network are named by its digest", {
  shipped <- plumtide:::shipped_player()$digest
  id <- function(evaluation) {
    plumtide:::policy_id(plumtide:::policy_identity(
      policy_lookahead(evaluation = evaluation)))
  }
  variables <- function(evaluation) {
    unlist(plumtide:::policy_identity(
      policy_lookahead(evaluation = evaluation))$variables)
  }
  expect_true(any(grepl(shipped, variables("default"), fixed = TRUE)))
  expect_true(any(grepl(shipped, variables("learned"), fixed = TRUE)))
  expect_false(any(grepl(shipped, variables("hand-set"), fixed = TRUE)))
  kept <- lapply(c("default", "learned", "hand-set"), id)
  # another shipped network (a retrained one, the version unchanged) makes
  # other runs of the two that play it, and the same of the hand-set one
  local_mocked_bindings(shipped_player = function(file = "default.player") {
    list(digest = "sha256:another")
  })
  expect_false(identical(id("default"), kept[[1]]))
  expect_false(identical(id("learned"), kept[[2]]))
  expect_identical(id("hand-set"), kept[[3]])
})

test_that("the shipped network plays the boards it was measured on", {
  plays <- plumtide:::shipped_plays
  yes <- list(game_config(), game_config(rows = 5),
              game_config(spawn_distribution = "weighted_high"),
              game_config(max_continues = 0, continue_clear_rows = 1))
  no <- list(game_config(cols = 6), game_config(rows = 7),
             game_config(rows = 4), game_config(next_count = 2),
             game_config(max_spawn_value = 128),
             game_config(spawn_distribution = "weighted_low"),
             game_config(spawn_distribution = "weighted_high",
                         spawn_weight_decay = 0.9))
  for (config in yes) expect_true(plays(config))
  for (config in no) expect_false(plays(config))
})

test_that("the shipped network is small, read once per session, and read-only", {
  path <- system.file("extdata", "default.player", package = "plumtide")
  expect_true(nzchar(path))
  expect_lte(file.size(path), 2 * 1024^2)
  first <- plumtide:::shipped_player()
  expect_identical(plumtide:::shipped_player(), first)
  kept <- plumtide:::shipped_players
  expect_true(bindingIsLocked("default.player", kept))
  expect_error(assign("default.player", NULL, envir = kept))
  # and so is the search's form of it
  net <- plumtide:::shipped_net()
  expect_identical(plumtide:::shipped_net(), net)
  expect_true(bindingIsLocked(plumtide:::shipped_net_key, kept))
  expect_identical(attr(net, "plumtide_fingerprint"), first$digest)
  # it is the file's network, for the default configuration
  expect_identical(first, load_player(path))
  expect_identical(first$config, game_config())
  expect_match(first$digest, "^sha256:")
})

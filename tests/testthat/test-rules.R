# The rules R restates (R/rules.R), each against the engine's routines on a
# table of boards and configurations: where the engine lets a tile in,
# where it lands and whether it merges, the board it leaves when nothing
# merges, the largest tile it records, and the tile it draws next.

columns_with_room <- plumtide:::columns_with_room
room_in_columns <- plumtide:::room_in_columns
landing_cells <- plumtide:::landing_cells
tile_merges <- plumtide:::tile_merges
lay_tiles <- plumtide:::lay_tiles
landing_changes <- plumtide:::landing_changes
largest_tile <- plumtide:::largest_tile
tile_chances <- plumtide:::tile_chances

# A board from its columns, each given from the bottom up.
board_of <- function(rows, ...) {
  matrix(as.integer(c(...)), nrow = rows)
}

# Boards as the engine leaves them (settled, no two equal tiles touching),
# each built to show a case, then boards met in games.
crafted_boards <- list(
  empty = board_of(3, 0, 0, 0,  0, 0, 0,  0, 0, 0),
  one_full_column = board_of(3, 2, 4, 8,  0, 0, 0,  16, 0, 0),
  equal_below_only = board_of(3, 4, 0, 0,  8, 2, 0,  16, 0, 0),
  equal_left_only = board_of(3, 2, 8, 0,  4, 0, 0,  32, 0, 0),
  equal_right_only = board_of(3, 4, 0, 0,  2, 8, 0,  16, 0, 0),
  edges = board_of(2, 8, 2,  16, 0,  32, 0,  4, 8),
  one_cell_left = board_of(2, 2, 4,  8, 16,  32, 0),
  one_row = board_of(1, 2, 0, 8, 0, 4),
  one_column = board_of(4, 2, 4, 0, 0),
  full = board_of(2, 2, 4,  8, 16)
)

# States met in games of the greedy policy on a few boards, every few
# moves.
game_boards <- function() {
  boards <- list()
  configs <- list(game_config(), game_config(rows = 3, cols = 4),
                  game_config(rows = 5, cols = 2, next_count = 1))
  for (config in configs) {
    game <- new_game(config, 11)
    while (!game$over && length(game_moves(game)) < 120L) {
      game <- drop_tile(game, greedy_column(game))
      if (game$moves %% 5L == 0L) boards[[length(boards) + 1L]] <- game$board
    }
  }
  boards
}

all_boards <- c(crafted_boards, game_boards())

# A state around `board` with `tile` to drop next (fx_state() otherwise).
state_on <- function(board, tile = 2L, ...) {
  fx_state(board = board, next_tiles = c(as.integer(tile), 2L, 2L),
           config = fx_config(rows = nrow(board), cols = ncol(board)), ...)
}

# A stack of boards of one size (rules.R), and its board `i`.
stack_of <- function(boards) {
  array(unlist(boards), c(dim(boards[[1L]]), length(boards)))
}

board_in <- function(stack, i) {
  matrix(stack[, , i], dim(stack)[1L], dim(stack)[2L])
}

test_that("the table shows every case", {
  expect_gte(length(all_boards), 40)
  shapes <- unique(lapply(all_boards, dim))
  expect_gte(length(shapes), 6)
})

test_that("columns_with_room() are exactly the columns the engine takes", {
  for (name in seq_along(all_boards)) {
    board <- all_boards[[name]]
    state <- state_on(board)
    room <- columns_with_room(board)
    taken <- vapply(seq_len(ncol(board)), function(column) {
      is.na(fx_error(fx_drop_fast(state, column, check = FALSE)))
    }, logical(1))
    expect_identical(room, which(taken), label = paste("board", name))
    refusal <- if (length(room) == 0L) {
      "Game is over. Start a new game."
    } else {
      "Column is full."
    }
    for (column in setdiff(seq_len(ncol(board)), room)) {
      fx_expect_error(fx_drop_fast(state, column), refusal)
    }
  }
  expect_identical(columns_with_room(matrix(0L, 0, 3)), integer(0))
})

test_that("room_in_columns() reads a stack as columns_with_room() reads a board", {
  for (boards in split(all_boards, vapply(all_boards, function(b) {
    paste(dim(b), collapse = "x")
  }, character(1)))) {
    room <- room_in_columns(stack_of(boards))
    expect_identical(dim(room), c(ncol(boards[[1L]]), length(boards)))
    for (i in seq_along(boards)) {
      expect_identical(which(room[, i]), columns_with_room(boards[[i]]))
    }
  }
})

test_that("a tile merges as it lands exactly when tile_merges() says", {
  # every board of the table, every column with room, every tile value on
  # the board and one larger; where nothing merges, lay_tiles() gives
  # the engine's board, landing_cells() its landing row, and a board left
  # without room is the engine's game over
  merged_cases <- 0L
  laid_cases <- 0L
  for (name in seq_along(all_boards)) {
    board <- all_boards[[name]]
    stack <- stack_of(list(board))
    landing <- landing_cells(stack)
    # the values on the board, which may merge, and a larger one
    tiles <- unique(c(2L, board[board > 0L], 2L * max(board, 2L)))
    for (column in columns_with_room(board)) {
      for (tile in tiles) {
        label <- sprintf("board %s, column %d, tile %d", name, column, tile)
        after <- fx_drop_fast(state_on(board, tile), column, check = FALSE)
        merged <- length(after$last_drop$created) > 0L
        expect_identical(tile_merges(landing, 1L, column, tile), merged,
                         label = label)
        if (merged) {
          merged_cases <- merged_cases + 1L
          next
        }
        laid_cases <- laid_cases + 1L
        laid <- lay_tiles(stack, landing, 1L, column, tile)
        expect_identical(board_in(laid, 1L), after$board, label = label)
        expect_identical(landing$height[[column]] + 1,
                         after$last_drop$row, label = label)
        expect_identical(length(columns_with_room(board_in(laid, 1L))) == 0L,
                         after$over, label = label)
      }
    }
  }
  expect_gte(merged_cases, 100)
  expect_gte(laid_cases, 100)
})

# `landing` (landing_cells()) of board 1 as landing_changes() says laying
# `tile` in `column` leaves it.
changed_landing <- function(landing, column, tile, changes) {
  for (field in c("height", "room", "below", "left", "right")) {
    landing[[field]][[column]] <- changes[[field]]
  }
  landing$cell[[column]] <- landing$cell[[column]] + 1
  if (changes$level_left) landing$right[[column - 1L]] <- tile
  if (changes$level_right) landing$left[[column + 1L]] <- tile
  landing
}

test_that("landing_changes() says where tiles land once a tile is laid", {
  # every board of the table, every column with room, every tile that
  # merges nothing there: the landing cells of the board lay_tiles()
  # leaves, against those before with the changes said
  cases <- 0L
  levels <- 0L
  for (name in seq_along(all_boards)) {
    board <- all_boards[[name]]
    stack <- stack_of(list(board))
    landing <- landing_cells(stack)
    tiles <- unique(c(2L, board[board > 0L], 2L * max(board, 2L)))
    for (column in columns_with_room(board)) {
      for (tile in tiles[!tile_merges(landing, 1L, column, tiles)]) {
        label <- sprintf("board %s, column %d, tile %d", name, column, tile)
        changes <- landing_changes(landing, stack, 1L, column, tile)
        expect_identical(changes$at, column, label = label)
        laid <- lay_tiles(stack, landing, 1L, column, tile)
        expect_identical(changed_landing(landing, column, tile, changes),
                         landing_cells(laid), label = label)
        cases <- cases + 1L
        levels <- levels + changes$level_left + changes$level_right
      }
    }
  }
  expect_gte(cases, 100)
  expect_gte(levels, 20)
})

test_that("landing_cells() and lay_tiles() read every board of a stack", {
  # the boards of one size side by side: each tile laid in its own board,
  # from the summary of the whole stack, as on each board alone
  boards <- Filter(function(b) identical(dim(b), c(6L, 7L)), all_boards)
  expect_gte(length(boards), 5)
  stack <- stack_of(boards)
  landing <- landing_cells(stack)
  board <- seq_along(boards)
  column <- vapply(boards, function(b) columns_with_room(b)[[1L]], integer(1))
  tile <- rep(1024L, length(boards))
  laid <- lay_tiles(stack, landing, board, column, tile)
  for (i in board) {
    alone <- landing_cells(stack_of(boards[i]))
    expect_identical(board_in(lay_tiles(stack_of(boards[i]), alone, 1L,
                                        column[[i]], 1024L), 1L),
                     board_in(laid, i))
    expect_identical(tile_merges(landing, i, seq_len(7L),
                                 rep(boards[[i]][1L, 1L], 7L)),
                     tile_merges(alone, 1L, seq_len(7L),
                                 rep(boards[[i]][1L, 1L], 7L)))
  }
  # the changes of laying read each board's own columns
  changes <- landing_changes(landing, stack, board, column, tile)
  for (i in board) {
    alone <- landing_cells(stack_of(boards[i]))
    mine <- landing_changes(alone, stack_of(boards[i]), 1L, column[[i]],
                            1024L)
    expect_identical(changes$at[[i]], (i - 1L) * 7L + column[[i]])
    for (field in setdiff(names(mine), "at")) {
      expect_identical(changes[[field]][[i]], mine[[field]], label = field)
    }
  }
})

test_that("largest_tile() is the largest tile the engine records", {
  # a 2 that merges nothing, dropped into the empty third column, leaves
  # the largest tile as it was: the engine records it in max_observed_tile
  board <- board_of(3, 8, 0, 0,  0, 0, 0,  0, 0, 0)
  cases <- list(
    list(max_observed_tile = 8L), list(max_observed_tile = 64L),
    list(max_observed_tile = 4L), list(max_observed_tile = NA_integer_),
    list(max_observed_tile = integer(0)), list(max_observed_tile = 32),
    list(.drop = "max_observed_tile")
  )
  for (case in cases) {
    for (tiles in list(board, board * 0L)) {
      state <- do.call(state_on, c(list(tiles), case))
      after <- fx_drop_fast(state, 3L)
      expect_identical(after$last_drop$merges, 0L)
      expect_identical(largest_tile(state), after$max_observed_tile,
                       label = paste(deparse(case), max(tiles)))
    }
  }
})

# --- the tile drawn after a drop ------------------------------------------

# (a * b) modulo 2^32, exactly: the products of 16-bit halves stay below
# 2^53.
mul_mod32 <- function(a, b) {
  a_hi <- a %/% 65536
  a_lo <- a %% 65536
  b_hi <- b %/% 65536
  b_lo <- b %% 65536
  cross <- (a_hi * b_lo + a_lo * b_hi) %% 65536
  (cross * 65536 + a_lo * b_lo) %% 4294967296
}

# The generator state whose next step is `target` (the inverse of the
# step s * 1664525 + 1013904223 modulo 2^32).
seed_before <- function(target) {
  inverse <- 1664525
  for (i in 1:5) {
    inverse <- mul_mod32(inverse, (2 - mul_mod32(1664525, inverse)) %%
                           4294967296)
  }
  mul_mod32((target - 1013904223) %% 4294967296, inverse)
}

test_that("the step inverse leads to the wanted generator state", {
  for (target in c(2, 12345, 2^31, 4294967295)) {
    expect_identical(fx_next_seed(seed_before(target)), target)
  }
})

# The generator states that draw each of the chances' values from just
# inside both ends of its share of (0, 1]: the draw takes the first value
# whose running share reaches the state scaled into (0, 1). A value whose
# share is too small to hold two such states is left out.
edge_states <- function(chances) {
  upper <- cumsum(chances$weights)
  lower <- c(0, upper[-length(upper)])
  states <- numeric(0)
  values <- integer(0)
  for (i in seq_along(upper)) {
    low <- floor(lower[[i]] * 2^32) + 2
    high <- min(floor(upper[[i]] * 2^32) - 1, 2^32 - 1)
    if (high - low < 1) next
    states <- c(states, low, high)
    values <- c(values, chances$values[[i]], chances$values[[i]])
  }
  list(states = states, values = values)
}

test_that("tile_chances() are the values and weights the engine draws by", {
  # a board whose largest tile is `board_tile`, a state that records
  # `seen`; a 2 dropped into the empty third column merges nothing, and
  # the engine draws the tile after it with the chances of the largest
  # tile seen
  cases <- list(
    list(dist = "uniform", decay = 0.5, cap = 64L, board_tile = 8L, seen = 8L),
    list(dist = "uniform", decay = 0.5, cap = 64L, board_tile = 2L, seen = 2L),
    list(dist = "uniform", decay = 0.5, cap = 64L, board_tile = 4L,
         seen = 1024L),
    list(dist = "weighted_low", decay = 0.5, cap = 64L, board_tile = 64L,
         seen = 64L),
    list(dist = "weighted_low", decay = 0.25, cap = 2^30, board_tile = 16L,
         seen = 2^20),
    list(dist = "weighted_low", decay = 0.9, cap = 12L, board_tile = 32L,
         seen = 32L),
    list(dist = "weighted_low", decay = 1, cap = 64L, board_tile = 16L,
         seen = 16L),
    list(dist = "weighted_low", decay = 2, cap = 64L, board_tile = 32L,
         seen = 32L),
    list(dist = "weighted_low", decay = 0, cap = 64L, board_tile = 32L,
         seen = 32L),
    list(dist = "weighted_high", decay = 0.5, cap = 64L, board_tile = 8L,
         seen = 8L),
    list(dist = "weighted_high", decay = 0.3, cap = 1024L, board_tile = 2L,
         seen = 512L),
    list(dist = "weighted_high", decay = 0.5, cap = 2L, board_tile = 8L,
         seen = 8L),
    # a name the engine does not know favours small tiles, as
    # "weighted_low" does
    list(dist = "Uniform", decay = 0.5, cap = 64L, board_tile = 8L, seen = 8L)
  )
  drawn_values <- integer(0)
  for (case in cases) {
    board <- board_of(3, case$board_tile, 0, 0,  0, 0, 0,  0, 0, 0)
    config <- fx_config(rows = 3L, cols = 3L, max_spawn_value = case$cap,
                        spawn_distribution = case$dist,
                        spawn_weight_decay = case$decay)
    state <- state_on(board, max_observed_tile = case$seen, config = config)
    chances <- tile_chances(config, largest_tile(state))
    label <- paste(case$dist, case$decay, case$cap, case$seen)
    expect_equal(sum(chances$weights), 1, label = label)
    expect_identical(chances$values,
                     fx_candidates(max(case$seen, case$board_tile), case$cap),
                     label = label)
    if (length(chances$values) == 1L) {
      # a single value is drawn without a step of the generator
      after <- fx_drop_fast(state, 3L)
      expect_identical(after$next_tiles[[3L]], chances$values, label = label)
      expect_identical(after$rng_seed, state$rng_seed, label = label)
      next
    }
    edges <- edge_states(chances)
    for (i in seq_along(edges$states)) {
      state$rng_seed <- seed_before(edges$states[[i]])
      after <- fx_drop_fast(state, 3L)
      expect_identical(after$last_drop$merges, 0L)
      expect_identical(after$rng_seed, edges$states[[i]])
      expect_identical(after$next_tiles[[3L]], edges$values[[i]],
                       label = sprintf("%s, state %.0f", label,
                                       edges$states[[i]]))
    }
    drawn_values <- c(drawn_values, edges$values)
  }
  expect_true(all(2L^(1:10) %in% drawn_values))
})

# Helpers for the fuzz, property and gctorture tests: calling the four
# routines, describing what a well-shaped state looks like, and seeded
# builders of legal games and of hostile inputs. Every name starts with
# fz_ so that it cannot collide with other helpers.

# The package's own wrappers of the routines, whose refusals stay the
# routines' plain errors.
fz_routines <- list(
  new_game = plumtide:::engine_new_game_hot,
  drop = plumtide:::engine_drop_hot,
  drop_fast = plumtide:::engine_drop_fast_hot,
  continue = plumtide:::engine_continue_hot
)

fz_call <- function(kind, ...) {
  fz_routines[[kind]](...)
}

fz_new_game <- function(config, seed) fz_call("new_game", config, seed)
fz_drop <- function(state, column) fz_call("drop", state, column)
fz_drop_fast <- function(state, column) fz_call("drop_fast", state, column)
fz_continue <- function(state) fz_call("continue", state)

fz_state_names <- c(
  "board", "score", "next_tiles", "rng_seed", "over", "moves", "config",
  "last_drop", "animation", "continues_used", "continues_remaining",
  "max_observed_tile", "last_continue", "message"
)
fz_last_drop_names <- c(
  "column", "row", "value", "final_value", "merges", "created",
  "component_sizes"
)
fz_last_continue_names <- c(
  "cleared_rows", "continues_used", "continues_remaining"
)
fz_animation_names <- c("frames", "frame_count", "fps", "final_frame", "phases")
fz_frame_names <- c("frame", "phase", "board", "highlight")

fz_config <- function(rows = 4L, cols = 4L, next_count = 3L,
                      max_spawn_value = 64L,
                      spawn_distribution = "uniform",
                      spawn_weight_decay = 0.5, max_continues = 2L,
                      continue_clear_rows = 2L) {
  list(
    rows = rows, cols = cols, next_count = next_count,
    max_spawn_value = max_spawn_value,
    spawn_distribution = spawn_distribution,
    spawn_weight_decay = spawn_weight_decay, max_continues = max_continues,
    continue_clear_rows = continue_clear_rows
  )
}

# Runs code with R's generator seeded, and puts the caller's generator
# state back afterwards so that other tests see no difference.
fz_with_seed <- function(seed, code) {
  genv <- globalenv()
  had_seed <- exists(".Random.seed", envir = genv, inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", envir = genv)
  on.exit({
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = genv)
    } else if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
      rm(".Random.seed", envir = genv)
    }
  })
  set.seed(seed)
  code
}

# A copy that shares no memory with x. Environments (also the ones inside
# closures) cannot be copied meaningfully and are kept by reference, so
# that identical() compares everything else.
fz_deep_copy <- function(x) {
  envs <- list()
  bytes <- serialize(x, NULL, refhook = function(e) {
    envs[[length(envs) + 1L]] <<- e
    as.character(length(envs))
  })
  unserialize(bytes, refhook = function(id) envs[[as.integer(id)]])
}

# Calls a routine, catching an R error as the condition object. The
# arguments are quoted so that do.call hands language objects over as
# values instead of evaluating them.
fz_try <- function(kind, args) {
  tryCatch(do.call(fz_call, c(list(kind), args), quote = TRUE),
           error = function(e) e)
}

# 2^k as an integer (2L^k would be a double).
fz_pow2 <- function(k) as.integer(2^k)

fz_is_power_of_two <- function(x) {
  x >= 2L & bitwAnd(x, x - 1L) == 0L
}

# Whether every column holds its tiles in rows 1 to k without a gap.
fz_is_settled <- function(board) {
  for (c in seq_len(ncol(board))) {
    if (any(diff(board[, c] != 0L) > 0)) return(FALSE)
  }
  TRUE
}

# Whether two edge neighbours hold the same non-zero value.
fz_has_equal_neighbours <- function(board) {
  rows <- nrow(board)
  cols <- ncol(board)
  if (rows > 1L) {
    up <- board[-1L, , drop = FALSE]
    down <- board[-rows, , drop = FALSE]
    if (isTRUE(any(up != 0L & up == down))) return(TRUE)
  }
  if (cols > 1L) {
    right <- board[, -1L, drop = FALSE]
    left <- board[, -cols, drop = FALSE]
    if (isTRUE(any(right != 0L & right == left))) return(TRUE)
  }
  FALSE
}

fz_is_int1 <- function(x) {
  is.integer(x) && length(x) == 1L && is.null(attributes(x))
}
fz_is_dbl1 <- function(x) {
  is.double(x) && length(x) == 1L && is.null(attributes(x))
}
fz_is_whole_in <- function(x, lo, hi) {
  fz_is_dbl1(x) && !is.na(x) && x == floor(x) && x >= lo && x <= hi
}
# An integer matrix; `bare` also rules out attributes other than dim.
# The board and queue of a state keep the attributes they came in with, and
# so does every frame board; only highlights are bare.
fz_is_int_matrix <- function(x, bare = FALSE) {
  typeof(x) == "integer" && length(dim(x)) == 2L &&
    (!bare || identical(names(attributes(x)), "dim"))
}
fz_is_bare_list <- function(x) typeof(x) == "list"

# Problems with a last_drop record as a drop writes it.
fz_filled_last_drop_problems <- function(ld, column, board) {
  p <- character()
  if (!fz_is_bare_list(ld) || !identical(names(ld), fz_last_drop_names)) {
    return("last_drop is not the 7-element record")
  }
  # The column arrives through the scalar integer conversion: truncated
  # toward zero, the real part of a complex number.
  if (!identical(ld$column, suppressWarnings(as.integer(column)))) {
    p <- c(p, "last_drop$column")
  }
  if (!fz_is_whole_in(ld$row, 1, max(nrow(board), 1))) p <- c(p, "last_drop$row")
  if (!fz_is_int1(ld$value)) p <- c(p, "last_drop$value")
  if (!fz_is_int1(ld$final_value)) p <- c(p, "last_drop$final_value")
  if (!fz_is_int1(ld$merges)) p <- c(p, "last_drop$merges")
  if (!is.integer(ld$created) || !is.null(attributes(ld$created))) {
    p <- c(p, "last_drop$created type")
  } else if (anyNA(ld$created)) {
    p <- c(p, "a merge created a value outside the int range")
  }
  if (!is.integer(ld$component_sizes) ||
      !is.null(attributes(ld$component_sizes)) ||
      anyNA(ld$component_sizes) || any(ld$component_sizes < 2L)) {
    p <- c(p, "last_drop$component_sizes")
  }
  if (length(ld$created) != length(ld$component_sizes) ||
      !identical(ld$merges, length(ld$created))) {
    p <- c(p, "last_drop merges, created and component_sizes disagree")
  }
  p
}

fz_empty_animation_problems <- function(an) {
  want <- list(
    frames = list(), frame_count = 0, fps = 8L, final_frame = 0,
    phases = character()
  )
  if (identical(an, want)) character() else "animation is not the empty form"
}

# Problems with the animation record of an animated drop.
fz_frames_problems <- function(an, state) {
  if (!fz_is_bare_list(an) || !identical(names(an), fz_animation_names)) {
    return("animation is not the 5-element record")
  }
  p <- character()
  n <- length(an$frames)
  if (!identical(an$frame_count, n) || !identical(an$final_frame, n)) {
    p <- c(p, "frame_count or final_frame")
  }
  if (!identical(an$fps, 8L)) p <- c(p, "fps")
  if (!is.character(an$phases) || length(an$phases) != n) {
    return(c(p, "phases"))
  }
  dims <- dim(state$board)
  for (i in seq_len(n)) {
    fr <- an$frames[[i]]
    if (!fz_is_bare_list(fr) || !identical(names(fr), fz_frame_names) ||
        !identical(fr$frame, i) || !identical(fr$phase, an$phases[[i]]) ||
        !fz_is_int_matrix(fr$board) ||
        !identical(attributes(fr$board), attributes(state$board)) ||
        !fz_is_int_matrix(fr$highlight, bare = TRUE) ||
        !identical(dim(fr$highlight), dims) ||
        !all(fr$highlight %in% 0:2)) {
      return(c(p, sprintf("frame %d is malformed", i)))
    }
  }
  phases <- an$phases
  merges <- state$last_drop$merges
  drops <- sum(phases == "drop")
  if (n < 3L || phases[[n]] != "final" ||
      !identical(fz_cells(fz_frame_board(an, n)), fz_cells(state$board)) ||
      !identical(phases, c(rep("drop", drops), "landed",
                           rep(c("merge", "result"), merges), "final"))) {
    p <- c(p, "frame phases or final board")
  }
  p
}

fz_frame_board <- function(an, i) an$frames[[i]]$board

# The cells of a matrix without any attribute.
fz_cells <- function(m) {
  attributes(m) <- NULL
  m
}

# Problems with a state list a routine returned: the 14 elements in order
# with the types of the state list, and the records each routine writes.
# `well_formed` adds the invariants of a game that was played by the rules.
fz_state_problems <- function(state, kind, args, well_formed = FALSE) {
  if (!fz_is_bare_list(state)) return("the result is not a list")
  if (!identical(names(state), fz_state_names)) {
    return("the result does not have the 14 state names in order")
  }
  if (!identical(names(attributes(state)), "names")) {
    return("the result carries attributes besides names")
  }
  p <- character()
  b <- state$board
  if (!fz_is_int_matrix(b)) p <- c(p, "board is not an integer matrix")
  if (!fz_is_dbl1(state$score)) p <- c(p, "score")
  if (typeof(state$next_tiles) != "integer") p <- c(p, "next_tiles")
  if (!fz_is_whole_in(state$rng_seed, 1, 4294967295)) p <- c(p, "rng_seed")
  if (!is.logical(state$over) || length(state$over) != 1L ||
      is.na(state$over) || !is.null(attributes(state$over))) {
    p <- c(p, "over")
  }
  if (!fz_is_int1(state$moves)) p <- c(p, "moves")
  if (!fz_is_bare_list(state$config)) p <- c(p, "config")
  for (field in c("last_drop", "animation", "last_continue")) {
    if (!fz_is_bare_list(state[[field]])) p <- c(p, field)
  }
  for (field in c("continues_used", "continues_remaining",
                  "max_observed_tile")) {
    if (!fz_is_int1(state[[field]])) p <- c(p, field)
  }
  if (!is.character(state$message) || length(state$message) != 1L ||
      !is.null(attributes(state$message))) {
    p <- c(p, "message")
  }
  if (length(p) > 0L) return(p)
  if (state$max_observed_tile < 2L) p <- c(p, "max_observed_tile below 2")

  if (kind == "new_game") {
    p <- c(p, fz_new_game_problems(state))
  } else if (kind %in% c("drop", "drop_fast")) {
    p <- c(p, fz_filled_last_drop_problems(state$last_drop, args[[2]], b))
    if (!state$message %in% c("Dropped.", "Merged.", "Game over.")) {
      p <- c(p, "drop message")
    }
    if (kind == "drop") {
      if (length(p) == 0L) p <- c(p, fz_frames_problems(state$animation, state))
    } else {
      p <- c(p, fz_empty_animation_problems(state$animation))
    }
  } else {
    lc <- state$last_continue
    if (!identical(names(lc), fz_last_continue_names) ||
        !all(vapply(lc, fz_is_int1, logical(1)))) {
      p <- c(p, "last_continue is not three single integers")
    }
    if (!identical(state$message, "Continued. Cleared top rows.") ||
        !identical(state$over, FALSE)) {
      p <- c(p, "continue message or over")
    }
    p <- c(p, fz_empty_animation_problems(state$animation))
  }

  if (well_formed) {
    tiles <- b[b != 0L]
    if (anyNA(b) || any(b < 0L) || !all(fz_is_power_of_two(tiles))) {
      p <- c(p, "board holds a tile that is not a power of two")
    }
    if (!fz_is_settled(b)) p <- c(p, "board is not settled")
    if (!is.finite(state$score) || state$score < 0) p <- c(p, "score not finite")
    q <- state$next_tiles
    if (anyNA(q) || !all(fz_is_power_of_two(q))) p <- c(p, "next_tiles values")
    if (kind %in% c("drop", "drop_fast") && fz_has_equal_neighbours(b)) {
      p <- c(p, "board left with a group that can merge")
    }
  }
  p
}

fz_new_game_problems <- function(state) {
  p <- character()
  if (!identical(state$last_drop, list(
    column = NA_integer_, row = NA_integer_, value = NA_integer_,
    final_value = NA_integer_, merges = 0, created = integer(),
    component_sizes = integer()
  ))) {
    p <- c(p, "new game last_drop is not the empty form")
  }
  lc <- state$last_continue
  if (!identical(names(lc), fz_last_continue_names) ||
      !identical(lc[1:2], list(cleared_rows = 0, continues_used = 0)) ||
      !identical(lc$continues_remaining, state$continues_remaining)) {
    p <- c(p, "new game last_continue is not the empty form")
  }
  if (any(state$board != 0L)) p <- c(p, "new game board is not empty")
  if (!identical(state$message, "Ready.") || !identical(state$over, FALSE) ||
      !identical(state$moves, 0L) || !identical(state$score, 0)) {
    p <- c(p, "new game counters")
  }
  c(p, fz_empty_animation_problems(state$animation))
}

# The columns of a state's board that accept a tile.
fz_open_columns <- function(state) {
  b <- state$board
  if (nrow(b) == 0L) return(integer())
  which(b[nrow(b), ] == 0L)
}

# A random configuration of a small legal game.
fz_random_config <- function() {
  fz_config(
    rows = sample(1:7, 1), cols = sample(1:7, 1),
    next_count = sample(1:4, 1),
    max_spawn_value = sample(c(2L, 4L, 8L, 16L, 64L, 1024L), 1),
    spawn_distribution = sample(c("uniform", "weighted_high", "small"), 1),
    spawn_weight_decay = sample(c(0.3, 0.5, 0.8, 1.25), 1),
    max_continues = sample(0:3, 1), continue_clear_rows = sample(0:4, 1)
  )
}

# Plays up to `steps` random legal moves from a new game; continues when
# the game is over and continues remain. Returns the states in order.
fz_random_game <- function(config, seed, steps) {
  state <- fz_new_game(config, seed)
  states <- list(state)
  for (i in seq_len(steps)) {
    if (state$over) {
      if (state$continues_remaining < 1L) break
      state <- fz_continue(state)
    } else {
      open <- fz_open_columns(state)
      column <- open[sample.int(length(open), 1L)]
      state <- if (runif(1) < 0.5) fz_drop(state, column) else fz_drop_fast(state, column)
    }
    states[[length(states) + 1L]] <- state
  }
  states
}

# A pool of states from legal play: fresh games, games in progress and
# games that are over, on boards of 1 to 7 rows and columns.
fz_state_pool <- function(n) {
  pool <- list()
  while (length(pool) < n) {
    states <- fz_random_game(fz_random_config(), sample.int(1e6, 1), 60L)
    picks <- unique(c(1L, length(states), sample.int(length(states), 2L, replace = TRUE)))
    pool <- c(pool, states[picks])
  }
  pool[seq_len(n)]
}

# Values of every odd kind that may stand wherever a value is expected.
# The call inside `fz_trap` would record that it ran: no routine may
# evaluate a language object it was handed.
fz_trap <- quote(base::assign("plumtide_fuzz_evaluated", TRUE, envir = base::globalenv()))

fz_odd_values <- function() fz_odd_list

fz_odd_list <- list(
  NULL, NA, NA_integer_, NA_real_, NA_character_, NaN, Inf, -Inf,
  integer(), double(), character(), logical(), list(),
  0L, -1L, 1L, 2L, 3L, .Machine$integer.max, -.Machine$integer.max,
  0.5, -0.5, 1.9, 2^31, -2^31, 2^32, 2^32 + 5, 2^53, 2^63, -2^63,
  1e300, -1e300, TRUE, FALSE, "1", "uniform", "", c(1L, 2L), c(NA, 1),
  1:5, 1 + 2i, NA_complex_, as.raw(3), as.raw(0), list(1), list(a = 1),
  list(NULL), matrix(1L, 2, 2), array(1L, c(1, 1, 1)), quote(x),
  fz_trap, expression(1), function(x) x, sum, factor("a"),
  structure(2L, class = "fz_thing"), data.frame(a = 1),
  c(a = 1, b = 2), new.env(), as.pairlist(list(a = 1))
)

fz_pick <- function(values) values[[sample.int(length(values), 1L)]]

# An odd value for a configuration key. The sizes (rows, cols, next_count)
# never get the largest int: a board or queue that size is a legal request
# for gigabytes, which would only measure the machine.
fz_odd_value_for <- function(key) {
  values <- fz_odd_values()
  if (key %in% c("rows", "cols", "next_count")) {
    values <- Filter(function(v) !identical(v, .Machine$integer.max), values)
  }
  fz_pick(values)
}

# Boards of every hostile kind, sized rows x cols where a size matters.
fz_hostile_board <- function(rows, cols) {
  n <- rows * cols
  kind <- sample.int(26L, 1L)
  switch(kind,
    { b <- matrix(sample(c(0L, 2L, 4L), n, TRUE), rows, cols); b[sample.int(max(n, 1), 1)] <- NA; b },
    matrix(sample(c(-8L, -2L, -1L, 0L, 2L), n, TRUE), rows, cols),
    matrix(sample(c(0L, fz_pow2(30), .Machine$integer.max, fz_pow2(29)), n, TRUE), rows, cols),
    matrix(sample(c(0L, 3L, 5L, 6L, 7L, 12L), n, TRUE), rows, cols),
    matrix(sample(c(0L, 0L, 2L, 4L, 8L), n, TRUE), rows, cols), # unsettled
    matrix(integer(), 0L, cols),
    matrix(integer(), rows, 0L),
    matrix(integer(), 0L, 0L),
    { b <- matrix(2L, rows, cols); b[rows, sample.int(cols, 1)] <- 0L; b }, # one giant group
    { b <- matrix(0L, rows, cols); b[1L, ] <- fz_pow2(30); b }, # a merge would overflow
    { b <- matrix(0L, rows, cols); b[1L, ] <- fz_pow2(28); b[min(2L, rows), ] <- fz_pow2(28); b },
    matrix(sample(c(0, 2, 4.5, -0.5, 1e10, NaN), n, TRUE), rows, cols),
    matrix(sample(c(TRUE, FALSE, NA), n, TRUE), rows, cols),
    matrix(sample(c(0 + 0i, 2 + 1i, 4i), n, TRUE), rows, cols),
    matrix(as.raw(sample(c(0, 2, 4), n, TRUE)), rows, cols),
    matrix(sample(c("0", "2"), n, TRUE), rows, cols),
    array(0L, c(rows, cols, 1L)),
    as.integer(sample(c(0, 2, 4), n, TRUE)),
    matrix(as.list(rep(0L, n)), rows, cols),
    structure(matrix(0L, rows, cols), dimnames = list(NULL, letters[seq_len(cols)])),
    as.data.frame(matrix(0L, rows, cols)),
    matrix(sample(fz_pow2(1:6), n, TRUE), rows, cols), # merges cascade
    matrix(sample(c(0L, 2L, 4L), 400L, TRUE), 20L, 20L),
    fz_pick(fz_odd_values()),
    # R's compact sequences (ALTREP): the cells exist only when asked for.
    structure(0:(n - 1L), dim = c(rows, cols)),
    structure(rep_len(c(2L, 0L), n), dim = c(rows, cols))
  )
}

# Queues of every hostile kind.
fz_hostile_queue <- function() {
  fz_pick(list(
    integer(), 0L, -2L, NA_integer_, 3L, .Machine$integer.max, fz_pow2(30),
    c(2, 4, 8), c(2.5, 4), c(NA, 2L), rep(2L, 1000L), "2", list(2L),
    matrix(2L, 1, 1), c(TRUE, FALSE), as.raw(c(2, 4)), 2 + 0i,
    -.Machine$integer.max, c(fz_pow2(30), 2L), 2^30,
    2:4, rev(2:4), sort(c(4L, 2L))
  ))
}

# Hostile values for one state field or configuration key.
fz_hostile_field <- function(name, rows, cols) {
  switch(name,
    board = fz_hostile_board(rows, cols),
    next_tiles = fz_hostile_queue(),
    score = fz_pick(list(Inf, -Inf, NaN, NA_real_, 1e308, -1e308, 0L, "0", 2^53)),
    rng_seed = fz_pick(list(0, -1, NaN, Inf, -Inf, 2^32, 2^32 + 7, 2^63, -2^63,
                            4294967295, 0.5, NA_real_, 1L, "1")),
    over = fz_pick(list(NA, TRUE, FALSE, 2L, NaN, 0 + 1i, "TRUE", logical(),
                        c(TRUE, FALSE), as.raw(1))),
    moves = fz_pick(list(NA_integer_, .Machine$integer.max,
                         .Machine$integer.max - 1L, -5L, 2.5, 1e10, -1e10,
                         -.Machine$integer.max, "1")),
    continues_used = ,
    continues_remaining = fz_pick(list(NA_integer_, 0L, -1L, 1L,
                                       .Machine$integer.max,
                                       -.Machine$integer.max, 1e10, c(1L, 5L),
                                       integer(), "1")),
    max_observed_tile = fz_pick(list(NA_integer_, -1L, 0L, 3L, fz_pow2(30),
                                     .Machine$integer.max, 1e12, "8")),
    max_continues = fz_pick(list(NA_integer_, .Machine$integer.max,
                                 -.Machine$integer.max, 0L, -1L, 1e10)),
    continue_clear_rows = fz_pick(list(NA_integer_, 0L, -5L,
                                       .Machine$integer.max, 1e10, -1e10)),
    max_spawn_value = fz_pick(list(NA_integer_, 0L, 1L, 3L,
                                   .Machine$integer.max, fz_pow2(30), -1L, 1e10)),
    spawn_distribution = fz_pick(list("uniform", "weighted_high", "Uniform",
                                      "", NA_character_, c("a", "b"), 1L,
                                      as.character(2L))),
    spawn_weight_decay = fz_pick(list(NaN, NA_real_, 0, -1, Inf, -Inf, 1e308,
                                      1e-308, 2, -0.5)),
    next_count = fz_pick(list(0L, -1L, NA_integer_, 1L, 5L, 2.9,
                              -.Machine$integer.max)),
    rows = ,
    cols = fz_pick(list(0L, 1L, 12L, -1L, NA_integer_, -.Machine$integer.max,
                        2.7, "3")),
    fz_pick(fz_odd_values())
  )
}

fz_config_keys <- names(fz_config())

# A configuration with a few keys changed, removed, repeated or renamed.
fz_hostile_config <- function() {
  cfg <- fz_random_config()
  for (i in seq_len(sample(0:3, 1L))) {
    key <- sample(fz_config_keys, 1L)
    how <- sample.int(10L, 1L)
    if (how == 1L) {
      cfg[[key]] <- NULL
    } else if (how == 2L) {
      cfg[key] <- list(NULL)
    } else if (how == 3L) {
      cfg <- c(cfg, stats::setNames(list(fz_odd_value_for(key)), key))
    } else if (how == 4L) {
      names(cfg)[names(cfg) == key] <- toupper(key)
    } else if (how == 5L) {
      names(cfg)[names(cfg) == key] <- NA_character_
    } else if (how == 6L) {
      cfg[key] <- list(fz_odd_value_for(key))
    } else {
      cfg[key] <- list(fz_hostile_field(key, 4L, 4L))
    }
  }
  if (runif(1) < 0.05) {
    # Both board sizes far too large to allocate, or one of them 0. The
    # smallest pair, 2^24 by 2^24 cells, needs more bytes than a 64-bit
    # address space holds, so the refusal does not depend on how the
    # machine overcommits memory.
    big <- sample(list(fz_pow2(24), .Machine$integer.max, 2^40), 2L, TRUE)
    if (runif(1) < 0.5) big[[sample.int(2L, 1L)]] <- 0L
    cfg$rows <- big[[1L]]
    cfg$cols <- big[[2L]]
  }
  if (runif(1) < 0.6) return(cfg)
  fz_container_variant(cfg)
}

# The same list in another container: unnamed, reversed, a pairlist, an
# environment, a named atomic vector, with a class, or something else.
fz_container_variant <- function(x) {
  switch(sample.int(8L, 1L),
    unname(x),
    rev(x),
    as.pairlist(x),
    tryCatch(list2env(x), error = function(e) x),
    unlist(x[vapply(x, is.numeric, logical(1))]),
    structure(x, class = "fz_thing"),
    NULL,
    fz_pick(fz_odd_values())
  )
}

# The state with a few fields changed, removed, repeated or renamed, or
# the whole list replaced by something else.
fz_hostile_state <- function(state) {
  rows <- sample(1:6, 1L)
  cols <- sample(1:6, 1L)
  if (runif(1) < 0.6) {
    rows <- max(nrow(state$board), 1L)
    cols <- max(ncol(state$board), 1L)
  }
  for (i in seq_len(sample(c(1L, 1L, 2L, 3L), 1L))) {
    how <- sample.int(12L, 1L)
    if (how <= 7L) {
      field <- sample(c(fz_state_names, "board", "board", "next_tiles"), 1L)
      state[field] <- list(fz_hostile_field(field, rows, cols))
    } else if (how == 8L) {
      key <- sample(fz_config_keys, 1L)
      cfg <- state$config
      if (is.list(cfg)) {
        cfg[key] <- list(fz_hostile_field(key, rows, cols))
        state$config <- cfg
      }
    } else if (how == 9L) {
      state[[sample(fz_state_names, 1L)]] <- NULL
    } else if (how == 10L) {
      field <- sample(fz_state_names, 1L)
      state <- c(stats::setNames(list(fz_pick(fz_odd_values())), field), state)[
        if (runif(1) < 0.5) seq_len(length(state) + 1L) else c(2:(length(state) + 1L), 1L)
      ]
    } else if (how == 11L) {
      names(state)[sample.int(length(state), 1L)] <-
        fz_pick(list(NA_character_, "", "BOARD", "board "))
    } else {
      state$config <- fz_hostile_config()
    }
  }
  if (runif(1) < 0.75) return(state)
  fz_container_variant(state)
}

# Columns of every odd kind; mostly legal ones for the given board width.
fz_hostile_column <- function(cols) {
  legal <- if (cols > 0L) seq_len(cols) else 1L
  if (runif(1) < 0.5) return(legal[sample.int(length(legal), 1L)])
  fz_pick(c(
    list(0L, -1L, cols + 1L, NA_integer_, NA_real_, NA, NaN, Inf, -Inf, 1.5,
         1.99, -0.5, 2^31, 1e10, -1e10, .Machine$integer.max,
         -.Machine$integer.max, as.double(cols), cols + 0.999, TRUE, FALSE,
         1 + 0i, as.raw(1), factor("a"), matrix(1L, 1, 1), "1", list(1L),
         NULL, integer(), c(1L, 2L)),
    fz_odd_values()
  ))
}

# Seeds of every odd kind; mostly ordinary whole numbers.
fz_hostile_seed <- function() {
  if (runif(1) < 0.6) {
    return(sample.int(.Machine$integer.max, 1L) * sample(c(-1L, 1L), 1L))
  }
  fz_pick(c(
    list(0L, 1L, -1L, NA_integer_, NA_real_, 12.9, -12.9, 2^31, -2^31, 2^32,
         1e300, NaN, Inf, .Machine$integer.max, -.Machine$integer.max, TRUE,
         as.raw(255), 7 + 3i, "42", integer(), 1:2),
    fz_odd_values()
  ))
}

# How fast is a drop turn, and how close does simulate_games() come to a
# bare loop of drops? Prints one table, every figure measured in this
# run. Run it with `make bench`, which installs the package first.
#
# Settings, all from the environment:
#   PLUMTIDE_BENCH_QUICK=1      a smoke run of a few seconds (figures noisy)
#   PLUMTIDE_BENCH_SECONDS=s    seconds per measuring round (default 0.3)
#   PLUMTIDE_BENCH_ROUNDS=n     rounds per figure; the best one counts
#                               (default 5)
#   PLUMTIDE_BENCH_STRICT=1     exit with status 1 when a target is missed
#
# Base R only. Times are the CPU time (user + system) of this R process
# from proc.time(), so that time spent waiting for a core that another
# process holds is not counted; the best of several short rounds is kept
# for the same reason, as the machines this runs on are shared.


# The directory of this script, so that it runs from anywhere.
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  else normalizePath("bench")
})
source(file.path(bench_dir, "settings.R"))

invisible(loadNamespace("plumtide"))

now <- function() {
  time <- proc.time()
  time[[1L]] + time[[2L]]
}

game_config <- list(rows = 6L, cols = 7L, next_count = 3L,
                    max_spawn_value = 64L, spawn_distribution = "uniform",
                    spawn_weight_decay = 0.5, max_continues = 2L,
                    continue_clear_rows = 2L)

# ---------------------------------------------------------------------------
# The yardstick: compiled here, outside the package, into a temporary
# directory, and loaded for this run only.

build_yardstick <- function() {
  dir <- tempfile("plumtide-bench-")
  dir.create(dir)
  file.copy(file.path(bench_dir, "yardstick.c"), dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  log <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
                                  c("CMD", "SHLIB", "yardstick.c"),
                                  stdout = TRUE, stderr = TRUE))
  lib <- file.path(dir, paste0("yardstick", .Platform$dynlib.ext))
  if (!file.exists(lib)) {
    stop("could not build the yardstick:\n", paste(log, collapse = "\n"))
  }
  dyn.load(lib)
  invisible(lib)
}

# ---------------------------------------------------------------------------
# Whole games with a fixed policy: the next column, cycling left to right,
# whose top cell is empty. One player function per routine, written out
# with the routine's name in place, so every routine is driven by exactly
# the same R code. A game ends when the state says it is over or after
# `game_length` turns (the yardstick never fills its board, so it is cut
# at the real games' mean length). Games use the seeds 1, 2, 3, ... and
# play on until `seconds` have passed at the end of a game.

make_player <- function(routine, package) {
  player <- bquote(function(config, seconds, game_length = Inf) {
    rows <- config$rows
    cols <- config$cols
    turns <- 0
    games <- 0L
    start <- now()
    repeat {
      games <- games + 1L
      state <- .Call("_plumtide_cpp_new_game", config, games,
                     PACKAGE = "plumtide")
      last <- 0L
      played <- 0L
      while (!state$over && played < game_length) {
        repeat {
          last <- last %% cols + 1L
          if (state$board[rows, last] == 0L) break
        }
        state <- .Call(.(routine), state, last, PACKAGE = .(package))
        played <- played + 1L
      }
      turns <- turns + played
      elapsed <- now() - start
      if (elapsed >= seconds) break
    }
    c(turns = turns, games = games, seconds = elapsed)
  })
  eval(player)
}

play_fast <- make_player("_plumtide_cpp_drop_tile_fast", "plumtide")
play_animated <- make_player("_plumtide_cpp_drop_tile", "plumtide")
play_yardstick <- make_player("yardstick_drop", "yardstick")
play_noop <- make_player("yardstick_noop", "yardstick")

rate <- function(run) run[["turns"]] / run[["seconds"]]

# ---------------------------------------------------------------------------
# Lone tiles: an n x n board where no two neighbours are equal (a
# checkerboard of 2 and 4) and the top cell of every odd column is empty.
# The tile dropped is an 8, into column 1: it lands in the top row beside
# and above tiles of other values, so nothing merges and the whole board
# has to be searched to know it.

lone_tile_state <- function(n) {
  config <- game_config
  config$rows <- n
  config$cols <- n
  state <- .Call("_plumtide_cpp_new_game", config, 1L, PACKAGE = "plumtide")
  board <- matrix(0L, n, n)
  board[] <- ifelse((row(board) + col(board)) %% 2L == 0L, 2L, 4L)
  board[n, seq(1L, n, by = 2L)] <- 0L
  state$board <- board
  state$next_tiles <- c(8L, 8L, 8L)
  state$max_observed_tile <- 8L
  state
}

# Seconds per call of the fast drop on each of the states, the same state
# every time (the routine never changes its input). For each state the
# count of calls is chosen so that one round takes about `seconds`; the
# states take turns round by round, like the game figures, and each keeps
# its best round.
time_fast_drops <- function(states, seconds, rounds) {
  calls <- function(state, n) {
    start <- now()
    for (i in seq_len(n)) {
      .Call("_plumtide_cpp_drop_tile_fast", state, 1L, PACKAGE = "plumtide")
    }
    now() - start
  }
  counts <- vapply(states, function(state) {
    n <- 1L
    repeat {
      t <- calls(state, n)
      if (t >= min(0.05, seconds / 2)) break
      n <- n * 4L
    }
    max(1L, as.integer(ceiling(n * seconds / max(t, 1e-3))))
  }, integer(1))
  best <- rep(Inf, length(states))
  for (k in seq_len(rounds)) {
    for (i in seq_along(states)) {
      best[i] <- min(best[i], calls(states[[i]], counts[i]) / counts[i])
    }
  }
  best
}

# Least-squares slope of log(y) on log(x).
loglog_slope <- function(x, y) {
  lx <- log(x)
  ly <- log(y)
  sum((lx - mean(lx)) * (ly - mean(ly))) / sum((lx - mean(lx))^2)
}

# ---------------------------------------------------------------------------
# Checks that the setup measures what it claims, before any timing.

build_yardstick()

local({
  s0 <- .Call("_plumtide_cpp_new_game", game_config, 1L, PACKAGE = "plumtide")
  y <- .Call("yardstick_drop", s0, 1L, PACKAGE = "yardstick")
  if (!identical(names(y), names(s0)) || !identical(y$board, s0$board) ||
      !identical(y$next_tiles, s0$next_tiles)) {
    stop("the yardstick does not return a copy of the state list")
  }
  for (n in c(4L, 32L)) {
    s <- lone_tile_state(n)
    out <- .Call("_plumtide_cpp_drop_tile_fast", s, 1L, PACKAGE = "plumtide")
    expected <- s$board
    expected[n, 1L] <- 8L
    if (out$last_drop$merges != 0L || !identical(out$board, expected) ||
        isTRUE(out$over)) {
      stop("the lone-tile board merged or ended; the setup is wrong")
    }
  }
  # Both drops play the same game from the same seed and columns.
  fast <- animated <- s0
  while (!fast$over) {
    column <- which(fast$board[game_config$rows, ] == 0L)[1L]
    fast <- .Call("_plumtide_cpp_drop_tile_fast", fast, column,
                  PACKAGE = "plumtide")
    animated <- .Call("_plumtide_cpp_drop_tile", animated, column,
                      PACKAGE = "plumtide")
  }
  fast$animation <- animated$animation <- NULL
  if (!identical(fast, animated)) {
    stop("the fast and the animated drop played different games")
  }
})

# ---------------------------------------------------------------------------
# Measurements. The three game figures are taken in interleaved rounds, so
# that a slow patch of a shared machine hits all of them alike; each figure
# is the best of its rounds.

# A warm-up first. Until R's collector has run a few times, every new
# vector lands on memory never touched before, and all the routines run
# at well under half their later speed; the run has to be past that.
warm_up <- if (quick) 0.8 else 1.5
warm_start <- now()
while (now() - warm_start < warm_up) {
  invisible(play_fast(game_config, 0.1))
  invisible(play_yardstick(game_config, 0.1, 80))
  invisible(play_animated(game_config, 0.1))
  invisible(play_noop(game_config, 0.1, 80))
}

fast_rate <- animated_rate <- yard_rate <- noop_rate <- 0
turns_per_game <- NA_real_
for (k in seq_len(rounds)) {
  run <- play_fast(game_config, seconds)
  fast_rate <- max(fast_rate, rate(run))
  if (is.na(turns_per_game)) {
    turns_per_game <- run[["turns"]] / run[["games"]]
  }
  run <- play_yardstick(game_config, seconds, round(turns_per_game))
  yard_rate <- max(yard_rate, rate(run))
  run <- play_animated(game_config, seconds)
  animated_rate <- max(animated_rate, rate(run))
  run <- play_noop(game_config, seconds, round(turns_per_game))
  noop_rate <- max(noop_rate, rate(run))
}

sizes <- c(32L, 64L, 128L)
lone_us <- 1e6 * time_fast_drops(lapply(sizes, lone_tile_state), seconds,
                                 rounds)
exponent <- loglog_slope(sizes^2, lone_us)

# simulate_games() against a minimal R loop that plays the same games: each
# game's seed seeds R's generator, every turn picks a random column with room
# and calls the fast drop directly, and continues are used as they come. The
# "random" policy's turns per second and the "greedy" policy's drops per
# second (it tries every column with room each turn) are both measured
# against that loop's turns per second, in interleaved rounds, best of each.

ns <- asNamespace("plumtide")
simulate_games <- getExportedValue("plumtide", "simulate_games")
sim_config <- getExportedValue("plumtide", "game_config")(rows = 6L, cols = 7L)
native_new <- get("_plumtide_cpp_new_game", ns)
native_fast <- get("_plumtide_cpp_drop_tile_fast", ns)
native_continue <- get("_plumtide_cpp_continue_game", ns)

set_game_rng <- function(seed) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
}

# Plays the games of `seeds`; returns the turns played and the scores.
minimal_random <- function(config, seeds) {
  rows <- config$rows
  turns <- 0
  scores <- numeric(length(seeds))
  for (i in seq_along(seeds)) {
    set_game_rng(seeds[[i]])
    state <- .Call(native_new, config, seeds[[i]])
    repeat {
      while (!state$over) {
        columns <- which(state$board[rows, ] == 0L)
        state <- .Call(native_fast, state,
                       columns[sample.int(length(columns), 1L)])
        turns <- turns + 1
      }
      if (state$continues_remaining < 1L) break
      state <- .Call(native_continue, state)
    }
    scores[i] <- state$score
  }
  list(turns = turns, scores = scores)
}

# The drops the greedy policy makes in a run: one per column with room at
# every turn, counted by replaying the run's kept moves.
greedy_drop_calls <- function(result, config) {
  rows <- config$rows
  calls <- 0
  for (i in seq_len(nrow(result))) {
    state <- .Call(native_new, config, result$seed[[i]])
    for (move in result$game_moves[[i]]) {
      if (move == 0L) {
        state <- .Call(native_continue, state)
      } else {
        calls <- calls + sum(state$board[rows, ] == 0L)
        state <- .Call(native_fast, state, move)
      }
    }
  }
  calls
}

timed <- function(expr) {
  start <- now()
  value <- expr
  list(value = value, seconds = now() - start)
}

# Games per round, from a short first run, so that a round takes about
# `seconds`.
games_for <- function(policy) {
  first <- timed(simulate_games(2L, policy, sim_config, seed = 7))
  max(2L, as.integer(ceiling(2 * seconds / max(first$seconds, 1e-3))))
}

sim_note <- tryCatch({
  random_games <- games_for("random")
  greedy_games <- games_for("greedy")
  random_seeds <- ns$game_seeds(1L, random_games)
  # The loop and simulate_games() must play the very same games.
  check <- simulate_games(random_games, "random", sim_config, seed = 1L)
  if (!identical(minimal_random(sim_config, random_seeds)$scores,
                 check$score)) {
    stop("the minimal loop and simulate_games() played different games")
  }
  kept <- simulate_games(greedy_games, "greedy", sim_config, seed = 2L,
                         keep_moves = TRUE)
  greedy_calls <- greedy_drop_calls(kept, sim_config)
  loop_rate <- random_rate <- greedy_rate <- 0
  for (k in seq_len(rounds)) {
    run <- timed(minimal_random(sim_config, random_seeds))
    loop_rate <- max(loop_rate, run$value$turns / run$seconds)
    run <- timed(simulate_games(random_games, "random", sim_config, seed = 1L))
    random_rate <- max(random_rate, sum(run$value$moves) / run$seconds)
    run <- timed(simulate_games(greedy_games, "greedy", sim_config,
                                seed = 2L))
    if (!identical(run$value$score, kept$score)) {
      stop("keeping the moves changed the greedy games")
    }
    greedy_rate <- max(greedy_rate, greedy_calls / run$seconds)
  }
  sim_turns <- sum(check$moves) / random_games
  NULL
}, error = function(e) paste("failed:", conditionMessage(e)))

# ---------------------------------------------------------------------------
# The table.

targets <- list(
  yard = list(value = fast_rate / yard_rate, bound = 0.7, above = TRUE),
  growth = list(value = exponent, bound = 1.1, above = FALSE),
  animated = list(value = animated_rate / fast_rate, bound = 0.25,
                  above = TRUE)
)
if (is.null(sim_note)) {
  targets$sim_random <- list(value = random_rate / loop_rate, bound = 0.8,
                             above = TRUE)
  targets$sim_greedy <- list(value = greedy_rate / loop_rate, bound = 0.8,
                             above = TRUE)
}
verdict <- function(t) {
  ok <- if (t$above) t$value >= t$bound else t$value <= t$bound
  ok
}
target_text <- function(t) {
  sprintf("%s %.2f", if (t$above) ">=" else "<=", t$bound)
}

fmt_int <- function(x) formatC(x, format = "d", big.mark = ",")
fmt_us <- function(rate) sprintf("%.2f", 1e6 / rate)
rows <- list(
  c("fast drop, 6 x 7 games", fmt_int(round(fast_rate)), "turns/s", "", ""),
  c("animated drop, 6 x 7 games", fmt_int(round(animated_rate)), "turns/s",
    "", ""),
  c("yardstick (boundary only), same loop", fmt_int(round(yard_rate)),
    "turns/s", "", ""),
  c("R loop alone (routine returns its input)", fmt_int(round(noop_rate)),
    "turns/s", "", ""),
  c("fast drop, per turn with its loop", fmt_us(fast_rate), "us/turn", "",
    ""),
  c("yardstick, per turn with its loop", fmt_us(yard_rate), "us/turn", "",
    ""),
  c("fast drop / yardstick", sprintf("%.2f", targets$yard$value), "ratio",
    target_text(targets$yard), if (verdict(targets$yard)) "PASS" else "FAIL"),
  c("animated / fast drop", sprintf("%.2f", targets$animated$value), "ratio",
    target_text(targets$animated),
    if (verdict(targets$animated)) "PASS" else "FAIL")
)
for (i in seq_along(sizes)) {
  rows[[length(rows) + 1L]] <- c(
    sprintf("fast drop, lone tiles %d x %d", sizes[i], sizes[i]),
    sprintf("%.1f", lone_us[i]), "us/turn", "", "")
}
rows[[length(rows) + 1L]] <- c(
  "growth exponent in cells (log-log)", sprintf("%.2f", exponent), "slope",
  target_text(targets$growth), if (verdict(targets$growth)) "PASS" else "FAIL")
if (is.null(sim_note)) {
  rows <- c(rows, list(
    c("R loop, fast drop, random column", fmt_int(round(loop_rate)),
      "turns/s", "", ""),
    c("simulate_games(), \"random\"", fmt_int(round(random_rate)),
      "turns/s", "", ""),
    c("simulate_games(), \"greedy\"", fmt_int(round(greedy_rate)),
      "drops/s", "", ""),
    c("\"random\" turns / R loop turns",
      sprintf("%.2f", targets$sim_random$value), "ratio",
      target_text(targets$sim_random),
      if (verdict(targets$sim_random)) "PASS" else "FAIL"),
    c("\"greedy\" drops / R loop turns",
      sprintf("%.2f", targets$sim_greedy$value), "ratio",
      target_text(targets$sim_greedy),
      if (verdict(targets$sim_greedy)) "PASS" else "FAIL")
  ))
}

header <- c("figure", "value", "unit", "target", "result")
table <- do.call(rbind, c(list(header), rows))
widths <- apply(table, 2L, function(x) max(nchar(x)))
line <- function(cells) {
  paste(formatC(cells[1L], width = -widths[1L]),
        formatC(cells[2L], width = widths[2L]),
        formatC(cells[3L], width = -widths[3L]),
        formatC(cells[4L], width = -widths[4L]),
        formatC(cells[5L], width = -widths[5L]), sep = "  ")
}

cat(sprintf("plumtide %s drop benchmark (%s, %s)\n",
            as.character(utils::packageVersion("plumtide")),
            R.version.string, if (quick) "quick run" else "full run"))
cat(sprintf(paste0("best of %d round(s) of %.2f s CPU time; 6 x 7 games: ",
                   "cycling columns with room,\nseeds 1, 2, ...; ",
                   "%.1f turns per game\n\n"),
            rounds, seconds, turns_per_game))
cat(line(header), "\n", sep = "")
cat(paste(strrep("-", sum(widths) + 2L * 4L)), "\n", sep = "")
for (r in rows) cat(sub(" +$", "", line(r)), "\n", sep = "")
if (!is.null(sim_note)) cat("\nsimulate_games(): ", sim_note, "\n", sep = "")
if (is.null(sim_note)) {
  cat(sprintf(paste0("\nsimulate_games() and the R loop: 6 x 7 games, %d random ",
                     "(%.1f turns each)\nand %d greedy per round\n"),
              random_games, sim_turns, greedy_games))
}

missed <- !vapply(targets, verdict, logical(1))
if (any(missed)) {
  cat("\nTargets missed:", paste(names(targets)[missed], collapse = ", "), "\n")
  if (strict) quit(status = 1L)
}

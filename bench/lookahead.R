# How strong and how costly is the lookahead player? Plays the same games
# with "greedy", the lookahead player with the hand-set valuation (the
# beam search 4 drops deep, as it played before the learned player), the
# lookahead player with its defaults (the shipped network on the boards it
# plays), the same one drop deep, and the first lookahead player (the full
# search 3 drops deep, hand-set) on three configurations (the default
# one, 5 rows, "weighted_high" tiles), and prints for each the median
# scores, their ratio to greedy's, the games won against greedy and
# against the hand-set player, and the cost of a move: fast drops tried (a
# count, the same however busy the machine is) and CPU time, also given in
# fast drops' time, the median over mid-game states. Run it with `make
# bench`, which installs the package first. A quick run trains a small
# network for its board, the shipped one playing only the larger boards.
#
# Settings, all from the environment (see also settings.R):
#   PLUMTIDE_BENCH_QUICK=1            a smoke run: 3 short games on a 4 x 5
#                                     board (figures meaningless)
#   PLUMTIDE_BENCH_GAMES=n            games per policy (default 40)
#   PLUMTIDE_BENCH_WORKERS=n          processes playing them (default 2)
#   PLUMTIDE_BENCH_CONFIGS=a,b        the configurations to play, among
#                                     default, rows5, weighted_high (all by
#                                     default)
#   PLUMTIDE_BENCH_STRICT=1           exit with status 1 when a target is
#                                     missed
#   PLUMTIDE_BENCH_LOOKAHEAD_SAVE=f   also keep the default configuration's
#                                     runs in the file f (an .rds of the
#                                     stacked results, for
#                                     tools/simulation-figure.R)
#
# Times are CPU time (user + system) of this process and of the worker
# processes, so that waiting for a core another process holds is not
# counted.

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  else normalizePath("bench")
})
source(file.path(bench_dir, "settings.R"))

library(plumtide)

# CPU seconds used so far by this process and its finished children.
cpu_now <- function() {
  time <- proc.time()
  sum(time[c(1L, 2L, 4L, 5L)], na.rm = TRUE)
}

configs <- if (quick) {
  list(quick = game_config(rows = 4, cols = 5))
} else {
  list(default = game_config(), rows5 = game_config(rows = 5),
       weighted_high = game_config(spawn_distribution = "weighted_high"))
}
chosen <- strsplit(Sys.getenv("PLUMTIDE_BENCH_CONFIGS", ""), ",")[[1]]
if (length(chosen) > 0L && !quick) {
  unknown <- setdiff(chosen, names(configs))
  if (length(unknown)) stop("unknown configuration: ", unknown[[1]])
  configs <- configs[chosen]
}
games <- as.integer(Sys.getenv("PLUMTIDE_BENCH_GAMES",
                               if (quick) "3" else "40"))
workers <- as.integer(Sys.getenv("PLUMTIDE_BENCH_WORKERS", "2"))
if (is.na(games) || games < 1L) stop("PLUMTIDE_BENCH_GAMES must be >= 1")
if (is.na(workers) || workers < 1L) stop("PLUMTIDE_BENCH_WORKERS must be >= 1")
master_seed <- 1L
# the learned players' evaluation: the shipped network, or in a quick run
# one trained for its board in a second
learned <- if (quick) {
  train_player(configs$quick, games = 8, seed = 1, batch_size = 4,
               batches = 2)
} else {
  "default"
}
players <- list(greedy = "greedy",
                hand_set = policy_lookahead(evaluation = "hand-set"),
                lookahead = policy_lookahead(evaluation = learned),
                one_drop = policy_lookahead(1, evaluation = learned),
                full3 = policy_lookahead(3, "full", "hand-set"))

# One run of `policy` on the bench's games, with the CPU time it took.
timed_run <- function(policy, config) {
  start <- cpu_now()
  result <- simulate_games(games, policy, config, seed = master_seed,
                           workers = workers)
  list(result = result, seconds = cpu_now() - start)
}

# Microseconds per fast drop into each column with room of states met in a
# greedy game, the best of the rounds.
fast_drop_cost <- function(config) {
  fast <- getNativeSymbolInfo("_plumtide_cpp_drop_tile_fast", "plumtide")
  states <- list()
  game <- new_game(config, 7L)
  while (!game$over && length(states) < 60L) {
    greedy <- plumtide:::greedy_step(unclass(game))
    game <- drop_tile(game, greedy$last_drop$column)
    states[[length(states) + 1L]] <- unclass(game)
  }
  best <- Inf
  for (round in seq_len(rounds)) {
    n <- 0L
    start <- cpu_now()
    while (cpu_now() - start < seconds) {
      for (state in states) {
        top <- state$board[nrow(state$board), ]
        for (column in which(top == 0L)) {
          .Call(fast, state, column)
          n <- n + 1L
        }
      }
    }
    best <- min(best, (cpu_now() - start) / n * 1e6)
  }
  best
}

# Mid-game states: every 10th state of a game the first lookahead player
# plays, from move 50 on, at most 40.
mid_game_states <- function(config) {
  game <- new_game(config, 11L)
  states <- list()
  policy <- policy_lookahead(3, "full")
  while (!game$over && length(states) < 40L) {
    game <- drop_tile(game, policy(game))
    if (game$moves >= 50L && game$moves %% 10L == 0L) {
      states[[length(states) + 1L]] <- unclass(game)
    }
  }
  states
}

# The cost of a move of `policy` on `states`: the medians of the fast drops
# tried and of the CPU milliseconds.
move_cost <- function(policy, states) {
  depth <- attr(policy, "depth")
  search <- attr(policy, "search")
  valuer <- environment(policy)$valuer
  search_with <- plumtide:::search_with
  cost <- vapply(states, function(state) {
    start <- cpu_now()
    drops <- search_with(state, depth, search, valuer)$drops
    c(drops, (cpu_now() - start) * 1000)
  }, numeric(2))
  # CPU time is counted in 1 ms ticks or coarser: time the lot again for
  # the mean, and scale the median drops by it
  start <- cpu_now()
  for (round in 1:3) for (state in states) {
    search_with(state, depth, search, valuer)
  }
  mean_ms <- (cpu_now() - start) * 1000 / (3 * length(states))
  c(drops = median(cost[1, ]), ms = mean_ms * median(cost[1, ]) /
      mean(cost[1, ]))
}

whole <- function(x) format(round(x), big.mark = ",", scientific = FALSE)

# The table of one configuration: each player's median, ratio to greedy,
# games won against greedy, moves and cost per move.
bench_config <- function(name, config) {
  runs <- lapply(players, timed_run, config = config)
  drop_us <- fast_drop_cost(config)
  states <- mid_game_states(config)
  greedy <- runs$greedy$result$score
  hand_set <- runs$hand_set$result$score
  rows <- list()
  for (player in names(players)) {
    score <- runs[[player]]$result$score
    moves <- sum(runs[[player]]$result$moves)
    won <- function(other, name) {
      if (player %in% name) "" else
        sprintf("%d of %d", sum(score > other), games)
    }
    row <- c(player, whole(median(score)),
             sprintf("%.1f", median(score) / median(greedy)),
             won(greedy, "greedy"), won(hand_set, c("greedy", "hand_set")),
             whole(moves / games),
             sprintf("%.2f", runs[[player]]$seconds / moves * 1000))
    if (player == "greedy") {
      row <- c(row, "", "", "")
    } else {
      cost <- move_cost(players[[player]], states)
      row <- c(row, whole(cost[["drops"]]), sprintf("%.2f", cost[["ms"]]),
               whole(cost[["ms"]] * 1000 / drop_us))
    }
    rows[[player]] <- row
  }
  table <- do.call(rbind, rows)
  colnames(table) <- c("player", "median", "/greedy", "won", "vs hand-set",
                       "moves", "ms/move", "drops", "mid ms", "drops' time")
  list(name = name, config = config, table = table, drop_us = drop_us,
       runs = runs)
}

results <- Map(bench_config, names(configs), configs)

save_to <- Sys.getenv("PLUMTIDE_BENCH_LOOKAHEAD_SAVE", "")
if (nzchar(save_to)) {
  first <- results[[1L]]$runs
  saveRDS(rbind(first$greedy$result, first$lookahead$result), save_to)
}

cat(sprintf(paste0("\nLookahead against greedy: %d games each, the same ",
                   "seeds (master seed %d), %d worker%s%s.\n",
                   "Cost per move: the median over mid-game states of the ",
                   "fast drops tried, of the CPU time, and of that time ",
                   "in fast drops' time.\n"),
            games, master_seed, workers, if (workers == 1L) "" else "s",
            if (quick) "; a quick run, figures not meaningful" else ""))
for (result in results) {
  cat(sprintf("\n%s: %d x %d board, %s tiles; fast drop %.1f us\n\n",
              result$name, result$config$rows, result$config$cols,
              result$config$spawn_distribution, result$drop_us))
  table <- rbind(colnames(result$table), result$table)
  widths <- apply(nchar(table), 2, max)
  for (i in seq_len(nrow(table))) {
    cells <- vapply(seq_along(widths), function(j) {
      formatC(table[i, j], width = if (j == 1L) -widths[[j]] else widths[[j]])
    }, character(1))
    cat(cells, "\n")
  }
}

# The targets, on the default configuration: the hand-set player at least
# 20 times greedy's median within 800 fast drops' time per move; the
# default player (learned) at least 50 times within 800; one drop deep, at
# least the hand-set player's median in under 20.
first <- results[[1L]]
figure <- function(player, column) {
  as.numeric(gsub(",", "", first$table[player, column]))
}
targets <- c(
  "hand-set ratio >= 20" = figure("hand_set", "/greedy") >= 20,
  "hand-set cost <= 800" = figure("hand_set", "drops' time") <= 800,
  "learned ratio >= 50" = figure("lookahead", "/greedy") >= 50,
  "learned cost <= 800" = figure("lookahead", "drops' time") <= 800,
  "one drop >= hand-set" =
    figure("one_drop", "median") >= figure("hand_set", "median"),
  "one drop cost < 20" = figure("one_drop", "drops' time") < 20)
cat(sprintf("\nTargets on %s: %s\n", first$name,
            paste(names(targets), ifelse(targets, "PASS", "FAIL"),
                  collapse = "; ")))
if (strict && !quick && !all(targets)) quit(status = 1)

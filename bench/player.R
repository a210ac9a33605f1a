# How strong and how costly is the learned player? Plays the same games
# as bench/lookahead.R (master seed 1) with "greedy", the hand-set
# lookahead player with its defaults and the learned player one drop deep
# and at its default search, on the default configuration, 5 rows and
# "weighted_high" tiles (the shipped network was trained on the first
# only), and prints for each the median score, its ratio to greedy's, the
# games won against greedy and against the hand-set lookahead, and the
# cost of a move on mid-game states (fast drops made, CPU time, and that
# time in fast drops' time). Run it with `make bench`.
#
# Settings, from the environment (see also settings.R):
#   PLUMTIDE_BENCH_QUICK=1        3 short games on a 4 x 5 board
#   PLUMTIDE_BENCH_GAMES=n        games per player (default 40)
#   PLUMTIDE_BENCH_WORKERS=n      processes playing them (default 2)
#   PLUMTIDE_BENCH_CONFIGS=a,b    among default, rows5, weighted_high
#   PLUMTIDE_BENCH_PLAYER=file    a player file to measure instead of the
#                                 shipped network
#   PLUMTIDE_BENCH_PLAYERS=a,b    the players, among greedy, lookahead,
#                                 learned1, learned (all by default)
#   PLUMTIDE_BENCH_STRICT=1       exit with status 1 when a target is
#                                 missed

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  else normalizePath("bench")
})
source(file.path(bench_dir, "settings.R"))

library(plumtide)
ns <- asNamespace("plumtide")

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
pick <- function(variable, choices) {
  chosen <- strsplit(Sys.getenv(variable, ""), ",")[[1]]
  if (length(chosen) == 0L) return(choices)
  unknown <- setdiff(chosen, names(choices))
  if (length(unknown)) stop("unknown choice in ", variable, ": ", unknown[[1]])
  choices[chosen]
}
if (!quick) configs <- pick("PLUMTIDE_BENCH_CONFIGS", configs)
games <- as.integer(Sys.getenv("PLUMTIDE_BENCH_GAMES",
                               if (quick) "3" else "40"))
workers <- as.integer(Sys.getenv("PLUMTIDE_BENCH_WORKERS", "2"))
master_seed <- 1L
file <- Sys.getenv("PLUMTIDE_BENCH_PLAYER", "")
evaluation <- if (quick) {
  train_player(configs$quick, games = 8, seed = 1, batch_size = 4,
               batches = 2)
} else if (nzchar(file)) {
  load_player(file)
} else {
  ns$shipped_player()
}
players <- pick("PLUMTIDE_BENCH_PLAYERS", list(
  greedy = "greedy", lookahead = policy_lookahead(),
  learned1 = ns$learned_policy(evaluation, 1L, Inf, 0L),
  learned = ns$learned_policy(evaluation)))

timed_run <- function(policy, config) {
  start <- cpu_now()
  result <- simulate_games(games, policy, config, seed = master_seed,
                           workers = workers)
  list(result = result, seconds = cpu_now() - start)
}

# Microseconds per fast drop into each column with room of states met in a
# greedy game, the best of the rounds (as bench/lookahead.R measures it).
fast_drop_cost <- function(config) {
  fast <- getNativeSymbolInfo("_plumtide_cpp_drop_tile_fast", "plumtide")
  states <- list()
  game <- new_game(config, 7L)
  while (!game$over && length(states) < 60L) {
    game <- drop_tile(game, ns$policy_greedy(game))
    states[[length(states) + 1L]] <- unclass(game)
  }
  best <- Inf
  for (round in seq_len(rounds)) {
    n <- 0L
    start <- cpu_now()
    while (cpu_now() - start < seconds) {
      for (state in states) {
        for (column in which(state$board[nrow(state$board), ] == 0L)) {
          .Call(fast, state, column)
          n <- n + 1L
        }
      }
    }
    best <- min(best, (cpu_now() - start) / n * 1e6)
  }
  best
}

# Mid-game states, as bench/lookahead.R takes them: every 10th state of a
# game the first lookahead player plays, from move 50 on, at most 40.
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

# The drops a move of `policy` makes in `state`, and the search itself.
search_of <- function(policy) {
  if (identical(attr(policy, "plumtide_label"), "learned")) {
    net <- environment(policy)$net
    depth <- attr(policy, "depth")
    beam <- environment(policy)$beam
    chance <- environment(policy)$chance
    return(function(state) {
      ns$learned_choice(state, net, depth, beam, chance)$drops
    })
  }
  depth <- attr(policy, "depth")
  search <- attr(policy, "search")
  function(state) ns$search_best(state, depth, search)$drops
}

# The cost of a move on `states`: the median drops made and the CPU
# milliseconds (timed over three rounds of all states, the median drops
# scaled by it, as bench/lookahead.R does).
move_cost <- function(policy, states) {
  search <- search_of(policy)
  drops <- vapply(states, search, numeric(1))
  start <- cpu_now()
  for (round in 1:3) for (state in states) search(state)
  mean_ms <- (cpu_now() - start) * 1000 / (3 * length(states))
  c(drops = median(drops), ms = mean_ms * median(drops) / mean(drops))
}

whole <- function(x) format(round(x), big.mark = ",", scientific = FALSE)

bench_config <- function(name, config) {
  runs <- lapply(players, timed_run, config = config)
  drop_us <- fast_drop_cost(config)
  states <- mid_game_states(config)
  greedy <- runs$greedy$result$score
  handset <- runs$lookahead$result$score
  rows <- list()
  for (player in names(players)) {
    score <- runs[[player]]$result$score
    moves <- sum(runs[[player]]$result$moves)
    won <- function(other) {
      if (is.null(other) || identical(other, score)) "" else
        sprintf("%d of %d", sum(score > other), games)
    }
    row <- c(player, whole(median(score)),
             if (is.null(greedy)) "" else
               sprintf("%.1f", median(score) / median(greedy)),
             won(greedy), won(handset), whole(moves / games))
    if (identical(players[[player]], "greedy")) {
      row <- c(row, "", "", "")
    } else {
      cost <- move_cost(players[[player]], states)
      row <- c(row, whole(cost[["drops"]]), sprintf("%.3f", cost[["ms"]]),
               whole(cost[["ms"]] * 1000 / drop_us))
    }
    rows[[player]] <- row
  }
  table <- do.call(rbind, rows)
  colnames(table) <- c("player", "median", "/greedy", "won vs greedy",
                       "vs lookahead", "moves", "drops", "mid ms",
                       "drops' time")
  list(name = name, config = config, table = table, drop_us = drop_us)
}

results <- Map(bench_config, names(configs), configs)

cat(sprintf(paste0("\nThe learned player (%s) against greedy and the hand-set ",
                   "lookahead: %d games each, the same seeds (master seed ",
                   "%d), %d worker%s%s.\n"),
            evaluation$digest, games, master_seed, workers,
            if (workers == 1L) "" else "s",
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

# The targets, on the default configuration: the learned player at its
# default search at least 50 times greedy's median within 800 fast drops'
# time a move; one drop deep, at least the hand-set lookahead's median in
# under 20.
first <- results[[1L]]$table
figure <- function(player, column) {
  if (!player %in% rownames(first)) return(NA)
  as.numeric(gsub(",", "", first[player, column]))
}
targets <- c(
  strength = figure("learned", "/greedy") >= 50,
  cost = figure("learned", "drops' time") <= 800,
  one_drop = figure("learned1", "median") >= figure("lookahead", "median"),
  one_drop_cost = figure("learned1", "drops' time") < 20)
cat(sprintf("\nTargets on %s: %s\n", results[[1L]]$name,
            paste(sprintf("%s %s", names(targets),
                          ifelse(is.na(targets), "n/a",
                                 ifelse(targets, "PASS", "FAIL"))),
                  collapse = "; ")))
if (strict && !quick && !all(targets, na.rm = TRUE)) quit(status = 1)

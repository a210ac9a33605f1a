#' Play many games automatically
#'
#' Plays `n` games to the end with a policy that picks every column, using
#' the game's continues when it runs out of room, and reports how each
#' game went. Useful to compare configurations or strategies: stack the
#' results of several runs with [rbind()] and look at them with
#' [summary()][summary.plumtide_simulation()] and
#' [plot()][plot.plumtide_simulation()].
#'
#' Every game gets its own seed, drawn up front from `seed`. That seed
#' fixes the game's tiles and also seeds R's random number generator
#' while the game is played, so the `"random"` policy (and any policy
#' function that uses R's generator) makes the same choices in the same
#' game whichever process plays it. The result depends only on `n`,
#' `policy`, `config`, `seed`, `keep_moves` and `label`, never on `workers`,
#' `backend`, `chunk_size` or the future plan, and your own random number
#' stream is left as it was.
#'
#' @section Playing fair:
#' A policy function gets the whole state of the game, and that state holds
#' the tile generator's hidden state (`rng_seed`), from which the tiles
#' after the visible queue follow. A policy that reads it, or that plays
#' trial drops and looks at the tile they draw, knows what a player cannot
#' see and is not playing fair. The built-in policies use only the board,
#' the score, the counters, the configuration and the queue of next tiles
#' (`next_tiles`); so should yours.
#'
#' @section Running games in other processes or on other machines:
#' With `backend = "local"` (the default), `workers` R processes on this
#' machine play the games, started with the `parallel` package: forked
#' processes where the platform has them, a socket cluster otherwise.
#'
#' With `backend = "future"`, the games are handed in chunks to
#' [future.apply::future_lapply()] and run wherever the plan you have set
#' with [future::plan()] sends them: in this R session
#' (`plan(sequential)`), in background R sessions
#' (`plan(multisession, workers = 2)`), on several machines
#' (`plan(cluster, workers = c("node1", "node2"))`) or through a job
#' scheduler (with the future.batchtools or future.mirai packages). The
#' package never sets a plan itself: choose one before the call, and go back
#' to the previous one afterwards (`plan()` returns it), which also stops
#' the background sessions. This backend needs the suggested packages
#' future and future.apply.
#'
#' With either backend, `chunk_size` games go to a worker at a time. By
#' default each worker gets about eight chunks, which keeps the workers
#' equally busy; on a scheduler, whose number of workers has no fixed
#' bound, the default is one hundred chunks, and a larger `chunk_size`
#' means fewer jobs.
#'
#' @section Progress:
#' `simulate_games()` reports its progress through the progressr package
#' (when it is installed), as games or chunks of games finish, from
#' whichever process plays them. Whether and how progress is shown is yours
#' to choose, as with every package that uses progressr: turn it on once per
#' session with `progressr::handlers(global = TRUE)`, or wrap a call in
#' [progressr::with_progress()], and pick a display such as
#' `progressr::handlers("cli")`. progressr shows progress only in
#' interactive sessions, so scripts and tests stay silent; the option
#' `progressr.enable_after` (in seconds) keeps short runs from showing a
#' bar at all.
#'
#' @param n Number of games.
#' @param policy How columns are chosen: `"random"` (any column with room,
#'   equally likely), `"greedy"` (the column whose drop scores most now;
#'   ties go to moves that keep the game alive, then to fewer tiles on the
#'   board, then to the lowest column, then to the leftmost),
#'   `"lookahead"` (a search over the drops of the queue of next tiles,
#'   see [policy_lookahead()], which also makes it with another depth), or
#'   a function that takes a game state and returns a column.
#' @inheritParams new_game
#' @param seed A whole number making the whole run reproducible, or `NULL`
#'   to pick one with R's random number generator. The seed used is kept in
#'   the result's attribute `"seed"`.
#' @param workers With `backend = "local"`, the number of R processes to
#'   play the games in.
#' @param backend `"local"` to play in this R session or in `workers`
#'   processes on this machine, or `"future"` to hand the games to the
#'   future plan in force (see below).
#' @param chunk_size The number of games handed to a worker at a time, or
#'   `NULL` for a default that suits the number of workers.
#' @param keep_moves If `TRUE`, the result gets a list column `game_moves`
#'   holding each game's moves in the order played: a column number for
#'   each drop and `0` for each continue. With the row's `seed` and the
#'   configuration they rebuild the game move by move.
#' @param label A name for this run, kept in the `label` column so that the
#'   rows of several runs stacked with [rbind()] can be told apart. By
#'   default the policy's name (`"random"`, `"greedy"`, or the name of the
#'   function passed; `"custom"` when there is none).
#'
#' @return A data frame of class `plumtide_simulation` with one row per
#'   game and the columns `game` (its number), `seed` (its seed, for
#'   [new_game()]), `score`, `moves` (the number of tiles dropped),
#'   `largest_tile`, `continues_used` and `label`, followed by
#'   `game_moves` when `keep_moves = TRUE`. Its attributes `"seed"` and
#'   `"config"` hold the run's seed and configuration.
#' @seealso [summary.plumtide_simulation()] and [plot.plumtide_simulation()]
#'   to look at the results.
#' @export
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' simulate_games(5, "random", cfg, seed = 1)
#' results <- simulate_games(5, "greedy", cfg, seed = 1)
#' summary(results)
#'
#' # A policy of your own: always the leftmost column with room
#' leftmost <- function(game) legal_columns(game)[1]
#' simulate_games(3, leftmost, cfg, seed = 1)
#'
#' # Compare two policies
#' both <- rbind(simulate_games(30, "random", cfg, seed = 1),
#'               simulate_games(30, "greedy", cfg, seed = 1))
#' summary(both)
#' plot(both)
#'
#' # Rebuild the best game from its moves
#' kept <- simulate_games(10, "greedy", cfg, seed = 2, keep_moves = TRUE)
#' best <- kept[which.max(kept$score), ]
#' best$game_moves[[1]]
#'
#' # Any future plan: here two background R sessions
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   old_plan <- future::plan(future::multisession, workers = 2)
#'   results <- simulate_games(20, "greedy", cfg, seed = 1, backend = "future")
#'   future::plan(old_plan)
#'   identical(results, simulate_games(20, "greedy", cfg, seed = 1))
#' }
simulate_games <- function(n, policy = "random", config = game_config(),
                           seed = NULL, workers = 1, backend = "local",
                           chunk_size = NULL, keep_moves = FALSE,
                           label = NULL) {
  n <- check_count(n, "n", min = 1)
  as_policy(policy)
  label <- check_label(label, policy_label(policy, substitute(policy)))
  config <- as_config(config)
  if (!is.null(seed)) seed <- check_seed(seed)
  workers <- check_count(workers, "workers", min = 1)
  backend <- check_choice(backend, "backend", c("local", "future"))
  if (backend == "future") {
    check_future_backend(workers)
    workers <- future::nbrOfWorkers()
  }
  if (is.null(chunk_size)) {
    chunk_size <- default_chunk_size(n, workers)
  } else {
    chunk_size <- check_count(chunk_size, "chunk_size", min = 1)
  }
  check_flag(keep_moves, "keep_moves")
  if (is.null(seed)) seed <- random_seed()

  seeds <- game_seeds(seed, n)
  chunks <- split(seeds, ceiling(seq_len(n) / chunk_size))
  names(chunks) <- NULL
  progress <- new_progress(n, environment())
  every <- max(1L, as.integer(ceiling(n / 100)))
  outcomes <- with_preserved_rng(switch(backend,
    local = run_local(chunks, policy, config, keep_moves, workers,
                      progress, every),
    future = run_future(chunks, policy, config, keep_moves, progress, every)
  ))
  new_simulation(seeds, outcomes, label, seed, config, keep_moves)
}

# --- policies ----------------------------------------------------------------

# A policy becomes a step: a function of a game state (as the routines
# return it) and the game's seed that returns the state after one drop.
as_policy <- function(policy) {
  if (is.function(policy)) {
    step <- attr(policy, "plumtide_step", exact = TRUE)
    return(step %||% user_step(policy))
  }
  if (!is.character(policy) || length(policy) != 1 || is.na(policy)) {
    abort("`policy` must be \"random\", \"greedy\" or a function.")
  }
  switch(policy,
    random = random_step,
    greedy = greedy_step,
    lookahead = lookahead_step(3L),
    abort(sprintf(
      "`policy` must be \"random\", \"greedy\" or a function, not \"%s\".",
      policy))
  )
}

# Any column with room, equally likely, drawn from R's generator.
random_step <- function(state, seed = NULL) {
  board <- state$board
  columns <- which(board[dim(board)[1L], ] == 0L)
  .Call(`_plumtide_cpp_drop_tile_fast`, state,
        columns[sample.int(length(columns), 1L)])
}

# One-step lookahead: every legal column is tried with the fast drop and
# the best of the resulting states is the move, so the chosen drop is not
# played twice. Most drops score nothing, so ties go to keeping the game
# going, then to fewer tiles on the board, then to the lowest column, then
# (as columns are tried left to right) to the leftmost.
greedy_step <- function(state, seed = NULL) {
  board <- state$board
  heights <- colSums(board != 0L)
  best <- NULL
  for (column in which(board[dim(board)[1L], ] == 0L)) {
    trial <- .Call(`_plumtide_cpp_drop_tile_fast`, state, column)
    score <- trial$score
    over <- trial$over
    tiles <- sum(trial$board != 0L)
    height <- heights[[column]]
    if (is.null(best) || score > best_score ||
        (score == best_score &&
         (over < best_over ||
          (over == best_over &&
           (tiles < best_tiles ||
            (tiles == best_tiles && height < best_height)))))) {
      best <- trial
      best_score <- score
      best_over <- over
      best_tiles <- tiles
      best_height <- height
    }
  }
  best
}

# The greedy policy's column for a game that is not over (the console's
# demonstration game uses it).
policy_greedy <- function(game) {
  greedy_step(game)$last_drop$column
}

# A function of the user's: it sees a full game object, and what it returns
# is checked before the routine sees it, so that a bad answer is reported
# with the game and the move without a condition handler around every drop.
user_step <- function(policy) {
  force(policy)
  function(state, seed) {
    column <- policy(as_game(state, seed))
    if (!is.numeric(column) || length(column) != 1L || is.na(column) ||
        column != trunc(column)) {
      policy_abort(sprintf(paste0(
        "The policy must return a single column number; ",
        "in move %d of the game with seed %d it did not."),
        state$moves + 1L, seed))
    }
    board <- state$board
    if (column >= 1 && column < dim(board)[2L] + 1 &&
        board[dim(board)[1L], column] == 0L) {
      return(.Call(`_plumtide_cpp_drop_tile_fast`, state, column))
    }
    refused_drop(state, column, seed)
  }
}

# A column the board may not take: the drop is tried anyway, and the
# routine's refusal comes back naming the game and the move.
refused_drop <- function(state, column, seed) {
  tryCatch(
    .Call(`_plumtide_cpp_drop_tile_fast`, state, column),
    error = function(e) {
      policy_abort(sprintf(
        "The policy chose column %s in move %d of the game with seed %d: %s",
        format(column), state$moves + 1L, seed, conditionMessage(e)))
    }
  )
}

# Any other error while a game is played came from the policy itself.
policy_failed <- function(e, state, seed) {
  if (inherits(e, "plumtide_policy_error")) stop(e)
  policy_abort(sprintf("The policy failed in move %d of the game with seed %d: %s",
                       state$moves + 1L, seed, conditionMessage(e)),
               parent = e)
}

policy_abort <- function(message, parent = NULL) {
  abort(message, parent = parent, class = "plumtide_policy_error")
}

# The run's name: the policy's, or the name the function was passed by.
policy_label <- function(policy, expr) {
  if (is.character(policy)) return(policy)
  if (is.symbol(expr)) return(as.character(expr))
  attr(policy, "plumtide_label", exact = TRUE) %||% "custom"
}

check_label <- function(label, default) {
  if (is.null(label)) return(default)
  check_string(label, "label")
}

# --- running games -----------------------------------------------------------

# Per-game seeds come from the master seed alone, drawn with a fixed kind of
# generator so that the user's RNGkind() does not change them.
game_seeds <- function(seed, n) {
  with_preserved_rng({
    set_game_rng(seed)
    sample.int(.Machine$integer.max, n)
  })
}

set_game_rng <- function(seed) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
}

# Games per chunk when the user does not say: the whole run at once in a
# single process, otherwise about eight chunks per worker, so that workers
# that draw short games get more of them and progress advances as chunks
# finish; a hundred chunks when the number of workers has no bound.
default_chunk_size <- function(n, workers) {
  if (workers <= 1) return(n)
  chunks <- if (is.finite(workers)) 8 * workers else 100
  max(1L, as.integer(ceiling(n / chunks)))
}

check_future_backend <- function(workers) {
  missing <- c("future", "future.apply")[
    !vapply(c("future", "future.apply"), requireNamespace, logical(1),
            quietly = TRUE)]
  if (length(missing) > 0) {
    abort(sprintf(paste0(
      "`backend = \"future\"` needs the %s %s; install %s with ",
      "install.packages(%s)."),
      if (length(missing) > 1) "packages" else "package",
      paste(missing, collapse = " and "),
      if (length(missing) > 1) "them" else "it",
      paste0("c(", paste0("\"", missing, "\"", collapse = ", "), ")")))
  }
  if (workers != 1) {
    abort(paste0("`workers` is for `backend = \"local\"`; with ",
                 "`backend = \"future\"` the future plan decides where ",
                 "the games run."))
  }
}

# A progressr progressor for `n` games, finished when `envir` exits, or NULL
# without progressr. It signals only; the user's handlers decide what is
# shown, and progressr keeps it quiet outside interactive sessions.
new_progress <- function(n, envir) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(NULL)
  progressr::progressor(steps = n, envir = envir)
}

tick <- function(progress, amount) {
  if (!is.null(progress) && amount > 0) progress(amount = amount)
}

# The chunks in this process, or `workers` of them at a time in other
# processes on this machine. Child processes cannot signal progress to this
# one, so progress advances here as each round of chunks comes back.
run_local <- function(chunks, policy, config, keep_moves, workers, progress,
                      every, kind = default_local_kind()) {
  workers <- min(workers, length(chunks))
  if (workers <= 1) {
    return(lapply(chunks, play_chunk, config, policy, keep_moves, progress,
                  every))
  }
  if (kind == "fork") {
    map <- function(part) {
      parallel::mclapply(part, play_chunk_or_fail, config, policy,
                         keep_moves, mc.cores = workers, mc.set.seed = FALSE)
    }
  } else {
    cl <- parallel::makePSOCKcluster(workers)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(paths) {
      .libPaths(paths)
      loadNamespace("plumtide")
      NULL
    }, .libPaths())
    map <- function(part) {
      parallel::clusterApply(cl, part, play_chunk_or_fail, config, policy,
                             keep_moves)
    }
  }
  outcomes <- vector("list", length(chunks))
  for (round in split(seq_along(chunks),
                      ceiling(seq_along(chunks) / workers))) {
    outcomes[round] <- map(chunks[round])
    check_outcomes(outcomes[round])
    tick(progress, sum(lengths(chunks[round])))
  }
  outcomes
}

default_local_kind <- function() {
  if (.Platform$OS.type == "unix") "fork" else "socket"
}

# A chunk played in a child process: its error comes back as a value, to be
# raised here as the very condition the game gave.
play_chunk_or_fail <- function(seeds, config, policy, keep_moves) {
  tryCatch(play_chunk(seeds, config, policy, keep_moves),
           error = function(e) {
             structure(list(condition = e), class = "plumtide_failed")
           })
}

# The first failed chunk of a round holds the first failed game, as each
# chunk stops at its first failure and earlier rounds all succeeded.
check_outcomes <- function(outcomes) {
  for (outcome in outcomes) {
    if (inherits(outcome, "plumtide_failed")) stop(outcome$condition)
    if (!is.list(outcome) || is.null(outcome$score)) {
      abort("A worker process stopped before it finished its games.")
    }
  }
}

# The chunks through future.apply, each one a future of its own, run by
# whatever plan is in force. The function handed over refers to the policy,
# so that future finds and exports what a policy of the user's refers to.
# Errors, and the progress signalled inside the futures, come back to this
# process as they were raised.
run_future <- function(chunks, policy, config, keep_moves, progress, every) {
  play <- function(seeds) {
    play_chunk(seeds, config, policy, keep_moves, progress, every)
  }
  future.apply::future_lapply(chunks, play, future.chunk.size = 1L,
                              future.label = "plumtide-%d")
}

# --- playing -----------------------------------------------------------------

# Plays the games of `seeds` one after another and returns their outcomes
# as columns (and their moves, when kept). `progress` is told of every
# `every` games and of the rest at the end. R's generator is left as it
# was, so a future's check for stray random numbers has nothing to report.
play_chunk <- function(seeds, config, policy, keep_moves = FALSE,
                       progress = NULL, every = length(seeds)) {
  with_preserved_rng({
    step <- as_policy(policy)
    play <- if (keep_moves) play_recorded else play_game
    n <- length(seeds)
    score <- numeric(n)
    moves <- largest_tile <- continues_used <- integer(n)
    game_moves <- if (keep_moves) vector("list", n)
    for (i in seq_len(n)) {
      state <- play(seeds[[i]], config, step)
      score[i] <- as.double(state$score)
      moves[i] <- as.integer(state$moves)
      largest_tile[i] <- as.integer(max(state$max_observed_tile,
                                        state$board))
      continues_used[i] <- as.integer(state$continues_used)
      if (keep_moves) game_moves[[i]] <- attr(state, "moves")
      if (i %% every == 0L) tick(progress, every)
    }
    tick(progress, n %% every)
    list(score = score, moves = moves, largest_tile = largest_tile,
         continues_used = continues_used, game_moves = game_moves)
  })
}

# Plays one game from its seed to the end, continues included, and returns
# the last state. R's generator is seeded from the game's seed, so policies
# that draw from it behave the same in any process. Per drop the loop only
# checks whether the game is over and takes the policy's step.
play_game <- function(seed, config, step) {
  set_game_rng(seed)
  state <- .Call(`_plumtide_cpp_new_game`, config, seed)
  tryCatch(
    repeat {
      while (!state$over) state <- step(state, seed)
      if (state$continues_remaining < 1L) break
      state <- .Call(`_plumtide_cpp_continue_game`, state)
    },
    error = function(e) policy_failed(e, state, seed)
  )
  state
}

# play_game() that also keeps the moves (the column of each drop, 0 for
# each continue) in the attribute "moves" of the last state.
play_recorded <- function(seed, config, step) {
  set_game_rng(seed)
  state <- .Call(`_plumtide_cpp_new_game`, config, seed)
  moves <- integer(256L)
  k <- 0L
  tryCatch(
    repeat {
      while (!state$over) {
        state <- step(state, seed)
        k <- k + 1L
        moves[k] <- state$last_drop$column
      }
      if (state$continues_remaining < 1L) break
      state <- .Call(`_plumtide_cpp_continue_game`, state)
      k <- k + 1L
      moves[k] <- 0L
    },
    error = function(e) policy_failed(e, state, seed)
  )
  attr(state, "moves") <- moves[seq_len(k)]
  state
}

# --- results -----------------------------------------------------------------

new_simulation <- function(seeds, outcomes, label, seed, config, keep_moves) {
  column <- function(name) unlist(lapply(outcomes, `[[`, name),
                                  use.names = FALSE)
  out <- list(
    game = seq_along(seeds),
    seed = seeds,
    score = column("score"),
    moves = column("moves"),
    largest_tile = column("largest_tile"),
    continues_used = column("continues_used"),
    label = rep(label, length(seeds))
  )
  if (keep_moves) {
    out$game_moves <- unlist(lapply(outcomes, `[[`, "game_moves"),
                             recursive = FALSE)
  }
  # Built directly rather than with data.frame(), whose checks cost more
  # than a short run of games.
  structure(out, row.names = c(NA_integer_, -length(seeds)),
            class = c("plumtide_simulation", "data.frame"),
            seed = seed, config = config)
}

#' Stack, summarise and plot simulated games
#'
#' The results of [simulate_games()] are data frames with methods of their
#' own. `rbind()` stacks runs, for instance of two policies or two
#' configurations; their `label` column keeps them apart. `summary()`
#' gives, for each run, the number of games, the quantiles and mean of the
#' score, the mean number of moves and of continues used, and how many
#' games reached each largest tile. `plot()` draws, with base graphics, the
#' score distribution of each run (on a log scale when the scores span more
#' than a factor of 20) beside the share of its games that reached each
#' largest tile.
#'
#' @param x,object Results of [simulate_games()], possibly several stacked
#'   with `rbind()`.
#' @param ... For `rbind()`, the results to stack; otherwise ignored.
#' @param deparse.level Ignored; there for `rbind()`.
#'
#' @return `rbind()`: a `plumtide_simulation` with the rows of all its
#'   arguments in order; the attributes `"seed"` and `"config"` are kept
#'   only when every argument has the same. `summary()`: an object of class
#'   `summary.plumtide_simulation`, a list of `runs` (a data frame with one
#'   row per label) and `largest_tile` (a table of games by label and
#'   largest tile), which prints as tables. `plot()`: `x`, invisibly.
#' @name summary.plumtide_simulation
#' @examples
#' cfg <- game_config(rows = 4, cols = 5)
#' both <- rbind(simulate_games(40, "random", cfg, seed = 1),
#'               simulate_games(40, "greedy", cfg, seed = 1))
#' summary(both)
#' plot(both)
NULL

#' @rdname summary.plumtide_simulation
#' @export
rbind.plumtide_simulation <- function(..., deparse.level = 1) {
  parts <- list(...)
  plain <- lapply(parts, function(part) {
    attr(part, "seed") <- NULL
    attr(part, "config") <- NULL
    class(part) <- "data.frame"
    part
  })
  out <- do.call(rbind, plain)
  rownames(out) <- NULL
  for (name in c("seed", "config")) {
    values <- lapply(parts, attr, name)
    if (all(vapply(values, identical, logical(1), values[[1]]))) {
      attr(out, name) <- values[[1]]
    }
  }
  class(out) <- c("plumtide_simulation", "data.frame")
  out
}

#' @rdname summary.plumtide_simulation
#' @export
summary.plumtide_simulation <- function(object, ...) {
  check_simulation(object, "object",
                   c("score", "moves", "largest_tile", "continues_used"))
  runs <- run_labels(object)
  rows <- split(seq_len(nrow(object)), runs)
  stats <- lapply(rows, function(i) {
    score <- object$score[i]
    q <- stats::quantile(score, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
    data.frame(games = length(i), score_min = q[1], score_q25 = q[2],
               score_median = q[3], score_mean = mean(score),
               score_q75 = q[4], score_max = q[5],
               mean_moves = mean(object$moves[i]),
               mean_continues_used = mean(object$continues_used[i]))
  })
  table_runs <- data.frame(label = levels(runs), do.call(rbind, stats),
                           stringsAsFactors = FALSE)
  rownames(table_runs) <- NULL
  tiles <- table(label = runs,
                 largest_tile = factor(object$largest_tile,
                                       levels = sort(unique(object$largest_tile))))
  structure(list(runs = table_runs, largest_tile = tiles),
            class = "summary.plumtide_simulation")
}

#' @export
print.summary.plumtide_simulation <- function(x, ...) {
  runs <- x$runs
  whole <- function(v) format(round(v), big.mark = ",", scientific = FALSE)
  scores <- cbind(
    games = whole(runs$games),
    min = whole(runs$score_min), `25%` = whole(runs$score_q25),
    median = whole(runs$score_median), mean = whole(runs$score_mean),
    `75%` = whole(runs$score_q75), max = whole(runs$score_max))
  rownames(scores) <- runs$label
  play <- cbind(
    moves = formatC(runs$mean_moves, format = "f", digits = 1),
    `continues used` = formatC(runs$mean_continues_used, format = "f",
                               digits = 2))
  rownames(play) <- runs$label
  tiles <- unclass(x$largest_tile)
  names(dimnames(tiles)) <- NULL
  cat(sprintf("%s simulated games in %d run%s\n\n",
              whole(sum(runs$games)), nrow(runs),
              if (nrow(runs) == 1) "" else "s"))
  cat("Score\n")
  print(scores, quote = FALSE, right = TRUE)
  cat("\nMean per game\n")
  print(play, quote = FALSE, right = TRUE)
  cat("\nLargest tile reached (games)\n")
  print(tiles)
  invisible(x)
}

#' @rdname summary.plumtide_simulation
#' @export
plot.plumtide_simulation <- function(x, ...) {
  check_simulation(x, "x", c("score", "largest_tile"))
  runs <- run_labels(x)
  colours <- grDevices::hcl.colors(max(2L, nlevels(runs)),
                                   "Dark 3")[seq_len(nlevels(runs))]
  old <- graphics::par(c("mfrow", "mar", "las"))
  on.exit(graphics::par(old))
  graphics::par(mfrow = c(1, 2), las = 1)
  plot_scores(x$score, runs, colours)
  plot_largest_tiles(x$largest_tile, runs, colours)
  invisible(x)
}

# One horizontal box per run, the runs from top to bottom in the order they
# were stacked.
plot_scores <- function(score, runs, colours) {
  positive <- score[score > 0]
  log_scale <- length(positive) == length(score) && length(score) > 0 &&
    max(score) / min(score) > 20
  graphics::par(mar = c(4.5, label_margin(levels(runs)), 3, 1))
  graphics::boxplot(score ~ rev_runs(runs), horizontal = TRUE,
                    log = if (log_scale) "x" else "",
                    col = rev(colours), xlab = "", ylab = "",
                    main = "Score", xaxt = "n", yaxt = "n", outcex = 0.5)
  ticks <- graphics::axTicks(1)
  graphics::axis(1, at = ticks, labels = format(ticks, big.mark = ",",
                                                scientific = FALSE,
                                                trim = TRUE))
  graphics::axis(2, at = seq_len(nlevels(runs)), labels = rev(levels(runs)),
                 tick = FALSE)
  graphics::title(xlab = if (log_scale) "score (log scale)" else "score")
}

# For each run, the share of its games whose largest tile was each value.
plot_largest_tiles <- function(largest_tile, runs, colours) {
  tiles <- factor(largest_tile, levels = sort(unique(largest_tile)))
  share <- 100 * prop.table(table(runs, tiles), 1)
  share[is.nan(share)] <- 0
  # Room above the bars for the legend, a line per run.
  headroom <- if (nlevels(runs) > 1) 1.15 + 0.09 * nlevels(runs) else 1.05
  graphics::par(mar = c(4.5, 4.5, 3, 1))
  graphics::barplot(share, beside = TRUE, col = colours, border = NA,
                    names.arg = levels(tiles), las = 2,
                    ylim = c(0, max(share, 1) * headroom),
                    main = "Largest tile reached", ylab = "% of games",
                    xlab = "",
                    legend.text = if (nlevels(runs) > 1) levels(runs),
                    args.legend = list(x = "topleft", bty = "n"))
}

rev_runs <- function(runs) factor(runs, levels = rev(levels(runs)))

label_margin <- function(labels) {
  max(2, 0.5 * max(nchar(labels)) + 1.5)
}

# Runs in the order they first appear; a single run when there is no label.
run_labels <- function(x) {
  labels <- if ("label" %in% names(x)) as.character(x$label) else {
    rep("games", nrow(x))
  }
  labels[is.na(labels)] <- "NA"
  factor(labels, levels = unique(labels))
}

check_simulation <- function(x, arg, columns) {
  missing <- setdiff(columns, names(x))
  if (length(missing) > 0) {
    abort(sprintf("`%s` lacks the column%s %s of simulated games.", arg,
                  if (length(missing) > 1) "s" else "",
                  paste(missing, collapse = ", ")))
  }
  if (nrow(x) == 0) {
    abort(sprintf("`%s` holds no games.", arg))
  }
}

# simulate_games(), the entry point of simulations: its help page, its
# arguments checked, and the runs of a named list of policies on the same
# games. The games are played in simulation-games.R, wherever
# scheduler.R and backends.R send them.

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
#' `policy`, `config`, `seed`, `keep_moves`, `label` (or `policy_name`),
#' `on_error`, `max_moves`, `move_seconds` and `checkpoint_key` (with a
#' time limit, also on how fast the games are played: a move that takes
#' too long fails its game), never on `workers`, `backend`, `chunk_size`,
#' `checkpoint` or the future plan (for a policy that keeps no state
#' between games, see below), and your own random number stream is left
#' as it was. As the game seeds depend only on `seed` and the game's
#' number, two runs with the same `seed`, `n` and `config` play the very
#' same games: compare their policies game by game with [compare_runs()].
#'
#' @section When a game fails:
#' A policy may fail: raise an error, return something that is not a
#' column, choose a full column, never let a game end, or take too long
#' over a move. Two limits catch the last two: `max_moves`, the most tiles
#' a game may drop (an error of class `plumtide_runaway_error`), and
#' `move_seconds`, the most seconds a move may take (an error of class
#' `plumtide_move_time_error`, "The policy took more than 2 seconds in
#' move 14 of the game with seed 123."). A move past its time is stopped
#' wherever it runs, whether the policy computes in R, waits in
#' [Sys.sleep()] or in compiled code that checks for interrupts: the
#' process playing it is interrupted (on Unix, by a small helper process
#' that watches the moves; elsewhere R stops R code at its next check, and
#' a wait only when it ends). Compiled code that never checks for
#' interrupts cannot be stopped inside R: its move fails once it returns.
#' Watching the moves costs about 20 microseconds a move, as much again as
#' the cheapest policies take, and nothing next to one that thinks.
#' Both limits apply on every backend, in checkpoints and in the jobs of a
#' scheduler, where a policy that hangs would otherwise use a job's whole
#' wall time. Every game also ends after 312,500 moves, drops and
#' continues together, as [drop_tile()] says.
#' With `on_error = "stop"` (the default) the run stops at the first failed
#' game with an error of class `plumtide_policy_error` that carries the
#' game as it was (`game`, its moves so far included), its `seed`, its
#' `row` in the result and the run's `label`; a policy's own error is its
#' `parent`. In this R session the error is raised while the policy's
#' frames are still there, so a calling handler, [traceback()] and
#' `options(error = recover)` see where the policy went wrong. With
#' `on_error = "record"` a failed game becomes a row like any other, its
#' score and moves as they were when it failed, its message in the column
#' `error` (`NA` for the games that finished) and, with `keep_moves`, its
#' moves so far, which [replay()] and [watch()] take to show what happened;
#' the other games go on, and [summary()][summary.plumtide_simulation()]
#' counts the failures apart.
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
#' A policy that keeps something between games (a counter in a global
#' variable, a cache it fills) plays differently with the number of
#' workers and the chunks, as every process starts from its own copy; and
#' R sessions started for a run (socket workers, future plans) do not have
#' your options. Give settings to a policy in its enclosing environment
#' (`local()`, or a function that makes the policy), which travels with it.
#'
#' @section Running games in other processes or on other machines:
#' With `backend = "local"` (the default), `workers` R processes on this
#' machine play the games, started with the `parallel` package: forked
#' processes where the platform has them, a socket cluster otherwise.
#' `workers` can also be a cluster you made with [parallel::makeCluster()]
#' (on this machine or others), which is used as it is and left running.
#' A worker takes the next chunk of games as soon as it is done with its
#' last one. What a policy of yours refers to in your global environment
#' (helper functions, settings) is sent along to socket workers, found as
#' the future package finds it (with the globals package), and the
#' packages whose functions it calls are attached there. Warnings a policy
#' gives in a worker are given again in your session, once each.
#'
#' With `backend = "future"`, the games are handed in chunks to
#' [future::future()] and run wherever the plan you have set with
#' [future::plan()] sends them: in this R session
#' (`plan(sequential)`), in background R sessions
#' (`plan(multisession, workers = 2)`), on several machines
#' (`plan(cluster, workers = c("node1", "node2"))`) or through a job
#' scheduler (with the future.batchtools or future.mirai packages). The
#' package never sets a plan itself: choose one before the call, and go back
#' to the previous one afterwards (`plan()` returns it), which also stops
#' the background sessions. This backend needs the suggested package
#' future. A future carries only its own games, the run's settings and the
#' policy with what it refers to, never the results of other chunks.
#'
#' On a cluster run by Slurm (likewise SGE, LSF, PBS or OpenLava), the
#' future.batchtools package turns every chunk into a job of the
#' scheduler. It needs a template of the job script; plumtide ships one for
#' Slurm, `system.file("templates", "slurm.tmpl", package = "plumtide")`,
#' which takes the resources `walltime` (minutes a job may run, 60 by
#' default), `memory` (megabytes per CPU, 1024 by default), `partition`
#' and `modules` (environment modules to load first, such as `"R"`). Its
#' main lines (the article "Simulations at scale" shows the whole file):
#'
#' ```
#' #SBATCH --job-name=<%= job.name %>
#' #SBATCH --output=<%= log.file %>
#' #SBATCH --error=<%= log.file %>
#' #SBATCH --time=<%= walltime %>
#' #SBATCH --ntasks=1
#' #SBATCH --cpus-per-task=1
#' #SBATCH --mem-per-cpu=<%= memory %>
#' Rscript -e 'batchtools::doJobCollection("<%= uri %>")'
#' ```
#'
#' On the cluster's login node, with a checkpoint so that a lost job or a
#' closed session costs only the chunks that were playing:
#'
#' ```
#' template <- system.file("templates", "slurm.tmpl", package = "plumtide")
#' future::plan(future.batchtools::batchtools_slurm, template = template,
#'              resources = list(walltime = 120, memory = 1024,
#'                               modules = "R"))
#' results <- simulate_games(1e5, "greedy", seed = 1, backend = "future",
#'                           checkpoint = "greedy-1e5")
#' ```
#'
#' With either backend, `chunk_size` games go to a worker at a time. Sending
#' a chunk costs something (a fork, a future, a job), so by default the
#' size is measured: the run's first games are played in this session for
#' a tenth of a second (they are kept, not played again), and from what
#' they took the rest is cut into chunks of about a second, in whole rounds
#' of one chunk per worker (at most 16 per worker), or, for cheap games,
#' into one chunk per worker while chunks still play a quarter of a second.
#' A run whose games left would take less than a second here is played
#' here altogether: it would gain nothing from the workers.
#'
#' On a scheduler a job waits in the queue and starts an R session of its
#' own, and submitting one takes about a second, so the chunks of a run are
#' grouped into jobs: as many jobs as the plan has workers (its `workers`
#' argument, 100 by default in future.batchtools), each playing at least a
#' minute, and more when that is needed for every job to play no more than
#' half the wall time its resources give it (`walltime`, in minutes; an
#' hour when it is not set). Each chunk is still kept in the checkpoint on
#' its own. A job that is lost (cancelled with `scancel`, past its wall
#' time, its node gone) is reported with a warning of class
#' `plumtide_lost_warning` and its games are played again, up to twice;
#' after that the run stops with an error of class `plumtide_lost_error`,
#' and with a checkpoint the same call later plays only what is missing. A
#' job that only looks lost (one the scheduler's listing missed) is
#' cancelled before it is played again: on Slurm by its name. batchtools
#' finds a user's jobs by the environment variable `USER`; when it is not
#' set (a bare root shell, a service), it is set to the process's user for
#' the rest of the session. Their logs stay in batchtools' registry folder
#' (`.future/` in the working directory).
#'
#' @section Checkpoints:
#' With `checkpoint = "folder"`, every chunk is written to that folder as
#' soon as it is played (in a file of its own, atomically: a file there is
#' whole or not there), beside a file `run.json` that says what the run
#' is. The same call after an interrupt, a lost job, an error or a restart
#' of R reads the chunks already played and plays only the missing ones;
#' the result is identical to a run that was never stopped. With
#' `seed = NULL` the folder's seed is taken, and the folder's chunk size
#' always. While a run uses the folder no other may (it is refused), and
#' the temporary files of writes that were killed are removed.
#'
#' `run.json` keeps what decides the run and a fingerprint of it all, and
#' every chunk file that fingerprint and its games' seeds. A call that
#' differs is refused, saying what differs; a chunk of another run is set
#' aside (renamed to end in `.other-run`, as an unreadable one is to
#' `.unreadable`) and its games played again. Compared: `n`, `seed` and
#' the game seeds, `chunk_size`, `config`, `keep_moves`, `label`,
#' `on_error`, `max_moves`, `move_seconds`, the version of plumtide, the
#' policy's name and code (with the code of the functions of yours it
#' calls), the values of the variables it and they refer to outside their
#' bodies, the options
#' and environment variables they read with the name written out
#' (`getOption("p")`, `options()$p`, `Sys.getenv("P")`), the variables
#' they look up by a written name (`get("p")`, `exists()`, `mget()`), the
#' versions of the packages they call, and `checkpoint_key`. Not compared:
#' names computed as the policy plays (`getOption(name)`), files it reads,
#' the clock, what packages' functions read, and state it changes while it
#' plays: name those in `checkpoint_key`
#' (`checkpoint_key = list(getOption(name), tools::md5sum(file))`).
#'
#' The folder is left in place once the run is complete: the same call
#' then reads the result from it; delete it when you no longer need it.
#' Warnings a policy gave in chunks read back are not given again. Without
#' workers, a run with a checkpoint plays about 50 chunks.
#'
#' @section Interrupting a run:
#' Pressing Ctrl-C (or Esc) stops a run and gives back no result. In this
#' session, that is all. Forked workers are stopped, and so are the socket
#' workers `simulate_games()` started itself. Forked workers also end when
#' the session that started them ends without an interrupt (killed, say):
#' each looks every half second whether that session is still there. A
#' cluster you passed as `workers` is yours: its workers finish the chunk
#' they are playing and then hold its result, which the next call on that
#' cluster would read as its own, so stop it with [parallel::stopCluster()]
#' and make a new one. Under a future plan, the futures still running are
#' cancelled with [future::cancel()] (`interrupt = TRUE`): the plan stops
#' their workers and starts fresh ones in their place, without what you
#' had loaded in the old ones, and the next run starts at once. Jobs of a
#' scheduler (future.batchtools plans) are cancelled; when that fails, a
#' message says how to cancel them. A failed game that stops the run
#' (`on_error = "stop"`) stops the workers still playing later games in
#' the same way. With a `checkpoint`, what was played before the stop is
#' kept.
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
#'   `"lookahead"` (a search a few drops deep, see [policy_lookahead()]),
#'   or a function that takes a game (with its seed and its moves so far,
#'   see [game_moves()]) and returns a column. A named list of these plays
#'   each on the same games (one `seed`) and stacks the runs, each named
#'   by its name as `policy_name` would name it.
#' @inheritParams new_game
#' @param seed A whole number making the whole run reproducible, or `NULL`
#'   to pick one with R's random number generator. The seed used is kept in
#'   the result's attribute `"seed"`.
#' @param workers With `backend = "local"`, the number of R processes to
#'   play the games in, or a cluster made with [parallel::makeCluster()].
#' @param backend `"local"` to play in this R session or in `workers`
#'   processes on this machine, or `"future"` to hand the games to the
#'   future plan in force (see below).
#' @param chunk_size The number of games handed to a worker at a time (on
#'   a scheduler, jobs play several chunks), or `NULL` for a size measured
#'   from the run's first games (see below).
#' @param keep_moves If `TRUE`, the result gets a list column `game_moves`
#'   holding each game's moves in the order played: a column number for
#'   each drop and `0` for each continue. With the row's `seed` and the
#'   configuration they rebuild the game move by move.
#' @param label A name for this run, kept in the `label` column so that the
#'   rows of several runs stacked with [rbind()] can be told apart. By
#'   default the policy's name (`policy_name`, or `"random"`, `"greedy"`,
#'   `"lookahead"`, `"custom"` for a function of yours), followed, when the
#'   configuration is not the default one, by the settings that differ:
#'   `"greedy (4 x 4, max_continues = 0)"`.
#' @param on_error What a failed game does: `"stop"` the run with an error
#'   that tells which game failed and how, or `"record"` it as a row with
#'   its error message and go on (see below).
#' @param max_moves The most tiles a game may drop before it counts as a
#'   failed game that does not end (continues do not count), or `Inf` for
#'   no limit. Every game ends after 312,500 moves, drops and continues
#'   together, as [drop_tile()] says.
#' @param move_seconds The most seconds the policy may take over one move
#'   before the move is stopped and its game counts as failed, or `Inf`
#'   for no limit (see "When a game fails").
#' @param checkpoint A folder (created if missing, in a folder that
#'   exists) where each chunk of games is kept as soon as it is played, so
#'   that the same call after an interrupt plays only what is missing; see
#'   "Checkpoints" below. `NULL` (the default) keeps nothing.
#' @param policy_name The policy's name, for its label and provenance; by
#'   default a built-in policy's own and `"custom"` for a function (never
#'   the name of the variable it was passed by).
#' @param checkpoint_key Any value standing for what the policy depends on
#'   that the package cannot see (see "Checkpoints"): another value makes
#'   another run, refused by a checkpoint of this one.
#'
#' @return A data frame of class `plumtide_simulation` with one row per
#'   game and the columns `game` (its number), `seed` (its seed, for
#'   [new_game()]), `score`, `moves` (the number of tiles dropped),
#'   `largest_tile`, `continues_used`, `label` and `run`, followed by
#'   `error` when `on_error = "record"` and by `game_moves` when
#'   `keep_moves = TRUE`. It prints as a header and its first rows. The
#'   column `run` says which run each game came from, shown as the run's
#'   short id; `attr(x$run, "runs")` lists the runs, each with its `label`,
#'   `policy`, `policy_id` (a fingerprint of what it reads), master `seed`,
#'   number of `games`, `config`, `on_error`, `max_moves`, `move_seconds`,
#'   the `version` of plumtide that played them and its `id`. Rows keep it
#'   through `[`, [rbind()] and dplyr's verbs;
#'   [summary()][summary.plumtide_simulation()] shows it as a table. The
#'   attributes `"seed"` and `"config"` hold the seed and configuration its
#'   runs share. A row kept with its moves can
#'   be given to [replay()] and [watch()].
#' @seealso [summary.plumtide_simulation()] and [plot.plumtide_simulation()]
#'   to look at the results, [compare_runs()] to compare runs on the same
#'   games.
#' @export
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' simulate_games(5, "random", cfg, seed = 1)
#' results <- simulate_games(5, "greedy", cfg, seed = 1)
#' summary(results)
#'
#' # A policy of your own: always the leftmost column with room
#' leftmost <- function(game) legal_columns(game)[1]
#' simulate_games(3, leftmost, cfg, seed = 1, policy_name = "leftmost")
#'
#' # Several policies on the same games, named by the list
#' simulate_games(3, list(leftmost = leftmost, greedy = "greedy"), cfg,
#'                seed = 1)
#'
#' # Compare two policies, on the same games
#' both <- rbind(simulate_games(30, "random", cfg, seed = 1),
#'               simulate_games(30, "greedy", cfg, seed = 1))
#' summary(both)
#' plot(both)
#' compare_runs(both)
#'
#' # A policy that sometimes fails: the failures are kept as rows
#' picky <- function(game) {
#'   if (game$moves == 20 && attr(game, "seed") %% 2 == 0) stop("stuck")
#'   legal_columns(game)[1]
#' }
#' runs <- simulate_games(6, picky, cfg, seed = 1, on_error = "record")
#' runs$error
#'
#' # Rebuild the best game from its moves
#' kept <- simulate_games(10, "greedy", cfg, seed = 2, keep_moves = TRUE)
#' best <- kept[which.max(kept$score), ]
#' best$game_moves[[1]]
#' replay(best)$score
#'
#' \dontrun{
#' # (Not run here: each starts R processes, which takes seconds.)
#' # A socket cluster of your own
#' cl <- parallel::makeCluster(2)
#' simulate_games(6, leftmost, cfg, seed = 1, workers = cl)
#' parallel::stopCluster(cl)
#'
#' # Any future plan: here two background R sessions
#' old_plan <- future::plan(future::multisession, workers = 2)
#' results <- simulate_games(20, "greedy", cfg, seed = 1, backend = "future")
#' future::plan(old_plan)
#' identical(results, simulate_games(20, "greedy", cfg, seed = 1))
#' }
simulate_games <- function(n, policy = "random", config = game_config(),
                           seed = NULL, workers = 1, backend = "local",
                           chunk_size = NULL, keep_moves = FALSE,
                           label = NULL, on_error = c("stop", "record"),
                           max_moves = Inf, move_seconds = Inf,
                           checkpoint = NULL, policy_name = NULL,
                           checkpoint_key = NULL) {
  if (is.list(policy) && !is.function(policy)) {
    return(simulate_policies(as.list(environment())))
  }
  n <- check_count(n, "n", min = 1)
  as_policy(policy)
  config <- as_config(config)
  name <- policy_name_of(policy, policy_name)
  label <- check_label(label, default_label(name, config))
  if (!is.null(seed)) seed <- check_seed(seed)
  cluster <- if (inherits(workers, "cluster")) workers
  workers <- check_workers(workers)
  backend <- check_choice(backend, "backend", c("local", "future"))
  place <- new_place(backend, workers, cluster)
  if (!is.null(chunk_size)) {
    chunk_size <- check_count(chunk_size, "chunk_size", min = 1)
  }
  check_flag(keep_moves, "keep_moves")
  on_error <- check_choice(on_error[1], "on_error", c("stop", "record"))
  max_moves <- check_max_moves(max_moves)
  move_seconds <- check_move_seconds(move_seconds)
  kept <- NULL
  if (!is.null(checkpoint)) {
    checkpoint <- check_path(checkpoint, "checkpoint")
    kept <- read_checkpoint_identity(checkpoint)
    if (!is.null(kept)) {
      seed <- seed %||% as.integer(kept$seed)
      chunk_size <- as.integer(kept$chunk_size)
    }
  }
  if (is.null(seed)) seed <- random_seed()

  seeds <- game_seeds(seed, n)
  run <- new_run(policy, config, keep_moves, label, on_error, max_moves,
                 move_seconds)
  identity <- policy_identity(policy, checkpoint_key)
  info <- run_info(run, seed, n, name, identity)
  progress <- new_progress(n, environment())
  every <- max(1L, as.integer(ceiling(n / 100)))
  identify <- function(size) {
    checkpoint_identity(run, info, identity, size, seeds)
  }
  outcomes <- with_preserved_rng(
    play_games(seeds, run, place, chunk_size, checkpoint, identify,
               progress, every, resumed = !is.null(kept)))
  new_simulation(seeds, outcomes, run, info)
}

# The runs of a named list of policies on the same games (one seed for
# all), stacked, each under its name as `policy_name` would give it; the
# other arguments of simulate_games() as they were given (`args`).
simulate_policies <- function(args) {
  names <- policy_list_names(args$policy)
  if (!is.null(args$policy_name) || !is.null(args$label)) {
    abort(paste("With a list of policies, the names of the list name the",
                "runs: leave out `policy_name` and `label`."))
  }
  if (!is.null(args$checkpoint)) {
    abort(paste("A checkpoint folder holds a single run: with a list of",
                "policies, call simulate_games() for each, with its own",
                "`checkpoint` and its `policy_name`."))
  }
  if (is.null(args$seed)) args$seed <- random_seed()
  others <- args[setdiff(names(args), c("policy", "policy_name"))]
  runs <- Map(function(policy, name) {
    do.call(simulate_games,
            c(list(policy = policy, policy_name = name), others))
  }, args$policy, names)
  do.call(rbind, unname(runs))
}

# The names of a list of policies: its names, or a built-in policy's own;
# refused when one is missing or two are the same.
policy_list_names <- function(policies) {
  if (length(policies) == 0L) abort("`policy` is an empty list.")
  given <- names(policies) %||% rep("", length(policies))
  given[is.na(given)] <- ""
  names <- vapply(seq_along(policies), function(i) {
    if (nzchar(given[i])) return(given[i])
    policy <- policies[[i]]
    if (is_string(policy)) return(policy)
    attr(policy, "plumtide_label", exact = TRUE) %||% ""
  }, character(1))
  if (!all(nzchar(names))) {
    abort(paste("Every policy of the list needs a name, the name of its",
                "run: `policy = list(mine = f, greedy = \"greedy\")`."))
  }
  if (anyDuplicated(names)) {
    abort(sprintf(paste("The policies of the list need names of their",
                        "own; \"%s\" is given twice."),
                  names[anyDuplicated(names)]))
  }
  names
}

# A number of local workers, or a cluster of the parallel package, which
# counts as its number of nodes.
check_workers <- function(workers) {
  if (inherits(workers, "cluster")) {
    if (length(workers) < 1) abort("`workers` is a cluster with no nodes.")
    return(length(workers))
  }
  if (!is_whole_number(workers)) {
    abort(paste("`workers` must be a single whole number or a cluster",
                "made with parallel::makeCluster()."))
  }
  check_count(workers, "workers", min = 1)
}

# The most drops a game may take before it counts as a runaway: a whole
# number of 1 or more, or Inf for no limit.
check_max_moves <- function(max_moves) {
  if (identical(max_moves, Inf)) return(Inf)
  check_count(max_moves, "max_moves", min = 1)
}

# The run's label as given, or the policy's name.
check_label <- function(label, default) {
  if (is.null(label)) return(default)
  check_string(label, "label")
}

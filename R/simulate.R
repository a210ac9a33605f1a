# simulate_games(), the entry point of simulations: its help page, its
# arguments checked, and the runs of a named list of policies on the same
# games. The games are played in simulation-games.R, wherever
# scheduler.R and backends.R send them.

#' Play many games automatically
#'
#' Plays `n` games to the end with a policy that picks every column (using
#' the game's continues when it runs out of room) and gives one row per
#' game. Stack the results of several runs with [rbind()] and look at them
#' with [summary()][summary.plumtide_simulation()],
#' [plot()][plot.plumtide_simulation()] and [compare_runs()].
#'
#' Every game gets its own seed, drawn from `seed`; it fixes the game's
#' tiles and seeds R's random number generator while the game is played.
#' The result depends only on what decides the games (`n`, `policy`,
#' `config`, `seed`, `keep_moves`, `label` or `policy_name`, `on_error`,
#' `max_moves`, `move_seconds`, `checkpoint_key`), never on where or in
#' how many pieces they are played (`workers`, `backend`, `chunk_size`,
#' `checkpoint`, the future plan), unless a move runs past `move_seconds`
#' or the policy keeps state between games. Your own random number stream
#' is left as it was. Runs with the same `seed`, `n` and `config` play the
#' same games, so [compare_runs()] compares policies game by game.
#' `vignette("simulations-at-scale", package = "plumtide")` shows all of
#' this at length.
#'
#' @section Policies:
#' A policy gets the whole game, the tile generator's hidden state
#' (`rng_seed`) included; a fair one, like the built-in policies, uses only
#' what a player sees: the board, the score, the counters, the
#' configuration and `next_tiles`. Every process starts from its own copy
#' of the policy, so one that keeps something between games (a global
#' counter, a cache) plays differently with other workers or chunks, and
#' the R sessions a run starts do not have your options: give a policy its
#' settings in its enclosing environment (`local()`, or a function that
#' makes it), which travels with it.
#'
#' @section Where the games are played:
#' `backend = "local"` plays in this session or in `workers` R processes
#' on this machine (forked where the platform allows, a socket cluster
#' otherwise); `workers` may also be a cluster of yours from
#' [parallel::makeCluster()], used as it is and left running.
#' `backend = "future"` (with the future package) sends the games in
#' chunks wherever your [future::plan()] sends them: background sessions,
#' other machines, or Slurm jobs through future.batchtools, with the job
#' template `system.file("templates", "slurm.tmpl", package = "plumtide")`.
#' plumtide never sets a plan. What your policy refers to in your global
#' environment goes with it, and its warnings in a worker are given again
#' here, once each. Unless `chunk_size` is given, the chunks are sized from
#' the run's first games, played here (and kept). A lost worker or job
#' gives a warning of class `plumtide_lost_warning` and its games are
#' played again, up to twice; then the run stops with an error of class
#' `plumtide_lost_error`.
#'
#' @section When a game fails:
#' A policy may raise an error, return a column that cannot be played,
#' never let a game end (caught by `max_moves`: class
#' `plumtide_runaway_error`) or take too long over a move (caught by
#' `move_seconds`: class `plumtide_move_time_error`, "The policy took more
#' than 2 seconds in move 14 of the game with seed 123."). Both limits hold
#' on every backend. A slow move is stopped in R code, in [Sys.sleep()] and
#' in compiled code that checks for interrupts (on Unix; elsewhere R code
#' stops at its next check, a wait when it ends); compiled code that never
#' checks fails its move once it returns.
#'
#' With `on_error = "stop"` the run stops at the first failed game with an
#' error of class `plumtide_policy_error` carrying the `game` as it was
#' (its moves included), its `seed`, its `row`, the run's `label` and, as
#' `parent`, the policy's own error. In this session it is raised while
#' the policy's frames are still there, for a calling handler,
#' [traceback()] and `options(error = recover)`. With
#' `on_error = "record"` a failed game is a row as it was when it failed,
#' with its message in the column `error` (`NA` for the others) and, with
#' `keep_moves`, its moves for [replay()] and [watch()];
#' [summary()][summary.plumtide_simulation()] counts failures apart and
#' [plumtide_conditions] lists every class.
#'
#' @section Checkpoints:
#' With `checkpoint = "folder"` each chunk is written there, atomically, as
#' soon as it is played. The same call after an interrupt, an error, a
#' lost job or a restart of R plays only the missing chunks and gives the
#' result an unbroken run would (with `seed = NULL`, the folder's seed). A
#' call that differs in what decides the run (an argument, the policy's
#' code or what it reads, a package's version) is refused, saying what
#' differs; name in `checkpoint_key` what the package cannot see, such as
#' a file the policy reads. One run at a time may use a folder. A complete
#' run's folder stays, and the same call reads its result from it: delete
#' it when you no longer need it.
#'
#' @section Progress and interrupts:
#' Progress goes through the progressr package (when installed), from
#' whichever process plays: turn it on with
#' `progressr::handlers(global = TRUE)` or wrap a call in
#' [progressr::with_progress()]; it shows only in interactive sessions.
#'
#' Ctrl-C (or Esc), like a failed game under `on_error = "stop"`, stops the
#' run without a result, keeping what a `checkpoint` holds. The workers the
#' run started are stopped, futures are cancelled (the plan starts fresh
#' workers, without what you loaded in the old ones) and scheduler jobs
#' are cancelled. A cluster you passed as `workers` finishes its chunk and
#' keeps its result, which the next call on it would take for its own:
#' stop it with [parallel::stopCluster()] and make a new one.
#'
#' @param n Number of games.
#' @param policy `"random"` (any column with room), `"greedy"` (the column
#'   whose drop scores most now; ties go to moves that keep the game alive,
#'   then to fewer tiles on the board, then to the lowest column, then to
#'   the leftmost), `"lookahead"` (see [policy_lookahead()]), or a function
#'   that takes a game (with its seed and moves so far, see
#'   [game_moves()]) and returns a column. A named list of these plays each
#'   on the same games and stacks the runs, named by the list.
#' @inheritParams new_game
#' @param seed A whole number making the run reproducible, or `NULL` to
#'   pick one with R's generator; kept in the result's attribute `"seed"`.
#' @param workers With `backend = "local"`, the number of R processes to
#'   play in, or a cluster made with [parallel::makeCluster()].
#' @param backend `"local"` (this session or `workers` processes here) or
#'   `"future"` (the future plan in force).
#' @param chunk_size Games handed to a worker at a time (a scheduler's job
#'   plays several chunks), or `NULL` for a measured size.
#' @param keep_moves If `TRUE`, a list column `game_moves` holds each
#'   game's moves: a column for each drop, `0` for each continue; with the
#'   row's `seed` and the configuration they rebuild the game.
#' @param label The run's name in the column `label`. By default the
#'   policy's name followed by the settings that differ from the default
#'   configuration: `"greedy (4 x 4, max_continues = 0)"`.
#' @param on_error `"stop"` the run at a failed game, or `"record"` the
#'   game as a row with its error message and go on.
#' @param max_moves The most tiles a game may drop (continues do not
#'   count) before it fails as a game that does not end, or `Inf`. Every
#'   game ends after 312,500 moves, drops and continues together, as
#'   [drop_tile()] says.
#' @param move_seconds The most seconds the policy may take over a move
#'   before its game fails, or `Inf`.
#' @param checkpoint A folder (created if missing, in a folder that
#'   exists) to keep each chunk in as it is played, or `NULL`.
#' @param policy_name The policy's name for its label and provenance; by
#'   default a built-in policy's own and `"custom"` for a function (never
#'   the name of the variable that held it).
#' @param checkpoint_key Any value standing for what the policy depends on
#'   that the package cannot see, such as
#'   `list(getOption(name), tools::md5sum(file))`; another value makes
#'   another run.
#'
#' @return A data frame of class `plumtide_simulation`, one row per game,
#'   with the columns `game` (its number), `seed` (for [new_game()]),
#'   `score`, `moves` (tiles dropped), `largest_tile`, `continues_used`,
#'   `label` and `run`, then `error` with `on_error = "record"` and
#'   `game_moves` with `keep_moves = TRUE`. The column `run` shows each
#'   game's run by its short id; `attr(x$run, "runs")` lists the runs (each
#'   with its `label`, `policy`, `policy_id` (a fingerprint of what the
#'   policy reads), master `seed`, `games`,
#'   `config`, `on_error`, `max_moves`, `move_seconds`, plumtide `version`
#'   and `id`), and rows keep it through `[`, [rbind()] and dplyr's verbs.
#'   The attributes `"seed"` and `"config"` hold what the runs share. A
#'   row kept with its moves can be given to [replay()] and [watch()].
#' @seealso [summary.plumtide_simulation()], [compare_runs()], and the
#'   articles "Simulations at scale" and "Writing a policy".
#' @export
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' results <- simulate_games(20, "greedy", cfg, seed = 1)
#' results
#' summary(results)
#'
#' # A policy of your own beside a built-in one, on the same games
#' leftmost <- function(game) legal_columns(game)[1]
#' both <- simulate_games(20, list(leftmost = leftmost, greedy = "greedy"),
#'                        cfg, seed = 1)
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
#' # The best game rebuilt from its moves
#' kept <- simulate_games(10, "greedy", cfg, seed = 2, keep_moves = TRUE)
#' replay(kept[which.max(kept$score), ])$score
#'
#' # A checkpoint in a temporary folder: the same call reads the result back
#' folder <- file.path(tempdir(), "greedy-20")
#' first <- simulate_games(20, "greedy", cfg, seed = 1, checkpoint = folder)
#' again <- simulate_games(20, "greedy", cfg, seed = 1, checkpoint = folder)
#' identical(again, first)
#' unlink(folder, recursive = TRUE)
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

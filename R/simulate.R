#' Play many games automatically
#'
#' Plays `n` games to the end with a policy that picks every column, using
#' the game's continues when it runs out of room, and reports how each
#' game went. Useful to compare configurations or strategies.
#'
#' Every game gets its own seed, drawn up front from `seed`. That seed
#' fixes the game's tiles and also seeds R's random number generator
#' while the game is played, so the `"random"` policy (and any policy
#' function that uses R's generator) makes the same choices in the same
#' game whichever worker plays it. The result depends only on `n`,
#' `policy`, `config` and `seed`, never on `workers`, and your own random
#' number stream is left as it was.
#'
#' @param n Number of games.
#' @param policy How columns are chosen: `"random"` (any column with room,
#'   equally likely), `"greedy"` (the column whose drop scores most now;
#'   ties go to moves that keep the game alive, then to fewer tiles on the
#'   board, then to the lowest column, then to the leftmost), or a
#'   function that takes a game state and returns a column.
#' @inheritParams new_game
#' @param seed A whole number making the whole run reproducible, or `NULL`
#'   to pick one with R's random number generator. The seed used is kept in
#'   the result's attribute `"seed"`.
#' @param workers Number of R processes to play the games in. With more
#'   than one, games run in parallel with the `parallel` package: forked
#'   processes where the platform has them, a socket cluster otherwise.
#'
#' @return A data frame with one row per game and the columns `game` (its
#'   number), `seed` (its seed, for [replay()] or [new_game()]), `score`,
#'   `moves`, `largest_tile` and `continues_used`.
#' @export
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' simulate_games(5, "random", cfg, seed = 1)
#' results <- simulate_games(5, "greedy", cfg, seed = 1)
#' summary(results$score)
#'
#' # A policy of your own: always the leftmost column with room
#' leftmost <- function(game) legal_columns(game)[1]
#' simulate_games(3, leftmost, cfg, seed = 1)
simulate_games <- function(n, policy = "random", config = game_config(),
                           seed = NULL, workers = 1) {
  n <- check_count(n, "n", min = 1)
  choose <- as_policy(policy)
  config <- as_config(config)
  seed <- if (is.null(seed)) random_seed() else check_seed(seed)
  workers <- check_count(workers, "workers", min = 1)
  seeds <- game_seeds(seed, n)
  results <- run_games(seeds, config, choose, workers)
  out <- data.frame(
    game = seq_len(n),
    seed = seeds,
    score = vapply(results, `[[`, numeric(1), "score"),
    moves = vapply(results, `[[`, integer(1), "moves"),
    largest_tile = vapply(results, `[[`, integer(1), "largest_tile"),
    continues_used = vapply(results, `[[`, integer(1), "continues_used")
  )
  attr(out, "seed") <- seed
  out
}

# --- policies ----------------------------------------------------------------

as_policy <- function(policy) {
  if (is.function(policy)) {
    return(policy)
  }
  if (!is.character(policy) || length(policy) != 1 || is.na(policy)) {
    abort("`policy` must be \"random\", \"greedy\" or a function.")
  }
  switch(policy,
    random = policy_random,
    greedy = policy_greedy,
    abort(sprintf(
      "`policy` must be \"random\", \"greedy\" or a function, not \"%s\".",
      policy))
  )
}

policy_random <- function(game) {
  columns <- legal_columns(game)
  columns[sample.int(length(columns), 1L)]
}

# One-step lookahead: try every legal column with the fast drop and keep the
# best outcome. Ties are common (most drops score nothing), so they are
# broken towards keeping the game going and the board low and spread out.
policy_greedy <- function(game) {
  columns <- legal_columns(game)
  board <- game$board
  heights <- colSums(board != 0L)
  outcome <- vapply(columns, function(column) {
    after <- drop_tile(game, column)
    c(after$score, game_is_over(after), sum(after$board != 0L),
      heights[[column]])
  }, numeric(4))
  best <- order(-outcome[1, ], outcome[2, ], outcome[3, ], outcome[4, ],
                columns)[1]
  columns[[best]]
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

# Runs `code` and puts R's random number generator back as it was, kind
# included, or removes the seed again if there was none before.
with_preserved_rng <- function(code) {
  env <- globalenv()
  kinds <- RNGkind()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  })
  code
}

run_games <- function(seeds, config, choose, workers,
                      backend = default_backend()) {
  workers <- min(workers, length(seeds))
  if (workers <= 1) {
    return(with_preserved_rng(lapply(seeds, play_to_end, config, choose)))
  }
  if (backend == "fork") {
    results <- parallel::mclapply(seeds, play_or_fail, config, choose,
                                  mc.cores = workers, mc.set.seed = FALSE)
  } else {
    cl <- parallel::makePSOCKcluster(workers)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(paths) {
      .libPaths(paths)
      loadNamespace("plumtide")
      NULL
    }, .libPaths())
    results <- parallel::parLapply(cl, seeds, play_or_fail, config, choose)
  }
  # The first failed game is reported with the message it would have given
  # in this process.
  failed <- vapply(results, inherits, logical(1), "plumtide_failed")
  if (any(failed)) {
    abort(results[[which(failed)[1]]]$message)
  }
  results
}

play_or_fail <- function(seed, config, choose) {
  tryCatch(play_to_end(seed, config, choose), error = function(e) {
    structure(list(message = conditionMessage(e)), class = "plumtide_failed")
  })
}

default_backend <- function() {
  if (.Platform$OS.type == "unix") "fork" else "socket"
}

# Plays one game from its seed to the end and returns its summary. R's
# generator is seeded from the game's seed, so policies that draw from it
# behave the same in any process.
play_to_end <- function(seed, config, choose) {
  set_game_rng(seed)
  game <- new_game(config, seed)
  repeat {
    if (game_is_over(game)) {
      if (scalar_or(game$continues_remaining, 0L) < 1L) break
      game <- continue_game(game)
      next
    }
    column <- choose(game)
    if (!is.numeric(column) || length(column) != 1 || is.na(column)) {
      abort(sprintf(paste0(
        "The policy must return a single column number; ",
        "in move %d of the game with seed %d it did not."),
        game$moves + 1L, seed))
    }
    game <- tryCatch(
      drop_tile(game, column),
      plumtide_error = function(e) {
        abort(sprintf(
          "The policy chose column %s in move %d of the game with seed %d: %s",
          format(column), game$moves + 1L, seed, conditionMessage(e)))
      }
    )
  }
  list(score = as.double(game$score), moves = as.integer(game$moves),
       largest_tile = as.integer(max(game$max_observed_tile, game$board)),
       continues_used = as.integer(game$continues_used))
}

# Writes the golden runs: for a few master seeds and configurations, the
# game seeds simulate_games() draws and how the built-in policies play
# those games, kept in tests/testthat/fixtures/golden-runs.csv. The test
# test-golden-runs.R plays them again and fails when anything differs,
# since results people have published would no longer come out the same.
#
#   R_LIBS=$PWD/.lib Rscript tools/make-golden.R            # add new runs
#   R_LIBS=$PWD/.lib Rscript tools/make-golden.R --replace  # re-pin all
#
# By default rows already in the table are kept as they are and only runs
# missing from it (a new policy, a new configuration) are added. Use
# --replace only for a change made on purpose, and say in NEWS.md what
# changed and which versions gave the old results.

library(plumtide)

path <- file.path("tests", "testthat", "fixtures", "golden-runs.csv")
replace <- "--replace" %in% commandArgs(trailingOnly = TRUE)

master_seeds <- c(1L, 2024L)
configs <- list(
  default = game_config(),
  small = game_config(rows = 4, cols = 4),
  weighted = game_config(rows = 5, cols = 5, next_count = 2,
                         max_spawn_value = 16,
                         spawn_distribution = "weighted_low",
                         spawn_weight_decay = 0.25, max_continues = 1)
)
# Each built-in policy: the configurations it plays and how many games a
# run has. The lookahead plays so well that its games on larger boards
# last thousands of moves, so it plays a few small ones.
plan <- list(
  random = list(configs = names(configs), games = 4L),
  greedy = list(configs = names(configs), games = 4L),
  lookahead = list(configs = "small", games = 2L)
)
# Only the policies the installed version has.
builtin <- c("random", "greedy",
             if (exists("policy_lookahead", envir = asNamespace("plumtide"))) {
               "lookahead"
             })
plan <- plan[names(plan) %in% builtin]

# The configuration as one line of JSON, as the table keeps it.
config_text <- function(config) {
  as.character(jsonlite::toJSON(config, auto_unbox = TRUE, digits = NA))
}

# The rows of one run.
golden_rows <- function(name, master, policy) {
  config <- configs[[name]]
  result <- simulate_games(plan[[policy]]$games, policy, config,
                           seed = master)
  data.frame(
    config_name = name, config = config_text(config), master_seed = master,
    policy = policy, game = result$game, seed = result$seed,
    score = result$score, moves = result$moves,
    largest_tile = result$largest_tile,
    continues_used = result$continues_used
  )
}

old <- if (file.exists(path) && !replace) {
  utils::read.csv(path, stringsAsFactors = FALSE)
} else NULL
runs <- do.call(rbind, lapply(names(plan), function(policy) {
  expand.grid(name = plan[[policy]]$configs, master = master_seeds,
              policy = policy, stringsAsFactors = FALSE)
}))
key <- function(name, master, policy) paste(name, master, policy)
have <- if (is.null(old)) character(0) else {
  unique(key(old$config_name, old$master_seed, old$policy))
}
new <- runs[!key(runs$name, runs$master, runs$policy) %in% have, ]
rows <- Map(golden_rows, new$name, new$master, new$policy)
table <- do.call(rbind, c(list(old), unname(rows)))
utils::write.csv(table, path, row.names = FALSE)
cat(sprintf("%d runs added, %d rows in %s\n", nrow(new), nrow(table), path))

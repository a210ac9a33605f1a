# Known answers: the games simulate_games() draws from a master seed and
# how the built-in policies play them, as tools/make-golden.R wrote them
# down. People publish figures made this way, so any difference here means
# their results would no longer come out the same.

golden <- utils::read.csv(test_path("fixtures", "golden-runs.csv"),
                          stringsAsFactors = FALSE)

# What a failure says, besides the difference itself.
golden_note <- function(run, what) {
  sprintf(paste(
    "%s changed for simulate_games(%d, \"%s\", <%s>, seed = %d):",
    "published results would change. If this is meant, re-pin the table",
    "with `Rscript tools/make-golden.R --replace` and say in NEWS.md what",
    "changed and which versions gave the old results."),
    what, nrow(run), run$policy[1], run$config_name[1], run$master_seed[1])
}

test_that("the table covers several seeds, configurations and policies", {
  expect_gte(length(unique(golden$master_seed)), 2)
  expect_gte(length(unique(golden$config)), 3)
  expect_true(all(c("random", "greedy", "lookahead") %in% golden$policy))
})

test_that("game seeds drawn from a master seed stay the same", {
  for (run in split(golden, list(golden$config, golden$master_seed),
                    drop = TRUE)) {
    config <- jsonlite::fromJSON(run$config[1])
    first <- run[run$policy == run$policy[1], ]
    result <- simulate_games(nrow(first), "random", config,
                             seed = first$master_seed[1])
    expect_identical(result$seed, first$seed,
                     info = golden_note(first, "The game seeds"))
    expect_identical(result$game, first$game)
  }
})

test_that("the built-in policies play the same games as before", {
  for (run in split(golden, list(golden$config, golden$master_seed,
                                 golden$policy), drop = TRUE)) {
    config <- jsonlite::fromJSON(run$config[1])
    result <- simulate_games(nrow(run), run$policy[1], config,
                             seed = run$master_seed[1])
    got <- data.frame(seed = result$seed, score = result$score,
                      moves = result$moves,
                      largest_tile = result$largest_tile,
                      continues_used = result$continues_used)
    want <- run[names(got)]
    rownames(want) <- NULL
    for (name in names(got)) storage.mode(want[[name]]) <- typeof(got[[name]])
    expect_identical(got, want, info = golden_note(run, "The outcome"))
  }
})

# What a run's identity sees of a policy: its code, the values it reads,
# the options, environment variables and variables it reads by name, the
# packages it calls; values that name themselves.

test_that("the names a policy's code reads are found, those computed are not", {
  reads <- plumtide:::literal_reads
  cases <- list(
    list(function(g) getOption("a.one"), "options", "a.one"),
    list(function(g) base::getOption(x = "a.two", 1), "options", "a.two"),
    list(function(g) options("a.three")[[1]], "options", "a.three"),
    list(function(g) options()$a.four, "options", "a.four"),
    list(function(g) .Options[["a.five"]], "options", "a.five"),
    list(function(g) Sys.getenv("A_SIX"), "envvars", "A_SIX"),
    list(function(g) Sys.getenv(c("A_SEVEN", "A_EIGHT")), "envvars",
         c("A_SEVEN", "A_EIGHT")),
    list(function(g) get("v_one") + get0("v_two", ifnotfound = 0),
         "variables", c("v_one", "v_two")),
    list(function(g) if (exists("v_three")) mget(c("v_four", "v_five")),
         "variables", c("v_three", "v_four", "v_five")),
    list(function(g) get("v_six", envir = globalenv()), "variables", "v_six"),
    list(function(g) do.call("f_one", list(g)) + match.fun("f_two")(g),
         "variables", c("f_one", "f_two")),
    list(function(g, pick = function(x) getOption("a.nine")) pick(g),
         "options", "a.nine"),
    list(function(g) stats::runif(1) + jsonlite::toJSON(g), "packages",
         c("stats", "jsonlite")),
    # looked up elsewhere, or by a name computed as it runs: not found
    list(function(g) get("v_seven", envir = new.env()), "variables",
         character(0)),
    list(function(g) getOption(paste0("a.", "ten")), "options",
         character(0)),
    list(function(g) { name <- "v_eight"; get(name) }, "variables",
         character(0))
  )
  for (case in cases) {
    expect_setequal(reads(case[[1]])[[case[[2]]]], case[[3]])
  }
})

test_that("a policy's identity follows what it reads, wherever it is read", {
  withr::local_options(plumtide.test.p = 0.9)
  withr::local_envvar(PLUMTIDE_TEST_P = "0.9")
  id <- function(policy, key = NULL) {
    plumtide:::policy_id(plumtide:::policy_identity(policy, key))
  }
  env <- new.env(parent = globalenv())
  local({
    p_global <- 0.9
    helper <- function(game) p_global
    by_option <- function(game) getOption("plumtide.test.p")
    by_envvar <- function(game) Sys.getenv("PLUMTIDE_TEST_P")
    by_get <- function(game) get("p_global")
    by_helper <- function(game) helper(game)
    closure <- local({
      p <- 0.9
      function(game) p
    })
  }, envir = env)
  policies <- c("by_option", "by_envvar", "by_get", "by_helper", "closure")
  before <- vapply(policies, function(p) id(env[[p]]), character(1))
  changes <- list(
    by_option = function() options(plumtide.test.p = 0.1),
    by_envvar = function() Sys.setenv(PLUMTIDE_TEST_P = "0.1"),
    by_get = function() assign("p_global", 0.1, envir = env),
    by_helper = function() assign("helper", function(game) 0.2, envir = env),
    closure = function() assign("p", 0.1, envir = environment(env$closure)))
  for (p in policies) {
    changes[[p]]()
    expect_false(identical(id(env[[p]]), before[[p]]), label = p)
  }
  # what a policy does not read changes nothing
  unrelated <- local(function(game) 1, envir = env)
  was <- id(unrelated)
  assign("p_global", 0.5, envir = env)
  options(plumtide.test.p = 0.5)
  expect_identical(id(unrelated), was)
  # the key names what cannot be seen
  expect_false(identical(id(unrelated, key = 1), id(unrelated, key = 2)))
  expect_identical(id(unrelated, key = 1), id(unrelated, key = 1))
  # a built-in policy is its name
  expect_identical(id("greedy"), id("greedy"))
  expect_false(identical(id("greedy"), id("random")))
})

test_that("a value that names itself is named by that, not by its bytes", {
  fingerprint <- plumtide:::value_fingerprint
  weights <- c(1, 2, 3)
  attr(weights, "plumtide_fingerprint") <- "sha256:aaaa"
  changed <- weights
  changed[1] <- 99
  expect_identical(fingerprint(weights), "sha256:aaaa")
  expect_identical(fingerprint(changed), "sha256:aaaa")
  attr(changed, "plumtide_fingerprint") <- "sha256:bbbb"
  expect_identical(fingerprint(changed), "sha256:bbbb")
  # an environment inside a value names itself too
  model <- new.env()
  model$w <- runif(10)
  attr(model, "plumtide_fingerprint") <- "sha256:cccc"
  holder <- list(model = model, depth = 2)
  before <- fingerprint(holder)
  model$w <- runif(10)
  expect_identical(fingerprint(holder), before)
  attr(model, "plumtide_fingerprint") <- "sha256:dddd"
  expect_false(identical(fingerprint(holder), before))
  # no usable name: the bytes decide
  for (bad in list(NA_character_, "", c("a", "b"), 1)) {
    x <- c(1, 2, 3)
    attr(x, "plumtide_fingerprint") <- bad
    y <- x
    y[1] <- 4
    expect_false(identical(fingerprint(x), fingerprint(y)))
  }
  # through a policy: its closure holds the named value
  policy <- local({
    w <- weights
    function(game) legal_columns(game)[1 + (w[1] > 10)]
  })
  expect_identical(plumtide:::policy_identity(policy)$variables,
                   list(w = "sha256:aaaa"))
})

test_that("a run's identity does not depend on the policy's variable name", {
  cfg <- quick_config()
  leftmost <- function(game) legal_columns(game)[1]
  pol <- leftmost
  expect_identical(simulate_games(3, pol, cfg, seed = 1),
                   simulate_games(3, leftmost, cfg, seed = 1))
  runs <- lapply(list(left = leftmost, last = function(game) {
    rev(legal_columns(game))[1]
  }), function(p) simulate_games(3, p, cfg, seed = 1))
  expect_identical(runs$left, simulate_games(3, leftmost, cfg, seed = 1))
  # a list of policies names its runs
  both <- simulate_games(3, list(left = leftmost, "greedy"), cfg, seed = 1)
  suffix <- " (3 x 3, max_continues = 1, continue_clear_rows = 1)"
  expect_identical(unique(both$label), paste0(c("left", "greedy"), suffix))
  expect_identical(both[1:3, "score"], runs$left$score)
  expect_identical(vapply(attr(both$run, "runs"), `[[`, "", "policy"),
                   c("left", "greedy"))
  cases <- list(
    list(list(list(leftmost, "greedy")), "Every policy of the list needs a name"),
    list(list(list(a = leftmost, a = "greedy")), "\"a\" is given twice"),
    list(list(list()), "`policy` is an empty list."),
    list(list(list(a = leftmost), label = "x"), "leave out `policy_name` and `label`"),
    list(list(list(a = leftmost), checkpoint = tempfile()),
         "A checkpoint folder holds a single run"),
    list(list(leftmost, policy_name = NA_character_),
         "`policy_name` must be a single string, not NA.")
  )
  for (case in cases) {
    expect_error(do.call(simulate_games, c(list(2), case[[1]])), case[[2]],
                 fixed = TRUE)
  }
})

# simulate_games() in fresh R sessions started with callr. They sort after
# every test that forks: in an R session where processx has started a
# process, a later fork by the parallel package makes R report, when it
# exits, that it could not end some child processes.

test_that("without future.apply the future backend says what to install", {
  skip_under_memcheck()
  skip_if(getRversion() < "4.2.0", ".libPaths() leaves out site libraries from R 4.2")
  # A library holding the package and what it imports, but not future.apply
  # nor future: a fresh R session sees only that and R's own packages.
  lib <- withr::local_tempdir()
  for (pkg in c("plumtide", "cli", "Rcpp")) {
    file.symlink(find.package(pkg), file.path(lib, pkg))
  }
  message <- callr::r(
    function(lib) {
      # Only that library and R's own: no site library either
      .libPaths(lib, include.site = FALSE)
      c(requireNamespace("future.apply", quietly = TRUE),
        tryCatch(plumtide::simulate_games(2, backend = "future"),
                 error = conditionMessage),
        nrow(plumtide::simulate_games(2, seed = 1)))
    },
    args = list(lib)
  )
  expect_identical(message, c(
    "FALSE",
    paste0("`backend = \"future\"` needs the packages future and ",
           "future.apply; install them with ",
           "install.packages(c(\"future\", \"future.apply\"))."),
    "2"))
})

test_that("a script shows no progress, even with progressr's handlers on", {
  skip_under_memcheck()
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(c(
    "if (requireNamespace('progressr', quietly = TRUE)) {",
    "  progressr::handlers(global = TRUE)",
    "  progressr::handlers('cli')",
    "}",
    "cfg <- plumtide::game_config(rows = 4, cols = 4)",
    "results <- plumtide::simulate_games(40, 'greedy', cfg, seed = 1)",
    "stopifnot(nrow(results) == 40)"
  ), script)
  out <- withr::local_tempfile()
  err <- withr::local_tempfile()
  callr::rscript(script, stdout = out, stderr = err, show = FALSE)
  expect_identical(readLines(out), character(0))
  expect_identical(readLines(err), character(0))
})

test_that("an interrupt under a future plan leaves no run behind", {
  skip_under_memcheck()
  skip_on_os("windows")
  skip_if_not_installed("future.apply")
  elapsed <- callr::r(function() {
    future::plan(future::multisession, workers = 2)
    cfg <- plumtide::game_config(rows = 3, cols = 3)
    slow <- function(game) {
      Sys.sleep(1)
      plumtide::legal_columns(game)[1]
    }
    # warm up the workers, then interrupt a run of slow games after 2 s
    plumtide::simulate_games(2, "random", cfg, seed = 1, backend = "future")
    system(sprintf("sleep 2; kill -INT %d", Sys.getpid()), wait = FALSE)
    got <- tryCatch(
      plumtide::simulate_games(2, slow, cfg, seed = 1, backend = "future",
                               chunk_size = 1),
      interrupt = function(i) "interrupted")
    started <- Sys.time()
    quick <- plumtide::simulate_games(2, "random", cfg, seed = 1,
                                      backend = "future", chunk_size = 1)
    list(got = got, rows = nrow(quick),
         seconds = as.numeric(Sys.time() - started, units = "secs"))
  })
  expect_identical(elapsed$got, "interrupted")
  expect_identical(elapsed$rows, 2L)
  # the slow games would hold the workers for about half a minute
  expect_lt(elapsed$seconds, 15)
})

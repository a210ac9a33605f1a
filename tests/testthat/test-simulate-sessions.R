# simulate_games() in fresh R sessions started with callr. They sort after
# every test that forks: in an R session where processx has started a
# process, a later fork by the parallel package makes R report, when it
# exits, that it could not end some child processes.

test_that("without future.apply the future backend says what to install", {
  skip_unless_full_run()
  skip_if(getRversion() < "4.2.0", ".libPaths() leaves out site libraries from R 4.2")
  # A library holding the package and what it imports, but not future.apply
  # nor future: a fresh R session sees only that and R's own packages.
  lib <- withr::local_tempdir()
  for (pkg in c("plumtide", "cli", "rlang", "Rcpp", "generics")) {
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
  skip_unless_full_run()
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

# Runs `fun(folder, ...)` in a fresh R session and interrupts it, as
# Ctrl-C would, once two processes have noted themselves in `folder` (the
# policies below do as they start to play); returns what `fun` returned.
interrupted_run <- function(fun, folder, ...) {
  session <- callr::r_bg(fun, args = list(folder, ...))
  deadline <- Sys.time() + 60
  while (length(list.files(folder)) < 2 && Sys.time() < deadline &&
         session$is_alive()) {
    Sys.sleep(0.1)
  }
  Sys.sleep(0.5)
  session$interrupt()
  session$wait(60000)
  session$get_result()
}

test_that("an interrupt under a future plan leaves no run behind", {
  skip_unless_full_run()
  skip_on_os("windows")
  skip_if_not_installed("future.apply")
  folder <- withr::local_tempdir()
  result <- interrupted_run(function(folder) {
    # a nested plan: two background sessions, each playing in itself
    future::plan(list(future::tweak(future::multisession, workers = 2),
                      future::sequential))
    cfg <- plumtide::game_config(rows = 3, cols = 3)
    # each game notes its process, then plays a move a second
    slow <- function(game) {
      file.create(file.path(folder, Sys.getpid()))
      Sys.sleep(1)
      plumtide::legal_columns(game)[1]
    }
    got <- tryCatch(
      plumtide::simulate_games(2, slow, cfg, seed = 1, backend = "future",
                               chunk_size = 1),
      interrupt = function(i) "interrupted")
    started <- Sys.time()
    quick <- plumtide::simulate_games(2, "random", cfg, seed = 1,
                                      backend = "future", chunk_size = 1)
    plans <- future::plan("list")
    list(got = if (is.character(got)) got else "finished",
         rows = nrow(quick),
         seconds = as.numeric(Sys.time() - started, units = "secs"),
         levels = length(plans),
         inner = inherits(plans[[2]], "sequential"),
         workers = future::nbrOfWorkers())
  }, folder)
  expect_identical(result$got, "interrupted")
  expect_identical(result$rows, 2L)
  # not held up by the slow games the workers had
  expect_lt(result$seconds, 20)
  # the nested plan is set again whole
  expect_identical(result$levels, 2L)
  expect_true(result$inner)
  expect_equal(result$workers, 2)
  # the busy workers were stopped, not left to play their games
  pids <- as.integer(list.files(folder))
  expect_length(pids, 2)
  running <- function() {
    any(vapply(pids, function(pid) isTRUE(tools::pskill(pid, 0L)),
               logical(1)))
  }
  deadline <- Sys.time() + 10
  while (running() && Sys.time() < deadline) Sys.sleep(0.1)
  expect_false(running())
})

test_that("an interrupt stops the local workers a run started", {
  skip_unless_full_run()
  skip_on_os("windows")
  for (kind in c("fork", "socket")) {
    result <- interrupted_run(function(folder, kind) {
      cfg <- plumtide::game_config(rows = 3, cols = 3)
      slow <- function(game) {
        file.create(file.path(folder, Sys.getpid()))
        Sys.sleep(1)
        plumtide::legal_columns(game)[1]
      }
      run_local <- getFromNamespace("run_local", "plumtide")
      new_run <- getFromNamespace("new_run", "plumtide")
      chunks <- list(list(rows = 1L, seeds = 1L),
                     list(rows = 2L, seeds = 2L))
      got <- tryCatch(run_local(chunks, new_run(slow, cfg, FALSE, "s"), 2,
                                NULL, 1L, kind = kind),
                      interrupt = function(i) "interrupted")
      list(got = if (is.character(got)) got else "finished",
           pids = as.integer(list.files(folder)))
    }, withr::local_tempdir(), kind)
    expect_identical(result$got, "interrupted", label = kind)
    expect_length(result$pids, 2)
    running <- function() {
      any(vapply(result$pids, function(pid) {
        isTRUE(tools::pskill(pid, 0L))
      }, logical(1)))
    }
    deadline <- Sys.time() + 10
    while (running() && Sys.time() < deadline) Sys.sleep(0.1)
    expect_false(running(), label = kind)
  }
})

# simulate_games() in fresh R sessions started with callr. They sort after
# every test that forks: in an R session where processx has started a
# process, a later fork by the parallel package makes R report, when it
# exits, that it could not end some child processes.

test_that("without future the future backend says what to install", {
  skip_unless_full_run()
  skip_if(getRversion() < "4.2.0", ".libPaths() leaves out site libraries from R 4.2")
  # A library holding the package and what it imports, but not future: a
  # fresh R session sees only that and R's own packages.
  lib <- withr::local_tempdir()
  for (pkg in c("plumtide", "cli", "rlang", "Rcpp", "generics")) {
    file.symlink(find.package(pkg), file.path(lib, pkg))
  }
  message <- callr::r(
    function(lib) {
      # Only that library and R's own: no site library either
      .libPaths(lib, include.site = FALSE)
      c(requireNamespace("future", quietly = TRUE),
        tryCatch(plumtide::simulate_games(2, backend = "future"),
                 error = conditionMessage),
        nrow(plumtide::simulate_games(2, seed = 1)))
    },
    args = list(lib)
  )
  expect_identical(message, c(
    "FALSE",
    paste0("`backend = \"future\"` needs the package future; ",
           "install it with install.packages(\"future\")."),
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

# Whether any of the processes `pids` is still there (a zombie, which has
# ended and waits to be collected, does not count).
any_running <- function(pids) {
  any(vapply(pids, function(pid) {
    handle <- tryCatch(ps::ps_handle(as.integer(pid)), error = function(e) NULL)
    !is.null(handle) && ps::ps_is_running(handle) &&
      !identical(ps::ps_status(handle), "zombie")
  }, logical(1)))
}

# Waits up to `seconds` for all of `pids` to end; whether they did.
all_ended <- function(pids, seconds = 10) {
  deadline <- Sys.time() + seconds
  while (any_running(pids) && Sys.time() < deadline) Sys.sleep(0.1)
  !any_running(pids)
}

test_that("an interrupt under a future plan leaves no worker busy", {
  skip_unless_full_run()
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("ps")
  plans <- list(
    # a nested plan: two background sessions, each playing in itself
    multisession = quote(future::plan(list(
      future::tweak(future::multisession, workers = 2),
      future::sequential))),
    # two R sessions on this machine, reached as a cluster
    cluster = quote(future::plan(future::cluster, workers = 2)))
  for (name in names(plans)) {
    folder <- withr::local_tempdir()
    result <- interrupted_run(function(folder, set_plan) {
      eval(set_plan)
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
           workers = future::nbrOfWorkers())
    }, folder, plans[[name]])
    expect_identical(result$got, "interrupted", label = name)
    expect_identical(result$rows, 2L, label = name)
    # a fresh run starts at once, not held up by the slow games
    expect_lt(result$seconds, 10, label = name)
    # the plan is the one set, every level of it
    expect_identical(result$levels, if (name == "multisession") 2L else 1L,
                     label = name)
    expect_equal(result$workers, 2, label = name)
    # the busy workers were stopped, not left to play their games
    pids <- as.integer(list.files(folder))
    expect_length(pids, 2)
    expect_true(all_ended(pids), label = name)
  }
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
    expect_true(all_ended(result$pids), label = kind)
  }
})

test_that("forked workers end when the process that started them is killed", {
  skip_unless_full_run()
  skip_on_os("windows")
  skip_if_not_installed("ps")
  folder <- withr::local_tempdir()
  session <- callr::r_bg(function(folder) {
    cfg <- plumtide::game_config(rows = 3, cols = 3)
    slow <- function(game) {
      file.create(file.path(folder, Sys.getpid()))
      Sys.sleep(1)
      plumtide::legal_columns(game)[1]
    }
    plumtide::simulate_games(4, slow, cfg, seed = 1, workers = 2,
                             chunk_size = 1)
  }, args = list(folder))
  deadline <- Sys.time() + 60
  while (length(list.files(folder)) < 2 && Sys.time() < deadline) {
    Sys.sleep(0.1)
  }
  pids <- as.integer(list.files(folder))
  expect_length(pids, 2)
  expect_false(session$get_pid() %in% pids)
  # as kill -9 does: no interrupt, no exit handler
  session$kill()
  expect_false(session$is_alive())
  expect_true(all_ended(pids, seconds = 5))
})

# simulate_games() on a real Slurm: a single-node cluster on 127.0.0.1
# started by tools/slurm.sh from Debian's packages for this file and
# stopped by process id at its end, driven by future.batchtools with the
# package's own job template.

# Starts the cluster for the rest of the calling test file (or skips,
# saying what is missing), points Slurm's commands at it, and stops it on
# the way out.
local_slurm <- function(.env = parent.frame()) {
  skip_unless_full_run()
  testthat::skip_if_not_installed("future.batchtools")
  script <- testthat::test_path("..", "..", "tools", "slurm.sh")
  testthat::skip_if_not(file.exists(script),
                        "needs the project's tools/slurm.sh")
  testthat::skip_if_not(
    identical(Sys.info()[["effective_user"]], "root"),
    "a single-node Slurm needs root")
  missing <- c("munged", "slurmctld", "slurmd", "sbatch")[!nzchar(Sys.which(
    c("munged", "slurmctld", "slurmd", "sbatch")))]
  if (length(missing) > 0 && file.exists("/usr/sbin/slurmctld")) {
    withr::local_path("/usr/sbin", action = "suffix", .local_envir = .env)
    missing <- missing[!nzchar(Sys.which(missing))]
  }
  testthat::skip_if(length(missing) > 0, paste(
    "needs Slurm and munge (make deps installs them):",
    paste(missing, collapse = ", ")))
  folder <- withr::local_tempdir("slurm-", .local_envir = .env)
  out <- suppressWarnings(system2("bash", c(script, "start", folder),
                                  stdout = TRUE, stderr = TRUE))
  withr::defer(system2("bash", c(script, "stop", folder)), envir = .env)
  if (!identical(attr(out, "status"), NULL)) {
    stop("tools/slurm.sh could not start Slurm:\n",
         paste(out, collapse = "\n"))
  }
  withr::local_envvar(SLURM_CONF = file.path(folder, "slurm.conf"),
                      .local_envir = .env)
  invisible(folder)
}

# The ids of the jobs Slurm's accounting knows, in the order submitted.
slurm_jobs <- function() {
  sort(as.integer(system2("sacct", c("-X", "-n", "-a", "-P", "-o", "JobID"),
                          stdout = TRUE)))
}

# The jobs in Slurm's queue (pending or running), of every user.
queued_jobs <- function() {
  system2("squeue", c("-h", "-o", "%i"), stdout = TRUE)
}

local_plan <- function(..., .env = parent.frame()) {
  old <- future::plan(...)
  withr::defer(future::plan(old), envir = .env)
}

slurm_template <- function() {
  system.file("templates", "slurm.tmpl", package = "plumtide")
}

test_that("Slurm jobs play the games a single process plays", {
  local_slurm()
  # batchtools keeps its registry in the working folder
  withr::local_dir(withr::local_tempdir())
  cfg <- quick_config()
  reference <- local({
    local_plan(future::sequential)
    simulate_games(40, "greedy", cfg, seed = 5, keep_moves = TRUE,
                   backend = "future")
  })
  local_plan(future.batchtools::batchtools_slurm, template = slurm_template(),
             resources = list(walltime = 10, memory = 500), workers = 2)
  expect_true(plumtide:::on_scheduler())
  before <- slurm_jobs()
  folder <- file.path(getwd(), "checkpoint")
  expect_identical(simulate_games(40, "greedy", cfg, seed = 5,
                                  keep_moves = TRUE, backend = "future",
                                  chunk_size = 5, checkpoint = folder),
                   reference)
  # a run of seconds is one job, whatever its chunks; each chunk is kept
  expect_length(setdiff(slurm_jobs(), before), 1)
  expect_length(list.files(folder, "^chunk-"), 8)
  expect_identical(simulate_games(40, "greedy", cfg, seed = 5,
                                  keep_moves = TRUE, backend = "future",
                                  checkpoint = folder),
                   reference)
})

test_that("without USER a Slurm run sees its jobs: USER is set", {
  local_slurm()
  withr::local_dir(withr::local_tempdir())
  # batchtools lists the jobs of `squeue --user=$USER`: a bare root shell
  # or a service has no USER
  withr::local_envvar(USER = NA)
  cfg <- quick_config()
  slow <- function(game) {
    if (nzchar(Sys.getenv("SLURM_JOB_ID"))) Sys.sleep(0.05)
    legal_columns(game)[1]
  }
  reference <- simulate_games(6, slow, cfg, seed = 3)
  local_plan(future.batchtools::batchtools_slurm, template = slurm_template(),
             resources = list(walltime = 10, memory = 500))
  before <- slurm_jobs()
  expect_no_warning(
    got <- simulate_games(6, slow, cfg, seed = 3, backend = "future",
                          chunk_size = 3))
  expect_identical(got, reference)
  # no job was taken for lost and played again
  expect_length(setdiff(slurm_jobs(), before), 1)
  expect_identical(Sys.getenv("USER"), Sys.info()[["effective_user"]])
  # what the run's futures ask Slurm when they are cleaned up, while USER
  # is still set (the test then unsets it again)
  gc()
})

test_that("a job that looks lost is cancelled before it is played again", {
  local_slurm()
  withr::local_dir(withr::local_tempdir())
  # squeue and sacct asked for another user's jobs list none of these:
  # every job, running, looks lost
  withr::local_envvar(USER = "nobody")
  cfg <- quick_config()
  slow <- function(game) {
    Sys.sleep(if (nzchar(Sys.getenv("SLURM_JOB_ID"))) 1 else 0.01)
    legal_columns(game)[1]
  }
  local_plan(future.batchtools::batchtools_slurm, template = slurm_template(),
             resources = list(walltime = 10, memory = 500))
  before <- slurm_jobs()
  warnings <- character(0)
  error <- tryCatch(withCallingHandlers(
    simulate_games(6, slow, cfg, seed = 3, backend = "future",
                   chunk_size = 3),
    plumtide_lost_warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = identity)
  expect_s3_class(error, "plumtide_lost_error")
  expect_match(conditionMessage(error), "was lost 3 times; the run stops")
  expect_length(warnings, 2)
  # three launches of the one job (the accounting hears of a job a little
  # after it is queued), each cancelled: none is left running
  deadline <- Sys.time() + 20
  while ((length(queued_jobs()) > 0 ||
          length(setdiff(slurm_jobs(), before)) < 3) &&
         Sys.time() < deadline) {
    Sys.sleep(0.2)
  }
  expect_length(setdiff(slurm_jobs(), before), 3)
  expect_identical(queued_jobs(), character(0))
})

test_that("a Slurm job cancelled mid-run is reported and played again", {
  local_slurm()
  withr::local_dir(withr::local_tempdir())
  cfg <- quick_config()
  mark <- file.path(getwd(), "cancelled")
  # In the first job it reaches, it cancels that job and waits to be
  # stopped; elsewhere (and in this session) it plays the leftmost column.
  canceller <- function(game) {
    job <- Sys.getenv("SLURM_JOB_ID")
    if (nzchar(job) && game$moves == 3 && !file.exists(mark)) {
      file.create(mark)
      system2("scancel", job)
      Sys.sleep(60)
    }
    legal_columns(game)[1]
  }
  reference <- local({
    local_plan(future::sequential)
    simulate_games(6, canceller, cfg, seed = 8, backend = "future")
  })
  local_plan(future.batchtools::batchtools_slurm, template = slurm_template(),
             resources = list(walltime = 10, memory = 500))
  folder <- file.path(getwd(), "checkpoint")
  warnings <- character(0)
  got <- withCallingHandlers(
    simulate_games(6, canceller, cfg, seed = 8, backend = "future",
                   chunk_size = 3, checkpoint = folder),
    plumtide_lost_warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_true(file.exists(mark))
  expect_length(warnings, 1)
  # the first game was played here, to measure; the others in one job
  expect_match(warnings, "^The worker playing games 2 to 6 was lost ")
  expect_match(warnings, "; they are played again[.]$")
  expect_identical(got, reference)
  expect_setequal(list.files(folder),
                  c("run.json", "chunk-00001.json", "chunk-00002.json"))
})

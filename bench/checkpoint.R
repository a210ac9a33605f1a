# What do checkpoints and a job scheduler cost per game? Plays the same
# greedy games in this R session plainly, then with a checkpoint (each
# chunk written to disk as it ends), and, when a single-node Slurm can be
# started here (tools/slurm.sh, as root), as Slurm jobs through
# future.batchtools with the package's template; prints the time per game
# of each route and the overhead against the plain run. Run it with
# `make bench`, which installs the package first.
#
# Settings, all from the environment (see also settings.R):
#   PLUMTIDE_BENCH_QUICK=1          a smoke run: 200 games on a 4 x 5 board
#                                   and no Slurm (figures meaningless)
#   PLUMTIDE_BENCH_GAMES=n          games per route (default 3000)
#   PLUMTIDE_BENCH_BOARD=RxC        the board (default: the default one)
#   PLUMTIDE_BENCH_SLURM=0          leave the Slurm route out
#   PLUMTIDE_BENCH_STRICT=1         exit with status 1 when checkpointing
#                                   costs 5% or more
#
# The in-session routes are timed in CPU seconds (user + system, the best
# of two runs), so that waiting for a core another process holds is not
# counted; writing a checkpoint's files is system time, counted too. The
# Slurm route is timed in elapsed seconds, as its work is in other
# processes and in the scheduler's waits.

# Figures from a run on the development machine (2 cores, the other one
# busy with a benchmark at the lowest priority; PLUMTIDE_BENCH_GAMES=1500,
# the default board, PLUMTIDE_BENCH_SLURM=0):
#   in this session        72.96 ms per game (CPU)
#   with a checkpoint      73.66 ms per game, +1.0%, 50 chunk files; the
#                          checkpoint's own work (writing and checking
#                          every chunk file, reading them back) is 0.53 s,
#                          0.5% of the plain run
# With 3,000 games while the machine ran the whole CI besides, the whole
# runs differed by +6.5%, more than the checkpoint's own work (0.61 s,
# 0.3%): whole runs on a busy machine vary by more than that.
# A run with the Slurm route (15 cores shared with other work,
# PLUMTIDE_BENCH_GAMES=1500, the default board; Slurm with its accounting,
# slurmdbd and MariaDB):
#   in this session        19.3 ms per game (CPU)
#   as Slurm jobs          22.1 ms per game elapsed, +14.5%: 29 s of games
#                          make one job (a job plays at least a minute),
#                          which starts R and plumtide and waits on the
#                          scheduler; submitting a job takes 1.05 s;
#                          single-node Slurm started in 3.4 s
# Before jobs were grouped, every chunk was a job: 3,000 games took 8.3 s
# as 3 jobs and 13.5 s as 10 jobs, against 6.3 s in one session. On a
# scheduler the per-game cost falls as jobs get longer: a job should play
# for minutes.
# With the run's fingerprint and the games' seeds in every chunk file
# (1,000 games, the default board, no Slurm, at the lowest priority):
#   in this session        21.53 ms per game (CPU)
#   with a checkpoint      22.16 ms per game, +2.9%; the checkpoint's own
#                          work 0.09 s, 0.4% of the plain run
#   naming a run whose policy holds 30 MB: 0.030 s (hashing its bytes;
#                          pasting them as text, as before, took 3.8 s)

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  else normalizePath("bench")
})
source(file.path(bench_dir, "settings.R"))

library(plumtide)

board <- Sys.getenv("PLUMTIDE_BENCH_BOARD", if (quick) "4x5" else "")
config <- if (nzchar(board)) {
  size <- as.integer(strsplit(board, "x", fixed = TRUE)[[1]])
  game_config(rows = size[1], cols = size[2])
} else {
  game_config()
}
games <- as.integer(Sys.getenv("PLUMTIDE_BENCH_GAMES",
                               if (quick) "100" else "2000"))
use_slurm <- !quick && Sys.getenv("PLUMTIDE_BENCH_SLURM", "1") != "0"
strict <- identical(Sys.getenv("PLUMTIDE_BENCH_STRICT"), "1")

# CPU seconds of the best of `times` runs of `run()`.
best_of <- function(run, times = 2) {
  min(vapply(seq_len(times), function(i) {
    time <- system.time(run())
    time[["user.self"]] + time[["sys.self"]]
  }, numeric(1)))
}

folder <- tempfile("checkpoint-")
plain <- function() simulate_games(games, "greedy", config, seed = 1)
checkpointed <- function() {
  unlink(folder, recursive = TRUE)
  simulate_games(games, "greedy", config, seed = 1, checkpoint = folder)
}
stopifnot(identical(plain(), checkpointed()))
chunks <- length(list.files(folder, "^chunk-"))
t_plain <- best_of(plain)
t_checkpoint <- best_of(checkpointed)
# The checkpoint's own work, timed alone: writing (and checking) every
# chunk file of the run again, and reading them all back. On a machine
# shared with other work, whole runs vary by more than this.
chunks_played <- plumtide:::split_games(
  plain()$seed, plumtide:::default_chunk_size(games, checkpoint = TRUE))
fingerprint <- jsonlite::read_json(file.path(folder, "run.json"))$fingerprint
kept <- plumtide:::read_saved_chunks(folder, chunks_played, fingerprint)
t_io <- system.time({
  for (i in seq_along(kept)) {
    plumtide:::save_chunk(folder, i, chunks_played[[i]], kept[[i]],
                          fingerprint)
  }
  plumtide:::read_saved_chunks(folder, chunks_played, fingerprint)
})
t_io <- t_io[["user.self"]] + t_io[["sys.self"]]
unlink(folder, recursive = TRUE)

per_game <- function(seconds) sprintf("%.3f ms", 1000 * seconds / games)
overhead <- function(seconds) sprintf("%+.1f%%", 100 * (seconds / t_plain - 1))
rows <- list(
  c("in this session", per_game(t_plain), ""),
  c(sprintf("with a checkpoint (%d chunk files)", chunks),
    per_game(t_checkpoint), overhead(t_checkpoint)))

slurm_note <- NULL
if (use_slurm) {
  script <- file.path(bench_dir, "..", "tools", "slurm.sh")
  dir <- tempfile("slurm-")
  Sys.setenv(PATH = paste(Sys.getenv("PATH"), "/usr/sbin", sep = ":"))
  started <- Sys.time()
  status <- suppressWarnings(system2("bash", c(script, "start", dir),
                                     stdout = FALSE, stderr = FALSE))
  # Slurm is stopped however the route ends, a failure included
  tryCatch({
    if (status == 0 && requireNamespace("future.batchtools", quietly = TRUE)) {
      setup <- as.numeric(Sys.time() - started, units = "secs")
      Sys.setenv(SLURM_CONF = file.path(dir, "slurm.conf"))
      work <- tempfile("batchtools-")
      dir.create(work)
      old_dir <- setwd(work)
      old_plan <- future::plan(
        future.batchtools::batchtools_slurm,
        template = system.file("templates", "slurm.tmpl", package = "plumtide"),
        resources = list(walltime = 30, memory = 1024))
      job_ids <- function() {
        system2("sacct", c("-X", "-n", "-a", "-P", "-o", "JobID"),
                stdout = TRUE)
      }
      before <- job_ids()
      t_slurm <- system.time(
        on_slurm <- simulate_games(games, "greedy", config, seed = 1,
                                   backend = "future"))[["elapsed"]]
      # The accounting hears of a job a little after it is queued
      Sys.sleep(2)
      jobs <- length(setdiff(job_ids(), before))
      # Submitting a job: a batchtools registry written, then sbatch
      t_submit <- system.time(
        submitted <- lapply(1:3, function(i) future::future(NULL))
      )[["elapsed"]] / 3
      invisible(future::value(submitted))
      future::plan(old_plan)
      setwd(old_dir)
      stopifnot(identical(on_slurm, plain()))
      rows[[3]] <- c(sprintf("as Slurm jobs (%d by default), elapsed", jobs),
                     per_game(t_slurm), overhead(t_slurm))
      slurm_note <- sprintf(paste0(
        "Slurm started in %.1f s (not counted above). Submitting a job ",
        "takes %.2f s: %.1f s for this run's %d job%s of about %s games ",
        "(jobs follow the workers and the wall time, not the chunks)."),
        setup, t_submit, jobs * t_submit, jobs, if (jobs == 1) "" else "s",
        format(ceiling(games / jobs), big.mark = ","))
    } else {
      slurm_note <- "Slurm could not be started here; its route is left out."
    }
  }, finally = system2("bash", c(script, "stop", dir), stdout = FALSE,
                      stderr = FALSE))
}

cat(sprintf("%s greedy games on %s, time per game:\n",
            format(games, big.mark = ","),
            if (nzchar(board)) paste("a", sub("x", " x ", board), "board")
            else "the default board"))
table <- do.call(rbind, rows)
colnames(table) <- c("route", "per game", "overhead")
rownames(table) <- rep("", nrow(table))
print(table, quote = FALSE, right = FALSE)
if (!is.null(slurm_note)) cat(slurm_note, "\n")
# What naming a run costs when its policy holds much data (30 MB of
# weights in its closure): the fingerprint of every value it reads is
# taken at every call, checkpoint or not.
weights <- runif(30 * 2^20 / 8)
heavy <- local({
  w <- weights
  function(game) plumtide::legal_columns(game)[1 + (w[1] > 2)]
})
t_name <- best_of(function() plumtide:::policy_identity(heavy), times = 3)
cat(sprintf(paste0("Naming a run whose policy holds 30 MB: %.3f s ",
                   "(CPU, best of 3).\n"), t_name))
cost <- t_io / t_plain
cat(sprintf(paste0(
  "Writing and reading the %d chunk files alone: %.2f s, %.1f%% of the ",
  "plain run (target: under 5%%).\n"), chunks, t_io, 100 * cost))
if (strict && !quick && cost >= 0.05) quit(status = 1)

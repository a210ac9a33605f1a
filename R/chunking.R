# How the games of a run are cut into chunks, and how large the chunks are
# when the caller does not say. In one process a chunk is only a unit of
# progress and of checkpoints. Elsewhere every chunk costs something to
# send and to gather (a fork, a future, a job of a scheduler), so its size
# is measured: the run's first games are played here, and what they took
# tells how many games make a chunk worth sending. Those games are kept,
# not played again.

# Seconds of the run's first games played here to measure them (the
# workers wait meanwhile).
pilot_seconds <- 0.1
# Seconds a chunk sent to a worker should play, and at most this many
# chunks per worker (more would cost more to send than they save in the
# end, where workers wait for the last chunks).
chunk_seconds <- 1
chunks_per_worker <- 16L
# Chunks of less than this are not sent to keep workers busy; a run whose
# games left take less than `here_seconds` is played here.
least_chunk_seconds <- 0.25
here_seconds <- 1
# Seconds a job of a scheduler should play at least (each waits in the
# queue and starts R), and the share of its wall time it may fill.
least_job_seconds <- 60
walltime_share <- 0.5

# The games in chunks of `size`: each chunk holds its games' seeds and
# their rows in the result.
split_games <- function(seeds, size) {
  rows <- seq_along(seeds)
  groups <- ceiling(rows / size)
  chunks <- Map(function(rows, seeds) list(rows = rows, seeds = seeds),
                split(rows, groups), split(seeds, groups))
  names(chunks) <- NULL
  chunks
}

# Games per chunk without measuring, where nothing is sent elsewhere: the
# whole run at once, or with a checkpoint about 50 chunks (of at least 20
# games), each saved as it ends.
default_chunk_size <- function(n, checkpoint = FALSE) {
  size <- if (checkpoint) max(20, ceiling(n / 50)) else n
  as.integer(max(1, min(n, size)))
}

# Plays the first of `seeds` here, one game after another, until
# `seconds` have passed (at least one game, at most `most`), and returns
# their outcome and the seconds they took. Warnings and errors are given
# as in this session: these games are the run's first, and are not played
# again.
play_pilot <- function(seeds, run, progress, most,
                       seconds = pilot_seconds) {
  started <- proc.time()[["elapsed"]]
  played <- list()
  took <- 0
  while (length(played) < min(most, length(seeds)) && took < seconds) {
    i <- length(played) + 1L
    played[[i]] <- play_chunk(list(rows = i, seeds = seeds[[i]]), run,
                              progress, 1L)
    took <- proc.time()[["elapsed"]] - started
  }
  list(outcome = bind_outcomes(played), games = length(played),
       seconds = took)
}

# Games per chunk (`size`) from what the pilot's games took, for the rest
# of `n` games on `workers` workers, or on a scheduler whose jobs may run
# `walltime` seconds (then also the number of `jobs`); `here` is TRUE when
# the rest is too little work to send anywhere.
measured_chunk_size <- function(n, pilot, workers, scheduler = FALSE,
                                walltime = 3600) {
  rest <- n - pilot$games
  work <- rest * pilot$seconds / pilot$games
  if (rest < 1L || (!scheduler && work < here_seconds)) {
    return(list(size = as.integer(n), here = TRUE))
  }
  count <- if (scheduler) {
    job_count(work, workers, walltime)
  } else {
    chunk_count(work, workers)
  }
  count <- as.integer(min(count, rest))
  list(size = as.integer(ceiling(rest / count)), here = FALSE,
       jobs = if (scheduler) count)
}

# Chunks for `work` seconds of games on `workers`: chunks of about
# `chunk_seconds`, at most `chunks_per_worker` per worker, in whole rounds
# of one chunk per worker (so that no round ends with workers waiting for
# a few), but at least one per worker while that leaves chunks of
# `least_chunk_seconds`.
chunk_count <- function(work, workers) {
  workers <- min(workers, 1000)
  rounds <- min(chunks_per_worker, round(work / chunk_seconds / workers))
  spread <- min(workers, floor(work / least_chunk_seconds))
  max(1, rounds * workers, spread)
}

# Jobs for `work` seconds of games on a scheduler with `workers` jobs at a
# time whose jobs may run `walltime` seconds: as many as the workers,
# while each plays at least `least_job_seconds`, and more when that is
# needed for every job to end well within its wall time.
job_count <- function(work, workers, walltime) {
  jobs <- min(workers, max(1, floor(work / least_job_seconds)))
  max(jobs, ceiling(work / (walltime * walltime_share)))
}

# The chunks `1:count` in `groups` runs of neighbours as even as can be;
# each run is a task: one future, one job of a scheduler.
group_chunks <- function(count, groups) {
  if (count < 1L) return(list())
  groups <- max(1L, min(count, groups))
  unname(split(seq_len(count), ceiling(seq_len(count) * groups / count)))
}

# The wall time (in seconds) that the resources of the future plan in
# force give its jobs: the `walltime` (minutes) the package's job template
# takes, as set with future::plan(..., resources = list(walltime = )), or
# an hour, the template's default.
plan_walltime <- function() {
  strategy <- future::plan("next")
  resources <- tryCatch(formals(strategy)[["resources"]],
                        error = function(e) NULL)
  minutes <- if (is.list(resources)) resources[["walltime"]]
  if (is.numeric(minutes) && length(minutes) == 1L && !is.na(minutes) &&
      minutes > 0) {
    return(60 * minutes)
  }
  3600
}

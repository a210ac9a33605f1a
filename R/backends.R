# Where the games of a run are played: in this session, in worker processes
# on this machine, or wherever the future plan in force sends them.

check_future_backend <- function(workers, cluster = NULL) {
  missing <- c("future", "future.apply")[
    !vapply(c("future", "future.apply"), requireNamespace, logical(1),
            quietly = TRUE)]
  if (length(missing) > 0) {
    abort(sprintf(paste0(
      "`backend = \"future\"` needs the %s %s; install %s with ",
      "install.packages(%s)."),
      if (length(missing) > 1) "packages" else "package",
      paste(missing, collapse = " and "),
      if (length(missing) > 1) "them" else "it",
      paste0("c(", paste0("\"", missing, "\"", collapse = ", "), ")")))
  }
  if (workers != 1 || !is.null(cluster)) {
    abort(paste0("`workers` is for `backend = \"local\"`; with ",
                 "`backend = \"future\"` the future plan decides where ",
                 "the games run."))
  }
}

# A progressr progressor for `n` games, finished when `envir` exits, or NULL
# without progressr. It signals only; the user's handlers decide what is
# shown, and progressr keeps it quiet outside interactive sessions.
new_progress <- function(n, envir) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(NULL)
  progressr::progressor(steps = n, envir = envir)
}

tick <- function(progress, amount) {
  if (!is.null(progress) && amount > 0) progress(amount = amount)
}

# The chunks in this process, or in other R processes on this machine: a
# free worker takes the next chunk as soon as it is done with its last, so
# a slow chunk holds up no other. Warnings given in the workers are given
# again here, once each and in the order of the games; the first failed
# game is reported as it failed, whatever order the chunks came back in.
run_local <- function(chunks, run, workers, progress, every,
                      kind = default_local_kind(), cluster = NULL,
                      save = NULL) {
  if (is.null(cluster)) {
    workers <- min(workers, length(chunks))
    if (workers <= 1) {
      return(lapply(seq_along(chunks), function(i) {
        outcome <- play_chunk(chunks[[i]], run, progress, every)
        if (!is.null(save)) save(i, outcome)
        outcome
      }))
    }
  }
  outcomes <- if (!is.null(cluster) || kind == "socket") {
    run_cluster(chunks, run, workers, progress, cluster, save)
  } else {
    run_forked(chunks, run, workers, progress, save)
  }
  give_outcomes(outcomes)
}

default_local_kind <- function() {
  if (.Platform$OS.type == "unix") "fork" else "socket"
}

# The chunks in forked processes, at most `workers` at a time, each started
# as soon as one before it is done. Once a chunk reports a failure no later
# chunk is started, the earlier ones are waited for (one of them may hold an
# earlier failure) and the later ones still running are stopped. On the way
# out, interrupted or not, no forked process is left behind.
run_forked <- function(chunks, run, workers, progress, save = NULL) {
  outcomes <- vector("list", length(chunks))
  running <- list()
  on.exit(stop_forked(running))
  following <- 1L
  last <- length(chunks)
  while (following <= last || length(running) > 0L) {
    while (length(running) < workers && following <= last) {
      job <- parallel::mcparallel(
        play_chunk_or_fail(chunks[[following]], run),
        mc.set.seed = FALSE, silent = FALSE)
      job$chunk <- following
      running[[as.character(job$pid)]] <- job
      following <- following + 1L
    }
    done <- parallel::mccollect(running, wait = FALSE, timeout = 0.5)
    for (pid in names(done)) {
      index <- running[[pid]]$chunk
      running[[pid]] <- NULL
      outcomes[index] <- list(done[[pid]])
      tick(progress, length(chunks[[index]]$seeds))
      if (!is.null(save) && is_outcome(done[[pid]])) {
        save(index, done[[pid]])
      }
      if (!is_outcome(done[[pid]]) && index < last) {
        last <- index
        following <- min(following, last + 1L)
      }
    }
    late <- Filter(function(job) job$chunk > last, running)
    if (length(late) > 0L) {
      stop_forked(late)
      running <- Filter(function(job) job$chunk <= last, running)
    }
  }
  outcomes[seq_len(last)]
}

# Stops forked jobs that are still running and collects what is left of
# them, so that none lingers; returns an empty list.
stop_forked <- function(jobs) {
  if (length(jobs) > 0L) {
    pids <- vapply(jobs, `[[`, integer(1), "pid")
    tools::pskill(pids, tools::SIGKILL)
    # Killed on purpose: that they delivered nothing is no news.
    suppressWarnings(parallel::mccollect(jobs, wait = TRUE))
  }
  list()
}

# The chunks on a socket cluster: the cluster given, or one of `workers`
# processes started here and stopped on the way out (killed when the run
# is interrupted, so that no worker goes on playing). The policy's globals
# and packages are sent first. Chunks are handed out as workers free up,
# a batch at a time between which progress advances.
run_cluster <- function(chunks, run, workers, progress, cluster = NULL,
                        save = NULL) {
  if (is.null(cluster)) {
    cluster <- parallel::makePSOCKcluster(workers)
    pids <- unlist(parallel::clusterCall(cluster, Sys.getpid))
    finished <- FALSE
    on.exit({
      if (!finished) tools::pskill(pids, tools::SIGKILL)
      parallel::stopCluster(cluster)
    })
  }
  prepare_cluster(cluster, run$policy)
  run$packages <- policy_packages(run$policy)
  outcomes <- vector("list", length(chunks))
  batch <- 4L * length(cluster)
  for (part in split(seq_along(chunks),
                     ceiling(seq_along(chunks) / batch))) {
    outcomes[part] <- parallel::clusterApplyLB(cluster, chunks[part],
                                               play_chunk_or_fail, run)
    tick(progress, sum(lengths(lapply(chunks[part], `[[`, "seeds"))))
    for (index in part) {
      if (!is.null(save) && is_outcome(outcomes[[index]])) {
        save(index, outcomes[[index]])
      }
    }
    if (!all(vapply(outcomes[part], is_outcome, logical(1)))) break
  }
  finished <- TRUE
  outcomes
}

# Makes the package and the policy's globals available on every node.
prepare_cluster <- function(cluster, policy) {
  parallel::clusterCall(cluster, function(paths) {
    if (!requireNamespace("plumtide", quietly = TRUE)) .libPaths(paths)
    loadNamespace("plumtide")
    NULL
  }, .libPaths())
  globals <- policy_globals(policy)
  if (length(globals) > 0) {
    parallel::clusterCall(cluster, function(globals) {
      list2env(globals, envir = globalenv())
      NULL
    }, globals)
  }
  invisible(cluster)
}

# The variables and functions a policy of the user's refers to that live in
# the global environment (found as the future package finds them), which a
# fresh R process does not have. Those in the policy's own enclosing
# environments travel with it.
policy_globals <- function(policy) {
  if (!is.function(policy)) return(list())
  found <- globals::globalsOf(policy, envir = environment(policy),
                              substitute = FALSE, mustExist = FALSE,
                              recursive = TRUE)
  found <- globals::cleanup(found)
  where <- attr(found, "where")
  global <- vapply(where, identical, logical(1), globalenv())
  as.list(found)[global]
}

# The packages whose functions a policy of the user's calls, to be attached
# in the worker before it plays.
policy_packages <- function(policy) {
  if (!is.function(policy)) return(character(0))
  found <- globals::globalsOf(policy, envir = environment(policy),
                              substitute = FALSE, mustExist = FALSE,
                              recursive = TRUE)
  setdiff(globals::packagesOf(found), "base")
}

# A chunk played in a worker process: its warnings come back with it, and
# its error comes back as a value, to be raised here as the very condition
# the game gave.
play_chunk_or_fail <- function(chunk, run) {
  for (package in run$packages) {
    suppressPackageStartupMessages(
      library(package, character.only = TRUE))
  }
  caught <- list()
  outcome <- withCallingHandlers(
    tryCatch(play_chunk(chunk, run), error = function(e) {
      structure(list(condition = e), class = "plumtide_failed")
    }),
    warning = function(w) {
      caught[[length(caught) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  outcome$warnings <- caught
  outcome
}

# Whether a worker's answer is a chunk's outcome (not a failure, nor what is
# left of a worker that died).
is_outcome <- function(outcome) {
  is.list(outcome) && !inherits(outcome, "plumtide_failed") &&
    !is.null(outcome$score)
}

# Gives the warnings of the chunks again, in order, up to the first failed
# chunk, whose failure is then raised; returns the outcomes.
give_outcomes <- function(outcomes) {
  for (outcome in outcomes) {
    for (w in outcome$warnings) warning(w)
    if (inherits(outcome, "plumtide_failed")) stop(outcome$condition)
    if (!is_outcome(outcome)) {
      abort("A worker process stopped before it finished its games.")
    }
  }
  lapply(outcomes, function(outcome) {
    outcome$warnings <- NULL
    outcome
  })
}

# The chunks as futures of their own, run by whatever plan is in force, at
# most as many at a time as the plan has workers. A finished chunk is
# handed to `save` (a checkpoint) as soon as it is seen to be done; what it
# signalled (warnings, progress, its error) is given here in the order of
# the chunks, so the first failed game is the one reported. The function
# played refers to the policy, so that future finds and exports what a
# policy of the user's refers to. A chunk whose worker or job was lost (a
# FutureError: a job cancelled or expired on a scheduler, a worker that
# died) is reported with a warning and played again, at most `retries`
# times. On the way out, interrupted or failed, the futures still running
# are stopped (see stop_futures()).
run_future <- function(chunks, run, progress, every, save = NULL,
                       retries = 2L) {
  policy <- run$policy
  play <- function(chunk) {
    run$policy <- policy
    play_chunk(chunk, run, progress, every)
  }
  labels <- character(length(chunks))
  launch <- function(index) {
    chunk <- chunks[[index]]
    labels[index] <<- future_label(index)
    future::future(play(chunk), seed = FALSE, label = labels[index])
  }
  outcomes <- vector("list", length(chunks))
  futures <- list()
  on.exit(stop_futures(futures))
  saved <- logical(length(chunks))
  tries <- integer(length(chunks))
  limit <- future::nbrOfWorkers()
  following <- 1L
  cursor <- 1L
  pause <- 0.01
  while (cursor <= length(chunks)) {
    busy <- sum(!vapply(futures, future::resolved, logical(1)))
    while (busy < limit && following <= length(chunks)) {
      futures[[as.character(following)]] <- launch(following)
      following <- following + 1L
      busy <- busy + 1L
    }
    progressed <- FALSE
    for (key in names(futures)) {
      index <- as.integer(key)
      if (saved[index] || !future::resolved(futures[[key]])) next
      result <- collect_result(futures[[key]])
      if (inherits(result, "FutureError")) {
        discard_lost_future(futures[[key]], labels[index])
        tries[index] <- tries[index] + 1L
        lost_chunk(chunks[[index]], result, tries[index], retries)
        futures[[key]] <- launch(index)
      } else {
        if (!is.null(save) && chunk_succeeded(result)) {
          save(index, result$value)
        }
        saved[index] <- TRUE
      }
      progressed <- TRUE
    }
    while (cursor <= length(chunks) && saved[cursor]) {
      key <- as.character(cursor)
      outcomes[cursor] <- list(future::value(futures[[key]]))
      futures[[key]] <- NULL
      cursor <- cursor + 1L
    }
    if (progressed) {
      pause <- 0.01
    } else {
      Sys.sleep(pause)
      pause <- min(2 * pause, 1)
    }
  }
  outcomes
}

# A label for the future of chunk `index`, of its own in this session (so
# that what a scheduler keeps of it can be found by it).
future_label <- function(index) {
  sprintf("plumtide-%d-%s", index, basename(tempfile("")))
}

# A future's result, or the FutureError of one whose worker or job was
# lost. What the backend warns of while it fetches a lost future's result
# (that it keeps the lost job's registry) is left out: the loss is
# reported here, and discard_lost_future() removes the registry.
collect_result <- function(f) {
  caught <- list()
  result <- withCallingHandlers(
    tryCatch(future::result(f), FutureError = identity),
    warning = function(w) {
      caught[[length(caught) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  if (!inherits(result, "FutureError")) for (w in caught) warning(w)
  result
}

# Lets go of a future whose worker or job was lost, so that a run that
# ends well leaves nothing of it: future.batchtools keeps the registry of a
# lost job (in a folder named after the future's label, under the folder
# of the option "future.cache.path", ".future" by default), which is
# removed; and the future is reset, so that it reports nothing more when
# it is collected as garbage.
discard_lost_future <- function(f, label) {
  if (inherits(f, "BatchtoolsFuture")) {
    root <- getOption("future.cache.path", ".future")
    unlink(Sys.glob(file.path(root, "*", paste0(label, "_*"))),
           recursive = TRUE)
  }
  tryCatch(future::reset(f), error = function(e) NULL)
  invisible()
}

# Whether a future's result is a chunk's outcome rather than an error.
chunk_succeeded <- function(result) {
  !any(vapply(result$conditions, function(c) {
    inherits(c$condition, "error")
  }, logical(1)))
}

# Reports a chunk whose worker or job was lost; refuses to go on after
# `retries` losses of the same chunk.
lost_chunk <- function(chunk, error, tries, retries) {
  games <- range(chunk$rows)
  what <- if (games[1] == games[2]) sprintf("game %d", games[1]) else
    sprintf("games %d to %d", games[1], games[2])
  why <- trimws(strsplit(conditionMessage(error), "\n")[[1]][1])
  if (tries > retries) {
    abort(sprintf(paste0(
      "The worker playing %s was lost %d times; the run stops. ",
      "Last reason: %s"), what, tries, why),
      class = "plumtide_lost_error", parent = error)
  }
  warning(plumtide_warning(sprintf(
    "The worker playing %s was lost (%s); they are played again.",
    what, why), class = "plumtide_lost_warning"))
}

# Stops the futures still running when a run ends early, interrupted or
# failed, so that none goes on playing: jobs on a scheduler are cancelled
# through batchtools; busy workers on this machine (background sessions,
# forked processes) are killed, and for busy workers on other machines
# the user is told which host and process to stop. The plan in force is
# then set again, every level of a nested plan included, which starts
# fresh workers. Returns an empty list.
stop_futures <- function(futures) {
  futures <- Filter(function(f) !future::resolved(f), futures)
  if (length(futures) == 0L) return(list())
  jobs <- Filter(function(f) inherits(f, "BatchtoolsFuture"), futures)
  if (length(jobs) > 0L) stop_batchtools_jobs(jobs)
  others <- Filter(function(f) !inherits(f, "BatchtoolsFuture"), futures)
  if (length(others) > 0L) {
    remote <- unlist(lapply(others, kill_future_worker))
    if (length(remote) > 0L) {
      message(paste0(
        "These workers of the future plan may still be playing games of ",
        "the stopped run: ", paste(remote, collapse = "; "), ". Stop them ",
        "there (kill PID), or wait for them to finish."))
    }
    restart_future_workers()
  }
  list()
}

# Kills the process playing a future when it runs on this machine;
# returns "host (process PID)" for one that runs elsewhere, or NULL.
kill_future_worker <- function(f) {
  pid <- NULL
  host <- "localhost"
  if (inherits(f, "ClusterFuture") && !is.null(f$workers)) {
    node <- f$workers[[f$node]]
    pid <- node$session_info$process$pid
    host <- node$host %||% "localhost"
  } else if (inherits(f, "MulticoreFuture")) {
    pid <- f$job$pid
  }
  if (!is.numeric(pid) || length(pid) != 1L) return(NULL)
  if (host %in% c("localhost", "127.0.0.1", Sys.info()[["nodename"]])) {
    tools::pskill(pid, tools::SIGKILL)
    return(NULL)
  }
  sprintf("%s (process %d)", host, as.integer(pid))
}

# Cancels the scheduler's jobs of batchtools futures; says which are still
# there, and how to cancel them, when that fails.
stop_batchtools_jobs <- function(futures) {
  ids <- character(0)
  for (f in futures) {
    reg <- f$config$reg
    cancelled <- tryCatch({
      ids <- c(ids, as.character(batchtools::getJobTable(reg = reg)$batch.id))
      suppressMessages(batchtools::killJobs(reg = reg))
      TRUE
    }, error = function(e) FALSE)
    if (!cancelled) {
      message(sprintf(paste0(
        "A job of this run may still be queued or running on the ",
        "scheduler (registry \"%s\"); cancel it with the scheduler's ",
        "command (scancel, qdel, bkill) or batchtools::killJobs()."),
        reg$file.dir))
    }
  }
  invisible(ids)
}

# Sets the plan in force again, whole (every level of a nested plan), which
# stops its workers and starts new ones.
restart_future_workers <- function() {
  strategies <- future::plan("list")
  tryCatch(future::plan(strategies, .cleanup = TRUE),
           error = function(e) future::plan(strategies, .cleanup = FALSE))
  invisible()
}

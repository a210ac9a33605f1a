# Where the games of a run are played: in this session, in forked
# processes or on a socket cluster on this machine, or wherever the future
# plan in force sends them. Each place elsewhere is a pool that the loop
# of scheduler.R drives: `size` tasks at a time, `start(task)`,
# `collect(running)` (what ended, waiting a little when nothing did) and
# `stop(tasks)`, which leaves no worker busy with them. Only the public
# API of parallel, future and future.batchtools is used.

# Where a run's games go: `kind` ("session", "fork", "socket" or
# "future"), the number of `workers` (a future plan's workers, or jobs
# of a scheduler at a time), whether the plan hands futures to a job
# `scheduler`, and the `cluster` of the user's, if any.
new_place <- function(backend, workers, cluster = NULL) {
  if (backend == "future") {
    check_future_backend(workers, cluster)
    return(list(kind = "future", workers = future::nbrOfWorkers(),
                scheduler = on_scheduler()))
  }
  kind <- if (!is.null(cluster)) "socket" else if (workers > 1) {
    default_local_kind()
  } else {
    "session"
  }
  list(kind = kind, workers = workers, scheduler = FALSE, cluster = cluster)
}

default_local_kind <- function() {
  if (.Platform$OS.type == "unix") "fork" else "socket"
}

# Whether the games at `place` are shared between other processes, several
# at a time or as a scheduler's jobs, so that their chunks are measured (a
# future plan or a cluster of one worker plays its chunks where it sends
# them, but has nothing to share them between).
is_parallel <- function(place) {
  place$kind != "session" && (place$workers > 1 || place$scheduler)
}

# Whether the future plan in force hands futures to a job scheduler (the
# batchtools plans of future.batchtools), where a task is a job.
on_scheduler <- function() {
  inherits(future::plan(), "batchtools")
}

check_future_backend <- function(workers, cluster = NULL) {
  if (!requireNamespace("future", quietly = TRUE)) {
    abort(paste0("`backend = \"future\"` needs the package future; ",
                 "install it with install.packages(\"future\")."))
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

# The pool of workers for `place`, playing `tasks` (each a few of
# `pieces`, the chunks' games still to play).
new_pool <- function(place, pieces, tasks, run, progress, every) {
  switch(
    place$kind,
    fork = forked_pool(pieces, tasks, run, place$workers),
    socket = cluster_pool(pieces, tasks, run, place$cluster,
                          place$workers),
    future = future_pool(pieces, tasks, run, progress, every,
                         place$workers, place$scheduler))
}

# The chunks in this process, or in other R processes on this machine,
# `workers` of them or on a cluster of the user's: a free worker takes the
# next chunk as soon as it is done with its last. Warnings given in the
# workers are given again here, once each and in the order of the games;
# the first failed game is reported as it failed, whatever order the
# chunks came back in. `save(i, outcome)` is given each chunk as it ends.
run_local <- function(chunks, run, workers, progress, every,
                      kind = default_local_kind(), cluster = NULL,
                      save = NULL) {
  place <- list(kind = if (!is.null(cluster)) "socket" else kind,
                workers = if (!is.null(cluster)) length(cluster) else
                  min(workers, length(chunks)),
                scheduler = FALSE, cluster = cluster)
  finish <- function(i, outcome) {
    if (!is.null(save) && is_outcome(outcome)) save(i, outcome)
    outcome
  }
  if (is.null(cluster) && !is_parallel(place)) {
    return(play_here(chunks, run, progress, every, finish))
  }
  play_elsewhere(chunks, run, place, progress, every, finish)
}

# --- forked processes --------------------------------------------------------

# Tasks in forked processes, at most `workers` at a time. Each child first
# starts a guard that kills it if this process ends without stopping it
# (killed, say), so that no worker is left playing for nobody.
forked_pool <- function(pieces, tasks, run, workers) {
  jobs <- list()
  parent <- Sys.getpid()
  list(
    size = workers,
    reports_progress = FALSE,
    start = function(task) {
      job <- parallel::mcparallel({
        guard_parent(parent)
        play_chunks_or_fail(pieces[tasks[[task]]], run)
      }, mc.set.seed = FALSE, silent = FALSE)
      jobs[[as.character(task)]] <<- job
    },
    collect = function(running) {
      if (length(jobs) == 0L) return(list())
      done <- parallel::mccollect(jobs, wait = FALSE, timeout = 0.5)
      pids <- vapply(jobs, `[[`, integer(1), "pid")
      lapply(names(done), function(pid) {
        key <- names(jobs)[pids == as.integer(pid)]
        jobs[[key]] <<- NULL
        list(task = as.integer(key), answer = done[[pid]])
      })
    },
    stop = function(stopping) {
      keys <- intersect(as.character(stopping), names(jobs))
      stop_forked(jobs[keys])
      jobs[keys] <<- NULL
    },
    close = function() invisible()
  )
}

# Stops forked jobs that are still running and collects what is left of
# them, so that none lingers.
stop_forked <- function(jobs) {
  if (length(jobs) > 0L) {
    pids <- vapply(jobs, `[[`, integer(1), "pid")
    tools::pskill(pids, tools::SIGKILL)
    # Killed on purpose: that they delivered nothing is no news.
    suppressWarnings(parallel::mccollect(jobs, wait = TRUE))
  }
  invisible()
}

# Starts, from a forked child, a shell that looks every half second
# whether `parent` is still there and kills the child once it is not; it
# ends by itself when the child ends. It first closes what it inherited
# beyond its standard streams (the child's pipe to its parent among them,
# which would otherwise stay open after the child ended). Without bash
# (which closes any descriptor) there is no guard.
guard_parent <- function(parent) {
  if (!nzchar(Sys.which("bash"))) return(invisible())
  child <- Sys.getpid()
  script <- paste(close_inherited_script, sprintf(paste(
    "while kill -0 %d 2>/dev/null; do",
    "if ! kill -0 %d 2>/dev/null; then kill -KILL %d; exit 0; fi;",
    "sleep 0.5; done"), child, parent, child))
  system2("bash", c("-c", shQuote(script)), stdout = FALSE, stderr = FALSE,
          stdin = "/dev/null", wait = FALSE)
  invisible()
}

# Shell code closing every descriptor above 2 that the shell inherited.
close_inherited_script <- paste(
  "for fd in $(ls /proc/$$/fd 2>/dev/null || seq 3 255); do",
  "[ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\";",
  "done 2>/dev/null;")

# --- a socket cluster --------------------------------------------------------

# Tasks on a socket cluster: the cluster given, or one of `workers`
# processes started here. The policy's globals and packages are sent
# first. Tasks are handed out in batches of four per node, a free node
# taking the next task of its batch as soon as it is done; progress
# advances between batches. A cluster started here is stopped when the
# pool stops (its busy workers killed, so that none goes on playing); one
# of the user's is left running.
cluster_pool <- function(pieces, tasks, run, cluster = NULL, workers) {
  pids <- NULL
  if (is.null(cluster)) {
    cluster <- parallel::makePSOCKcluster(workers)
    pids <- unlist(parallel::clusterCall(cluster, Sys.getpid))
  }
  prepare_cluster(cluster, run$policy)
  run$packages <- policy_packages(run$policy)
  queued <- integer(0)
  busy <- FALSE
  list(
    size = 4L * length(cluster),
    reports_progress = FALSE,
    start = function(task) queued <<- c(queued, task),
    collect = function(running) {
      batch <- queued
      busy <<- TRUE
      answers <- parallel::clusterApplyLB(
        cluster, lapply(batch, function(task) pieces[tasks[[task]]]),
        play_chunks_or_fail, run)
      busy <<- FALSE
      queued <<- setdiff(queued, batch)
      Map(function(task, answer) list(task = task, answer = answer),
          batch, answers)
    },
    stop = function(stopping) {
      queued <<- setdiff(queued, stopping)
      # Stopped while the nodes played (an interrupt): only a cluster
      # started here can be stopped, by killing its workers.
      if (busy && !is.null(pids)) tools::pskill(pids, tools::SIGKILL)
    },
    close = function() {
      if (!is.null(pids)) {
        tryCatch(parallel::stopCluster(cluster), error = function(e) NULL)
      }
    }
  )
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

# --- futures -----------------------------------------------------------------

# Tasks as futures of their own, run by whatever plan is in force, at most
# as many at a time as the plan has workers; on a scheduler each is a job.
# Progress is reported from the workers, through progressr. A task whose
# worker or job was lost (a FutureError: a job cancelled or past its wall
# time, a worker that died) is cancelled and reported to the loop, which
# starts it again; stopping cancels futures with future::cancel(), which
# interrupts their workers (kills their jobs on a scheduler), so that none
# is left busy with a stopped run.
future_pool <- function(pieces, tasks, run, progress, every, workers,
                        scheduler) {
  futures <- list()
  labels <- list()
  run_name <- basename(tempfile("plumtide-"))
  launches <- 0L
  if (scheduler) set_missing_user()
  pause <- 0.01
  list(
    size = workers,
    reports_progress = TRUE,
    start = function(task) {
      launches <<- launches + 1L
      key <- as.character(task)
      labels[[key]] <<- sprintf("%s-%d-%d", run_name, task, launches)
      futures[[key]] <<- task_future(pieces[tasks[[task]]], run, progress,
                                     every, labels[[key]])
    },
    collect = function(running) {
      ended <- list()
      for (key in names(futures)) {
        if (!future::resolved(futures[[key]])) next
        taken <- take_value(futures[[key]])
        if (inherits(taken$value, "FutureError")) {
          cancel_lost(futures[[key]], labels[[key]], scheduler)
          ended[[key]] <- list(task = as.integer(key), lost = taken$value)
        } else {
          for (w in taken$warnings) warning(w)
          ended[[key]] <- list(task = as.integer(key), answer = taken$value)
        }
        futures[[key]] <<- NULL
      }
      if (length(ended) > 0L) {
        pause <<- 0.01
      } else {
        Sys.sleep(pause)
        pause <<- min(2 * pause, 1)
      }
      unname(ended)
    },
    stop = function(stopping) {
      keys <- intersect(as.character(stopping), names(futures))
      if (length(keys) > 0L) cancel_futures(futures[keys], scheduler)
      futures[keys] <<- NULL
    },
    close = function() invisible()
  )
}

# A resolved future's value, or the FutureError that says its worker or
# job was lost, and the warnings the future package gave on the way
# (about a lost job's files, say), for the caller to give or not: a lost
# task is reported by the loop in words of its own.
take_value <- function(f) {
  warnings <- list()
  value <- withCallingHandlers(
    tryCatch(future::value(f), FutureError = identity),
    warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warnings)
}

# The future that plays a task: what it carries is the task's own games,
# the run's settings and the policy (with what the policy refers to, found
# by future), and the progressor; nothing of other tasks and no outcome.
# The function played is the package's, which the worker loads.
task_future <- function(pieces, run, progress, every, label) {
  play <- play_chunks_with
  policy <- run$policy
  run$policy <- NULL
  future::future(play(pieces, run, policy, progress, every), seed = FALSE,
                 label = label)
}

# play_chunks_or_fail() with the policy put back into the run: the policy
# travels on its own, so that future finds what it refers to.
play_chunks_with <- function(pieces, run, policy, progress, every) {
  run$policy <- policy
  play_chunks_or_fail(pieces, run, progress, every)
}

# Cancels futures still running, interrupting their workers; what cannot
# be cancelled is said, with what to do about it.
cancel_futures <- function(futures, scheduler = FALSE) {
  tryCatch(future::cancel(futures, interrupt = TRUE), error = function(e) {
    message(paste0(
      "Some workers of the future plan may still be playing games of the ",
      "stopped run (", conditionMessage(e), "); stop them there, or cancel ",
      "their jobs with the scheduler's command (scancel, qdel, bkill)."))
  })
  # What is left of them is collected here, so that the plan does not
  # report it when the next future goes to their worker. (A job of a
  # scheduler leaves nothing behind on a worker.)
  if (!scheduler) {
    for (f in futures) tryCatch(future::result(f), error = function(e) NULL)
  }
  invisible()
}

# A future whose worker or job was reported lost is cancelled before it is
# started again, in case it is still running (a job the scheduler's
# listing missed). A batchtools future reported lost counts as finished,
# which future::cancel() leaves alone, so on Slurm the job is cancelled
# too by its name, which is the future's `label`, unique to the launch.
# Then the future is let go of, so that a run that ends well leaves
# nothing of it: future.batchtools keeps the registry of a lost job (in a
# folder named after the label, under the folder of the option
# "future.cache.path", ".future" by default), which is removed; and the
# future is reset, so that it reports nothing more when it is collected
# as garbage.
cancel_lost <- function(f, label, scheduler) {
  cancel_futures(list(f), scheduler)
  if (scheduler && inherits(future::plan(), "batchtools_slurm") &&
      nzchar(Sys.which("scancel"))) {
    system2("scancel", c(paste0("--name=", label),
                         paste0("--user=", Sys.info()[["effective_user"]])),
            stdout = FALSE, stderr = FALSE)
  }
  if (inherits(f, "BatchtoolsFuture")) {
    root <- getOption("future.cache.path", ".future")
    unlink(Sys.glob(file.path(root, "*", paste0(label, "_*"))),
           recursive = TRUE)
  }
  tryCatch(future::reset(f), error = function(e) NULL)
  invisible()
}

# batchtools lists a user's jobs with `squeue --user=$USER` (and its
# other schedulers' commands alike): without USER, as in a bare root shell
# or a service, it sees no job and takes every running one for lost. USER
# is then set to the process's user, for the rest of the session: the
# futures of the run ask the scheduler again when they are cleaned up.
set_missing_user <- function() {
  if (!nzchar(Sys.getenv("USER"))) {
    Sys.setenv(USER = Sys.info()[["effective_user"]])
  }
  invisible()
}

# Where the games of a run are played: in this session, in worker processes
# on this machine, or wherever the future plan in force sends them.

check_future_backend <- function(workers) {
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
  if (workers != 1) {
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

# The chunks in this process, or `workers` of them at a time in other
# processes on this machine. Child processes cannot signal progress to this
# one, so progress advances here as each round of chunks comes back.
run_local <- function(chunks, run, workers, progress, every,
                      kind = default_local_kind()) {
  workers <- min(workers, length(chunks))
  if (workers <= 1) {
    return(lapply(chunks, play_chunk, run, progress, every))
  }
  if (kind == "fork") {
    map <- function(part) {
      parallel::mclapply(part, play_chunk_or_fail, run, mc.cores = workers,
                         mc.set.seed = FALSE)
    }
  } else {
    cl <- parallel::makePSOCKcluster(workers)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(paths) {
      .libPaths(paths)
      loadNamespace("plumtide")
      NULL
    }, .libPaths())
    map <- function(part) {
      parallel::clusterApply(cl, part, play_chunk_or_fail, run)
    }
  }
  outcomes <- vector("list", length(chunks))
  for (round in split(seq_along(chunks),
                      ceiling(seq_along(chunks) / workers))) {
    outcomes[round] <- map(chunks[round])
    check_outcomes(outcomes[round])
    tick(progress, sum(lengths(lapply(chunks[round], `[[`, "seeds"))))
  }
  outcomes
}

default_local_kind <- function() {
  if (.Platform$OS.type == "unix") "fork" else "socket"
}

# A chunk played in a child process: its error comes back as a value, to be
# raised here as the very condition the game gave.
play_chunk_or_fail <- function(chunk, run) {
  tryCatch(play_chunk(chunk, run),
           error = function(e) {
             structure(list(condition = e), class = "plumtide_failed")
           })
}

# The first failed chunk of a round holds the first failed game, as each
# chunk stops at its first failure and earlier rounds all succeeded.
check_outcomes <- function(outcomes) {
  for (outcome in outcomes) {
    if (inherits(outcome, "plumtide_failed")) stop(outcome$condition)
    if (!is.list(outcome) || is.null(outcome$score)) {
      abort("A worker process stopped before it finished its games.")
    }
  }
}

# The chunks through future.apply, each one a future of its own, run by
# whatever plan is in force. The function handed over refers to the policy,
# so that future finds and exports what a policy of the user's refers to.
# Errors, and the progress signalled inside the futures, come back to this
# process as they were raised.
run_future <- function(chunks, run, progress, every) {
  policy <- run$policy
  play <- function(chunk) {
    run$policy <- policy
    play_chunk(chunk, run, progress, every)
  }
  future.apply::future_lapply(chunks, play, future.chunk.size = 1L,
                              future.label = "plumtide-%d")
}

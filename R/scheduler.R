# The games of a run from start to end, wherever they are played: how many
# are played here first, how the rest is cut into chunks and tasks, the
# checkpoint, and the one loop that hands tasks to a pool of workers
# (forked processes, a socket cluster, futures; see backends.R) and takes
# their outcomes back in order, with progress, checkpoints and the first
# failure.

# The outcomes of every chunk of a run of the games `seeds` at `place`
# (see new_place()). `chunk_size` is the caller's or NULL; `checkpoint` a
# folder or NULL, with `identify(size)` what its run.json holds (see
# checkpoint_identity()), and `resumed` whether it held the run already.
# Returns the chunks' outcomes in order, having given their warnings (once
# each) and raised the first failure.
play_games <- function(seeds, run, place, chunk_size, checkpoint, identify,
                       progress, every, resumed = FALSE) {
  plan <- plan_chunks(seeds, run, place, chunk_size, checkpoint, resumed,
                      progress)
  place$jobs <- plan$jobs
  chunks <- split_games(seeds, plan$size)
  outcomes <- vector("list", length(chunks))
  fingerprint <- NULL
  if (!is.null(checkpoint)) {
    identity <- identify(plan$size)
    fingerprint <- identity$fingerprint
    lock <- open_checkpoint(checkpoint, identity)
    on.exit(close_checkpoint(lock), add = TRUE)
    outcomes <- read_saved_chunks(checkpoint, chunks, fingerprint)
    read_back <- !vapply(outcomes, is.null, logical(1))
    tick(progress, sum(lengths(lapply(chunks[read_back], `[[`, "seeds"))))
  }
  pieces <- pilot_pieces(chunks, plan$pilot)
  finish <- function(index, outcome) {
    # (NULL, what is left of a worker that died, stays NULL)
    if (!is.null(outcome)) {
      outcome <- bind_outcomes(list(pieces[[index]]$before, outcome))
    }
    if (is_outcome(outcome)) {
      save_outcome(checkpoint, index, chunks[[index]], outcome, fingerprint)
    }
    outcome
  }
  # Chunks the pilot played whole (its games already counted in progress)
  for (i in which(vapply(outcomes, is.null, logical(1)))) {
    if (length(pieces[[i]]$rows) == 0L) {
      outcomes[[i]] <- pieces[[i]]$before
      save_outcome(checkpoint, i, chunks[[i]], outcomes[[i]], fingerprint)
    }
  }
  todo <- which(vapply(outcomes, is.null, logical(1)))
  if (length(todo) == 0L) return(outcomes)
  finish_todo <- function(i, outcome) finish(todo[i], outcome)
  outcomes[todo] <- if (plan$here) {
    play_here(pieces[todo], run, progress, every, finish_todo)
  } else {
    play_elsewhere(pieces[todo], run, place, progress, every, finish_todo)
  }
  outcomes
}

# How a run's games are cut, and where they are played: the chunk `size`,
# whether they are played `here`, in this session, and on a scheduler the
# number of `jobs`. When the games are shared between workers and the
# caller gives no size (or on a scheduler, for the jobs), the first games
# are played here first to measure them; that `pilot` is returned too.
plan_chunks <- function(seeds, run, place, chunk_size, checkpoint, resumed,
                        progress) {
  n <- length(seeds)
  plan <- list(size = chunk_size, here = place$kind == "session")
  if (is_parallel(place) && !resumed &&
      (is.null(chunk_size) || place$scheduler)) {
    plan$pilot <- play_pilot(
      seeds, run, progress,
      most = max(1L, floor(n / (min(place$workers, n) + 1))))
    measured <- measured_chunk_size(n, plan$pilot, place$workers,
                                    place$scheduler,
                                    if (place$scheduler) plan_walltime())
    plan$size <- chunk_size %||% measured$size
    plan$here <- measured$here
    plan$jobs <- measured$jobs
  }
  plan$size <- plan$size %||% default_chunk_size(n, !is.null(checkpoint))
  plan
}

# Writes a chunk's outcome to the checkpoint folder, when there is one,
# with the run's fingerprint.
save_outcome <- function(checkpoint, index, chunk, outcome, fingerprint) {
  if (!is.null(checkpoint)) {
    save_chunk(checkpoint, index, chunk, outcome, fingerprint)
  }
}

# What is left to play of each chunk once the pilot has played the run's
# first games: the chunk's games after those (`rows`, `seeds`), and the
# outcome of those it holds (`before`, NULL when none).
pilot_pieces <- function(chunks, pilot) {
  played <- pilot$games %||% 0L
  lapply(chunks, function(chunk) {
    early <- chunk$rows <= played
    piece <- list(rows = chunk$rows[!early], seeds = chunk$seeds[!early])
    if (any(early)) {
      piece$before <- slice_outcome(pilot$outcome, chunk$rows[early])
    }
    piece
  })
}

# The pieces played one after another in this session, each handed to
# `finish` as it ends; an error is raised where it happens, so that the
# policy's frames are still there.
play_here <- function(pieces, run, progress, every, finish) {
  lapply(seq_along(pieces), function(i) {
    finish(i, play_chunk(pieces[[i]], run, progress, every))
  })
}

# The pieces played by the pool of workers `place` stands for: one task
# per piece, or on a scheduler a few pieces per job, so that the number of
# jobs follows the workers and the wall time (as measured, `place$jobs`),
# not the number of chunks.
play_elsewhere <- function(pieces, run, place, progress, every, finish) {
  tasks <- as.list(seq_along(pieces))
  if (place$scheduler) {
    tasks <- group_chunks(length(pieces), place$jobs %||% place$workers)
  }
  pool <- new_pool(place, pieces, tasks, run, progress, every)
  give_outcomes(run_tasks(pieces, tasks, pool, progress, finish))
}

# The shared loop: starts tasks in order as the pool has room, takes back
# what each gave as it ends (handed to `finish` chunk by chunk, progress
# advanced when the pool does not report it itself), plays again a task
# whose worker was lost (at most `retries` times), and once a task reports
# a failure starts no later one and stops those still running (an earlier
# one, which may hold an earlier failure, is waited for). On the way out,
# however it is left, the pool stops whatever it still runs. Returns the
# chunks' outcomes in order, up to the first failed task.
run_tasks <- function(pieces, tasks, pool, progress, finish, retries = 2L) {
  answers <- vector("list", length(tasks))
  running <- integer(0)
  on.exit(pool$close())
  on.exit(pool$stop(running), add = TRUE, after = FALSE)
  tries <- integer(length(tasks))
  following <- 1L
  last <- length(tasks)
  while (following <= last || length(running) > 0L) {
    while (length(running) < pool$size && following <= last) {
      pool$start(following)
      running <- c(running, following)
      following <- following + 1L
    }
    for (ended in pool$collect(running)) {
      task <- ended$task
      if (!is.null(ended$lost)) {
        tries[task] <- tries[task] + 1L
        lost_task(pieces[tasks[[task]]], ended$lost, tries[task], retries)
        pool$start(task)
        next
      }
      running <- setdiff(running, task)
      answers[[task]] <- finish_task(tasks[[task]], ended$answer, pieces,
                                     pool$reports_progress, progress, finish)
      if (!all(vapply(answers[[task]], is_outcome, logical(1))) &&
          task < last) {
        last <- task
        following <- min(following, last + 1L)
      }
    }
    late <- running[running > last]
    if (length(late) > 0L) {
      pool$stop(late)
      running <- setdiff(running, late)
    }
  }
  unlist(answers[seq_len(last)], recursive = FALSE)
}

# A task's answer, chunk by chunk through `finish`: a list of outcomes
# (shorter than the task when one failed), or what is left of a worker
# that died (NULL), which stands for the task's first chunk.
finish_task <- function(indices, answer, pieces, reports_progress, progress,
                        finish) {
  if (!is.list(answer) || length(answer) == 0L ||
      inherits(answer, "plumtide_failed")) {
    answer <- list(answer)
  }
  Map(function(index, outcome) {
    if (!reports_progress) tick(progress, length(pieces[[index]]$seeds))
    finish(index, outcome)
  }, indices[seq_along(answer)], answer)
}

# The chunks of a task played in a worker, one after another, up to the
# first that fails.
play_chunks_or_fail <- function(pieces, run, progress = NULL, every = NULL) {
  for (package in run$packages) {
    suppressPackageStartupMessages(
      library(package, character.only = TRUE))
  }
  answer <- list()
  for (piece in pieces) {
    outcome <- play_chunk_or_fail(piece, run, progress,
                                  every %||% length(piece$seeds))
    answer[[length(answer) + 1L]] <- outcome
    if (!is_outcome(outcome)) break
  }
  answer
}

# A chunk played in a worker process: its warnings come back with it, and
# its error comes back as a value, to be raised here as the very condition
# the game gave.
play_chunk_or_fail <- function(chunk, run, progress = NULL,
                               every = length(chunk$seeds)) {
  caught <- list()
  outcome <- withCallingHandlers(
    tryCatch(play_chunk(chunk, run, progress, every), error = function(e) {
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

# Outcomes of neighbouring games as one: columns, moves and warnings one
# after the other. NULLs are left out; a failure stays a failure, with the
# warnings of the games before it first.
bind_outcomes <- function(outcomes) {
  outcomes <- Filter(Negate(is.null), outcomes)
  if (length(outcomes) == 0L) return(NULL)
  if (length(outcomes) == 1L) return(outcomes[[1L]])
  warnings <- unlist(lapply(outcomes, `[[`, "warnings"), recursive = FALSE)
  failed <- Find(Negate(is_outcome), outcomes)
  if (!is.null(failed)) {
    failed$warnings <- warnings
    return(failed)
  }
  bound <- lapply(names(empty_outcome()), function(name) {
    parts <- lapply(outcomes, `[[`, name)
    if (all(vapply(parts, is.null, logical(1)))) return(NULL)
    if (name == "game_moves") unlist(parts, recursive = FALSE) else
      unlist(parts, use.names = FALSE)
  })
  names(bound) <- names(empty_outcome())
  if (length(warnings) > 0L) bound$warnings <- warnings
  bound
}

# The games `rows` (1 being its first) of an outcome.
slice_outcome <- function(outcome, rows) {
  out <- lapply(outcome[names(empty_outcome())], function(column) {
    if (is.null(column)) NULL else column[rows]
  })
  names(out) <- names(empty_outcome())
  out
}

# Reports a task whose worker or job was lost; refuses to go on after
# `retries` losses of the same task.
lost_task <- function(pieces, error, tries, retries) {
  games <- range(unlist(lapply(pieces, `[[`, "rows")))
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

# The time limit on a policy's move (simulate_games(move_seconds = )). Each
# step runs under setTimeLimit(), which stops R code at its next check for
# interrupts. R does not check it while it waits (Sys.sleep(), a socket,
# compiled code that only checks for interrupts), so where bash is found
# a helper process also watches the moves: the step tells it through a
# pipe when a move starts and ends, and when a move runs on past the limit
# it marks that in a file and sends the process an interrupt, which stops
# those waits too. Either way the move fails the game with an error of
# class `plumtide_move_time_error`, as any other failure of the policy.

# Seconds the helper waits past the limit before it interrupts: a move
# that ends in between still fails, found too slow here, and is not
# interrupted outside the step.
move_watch_grace <- 0.1

# `step` stopped after `seconds` a move: a step of the same kind, which
# needs `watch` (from open_move_watch(), or NULL for none) open while it
# plays.
limit_move_time <- function(step, seconds, watch) {
  force(step)
  timed <- function(state, ...) {
    started <- proc.time()[["elapsed"]]
    over <- function() proc.time()[["elapsed"]] - started >= seconds
    watch_move(watch, "s")
    on.exit({
      setTimeLimit(elapsed = Inf, transient = TRUE)
      watch_move(watch, "e")
    })
    setTimeLimit(elapsed = seconds, transient = TRUE)
    result <- withCallingHandlers(
      step(state, ...),
      interrupt = function(i) {
        if (move_watch_fired(watch)) slow_move(seconds)
      },
      error = function(e) if (over()) slow_move(seconds, watch)
    )
    if (over()) slow_move(seconds, watch)
    result
  }
  attr(timed, "needs_moves") <- attr(step, "needs_moves")
  timed
}

# Stops the move: it ran `seconds` or more. A helper's interrupt that may
# still be on its way is waited for first, so that it does not reach
# what follows the move.
slow_move <- function(seconds, watch = NULL) {
  setTimeLimit(elapsed = Inf, transient = TRUE)
  if (!is.null(watch)) {
    watch_move(watch, "e")
    if (file.exists(watch$mark)) {
      tryCatch(Sys.sleep(2), interrupt = function(i) NULL)
      unlink(watch$mark)
    }
  }
  stop(structure(class = c("plumtide_slow_move", "error", "condition"),
                 list(message = "move time limit", call = NULL,
                      seconds = seconds)))
}

# Whether the helper sent the interrupt just received (it marks it first);
# the mark is taken away.
move_watch_fired <- function(watch) {
  if (is.null(watch) || !file.exists(watch$mark)) return(FALSE)
  unlink(watch$mark)
  TRUE
}

# The helper of this process for moves of `seconds`, or NULL where there
# is no bash (Windows): a pipe to a bash loop that reads "s" when a move
# starts and "e" when it ends, and that interrupts this process when no
# line comes within the limit after an "s". It ends when the pipe closes,
# with close_move_watch() or this process.
open_move_watch <- function(seconds) {
  if (.Platform$OS.type != "unix" || !nzchar(Sys.which("bash"))) {
    return(NULL)
  }
  mark <- tempfile("plumtide-move-")
  script <- paste(
    close_inherited_script,
    "while IFS= read -r line; do",
    "[ \"$line\" = s ] || continue;",
    "IFS= read -r -t \"$2\" line && continue;",
    "[ $? -gt 128 ] || exit 0;",
    ": > \"$3\"; kill -INT \"$1\";",
    "done")
  command <- paste("exec bash -c", shQuote(script), "plumtide",
                   Sys.getpid(), format(seconds + move_watch_grace,
                                        scientific = FALSE),
                   shQuote(mark))
  list(connection = pipe(command, open = "w"), mark = mark)
}

close_move_watch <- function(watch) {
  if (is.null(watch)) return(invisible())
  close(watch$connection)
  unlink(watch$mark)
  invisible()
}

watch_move <- function(watch, line) {
  if (is.null(watch)) return(invisible())
  writeLines(line, watch$connection)
  flush(watch$connection)
}

# The most seconds a move may take: a positive number, or Inf for no
# limit.
check_move_seconds <- function(move_seconds) {
  if (identical(move_seconds, Inf)) return(Inf)
  if (!is.numeric(move_seconds) || length(move_seconds) != 1L ||
      is.na(move_seconds) || !is.finite(move_seconds) ||
      move_seconds <= 0) {
    argument_abort(sprintf(paste(
      "`move_seconds` must be a single positive number of seconds, or Inf,",
      "not %s."), describe_value(move_seconds)), "move_seconds")
  }
  as.double(move_seconds)
}

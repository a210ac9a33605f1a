# serve_app()'s set of processes: the play_app() workers and nginx in
# front of them, started, watched, and started again on their ports when
# one stops, by a supervisor (a process of its own, or the R session
# itself with `wait = TRUE`). What runs is written to the set's folder
# (serve-status.json), what happened to its log (serve.log).

# Runs the set of `plan` (see serve_app()) until its folder holds the file
# serve-stop (or R is interrupted), healing it meanwhile; on the way out
# every process it started is stopped, each by its id. `secret` lets
# nginx's requests reach the workers. With `quiet = FALSE` the address is
# printed once the set serves.
run_set <- function(plan, secret, timeout = 60, quiet = TRUE) {
  set <- new.env(parent = emptyenv())
  set$plan <- plan
  set$secret <- secret
  set$workers <- list()
  on.exit(stop_set(set))
  result <- tryCatch({
    start_set(set, timeout)
    NULL
  }, error = function(e) e)
  if (inherits(result, "error")) {
    write_status(set, error = result)
    stop(result)
  }
  write_status(set, ready = TRUE)
  if (!quiet) {
    cat(sprintf("plumtide is at %s with %d processes (Ctrl+C stops it)\n",
                plan$url, length(plan$workers)))
  }
  stop_file <- file.path(plan$dir, "serve-stop")
  while (!file.exists(stop_file)) {
    heal_set(set)
    Sys.sleep(0.25)
  }
  invisible()
}

# Starts the workers, waits for each to answer, then nginx in front of
# them, and waits until nginx holds the public port. Refuses a public
# port another program holds, naming it.
start_set <- function(set, timeout) {
  plan <- set$plan
  check_port_free(plan$host, plan$port)
  for (i in seq_along(plan$workers)) set$workers[[i]] <- start_member(set, i)
  for (i in seq_along(plan$workers)) {
    worker <- set$workers[[i]]
    wait_for_port(worker$process, worker$port, worker$log, timeout)
    worker$up <- TRUE
    set$workers[[i]] <- worker
  }
  write_front(plan$dir, plan$host, plan$port, plan$workers, plan$guards,
              set$secret, plan$front, plan$per_address)
  set$nginx <- start_front(plan)
  wait_for_front(set$nginx, plan$host, plan$port, plan$front,
                 file.path(plan$dir, "error.log"), timeout)
  invisible(set)
}

# Starts worker `i` of the set (again, when `restarts` > 0), its log
# named by both.
start_member <- function(set, i, restarts = 0L) {
  plan <- set$plan
  log <- file.path(plan$dir, if (restarts == 0L) {
    sprintf("worker-%d.log", i)
  } else {
    sprintf("worker-%d.%d.log", i, restarts)
  })
  process <- start_worker(i, plan$workers[i], plan$config, plan$seed,
                          plan$data_dir, plan$dir, secret = set$secret,
                          log = log, per_address = plan$per_address)
  list(process = process, port = plan$workers[i], guard = plan$guards[i],
       log = log, restarts = restarts, up = FALSE,
       since = Sys.time(), retry = Sys.time())
}

# Starts nginx with the set's configuration.
start_front <- function(plan) {
  dir <- plan$dir
  processx::process$new(
    nginx_path(), c("-p", dir, "-c", file.path(dir, "nginx.conf"), "-e",
                    file.path(dir, "error.log")),
    stdout = file.path(dir, "nginx.log"), stderr = "2>&1",
    cleanup = TRUE, supervise = TRUE
  )
}

# Looks at every process of the set once: a worker that stopped is
# started again on its port (and logged); one starting is marked up once
# it answers, or started again, later each time, when it stops first.
# nginx, should it stop, is started again too. The others are left alone.
heal_set <- function(set) {
  changed <- FALSE
  for (i in seq_along(set$workers)) {
    worker <- set$workers[[i]]
    if (worker$process$is_alive()) {
      if (!worker$up && port_answers(worker$port)) {
        worker$up <- TRUE
        set_log(sprintf("process %d is back on port %d (pid %d).", i,
                        worker$port, worker$process$get_pid()))
        changed <- TRUE
      }
    } else if (Sys.time() >= worker$retry) {
      status <- worker$process$get_exit_status()
      set_log(sprintf(paste("process %d (port %d, pid %d) stopped (exit",
                            "status %s); starting it again, its log in %s."),
                      i, worker$port, worker$process$get_pid(),
                      format(status), basename(next_log(set, i, worker))))
      again <- start_member(set, i, worker$restarts + 1L)
      # One that keeps stopping while it starts is started less often.
      if (!worker$up) {
        again$retry <- Sys.time() + min(30, 2^min(worker$restarts, 5))
      }
      worker <- again
      changed <- TRUE
    }
    set$workers[[i]] <- worker
  }
  if (!is.null(set$nginx) && !set$nginx$is_alive()) {
    set_log(sprintf("nginx (pid %d) stopped; starting it again.",
                    set$nginx$get_pid()))
    set$nginx <- start_front(set$plan)
    changed <- TRUE
  }
  if (changed) write_status(set, ready = TRUE)
  invisible(set)
}

next_log <- function(set, i, worker) {
  file.path(set$plan$dir, sprintf("worker-%d.%d.log", i,
                                  worker$restarts + 1L))
}

# Writes a line to the supervisor's log (its standard error).
set_log <- function(text) {
  message(format(Sys.time(), "%Y-%m-%d %H:%M:%S"), " plumtide serve: ", text)
}

# Stops every process of the set: nginx first, so that no request reaches
# a worker being stopped; each asked to stop, then killed by its id.
stop_set <- function(set) {
  processes <- c(list(set$nginx), lapply(set$workers, `[[`, "process"))
  processes <- Filter(Negate(is.null), processes)
  for (process in processes) {
    if (process$is_alive()) process$signal(tools::SIGTERM)
  }
  for (process in processes) {
    process$wait(3000)
    if (process$is_alive()) process$kill()
  }
  write_status(set, ready = FALSE, stopped = TRUE)
  invisible(set)
}

# --- the set's state, in its folder ------------------------------------------

status_path <- function(dir) file.path(dir, "serve-status.json")

# Writes what runs (each process's id and start time, so that it can be
# told from a later process given the same id), atomically.
write_status <- function(set, ready = FALSE, stopped = FALSE, error = NULL) {
  process_info <- function(process) {
    if (is.null(process)) return(NULL)
    list(pid = process$get_pid(),
         started = as.numeric(process$get_start_time()))
  }
  status <- list(
    ready = ready, stopped = stopped, supervisor = Sys.getpid(),
    nginx = process_info(set$nginx),
    workers = lapply(set$workers, function(w) {
      c(list(port = w$port, guard = w$guard, restarts = w$restarts,
             up = w$up), process_info(w$process))
    }),
    error = if (!is.null(error)) conditionMessage(error),
    error_class = if (!is.null(error)) class(error)[1]
  )
  path <- status_path(set$plan$dir)
  temp <- paste0(path, ".new")
  writeLines(jsonlite::toJSON(status, auto_unbox = TRUE, null = "null",
                              digits = NA), temp)
  file.rename(temp, path)
  invisible(status)
}

# The set's state as its supervisor last wrote it, or NULL.
read_status <- function(dir) {
  path <- status_path(dir)
  if (!file.exists(path)) return(NULL)
  tryCatch(jsonlite::fromJSON(path, simplifyVector = FALSE),
           error = function(e) NULL)
}

# --- processes ---------------------------------------------------------------

# A free port on 127.0.0.1, not one of `exclude`.
free_local_port <- function(exclude = integer(0)) {
  for (attempt in 1:100) {
    port <- sample(20000:40000, 1)
    if (port %in% exclude) next
    if (port_is_free(port)) return(port)
  }
  abort("No free port was found on 127.0.0.1.")
}

# Starts worker `i`: play_app() on 127.0.0.1:`port` in an R process of its
# own, with this session's library paths, `data_dir` as its data folder
# and the best scores of write_worker_scores() (when there are), its
# output in `log`. With a `secret`, it answers only requests that carry
# it (Shiny's shared secret, which nginx adds), and so takes the client's
# address from what nginx says. `per_address` goes to play_app().
start_worker <- function(i, port, config, seed, data_dir, dir, secret = NULL,
                         log = file.path(dir, sprintf("worker-%d.log", i)),
                         per_address = 1) {
  code <- sprintf(paste0(
    "options(plumtide.data_dir = %s); ",
    "plumtide:::read_worker_scores(%s); ",
    "secret <- Sys.getenv(\"PLUMTIDE_SERVE_SECRET\"); ",
    "if (nzchar(secret)) options(shiny.sharedSecret = secret, ",
    "plumtide.app_front = TRUE); ",
    "plumtide::play_app(%s, seed = %s, port = %d, launch.browser = FALSE, ",
    "per_address = %s)"),
    deparse1(data_dir), deparse1(dir), deparse1(unclass(config)),
    deparse1(seed), port, deparse1(per_address))
  processx::process$new(
    file.path(R.home("bin"), "Rscript"), c("-e", code),
    stdout = log, stderr = "2>&1",
    env = c("current",
            R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep),
            PLUMTIDE_SERVE_SECRET = secret %||% ""),
    cleanup = TRUE, supervise = TRUE
  )
}

# Keeps the processes' best scores (a connection function or an address,
# which may hold a password) in `dir`, in a file only its owner can read.
write_worker_scores <- function(scores, dir) {
  path <- file.path(dir, "scores.rds")
  file.create(path)
  Sys.chmod(path, "600", use_umask = FALSE)
  saveRDS(scores, path)
  invisible(path)
}

# In a process of the set: the best scores write_worker_scores() kept in
# `dir`, set as the option plumtide.scores.
read_worker_scores <- function(dir) {
  path <- file.path(dir, "scores.rds")
  if (file.exists(path)) options(plumtide.scores = readRDS(path))
  invisible()
}

# Whether something accepts connections on 127.0.0.1:`port`.
port_answers <- function(port, host = "127.0.0.1") {
  tryCatch({
    socket <- suppressWarnings(socketConnection(
      if (host == "0.0.0.0") "127.0.0.1" else host, port,
      open = "r+b", timeout = 1))
    close(socket)
    TRUE
  }, error = function(e) FALSE)
}

# Waits until `port` accepts connections, failing with the log when the
# process stops first or the time runs out.
wait_for_port <- function(process, port, log, timeout, host = "127.0.0.1") {
  end <- Sys.time() + timeout
  while (Sys.time() < end) {
    if (!process$is_alive()) {
      abort(paste0("A process of the set stopped while starting; its log (",
                   log, ") says:\n",
                   paste(read_log(log), collapse = "\n")))
    }
    if (port_answers(port, host)) return(invisible())
    Sys.sleep(0.1)
  }
  abort(sprintf("Nothing answered on port %d within %s seconds; see %s.",
                port, format(timeout), log))
}

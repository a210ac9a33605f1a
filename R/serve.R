#' Serve the app from several processes
#'
#' One R process plays every tab of [play_app()] in turn, so one busy
#' request makes every other tab wait. `serve_app()` starts `workers`
#' processes of [play_app()] and nginx in front of them at one address,
#' so a class or a team can play on one machine with all its cores at
#' work. `serve_app(workers = 4, wait = TRUE)` serves until you interrupt
#' R, then stops everything; with `wait = FALSE` it returns at once, and
#' `serve_stop()` stops the set. From a shell,
#' `Rscript -e 'plumtide::serve_app(workers = 4, wait = TRUE)'` does the
#' same.
#'
#' @section What it needs:
#' nginx with its stream module and njs (nginx's JavaScript), which
#' `serve_app()` starts and stops itself, with a configuration of its own
#' in `dir`: nginx need not run as a service. On Debian and Ubuntu:
#' `sudo apt-get install nginx libnginx-mod-stream libnginx-mod-stream-js`.
#' It also needs the suggested R packages shiny, processx, ps, brew and
#' curl, and says which one is missing.
#'
#' @section What it does:
#' * Each browser stays with one process (a cookie, or its address, says
#'   which), so its tabs keep their games; different browsers spread over
#'   the processes.
#' * nginx bounds what each visitor sends before any R process reads it:
#'   connections, new tabs and files per address, and the size and pace
#'   of every message. This makes `serve_app()`, even with one process,
#'   the way to run the app where others can reach it.
#' * A process that stops is started again on its port; its tabs say the
#'   connection was lost and reload by themselves, their games restored
#'   from their addresses, and the other processes' tabs never notice.
#'   `serve.log` in `dir` says so. A port that another program holds is
#'   refused at the start, naming it.
#' * Every process reads and adds to the same best scores: by default the
#'   SQLite file in the data folder (see [high_scores()] and
#'   [data_folder()]), which the processes of one machine share without
#'   losing a game.
#'
#' @section Several machines:
#' Any number of machines can each run `serve_app()` (with its own nginx,
#' processes and data folder) and keep their best scores in one
#' PostgreSQL database:
#'
#' ```
#' machine A: serve_app(host = "10.0.0.2", scores = db) -+
#' machine B: serve_app(host = "10.0.0.3", scores = db) -+-> one PostgreSQL
#' machine C: ...                                       -+
#' ```
#'
#' with `db` a `"postgresql://user@host:port/database"` address or a
#' function that connects (the RPostgres package is needed), and the
#' password in each machine's PostgreSQL password file (`~/.pgpass`, or
#' `PGPASSFILE`). Before the first start, copy one data folder's key (the
#' file `app-key`) into every machine's data folder, so that each shows the
#' games the others added and takes the addresses they signed. A proxy in
#' front of the machines (or a plain link to each) must keep each browser
#' on one machine. When the database does not answer, a game that ends is
#' kept in the data folder of the machine that played it and added once
#' it does.
#'
#' @inheritParams play_app
#' @param workers The number of `play_app()` processes, from 1 to 64.
#'   Beyond the number of cores they only share them.
#' @param port The port of the address to serve, on `host`.
#' @param host The address nginx listens on: `"127.0.0.1"` (this computer
#'   only) unless you mean to let others in.
#' @param data_dir The data folder of every process (its key, and the best
#'   scores unless `scores` says otherwise); by default the one
#'   [high_scores()] uses in this session.
#' @param scores Where every process keeps the best scores, as
#'   [play_app()] takes it; by default `getOption("plumtide.scores")` of
#'   this session (the SQLite file in `data_dir` when that is `NULL`). It
#'   reaches the processes through a file of `dir` readable by its owner
#'   only, never on a command line.
#' @param dir A folder for nginx's configuration and the logs of nginx
#'   (`error.log`, `access.log`), of the supervisor (`serve.log`) and of
#'   every process (`worker-1.log`, ...); by default a new temporary
#'   folder.
#' @param wait `TRUE` to keep serving until R is interrupted, then stop
#'   everything; `FALSE` to return at once.
#' @param timeout Seconds to wait for each process to answer.
#' @param per_address How many players one address may stand for, as in
#'   [play_app()]: nginx's limits per address and each process's limits
#'   per client are this many times those of one player.
#'
#' @return A `plumtide_server` object (invisibly when `wait = TRUE`, once
#'   stopped): a list with the `url` to open, the `workers` (each with its
#'   `port`, the `guard` port in front of it and the process `pid` it
#'   started with), nginx's `pid`, `dir`, `data_dir`, and the supervisor's
#'   process handle. Printing it shows the processes as they run now. Give
#'   it to `serve_stop()` to stop them all, each by its process id.
#' @seealso [play_app()] for one process.
#' @export
#' @examples
#' if (interactive() && nzchar(Sys.which("nginx"))) {
#'   server <- serve_app(workers = 2, port = 8080)
#'   server$url
#'   serve_stop(server)
#' }
serve_app <- function(workers = 4L, port = 8080L, config = game_config(),
                      seed = NULL, host = "127.0.0.1", data_dir = NULL,
                      dir = NULL, wait = FALSE, timeout = 60, scores = NULL,
                      per_address = 1) {
  check_shiny(fun = "serve_app")
  check_serve_tools()
  workers <- check_count(workers, "workers", min = 1, max = 64)
  port <- check_count(port, "port", min = 1, max = 65535)
  check_string(host, "host")
  if (!grepl("^[][A-Za-z0-9.:-]+$", host)) {
    abort("`host` must be a host name or an IP address, such as \"127.0.0.1\".")
  }
  check_flag(wait, "wait")
  per_address <- check_per_address(per_address)
  config <- as_config(config)
  if (!is.null(seed)) seed <- check_seed(seed)
  if (is.null(data_dir)) data_dir <- data_dir()
  check_string(data_dir, "data_dir")
  dir.create(data_dir, recursive = TRUE, showWarnings = FALSE)
  data_dir <- normalizePath(data_dir)
  if (is.null(dir)) dir <- tempfile("plumtide-serve-")
  check_conf_dir(dir)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  dir <- check_conf_dir(normalizePath(dir))
  scores <- scores %||% getOption("plumtide.scores")
  if (!is.null(scores)) {
    scores_target(scores)
    write_worker_scores(scores, dir)
  }
  unlink(file.path(dir, c("serve-stop", "serve-status.json")))
  check_port_free(host, port)
  plan <- serve_plan(workers, port, config, seed, host, data_dir, dir)
  plan$per_address <- per_address
  secret <- random_hex(16)
  if (wait) {
    run_set(plan, secret, timeout, quiet = FALSE)
    return(invisible(served(plan, read_status(dir))))
  }
  supervisor <- start_supervisor(plan, secret, timeout)
  server <- served(plan, NULL, supervisor)
  ok <- FALSE
  on.exit(if (!ok) serve_stop(server))
  status <- wait_for_set(supervisor, dir, timeout * (workers + 2))
  ok <- TRUE
  served(plan, status, supervisor)
}

# Everything the set's supervisor needs, all plain values: the addresses,
# the ports of the workers and of their guards, the configuration, the
# folders, and the token that tells the set's nginx from another server.
serve_plan <- function(workers, port, config, seed, host, data_dir, dir) {
  ports <- integer(0)
  for (i in seq_len(2 * workers)) {
    ports <- c(ports, free_local_port(exclude = c(port, ports)))
  }
  list(url = sprintf("http://%s:%d/", host, port), host = host, port = port,
       workers = ports[seq_len(workers)],
       guards = ports[workers + seq_len(workers)],
       config = unclass(config), seed = seed, data_dir = data_dir, dir = dir,
       front = random_hex(8))
}

# `n` random bytes as hexadecimal digits (never drawn from R's random
# numbers, which make the games' seeds).
random_hex <- function(n) {
  paste(as.character(openssl::rand_bytes(n)), collapse = "")
}

# The supervisor of a set (see run_set()), an R process of its own whose
# output goes to serve.log in the set's folder.
start_supervisor <- function(plan, secret, timeout) {
  code <- sprintf(paste0("plumtide:::run_set(%s, ",
                         "Sys.getenv(\"PLUMTIDE_SERVE_SECRET\"), %s)"),
                  deparse1(plan), deparse1(timeout))
  processx::process$new(
    file.path(R.home("bin"), "Rscript"), c("-e", code),
    stdout = file.path(plan$dir, "serve.log"), stderr = "2>&1",
    env = c("current",
            R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep),
            PLUMTIDE_SERVE_SECRET = secret),
    cleanup = TRUE, supervise = TRUE
  )
}

# Waits until the supervisor says the set serves, and returns what it
# wrote; its error, when it could not start the set, is raised here with
# its message and class.
wait_for_set <- function(supervisor, dir, timeout) {
  end <- Sys.time() + timeout
  repeat {
    status <- read_status(dir)
    if (isTRUE(status$ready)) return(status)
    if (!is.null(status$error)) {
      abort(status$error, class = setdiff(status$error_class,
                                          c("plumtide_error", "error")))
    }
    if (!supervisor$is_alive()) {
      log <- file.path(dir, "serve.log")
      abort(paste0("The set's supervisor stopped while starting; its log (",
                   log, ") says:\n", paste(read_log(log), collapse = "\n")))
    }
    if (Sys.time() > end) {
      abort(sprintf("The set did not start within %s seconds; see %s.",
                    format(timeout), dir))
    }
    Sys.sleep(0.1)
  }
}

# The object serve_app() returns, from its plan and its supervisor's last
# status.
served <- function(plan, status, supervisor = NULL) {
  workers <- lapply(seq_along(plan$workers), function(i) {
    written <- status$workers[[i]]
    list(port = plan$workers[i], guard = plan$guards[i],
         pid = written$pid %||% NA_integer_)
  })
  structure(list(url = plan$url, dir = plan$dir, data_dir = plan$data_dir,
                 workers = workers, pid = status$nginx$pid %||% NA_integer_,
                 processes = if (!is.null(supervisor)) {
                   list(supervisor = supervisor)
                 } else list()),
            class = "plumtide_server")
}

#' @rdname serve_app
#' @param server What `serve_app()` returned.
#' @export
serve_stop <- function(server) {
  if (!inherits(server, "plumtide_server")) {
    abort("`server` must be what serve_app() returned.")
  }
  # The supervisor stops what it started, each by its id, nginx first.
  file.create(file.path(server$dir, "serve-stop"))
  supervisor <- server$processes$supervisor
  if (!is.null(supervisor)) {
    supervisor$wait(15000)
    if (supervisor$is_alive()) {
      supervisor$signal(tools::SIGTERM)
      supervisor$wait(3000)
      if (supervisor$is_alive()) supervisor$kill()
    }
  }
  # Whatever it named and still runs (a supervisor that was killed), by
  # its id and start time, so that no later process with that id is hit.
  for (member in status_processes(read_status(server$dir))) {
    stop_member(member)
  }
  invisible(server)
}

# The processes a status names: nginx and every worker, each
# list(pid, started).
status_processes <- function(status) {
  members <- c(list(status$nginx), status$workers)
  Filter(function(m) !is.null(m$pid), members)
}

# Stops the process `member` (list(pid, started)) if it still runs.
stop_member <- function(member) {
  handle <- tryCatch(ps::ps_handle(as.integer(member$pid),
                                   time = as.POSIXct(member$started,
                                                     origin = "1970-01-01")),
                     error = function(e) NULL)
  if (is.null(handle) || !isTRUE(ps::ps_is_running(handle))) {
    return(invisible())
  }
  tryCatch({
    ps::ps_terminate(handle)
    for (i in 1:30) {
      if (!ps::ps_is_running(handle)) break
      Sys.sleep(0.1)
    }
    if (ps::ps_is_running(handle)) ps::ps_kill(handle)
  }, error = function(e) NULL)
  invisible()
}

#' @export
print.plumtide_server <- function(x, ...) {
  status <- read_status(x$dir)
  running <- isTRUE(status$ready) && !isTRUE(status$stopped) &&
    all(vapply(x$processes, function(p) p$is_alive(), TRUE))
  cat(sprintf("<plumtide server> %s: %d processes behind nginx, %s\n",
              x$url, length(x$workers),
              if (running) "running" else "stopped"))
  for (i in seq_along(x$workers)) {
    pid <- status$workers[[i]]$pid %||% x$workers[[i]]$pid
    cat(sprintf("  process %d: 127.0.0.1:%d, pid %s\n", i,
                x$workers[[i]]$port, format(pid)))
  }
  cat(sprintf("  nginx pid %s; logs in %s\n",
              format(status$nginx$pid %||% x$pid), x$dir))
  invisible(x)
}

# The folder of nginx's configuration, whose name is written into it: one
# with quotes, `$`, `;`, braces or control characters, which would mean
# something there, is refused.
check_conf_dir <- function(dir) {
  check_string(dir, "dir")
  if (grepl("[\"'$;{}\\[:cntrl:]]", dir)) {
    abort(sprintf(paste("The folder \"%s\" cannot hold nginx's configuration:",
                        "its name has quotes, `$`, `;`, braces or control",
                        "characters."), dir))
  }
  dir
}

# serve_app() needs processx and ps to run and stop the processes, openssl
# for the set's secret, brew to fill in nginx's configuration, curl to ask
# nginx whether it holds the port, and nginx with its stream and
# JavaScript modules.
check_serve_tools <- function() {
  for (pkg in c("processx", "ps", "openssl", "brew", "curl")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      abort(sprintf(paste0("`serve_app()` needs the %s package, which is ",
                           "not installed. Install it with ",
                           "install.packages(\"%s\")."), pkg, pkg))
    }
  }
  if (!nzchar(nginx_path())) {
    abort(paste("`serve_app()` needs nginx, which was not found. On Debian",
                "or Ubuntu: apt-get install nginx libnginx-mod-stream",
                "libnginx-mod-stream-js."))
  }
  nginx_modules()
  invisible()
}

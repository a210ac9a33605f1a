#' Serve the app from several processes
#'
#' One R process plays every tab of [play_app()] in turn, so one busy
#' request makes every other tab wait. `serve_app()` starts `workers`
#' processes of [play_app()], each on a port of its own on `127.0.0.1`,
#' and nginx in front of them at one address, so a class or a team can
#' play on one machine with all its cores at work. From a shell,
#' `make serve WORKERS=4` does the same and prints the address.
#'
#' @section Sticky sessions:
#' A tab must stay with the process that holds its game: its WebSocket,
#' its downloads and uploads all go there. nginx gives every browser a
#' cookie, `plumtide_route`, holding a random key, and sends each request
#' to the process that key hashes to (a consistent hash, so the same key
#' always lands on the same process). Routing by the visitor's address
#' would not do: behind a proxy, or on one machine, everyone comes from
#' the same address and would land on one process. The tabs of one
#' browser share its cookies, so they share a process; different browsers
#' spread over the processes. A cookie that is not such a key is replaced
#' by a new one.
#'
#' @section Best scores:
#' Every process reads and adds to the same best scores: by default the
#' SQLite file `scores.sqlite` in the data folder (`data_dir`), which the
#' processes of one machine share (see [high_scores()]). Two processes
#' that end games at the same moment each add theirs, and neither is lost;
#' the table a tab is shown when its game ends holds the games every
#' process has added.
#'
#' @section Several machines:
#' The same layout grows past one machine: any number of machines, each
#' running `serve_app()` (its own nginx and processes, its own data
#' folder), all keeping their best scores in one PostgreSQL database:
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
#' `PGPASSFILE`). Copy one data folder's key, the file `app-key`, into
#' every machine's data folder before the first start: the best scores'
#' digests and the app's signed addresses use it, so each machine shows
#' the games the others added and takes the addresses they signed. A
#' proxy in front of the machines (or a plain link to each) must keep each
#' browser on one machine, as nginx keeps it on one process. When the
#' database does not answer, a game that ends is kept in its tab and added
#' once it does (see [play_app()]).
#'
#' What is not shared: a game in progress lives in the process its tab
#' talks to. If that process stops, the tab says the connection was lost,
#' and its Reload button brings the game back from the address, on
#' whichever process the browser's cookie leads to.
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
#' @param dir A folder for nginx's configuration and the logs of nginx and
#'   of every process (`worker-1.log`, ...); by default a new temporary
#'   folder.
#' @param wait `TRUE` to keep serving until R is interrupted (as
#'   `make serve` does), then stop everything; `FALSE` to return at once.
#' @param timeout Seconds to wait for every process to answer.
#'
#' @return A `plumtide_server` object (invisibly when `wait = TRUE`, once
#'   stopped): a list with the `url` to open, the `workers` (each with its
#'   `port` and process `pid`), nginx's `pid`, `dir`, `data_dir`, and the
#'   process handles. Give it to `serve_stop()` to stop the processes,
#'   each by its process id.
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
                      dir = NULL, wait = FALSE, timeout = 60, scores = NULL) {
  check_shiny(fun = "serve_app")
  check_serve_tools()
  workers <- check_count(workers, "workers", min = 1, max = 64)
  port <- check_count(port, "port", min = 1, max = 65535)
  check_string(host, "host")
  if (!grepl("^[][A-Za-z0-9.:-]+$", host)) {
    abort("`host` must be a host name or an IP address, such as \"127.0.0.1\".")
  }
  check_flag(wait, "wait")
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

  server <- structure(list(url = sprintf("http://%s:%d/", host, port),
                           dir = dir, data_dir = data_dir, workers = list(),
                           processes = list()),
                      class = "plumtide_server")
  ok <- FALSE
  on.exit(if (!ok) serve_stop(server))
  for (i in seq_len(workers)) {
    worker_port <- free_local_port(exclude = c(port, vapply(
      server$workers, `[[`, 0L, "port")))
    process <- start_worker(i, worker_port, config, seed, data_dir, dir)
    server$processes[[i]] <- process
    server$workers[[i]] <- list(port = worker_port, pid = process$get_pid())
  }
  for (i in seq_len(workers)) {
    wait_for_port(server$processes[[i]], server$workers[[i]]$port,
                  file.path(dir, sprintf("worker-%d.log", i)), timeout)
  }
  nginx <- start_nginx(server, host, port)
  server$processes$nginx <- nginx
  server$pid <- nginx$get_pid()
  wait_for_port(nginx, port, file.path(dir, "nginx.log"), timeout,
                host = host)
  ok <- TRUE
  if (!wait) return(server)
  on.exit(serve_stop(server))
  cat(sprintf("plumtide is at %s with %d processes (Ctrl+C stops it)\n",
              server$url, workers))
  while (all(vapply(server$processes, function(p) p$is_alive(), TRUE))) {
    Sys.sleep(1)
  }
  abort(paste("A process of the set stopped; the others are stopped too.",
              "Its log is in", dir))
}

#' @rdname serve_app
#' @param server What `serve_app()` returned.
#' @export
serve_stop <- function(server) {
  if (!inherits(server, "plumtide_server")) {
    abort("`server` must be what serve_app() returned.")
  }
  # nginx first, so that no request reaches a process being stopped; each
  # process asked to stop, then killed by its id if it has not.
  for (process in rev(server$processes)) {
    if (process$is_alive()) process$signal(tools::SIGTERM)
  }
  for (process in rev(server$processes)) {
    process$wait(3000)
    if (process$is_alive()) process$kill()
  }
  invisible(server)
}

#' @export
print.plumtide_server <- function(x, ...) {
  alive <- vapply(x$processes, function(p) p$is_alive(), TRUE)
  cat(sprintf("<plumtide server> %s: %d processes behind nginx, %s\n",
              x$url, length(x$workers),
              if (all(alive)) "running" else "stopped"))
  for (i in seq_along(x$workers)) {
    cat(sprintf("  process %d: 127.0.0.1:%d, pid %d\n", i,
                x$workers[[i]]$port, x$workers[[i]]$pid))
  }
  cat(sprintf("  nginx pid %d; logs in %s\n", x$pid, x$dir))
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

# serve_app() needs processx to run the processes and nginx to route.
check_serve_tools <- function() {
  if (!requireNamespace("processx", quietly = TRUE)) {
    abort(paste0("`serve_app()` needs the processx package, which is not ",
                 "installed. Install it with install.packages(\"processx\")."))
  }
  if (!nzchar(nginx_path())) {
    abort(paste("`serve_app()` needs nginx, which was not found. On Debian",
                "or Ubuntu: apt-get install nginx."))
  }
}

# nginx's program: on the PATH, or where Debian puts it.
nginx_path <- function() {
  found <- Sys.which("nginx")
  if (nzchar(found)) return(unname(found))
  if (file.exists("/usr/sbin/nginx")) "/usr/sbin/nginx" else ""
}

# A free port on 127.0.0.1, not one of `exclude`.
free_local_port <- function(exclude = integer(0)) {
  for (attempt in 1:100) {
    port <- sample(20000:40000, 1)
    if (port %in% exclude) next
    socket <- tryCatch(serverSocket(port), error = function(e) NULL)
    if (!is.null(socket)) {
      close(socket)
      return(port)
    }
  }
  abort("No free port was found on 127.0.0.1.")
}

# Starts worker `i`: play_app() on 127.0.0.1:`port` in an R process of its
# own, with this session's library paths, `data_dir` as its data folder
# and the best scores of write_worker_scores(), when there are.
start_worker <- function(i, port, config, seed, data_dir, dir) {
  code <- sprintf(paste0(
    "options(plumtide.data_dir = %s); ",
    "plumtide:::read_worker_scores(%s); ",
    "plumtide::play_app(%s, seed = %s, port = %d, launch.browser = FALSE)"),
    deparse1(data_dir), deparse1(dir), deparse1(unclass(config)),
    deparse1(seed), port)
  processx::process$new(
    file.path(R.home("bin"), "Rscript"), c("-e", code),
    stdout = file.path(dir, sprintf("worker-%d.log", i)), stderr = "2>&1",
    env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)),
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

# Starts nginx in front of the workers, with its configuration, pid file,
# logs and temporary folders in the server's folder.
start_nginx <- function(server, host, port) {
  conf <- file.path(server$dir, "nginx.conf")
  writeLines(nginx_conf(server$dir, host, port,
                        vapply(server$workers, `[[`, 0L, "port")), conf)
  processx::process$new(
    nginx_path(), c("-p", server$dir, "-c", conf, "-e",
                    file.path(server$dir, "error.log")),
    stdout = file.path(server$dir, "nginx.log"), stderr = "2>&1",
    cleanup = TRUE, supervise = TRUE
  )
}

# nginx's configuration: one master and one worker process in the
# foreground; a route key per browser, from its `plumtide_route` cookie
# when that holds one (32 hex digits), else a new random one, which the
# answer sets as the cookie; the requests of each key sent to one process
# by a consistent hash, WebSockets passed through. Nothing is buffered to
# disk (an upload is at most 1 MiB). The access log names the process each
# request went to.
nginx_conf <- function(dir, host, port, ports) {
  path <- function(...) paste0("\"", file.path(dir, ...), "\"")
  user <- if (identical(unname(Sys.info()[["effective_user"]]), "root")) {
    "user nobody nogroup;"
  }
  c(
    user,
    "worker_processes 1;",
    "daemon off;",
    sprintf("pid %s;", path("nginx.pid")),
    sprintf("error_log %s warn;", path("error.log")),
    "events { worker_connections 1024; }",
    "http {",
    "  log_format plumtide '$remote_addr [$time_iso8601] \"$request\" $status '",
    "                      '$upstream_addr $plumtide_route';",
    sprintf("  access_log %s plumtide;", path("access.log")),
    sprintf("  client_body_temp_path %s;", path("temp-body")),
    sprintf("  proxy_temp_path %s;", path("temp-proxy")),
    sprintf("  fastcgi_temp_path %s;", path("temp-fastcgi")),
    sprintf("  uwsgi_temp_path %s;", path("temp-uwsgi")),
    sprintf("  scgi_temp_path %s;", path("temp-scgi")),
    "  client_max_body_size 2m;",
    "  client_body_buffer_size 2m;",
    "  map $cookie_plumtide_route $plumtide_route {",
    "    \"~^[0-9a-f]{32}$\" $cookie_plumtide_route;",
    "    default $request_id;",
    "  }",
    "  map $http_upgrade $connection_upgrade {",
    "    default upgrade;",
    "    \"\" close;",
    "  }",
    "  upstream plumtide {",
    "    hash $plumtide_route consistent;",
    sprintf("    server 127.0.0.1:%d;", ports),
    "  }",
    "  server {",
    sprintf("    listen %s:%d;", host, port),
    "    location / {",
    "      proxy_pass http://plumtide;",
    "      proxy_http_version 1.1;",
    "      proxy_set_header Upgrade $http_upgrade;",
    "      proxy_set_header Connection $connection_upgrade;",
    "      proxy_set_header Host $host;",
    "      proxy_read_timeout 1d;",
    "      proxy_send_timeout 1d;",
    "      proxy_buffering off;",
    "      proxy_request_buffering off;",
    paste0("      add_header Set-Cookie \"plumtide_route=$plumtide_route; ",
           "Path=/; HttpOnly; SameSite=Lax\" always;"),
    "    }",
    "  }",
    "}"
  )
}

# Waits until `port` accepts connections, failing with the log when the
# process stops first or the time runs out.
wait_for_port <- function(process, port, log, timeout, host = "127.0.0.1") {
  end <- Sys.time() + timeout
  while (Sys.time() < end) {
    if (!process$is_alive()) {
      abort(paste0("A process of the set stopped while starting; its log (",
                   log, ") says:\n",
                   paste(tryCatch(readLines(log), error = function(e) ""),
                         collapse = "\n")))
    }
    up <- tryCatch({
      socket <- suppressWarnings(socketConnection(
        if (host == "0.0.0.0") "127.0.0.1" else host, port,
        open = "r+b", timeout = 1))
      close(socket)
      TRUE
    }, error = function(e) FALSE)
    if (up) return(invisible())
    Sys.sleep(0.1)
  }
  abort(sprintf("Nothing answered on port %d within %s seconds; see %s.",
                port, format(timeout), log))
}

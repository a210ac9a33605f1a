# nginx in front of serve_app()'s processes: its configuration and the
# guard of each process, both filled in from inst/templates (nginx.tmpl,
# guard.js), the stream modules it needs, and the checks that it holds the
# public port.

# What one address may hold and ask for at nginx (see nginx.tmpl):
# connections at once; WebSockets (tabs) opened a second, and at once;
# files loaded or saved a second, and at once. And what the guard of each
# process lets through on one WebSocket: messages of at most `largest`
# bytes, `rate` a second (`burst` at once), closing it past `strikes`
# dropped ones.
front_limits <- list(connections = 32L, tabs = 2L, tabs_burst = 20L,
                     files = 1L, files_burst = 5L)
guard_limits <- list(largest = 65536L, rate = 10L, burst = 30L,
                     strikes = 200L)

# The connections one process of the set is sized for (a tab holds four
# of nginx's: the client's, and three on the way to its process), so
# nginx takes every tab the processes take (app_limits$process_tabs).
front_connections <- function(workers) {
  as.integer(workers * app_limits$process_tabs * 4L + 512L)
}

# What one address may hold and ask for at nginx when it stands for
# `per_address` players.
address_limits_at_front <- function(per_address = 1) {
  lapply(front_limits, function(n) as.integer(ceiling(n * per_address)))
}

# nginx's configuration for the set in `dir` (see nginx.tmpl), as lines.
nginx_conf <- function(dir, host, port, workers, guards, secret, front,
                       modules = nginx_modules(), per_address = 1) {
  user <- if (identical(unname(Sys.info()[["effective_user"]]), "root")) {
    "nobody nogroup"
  }
  connections <- front_connections(length(workers))
  fill_template("nginx.tmpl", list(
    dir = dir, modules = modules, user = user, host = host, port = port,
    workers = workers, guards = guards, secret = secret, front = front,
    connections = connections, files = connections + 256L,
    limits = address_limits_at_front(per_address)
  ))
}

# The guard's script (see guard.js), as lines.
guard_script <- function(limits = guard_limits) {
  fill_template("guard.js", limits)
}

# Writes nginx's configuration and the guard's script into `dir`, readable
# by their owner only (the configuration holds the set's secret), and by
# nginx's workers where they run as another user. Returns the path of the
# configuration.
write_front <- function(dir, host, port, workers, guards, secret, front,
                        per_address = 1) {
  conf <- file.path(dir, "nginx.conf")
  guard <- file.path(dir, "guard.js")
  write_private(nginx_conf(dir, host, port, workers, guards, secret, front,
                           per_address = per_address),
                conf)
  write_private(guard_script(), guard)
  conf
}

# Writes `lines` to `path`, made readable by its owner only first.
write_private <- function(lines, path) {
  file.create(path)
  Sys.chmod(path, "600", use_umask = FALSE)
  writeLines(lines, path)
  invisible(path)
}

# nginx's program: on the PATH, or where Debian puts it.
nginx_path <- function() {
  found <- Sys.which("nginx")
  if (nzchar(found)) return(unname(found))
  if (file.exists("/usr/sbin/nginx")) "/usr/sbin/nginx" else ""
}

# How nginx was built (what `nginx -V` says), or "" where it cannot say.
nginx_build <- function(nginx = nginx_path()) {
  out <- tryCatch(suppressWarnings(system2(nginx, "-V", stdout = TRUE,
                                           stderr = TRUE)),
                  error = function(e) character(0))
  paste(out, collapse = "\n")
}

# The modules nginx must load for the guard: the stream module where it is
# built as one, and the stream module of njs, nginx's JavaScript. An error
# says how to install what is missing.
nginx_modules <- function(build = nginx_build()) {
  folder <- sub(".*--modules-path=([^ \n]+).*", "\\1", build)
  if (identical(folder, build)) folder <- "/usr/lib/nginx/modules"
  wanted <- c(if (grepl("--with-stream=dynamic", build, fixed = TRUE)) {
    "ngx_stream_module.so"
  }, "ngx_stream_js_module.so")
  paths <- file.path(folder, wanted)
  missing <- !file.exists(paths)
  if (any(missing)) {
    abort(paste0(
      "`serve_app()` needs nginx's stream module and its JavaScript ",
      "module (njs), not found in ", folder, ". On Debian or Ubuntu: ",
      "apt-get install libnginx-mod-stream libnginx-mod-stream-js."))
  }
  paths
}

# Whether nothing listens on `port` of this machine: a server socket can be
# opened on it.
port_is_free <- function(port) {
  socket <- tryCatch(suppressWarnings(serverSocket(port)),
                     error = function(e) NULL)
  if (is.null(socket)) return(FALSE)
  close(socket)
  TRUE
}

# Refuses to start when another program holds `port`, naming it.
check_port_free <- function(host, port) {
  if (!port_is_free(port)) abort(port_taken_text(host, port),
                                 class = "plumtide_port_error", port = port)
  invisible(port)
}

port_taken_text <- function(host, port) {
  sprintf(paste("Cannot serve on %s:%d: another program already listens",
                "on port %d. Choose another `port`, or stop that program."),
          host, port, port)
}

# What answers `path` on `host`:`port` over HTTP, as text, or NULL when
# nothing does within a second or two.
http_answer <- function(host, port, path) {
  if (host == "0.0.0.0") host <- "127.0.0.1"
  if (grepl(":", host, fixed = TRUE)) host <- paste0("[", host, "]")
  handle <- curl::new_handle(timeout = 2, connecttimeout = 1)
  response <- tryCatch(
    curl::curl_fetch_memory(sprintf("http://%s:%d%s", host, port, path),
                            handle = handle),
    error = function(e) NULL)
  if (is.null(response)) return(NULL)
  rawToChar(response$content)
}

# Waits until nginx (`process`) answers on the public port with `front`,
# its own token: something else answering there does not count. When
# nginx stops first, the error names the port it could not take.
wait_for_front <- function(process, host, port, front, log, timeout) {
  end <- Sys.time() + timeout
  while (Sys.time() < end) {
    if (!process$is_alive()) abort_front(host, port, log)
    answer <- http_answer(host, port, "/plumtide-front")
    if (!is.null(answer) && grepl(front, answer, fixed = TRUE)) {
      return(invisible())
    }
    Sys.sleep(0.1)
  }
  if (process$is_alive() && front_bind_failed(log)) {
    abort_front(host, port, log)
  }
  abort(sprintf("nginx did not answer on %s:%d within %s seconds; see %s.",
                host, port, format(timeout), log))
}

# Whether nginx's log says it could not take a port.
front_bind_failed <- function(log) {
  any(grepl("bind() to", read_log(log), fixed = TRUE))
}

# The error of an nginx that stopped while starting: the port it could not
# take, or else its log.
abort_front <- function(host, port, log) {
  lines <- read_log(log)
  failed <- grep("bind() to", lines, fixed = TRUE, value = TRUE)
  if (length(failed) > 0) {
    taken <- sub(".*bind\\(\\) to ([^ ]+) failed.*", "\\1", failed[1])
    if (identical(taken, sprintf("%s:%d", host, port))) {
      abort(port_taken_text(host, port), class = "plumtide_port_error",
            port = port)
    }
    abort(sprintf(paste("Cannot serve: nginx could not listen on %s (its",
                        "log, %s, says: %s)."), taken, log, failed[1]),
          class = "plumtide_port_error")
  }
  abort(paste0("nginx stopped while starting; its log (", log, ") says:\n",
               paste(utils::tail(lines, 20), collapse = "\n")))
}

read_log <- function(log) {
  tryCatch(readLines(log, warn = FALSE), error = function(e) character(0))
}

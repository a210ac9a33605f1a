# serve_app(): play_app() processes behind nginx, each browser kept on one
# process by its cookie, all of them adding to one best-score table.

test_that("serve_app() refuses bad settings before starting anything", {
  cases <- list(
    list(list(workers = 0), "`workers` must be from 1 to 64, not 0."),
    list(list(workers = 65), "`workers` must be from 1 to 64, not 65."),
    list(list(workers = 1.5), "`workers` must be a single whole number, not 1.5."),
    list(list(port = 70000), "`port` must be from 1 to 65535, not 70000."),
    list(list(host = NA_character_), "`host` must be a single string, not NA."),
    list(list(host = "127.0.0.1;\n  include /etc/passwd"),
         "`host` must be a host name or an IP address"),
    list(list(dir = file.path(tempdir(), "a$b;c")),
         "cannot hold nginx's configuration"),
    list(list(wait = "yes"),
         "`wait` must be TRUE or FALSE, not the string \"yes\".")
  )
  skip_if_not_installed("shiny")
  skip_if_not_installed("processx")
  skip_if(!nzchar(plumtide:::nginx_path()), "nginx is not installed")
  for (case in cases) {
    expect_error(do.call(serve_app, case[[1]]), case[[2]], fixed = TRUE,
                 class = "plumtide_error")
  }
  expect_error(serve_stop(list()), "what serve_app() returned", fixed = TRUE)
})

# Skips where nginx, Chromium or the R packages are missing, except under
# CI=true, where `make deps` installs them and their absence fails.
skip_without_serve <- function() {
  skip_without_browser()
  skip_if_not_installed("processx")
  skip_if_not_installed("curl")
  if (!nzchar(plumtide:::nginx_path())) {
    if (identical(Sys.getenv("CI"), "true")) {
      stop("CI=true and nginx (Debian's nginx package) is not installed.",
           call. = FALSE)
    }
    skip("serve_app() needs nginx (Debian's nginx package)")
  }
}

# The process (its address, from nginx's access log) that each of the
# WebSockets with route key `key` went to.
routed_to <- function(server, key, path = "/websocket/") {
  lines <- readLines(file.path(server$dir, "access.log"))
  lines <- lines[grepl(paste0(" ", key, "$"), lines) &
                   grepl(paste0("\"GET ", path, " "), lines, fixed = TRUE)]
  unique(sub(".* (127[.]0[.]0[.]1:[0-9]+) [^ ]+$", "\\1", lines))
}

# The lines of nginx's access log for the page (`GET /`) with route `key`,
# once there are `n` (nginx writes a line once it has answered).
page_lines <- function(server, key, n, timeout = 10) {
  end <- Sys.time() + timeout
  repeat {
    lines <- readLines(file.path(server$dir, "access.log"))
    lines <- lines[endsWith(lines, paste0(" ", key)) &
                     grepl("\"GET / ", lines, fixed = TRUE)]
    if (length(lines) >= n || Sys.time() > end) return(lines)
    Sys.sleep(0.05)
  }
}

# Where the WebSocket of route key `key` went, once it has closed.
wait_routed <- function(server, key, timeout = 15) {
  end <- Sys.time() + timeout
  repeat {
    routed <- routed_to(server, key)
    if (length(routed) > 0 || Sys.time() > end) return(routed)
    Sys.sleep(0.1)
  }
}

# The page at `server`'s address fetched with the route cookie `key`: the
# process it went to and the cookie nginx set.
fetch_with_key <- function(server, key) {
  handle <- curl::new_handle()
  curl::handle_setheaders(handle, Cookie = paste0("plumtide_route=", key))
  response <- curl::curl_fetch_memory(server$url, handle = handle)
  headers <- curl::parse_headers(response$headers)
  cookie <- grep("^set-cookie:", headers, ignore.case = TRUE, value = TRUE)
  list(status = response$status_code,
       cookie = sub(";.*", "", sub("^[^:]*: *", "", cookie)))
}

# A route key that nginx sends to a process other than `avoid` (tried
# with fresh keys; each has an even chance, so 30 tries all but never
# fail).
key_away_from <- function(server, avoid) {
  for (i in 1:30) {
    key <- paste(sample(c(0:9, letters[1:6]), 32, replace = TRUE),
                 collapse = "")
    fetch_with_key(server, key)
    if (!identical(routed_to(server, key, "/"), avoid)) return(key)
  }
  stop("every key went to ", avoid)
}

# Plays the tab's game (of `config`, with no continues) up to its last
# move, dropping into the first column with room, and returns that last
# column unplayed. The game is followed in R to know which move ends it.
play_until_last <- function(tab, config) {
  game <- new_game(config, as.integer(page_game(tab)$seed))
  for (i in 1:200) {
    column <- legal_columns(game)[1]
    after <- drop_tile(game, column)
    if (plumtide:::game_finished(after)) return(column)
    press(tab, as.character(column))
    wait_idle(tab, i)
    game <- after
  }
  stop("the game did not end in 200 moves")
}

test_that("two tabs on different processes reach one best-score table", {
  skip_without_serve()
  config <- game_config(rows = 2, cols = 3, max_continues = 0)
  data_dir <- withr::local_tempdir("plumtide-serve-data-")
  server <- serve_app(workers = 2, port = free_port(), config = config,
                      data_dir = data_dir,
                      dir = withr::local_tempdir("plumtide-serve-"))
  withr::defer(serve_stop(server))
  ports <- vapply(server$workers, `[[`, 0L, "port")
  expect_length(unique(ports), 2)
  # nginx sends each request to the guard in front of a process
  guards <- vapply(server$workers, `[[`, 0L, "guard")

  # A cookie that is not a route key is replaced by one.
  forged <- fetch_with_key(server, "..%2Fetc")
  expect_equal(forged$status, 200)
  expect_match(forged$cookie, "^plumtide_route=[0-9a-f]{32}$")

  # Two keys that land on different processes; the browser's tabs share
  # its cookies, so each tab is given its key just before it opens the
  # page (a tab's WebSocket stays where it was opened).
  first <- key_away_from(server, "none")
  second <- key_away_from(server, routed_to(server, first, "/"))
  tabs <- lapply(c(first, second), function(key) {
    tab <- new_app_tab(width = 900, height = 900)
    tab$Network$setCookie(name = "plumtide_route", value = key,
                          url = server$url)
    tab$Page$navigate(server$url)
    wait_drawn(tab)
    choose_speed(tab, "instant")
    tab
  })
  withr::defer(for (tab in tabs) try(tab$close(), silent = TRUE))

  # Both games end at the same moment, each on its own process.
  seeds <- vapply(tabs, function(tab) as.integer(page_game(tab)$seed), 0L)
  last <- vapply(tabs, play_until_last, 0L, config)
  for (i in 1:2) press(tabs[[i]], as.character(last[i]))
  for (tab in tabs) {
    wait_until(tab, paste(
      "document.getElementById('high-scores-note').textContent",
      ".startsWith('Your score')"))
  }

  # Both games are in the one table: in the file, and in the table shown
  # by the tab whose game was added last.
  shown <- vapply(tabs, function(tab) length(page_scores(tab)$rows), 0L)
  expect_equal(max(shown), 2)
  withr::local_options(plumtide.data_dir = data_dir)
  table <- high_scores(config)
  expect_setequal(table$seed, seeds)

  # Each tab's WebSocket went to the process its page came from, and the
  # two tabs to different processes (nginx logs a WebSocket once it closes).
  for (tab in tabs) tab$close()
  on_first <- wait_routed(server, first)
  on_second <- wait_routed(server, second)
  expect_equal(on_first, routed_to(server, first, "/"))
  expect_equal(on_second, routed_to(server, second, "/"))
  expect_false(identical(on_first, on_second))
  expect_setequal(c(on_first, on_second), paste0("127.0.0.1:", guards))
})

test_that("serve_stop() stops every process of the set by its id", {
  skip_without_serve()
  server <- serve_app(workers = 2, port = free_port(),
                      data_dir = withr::local_tempdir(),
                      dir = withr::local_tempdir())
  pids <- c(vapply(server$workers, `[[`, 0L, "pid"), server$pid,
            server$processes$supervisor$get_pid())
  expect_true(all(pids %in% ps::ps_pids()))
  expect_output(print(server), "2 processes behind nginx, running")
  serve_stop(server)
  expect_false(any(vapply(server$processes, function(p) p$is_alive(), TRUE)))
  expect_false(any(pids %in% ps::ps_pids()))
  expect_output(print(server), "stopped")
})

# --- several machines, one PostgreSQL ------------------------------------------

# Two test hosts made here: a network namespace each, joined by a bridge
# to this host, which keeps the one address PostgreSQL listens on besides
# 127.0.0.1. Returns list(hosts (their addresses), server (the bridge's
# address), run(host, command, args, ...)), or NULL when namespaces
# cannot be made here. Everything made is removed when the calling test
# ends.
local_test_hosts <- function(env = parent.frame()) {
  ip <- Sys.which("ip")
  if (!nzchar(ip) || !identical(Sys.info()[["effective_user"]], "root")) {
    return(NULL)
  }
  id <- paste(sample(c(0:9, letters[1:6]), 4, replace = TRUE), collapse = "")
  used <- paste(system2(ip, c("-o", "addr"), stdout = TRUE), collapse = "\n")
  nets <- setdiff(sprintf("10.213.%d.", 1:254),
                  regmatches(used, gregexpr("10[.]213[.][0-9]+[.]", used))[[1]])
  net <- sample(nets, 1)
  bridge <- paste0("ptb", id)
  names <- paste0("plumtide-", id, c("-a", "-b"))
  run_ip <- function(...) {
    status <- system2(ip, c(...), stdout = FALSE, stderr = FALSE)
    identical(as.integer(status), 0L)
  }
  withr::defer({
    for (ns in names) run_ip("netns", "del", ns)
    run_ip("link", "del", bridge)
  }, envir = env)
  ok <- run_ip("link", "add", bridge, "type", "bridge") &&
    run_ip("addr", "add", paste0(net, "1/24"), "dev", bridge) &&
    run_ip("link", "set", bridge, "up")
  hosts <- paste0(net, 2:3)
  for (i in 1:2) {
    outside <- paste0("pt", id, i)
    inside <- paste0("pt", id, i, "n")
    ok <- ok && run_ip("netns", "add", names[i]) &&
      run_ip("link", "add", outside, "type", "veth", "peer", "name", inside) &&
      run_ip("link", "set", outside, "master", bridge) &&
      run_ip("link", "set", outside, "up") &&
      run_ip("link", "set", inside, "netns", names[i]) &&
      run_ip("netns", "exec", names[i], "ip", "addr", "add",
             paste0(hosts[i], "/24"), "dev", inside) &&
      run_ip("netns", "exec", names[i], "ip", "link", "set", inside, "up") &&
      run_ip("netns", "exec", names[i], "ip", "link", "set", "lo", "up")
  }
  if (!ok) return(NULL)
  list(hosts = hosts, server = paste0(net, "1"), names = names,
       run = function(i, command, args, ...) {
         processx::process$new(ip, c("netns", "exec", names[i], command, args),
                               ...)
       })
}

test_that("serve_app() on two hosts keeps one table in one PostgreSQL", {
  skip_without_serve()
  skip_without_postgres()
  config <- game_config(rows = 2, cols = 3, max_continues = 0)
  hosts <- local_test_hosts()
  # the server listens on the bridge's address too (started again so)
  pg_stop()
  withr::defer({
    pg_stop()
    pg_start()
  })
  if (is.null(hosts)) {
    pg_start()
    server_address <- "127.0.0.1"
  } else {
    pg_start(hosts$server)
    server_address <- hosts$server
  }
  port <- as.integer(sub(".*:([0-9]+)/.*", "\\1", pg_uri()))
  uri <- sprintf("postgresql://plumtide@%s:%d/plumtide", server_address, port)
  local_pg_scores()
  # two machines: a data folder each, holding the same key
  folders <- c(withr::local_tempdir(), withr::local_tempdir())
  withr::with_options(list(plumtide.data_dir = folders[[1]]), {
    plumtide:::scores_key()
  })
  file.copy(file.path(folders[[1]], "app-key"), folders[[2]])
  code <- function(i, host, port) {
    sprintf(paste0(
      ".libPaths(c(%s, .libPaths())); ",
      "plumtide::serve_app(workers = 1, port = %d, host = %s, ",
      "config = %s, data_dir = %s, dir = %s, scores = %s, wait = TRUE)"),
      deparse1(.libPaths()), port, deparse1(host), deparse1(unclass(config)),
      deparse1(folders[[i]]), deparse1(file.path(folders[[i]], "serve")),
      deparse1(uri))
  }
  rscript <- file.path(R.home("bin"), "Rscript")
  sets <- list()
  urls <- character(0)
  for (i in 1:2) {
    log <- file.path(folders[[i]], "set.log")
    if (is.null(hosts)) {
      port_i <- free_port()
      host <- "127.0.0.1"
      sets[[i]] <- processx::process$new(
        rscript, c("-e", code(i, host, port_i)), stdout = log,
        stderr = "2>&1", cleanup = TRUE, supervise = TRUE)
    } else {
      port_i <- 8080L
      host <- hosts$hosts[i]
      sets[[i]] <- hosts$run(i, rscript, c("-e", code(i, host, port_i)),
                             stdout = log, stderr = "2>&1", cleanup = TRUE,
                             supervise = TRUE)
    }
    urls[i] <- sprintf("http://%s:%d/", host, port_i)
    withr::defer({
      if (sets[[i]]$is_alive()) sets[[i]]$interrupt()
      sets[[i]]$wait(10000)
      if (sets[[i]]$is_alive()) sets[[i]]$kill()
    })
  }
  for (i in 1:2) {
    plumtide:::wait_for_port(sets[[i]], as.integer(sub(".*:([0-9]+)/$", "\\1",
                                                       urls[i])),
                             file.path(folders[[i]], "set.log"), 90,
                             host = sub("^http://([^:]+):.*$", "\\1", urls[i]))
  }
  # a browser tab on each machine plays its game to its end
  tabs <- lapply(urls, function(url) {
    tab <- new_app_tab(width = 900, height = 900)
    tab$Page$navigate(url)
    wait_drawn(tab)
    choose_speed(tab, "instant")
    tab
  })
  withr::defer(for (tab in tabs) try(tab$close(), silent = TRUE))
  seeds <- vapply(tabs, function(tab) as.integer(page_game(tab)$seed), 0L)
  last <- vapply(tabs, play_until_last, 0L, config)
  for (i in 1:2) {
    press(tabs[[i]], as.character(last[i]))
    wait_until(tabs[[i]], paste(
      "document.getElementById('high-scores-note').textContent",
      ".startsWith('Your score')"))
  }
  # the second tab's table holds the first machine's game too, and so does
  # the one table, read from here
  expect_identical(length(page_scores(tabs[[2]])$rows), 2L)
  withr::local_options(plumtide.data_dir = folders[[1]])
  table <- high_scores(config)
  expect_setequal(table$seed, seeds)
  expect_null(attr(table, "notes"))
  expect_identical(as.integer(pg_sql(
    "SELECT COUNT(*) AS n FROM plumtide_games")$n), 2L)
  # each machine's data folder holds its key and no best scores of its own
  for (folder in folders) {
    expect_false(any(startsWith(list.files(folder), "scores.sqlite")))
  }
  if (!is.null(hosts)) {
    # each machine's requests came to it from this host, over the bridge
    for (i in 1:2) {
      access <- readLines(file.path(folders[[i]], "serve", "access.log"))
      expect_true(any(startsWith(access, paste0(hosts$server, " "))))
    }
  }
})

# --- a set that heals, and a front that bounds ----------------------------

# Skips where nginx's stream and JavaScript modules are missing (failing
# under CI=true, where `make deps` installs them).
skip_without_front <- function() {
  skip_without_serve()
  missing <- tryCatch({
    plumtide:::nginx_modules()
    NULL
  }, plumtide_error = function(e) conditionMessage(e))
  if (is.null(missing)) return(invisible())
  if (identical(Sys.getenv("CI"), "true")) stop("CI=true and ", missing)
  skip(missing)
}

# The attack script of the load test (bench/load/attack.js) and Node.js to
# run it; skips where they are not at hand (as from an installed package),
# failing under CI=true.
attack_script <- function() {
  script <- file.path("..", "..", "bench", "load", "attack.js")
  modules <- file.path("..", "..", "bench", "load", "node_modules")
  if (nzchar(Sys.which("node")) && file.exists(script) && dir.exists(modules)) {
    return(normalizePath(script))
  }
  missing <- "the attacks need Node.js and bench/load/node_modules"
  if (identical(Sys.getenv("CI"), "true")) stop("CI=true and ", missing)
  skip(missing)
}

# Runs an attack of attack.js on `url` (`args`, a list): its report.
attack <- function(url, ...) {
  args <- list(url = url, ...)
  out <- system2("node", c(attack_script(),
                           shQuote(jsonlite::toJSON(args, auto_unbox = TRUE))),
                 stdout = TRUE, stderr = FALSE)
  jsonlite::fromJSON(paste(out, collapse = ""), simplifyVector = FALSE)
}

# The lines of the set's nginx log that tell the guard closed a WebSocket.
guard_lines <- function(server) {
  grep("plumtide guard: closed", readLines(file.path(server$dir,
                                                    "error.log")),
       value = TRUE, fixed = TRUE)
}

test_that("a process that stops is started again on its port", {
  skip_without_front()
  config <- game_config(rows = 4, cols = 4)
  server <- serve_app(workers = 2, port = free_port(), config = config,
                      data_dir = withr::local_tempdir(),
                      dir = withr::local_tempdir("plumtide-serve-"))
  withr::defer(serve_stop(server))
  first <- key_away_from(server, "none")
  second <- key_away_from(server, routed_to(server, first, "/"))
  tabs <- lapply(c(first, second), function(key) {
    tab <- new_app_tab(width = 900, height = 900)
    tab$Network$setCookie(name = "plumtide_route", value = key,
                          url = server$url)
    tab$Page$navigate(server$url)
    wait_drawn(tab)
    choose_speed(tab, "instant")
    press(tab, "1")
    wait_idle(tab, 1)
    tab
  })
  withr::defer(for (tab in tabs) try(tab$close(), silent = TRUE))
  # which process holds the first tab: the one its page came from
  guards <- vapply(server$workers, `[[`, 0L, "guard")
  held <- match(sub(".*:", "", routed_to(server, first, "/")), guards)
  before <- plumtide:::read_status(server$dir)$workers[[held]]
  address <- page_address(tabs[[1]], signed = TRUE)

  ps::ps_kill(ps::ps_handle(as.integer(before$pid)))
  # the other tab plays on meanwhile, and never sees a lost connection
  for (move in 2:4) {
    press(tabs[[2]], as.character(move))
    wait_idle(tabs[[2]], move)
  }
  expect_true(page_eval(tabs[[2]],
                        "document.getElementById('connection').hidden"))
  # the first tab reloads by itself once its process is back, and its game
  # comes back from its address, still signed
  wait_until(tabs[[1]], paste(
    "document.getElementById('message').textContent.startsWith(",
    "'Restored the game in the address')"), timeout = 60)
  wait_drawn(tabs[[1]])
  expect_identical(page_game(tabs[[1]])$moves, "1")
  expect_identical(page_address(tabs[[1]], signed = TRUE), address)
  press(tabs[[1]], "2")
  wait_idle(tabs[[1]], 2)

  after <- plumtide:::read_status(server$dir)$workers[[held]]
  expect_identical(after$port, before$port)
  expect_false(identical(after$pid, before$pid))
  expect_identical(after$restarts, 1L)
  log <- readLines(file.path(server$dir, "serve.log"))
  expect_true(any(grepl(sprintf("process %d \\(port %d, pid %s\\) stopped",
                                held, before$port, before$pid), log)))
  expect_true(any(grepl(sprintf("process %d is back on port %d", held,
                                before$port), log)))
  # the other process was left alone
  other <- 3L - held
  expect_identical(plumtide:::read_status(server$dir)$workers[[other]]$pid,
                   server$workers[[other]]$pid)
})

test_that("a port another program holds is refused, naming it", {
  skip_without_front()
  port <- free_port()
  socket <- serverSocket(port)
  withr::defer(close(socket))
  dir <- withr::local_tempdir("plumtide-serve-")
  expect_error(serve_app(workers = 1, port = port,
                         data_dir = withr::local_tempdir(), dir = dir),
               sprintf(paste("Cannot serve on 127.0.0.1:%d: another program",
                             "already listens on port %d."), port, port),
               fixed = TRUE, class = "plumtide_port_error")
  # nothing was started
  expect_false(file.exists(file.path(dir, "serve-status.json")))
})

test_that("an nginx that loses its port to another program says which", {
  log <- withr::local_tempfile()
  writeLines(c(
    paste("2027/01/01 10:00:00 [emerg] 1#1: bind() to 127.0.0.1:8080",
          "failed (98: Address already in use)"),
    "2027/01/01 10:00:02 [emerg] 1#1: still could not bind()"), log)
  gone <- list(is_alive = function() FALSE)
  expect_error(
    plumtide:::wait_for_front(gone, "127.0.0.1", 8080, "token", log, 5),
    "Cannot serve on 127.0.0.1:8080: another program already listens",
    fixed = TRUE, class = "plumtide_port_error")
  # another server answering on the port is not this nginx
  skip_unless_processes()
  port <- free_port()
  other <- callr::r_bg(function(port) {
    # (a connection that closes at once, as the wait's, is let go)
    answer <- function(con) {
      if (length(readLines(con, n = 1)) == 1) {
        writeLines(c("HTTP/1.0 200 OK", "Content-Length: 12", "",
                     "someone else"), con, sep = "\r\n")
      }
    }
    repeat {
      con <- socketConnection(port = port, server = TRUE, blocking = TRUE,
                              open = "r+b")
      try(answer(con), silent = TRUE)
      close(con)
    }
  }, args = list(port))
  withr::defer(other$kill())
  plumtide:::wait_for_port(other, port, "", 30)
  alive <- list(is_alive = function() TRUE)
  empty <- withr::local_tempfile()
  writeLines(character(0), empty)
  expect_identical(plumtide:::http_answer("127.0.0.1", port, "/"),
                   "someone else")
  expect_error(
    plumtide:::wait_for_front(alive, "127.0.0.1", port, "token", empty, 1),
    "nginx did not answer", fixed = TRUE)
})

test_that("the front hides its version, keeps cookieless clients, guards", {
  skip_without_front()
  server <- serve_app(workers = 2, port = free_port(),
                      data_dir = withr::local_tempdir(),
                      dir = withr::local_tempdir("plumtide-serve-"))
  withr::defer(serve_stop(server))
  response <- curl::curl_fetch_memory(server$url)
  headers <- curl::parse_headers(response$headers)
  expect_identical(grep("^server:", headers, ignore.case = TRUE,
                        value = TRUE), "Server: nginx")
  # a client that keeps no cookies: every request on one process
  for (i in 1:8) curl::curl_fetch_memory(server$url)
  lines <- page_lines(server, "127.0.0.1", 9)
  expect_length(lines, 9)
  expect_length(unique(sub(".* (127[.]0[.]0[.]1:[0-9]+) [^ ]+$", "\\1",
                           lines)), 1)
  # a process answers nginx only
  direct <- curl::curl_fetch_memory(sprintf("http://127.0.0.1:%d/",
                                            server$workers[[1]]$port))
  expect_identical(direct$status_code, 403L)
  # connections sized for the processes
  conf <- readLines(file.path(server$dir, "nginx.conf"))
  expect_true(any(grepl(sprintf("worker_connections %d;",
                                plumtide:::front_connections(2)), conf,
                        fixed = TRUE)))

  # what no page sends is closed at the guard, before R reads it; the
  # bystander, from another address, plays on
  huge <- attack(server$url, attack = "huge", bytes = 2e6, seconds = 1,
                 settle = 0.5)
  flood <- attack(server$url, attack = "flood", count = 3000, seconds = 1,
                  settle = 0.5)
  twice <- attack(server$url, attack = "init", count = 1, seconds = 1,
                  settle = 0.5)
  for (report in list(huge, flood, twice)) {
    expect_length(report$errors, 0)
    expect_gt(length(report$bystander), 5)
    expect_lt(max(unlist(report$bystander)), 1000)
  }
  lines <- guard_lines(server)
  expect_true(any(grepl("127.0.0.2: a message of 2000000 bytes", lines,
                        fixed = TRUE)))
  expect_true(any(grepl("127.0.0.2: messages far faster than a page sends",
                        lines, fixed = TRUE)))
  expect_true(any(grepl("127.0.0.2: a second start on one connection", lines,
                        fixed = TRUE)))
})

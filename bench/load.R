# How many players can an app server hold, and does it hold when someone
# tries to stop it? Simulated players and attackers, no browsers:
# bench/load/tab.js opens the page and speaks Shiny's WebSocket messages as
# inst/app/app.js does. Everything runs against one play_app() process and
# against serve_app()'s set of processes behind nginx, on 127.0.0.1 only,
# and every run is bounded in time.
#
# Part 1, the load (bench/load/players.js): players that play real games
# on an open schedule (one move every so many seconds each, sent whether or
# not the last was answered; sends the script made late, or had to skip,
# are counted, and so are those held back because the move depended on an
# answer still to come, such as the continue of a game about to end). First the default board at rising paces, then a mix on
# the largest board an address holds: hints, reloads that restore the game
# from its address, and files loaded. For each run: the moves a second
# held, the median and 95th percentile of the time from a move due to its
# answer, the R processes' CPU time per move (from the kernel, through the
# ps package), and the errors.
#
# Part 2, the attacks (bench/load/attack.js), each on a fresh server while
# a bystander, a player from another address, plays a move every 200 ms:
#   flood    one tab sends 20,000 drops at once, far past its pace
#   init     one tab starts 5 more times on its connection, then plays on
#   tabs     25 new tabs a second, each restoring the longest address
#   busy     10 tabs at 9 moves a second on the largest board
#   huge     one message of 300 MB
#   slow     5 tabs that never read, sending 9 moves a second each on the
#            largest board
#   uploads  200 files loaded in 10 s
# For each: the bystander's median and 95th percentile, the growth of the
# R processes' memory (resident: of the process that grew most, the most
# it held during the attack over what it held before), and the errors. Goals: a 95th percentile under
# 250 ms, growth under 100 MB, no error; one process alone is not held to
# them for the flood and the huge message (see `needs_front` below).
#
# In both parts every game a player or bystander played must end, as the
# page last showed it, where replay() of its moves ends; one that does not
# fails the run in any case. Run it with `make bench-load`, which installs
# the package first.
#
# Settings, from the environment:
#   PLUMTIDE_BENCH_QUICK=1      a smoke run of about two minutes: short
#                               runs, the flood and repeated starts on
#                               each server, the huge message on the set
#   PLUMTIDE_LOAD_SECONDS=s     seconds of play per load run (default 30)
#   PLUMTIDE_ATTACK_SECONDS=s   seconds of each attack (default 15)
#   PLUMTIDE_LOAD_WORKERS=n     processes behind nginx (default 4)
#   PLUMTIDE_BENCH_STRICT=1     exit with status 1 on any error, or when a
#                               goal is missed

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1])))
  else normalizePath("bench")
})
source(file.path(bench_dir, "settings.R"))
for (pkg in c("jsonlite", "processx", "ps", "shiny")) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop("the load test needs the ", pkg, " package (make deps installs it)")
  }
}
node <- Sys.which("node")
load_dir <- file.path(bench_dir, "load")
if (!nzchar(node) || !dir.exists(file.path(load_dir, "node_modules"))) {
  stop("the load test needs Node.js and bench/load/node_modules ",
       "(make deps installs them)")
}
ns <- asNamespace("plumtide")
options(width = 160)

load_seconds <- as.numeric(Sys.getenv("PLUMTIDE_LOAD_SECONDS",
                                      if (quick) "3" else "30"))
attack_seconds <- as.numeric(Sys.getenv("PLUMTIDE_ATTACK_SECONDS",
                                        if (quick) "3" else "15"))
workers <- as.integer(Sys.getenv("PLUMTIDE_LOAD_WORKERS",
                                 if (quick) "2" else "4"))
stopifnot(load_seconds > 0, load_seconds <= 600, attack_seconds > 0,
          attack_seconds <= 600, workers >= 1, workers <= 16)
goal <- list(players = 50L, interval = 2000, p95 = 250, growth_mb = 100)

data_dir <- tempfile("plumtide-load-")
dir.create(data_dir)
options(plumtide.data_dir = data_dir)

# --- what the players and attackers open -------------------------------------

limits <- ns$address_limits()
# The largest board an address holds, and a game on it of as many moves as
# an address holds (its longest address), not signed: written by hand.
largest <- plumtide::game_config(rows = limits$rows, cols = limits$cols)
long_game <- local({
  game <- plumtide::new_game(largest, 11)
  for (i in seq_len(limits$moves)) {
    legal <- plumtide::legal_columns(game)
    game <- plumtide::drop_tile(game, legal[(i * 7) %% length(legal) + 1L])
  }
  game
})
large_search <- ns$game_address(plumtide::new_game(largest, 12))
long_search <- ns$game_address(long_game)
saved <- tempfile(fileext = ".json")
plumtide::save_game(long_game, saved)
upload_file <- list(text = paste(readLines(saved), collapse = "\n"),
                    moves = ns$game_moves(long_game), seed = 11,
                    config = unclass(largest))

# --- measuring ---------------------------------------------------------------

# CPU seconds (user + system) used so far by the processes `pids`.
cpu_seconds <- function(pids) {
  sum(vapply(pids, function(pid) {
    times <- tryCatch(ps::ps_cpu_times(ps::ps_handle(pid)),
                      error = function(e) c(user = 0, system = 0))
    times[["user"]] + times[["system"]]
  }, numeric(1)))
}

# Resident memory (bytes) of each of the processes `pids`.
memory_bytes <- function(pids) {
  vapply(pids, function(pid) {
    tryCatch(ps::ps_memory_info(ps::ps_handle(pid))[["rss"]],
             error = function(e) 0)
  }, numeric(1))
}

# Runs a node script of bench/load with `args` (a list, given as JSON),
# watching the R processes `pids` meanwhile: returns its report, with the
# CPU they used once the script said "ready" (or "attack") and how much
# more memory the process that grew most held at its most after that.
run_node <- function(script, args, pids, bound) {
  out <- tempfile(fileext = ".json")
  process <- processx::process$new(
    node, c(file.path(load_dir, script),
            jsonlite::toJSON(args, auto_unbox = TRUE, digits = NA)),
    stdout = out, stderr = "|", cleanup = TRUE)
  on.exit(if (process$is_alive()) process$kill())
  deadline <- Sys.time() + bound
  cpu_start <- NA
  before <- memory_bytes(pids)
  peak <- before
  while (process$is_alive() && Sys.time() < deadline) {
    process$poll_io(100)
    said <- process$read_error_lines()
    if (is.na(cpu_start) && any(said %in% c("ready", "attack"))) {
      cpu_start <- cpu_seconds(pids)
      before <- memory_bytes(pids)
    }
    peak <- pmax(peak, memory_bytes(pids))
  }
  if (process$is_alive()) stop("the ", script, " run did not stop in time")
  report <- jsonlite::fromJSON(out, simplifyVector = TRUE,
                               simplifyDataFrame = FALSE)
  report$cpu <- cpu_seconds(pids) - cpu_start
  report$growth_mb <- max(peak - before) / 1e6
  report$mismatches <- sum(!vapply(report$games, game_holds, logical(1)))
  report
}

# Whether a game played ends, as the page last showed it, where replay() of
# its moves ends: board, score and number of moves. Its configuration is
# in its address (or, for a game loaded from the file, the file's).
game_holds <- function(shown) {
  config <- if (isTRUE(shown$from_file)) upload_file$config else {
    fields <- tryCatch(
      ns$address_fields(ns$address_params(shown$address)$game),
      error = function(e) NULL)
    fields$config
  }
  if (is.null(config)) return(FALSE)
  game <- tryCatch(plumtide::replay(do.call(plumtide::game_config, config),
                                    shown$seed,
                                    as.integer(unlist(shown$moves))),
                   error = function(e) NULL)
  if (is.null(game)) return(FALSE)
  board <- shown$board
  if (!is.matrix(board)) board <- do.call(rbind, lapply(board, unlist))
  storage.mode(board) <- "integer"
  identical(board, game$board) &&
    identical(shown$score, ns$format_score(game$score)) &&
    identical(as.integer(shown$move_count), as.integer(game$moves))
}

# The machine's load average over the last minute (other work on a shared
# machine shows up in the figures).
load_average <- function() {
  as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
}

quantile_ms <- function(ms, p) {
  if (length(ms)) unname(stats::quantile(ms, p)) else NA_real_
}

# --- the servers -------------------------------------------------------------

# A server to run against: one play_app() process, or serve_app()'s set
# of `n` behind nginx; list(url, pids, stop).
start_server <- function(kind, n = workers) {
  if (kind == "one") {
    dir <- tempfile("plumtide-load-run-")
    dir.create(dir)
    port <- ns$free_local_port()
    app <- ns$start_worker(1L, port, plumtide::game_config(), NULL,
                           data_dir, dir)
    ns$wait_for_port(app, port, file.path(dir, "worker-1.log"), 120)
    list(url = sprintf("http://127.0.0.1:%d/", port), pids = app$get_pid(),
         stop = function() {
           app$signal(tools::SIGTERM)
           app$wait(3000)
           if (app$is_alive()) app$kill()
         })
  } else {
    server <- plumtide::serve_app(workers = n, port = ns$free_local_port(),
                                  data_dir = data_dir, timeout = 120)
    list(url = server$url,
         pids = vapply(server$workers, `[[`, 0L, "pid"),
         stop = function() plumtide::serve_stop(server))
  }
}

server_label <- function(kind, n = workers) {
  if (kind == "one") "1 process" else sprintf("%d processes", n)
}

# --- part 1: the load --------------------------------------------------------

load_runs <- if (quick) {
  data.frame(players = c(1L, 5L, 5L), interval = c(2000, 2000, 1000),
             mix = c(FALSE, FALSE, TRUE))
} else {
  data.frame(players = c(1L, 10L, 25L, 50L, 50L, 50L, 50L, 25L),
             interval = c(2000, 2000, 2000, 2000, 1000, 500, 250, 1000),
             mix = c(rep(FALSE, 7), TRUE))
}

# The mix: on the largest board, 5% hints, 2% reloads, 1% files loaded.
mix <- list(hint = 0.05, restore = 0.02, upload = 0.01)

load_row <- function(report, label, run) {
  ms <- unlist(report$latencies[c("drop", "continue", "new")])
  other <- function(kind) quantile_ms(unlist(report$latencies[[kind]]), 0.95)
  data.frame(
    server = label, players = report$players,
    board = if (run$mix) "largest, mixed" else "default",
    pace_s = report$interval / 1000,
    asked_per_s = report$players * 1000 / report$interval,
    moves_per_s = report$answered / report$seconds,
    median_ms = quantile_ms(ms, 0.5), p95_ms = quantile_ms(ms, 0.95),
    hint_p95 = other("hint"), restore_p95 = other("restore"),
    load_p95 = other("load"),
    late = report$late, skipped = report$skipped, held = report$held,
    cpu_ms_per_move = 1000 * report$cpu / max(1, report$answered),
    games = length(report$games),
    errors = length(report$errors) + report$mismatches,
    mismatches = report$mismatches, load_avg = load_average()
  )
}

run_load <- function(kind) {
  server <- start_server(kind)
  on.exit(server$stop())
  # a warm-up, not counted
  run_node("players.js", list(url = server$url, players = 1L,
                              interval = 500, seconds = 2, seed = 999),
           server$pids, 200)
  rows <- lapply(seq_len(nrow(load_runs)), function(i) {
    run <- load_runs[i, ]
    args <- list(url = server$url, players = run$players,
                 interval = run$interval, seconds = load_seconds, seed = i,
                 drain = 10)
    if (run$mix) {
      args$search <- large_search
      args$mix <- mix
      args$file <- upload_file
    }
    report <- run_node("players.js", args, server$pids, load_seconds + 200)
    if (length(report$errors) > 0) {
      message("errors: ", paste(utils::head(unique(vapply(
        report$errors, `[[`, "", "error")), 5), collapse = "; "))
    }
    row <- load_row(report, server_label(kind), run)
    print(format_rows(row), row.names = FALSE)
    row
  })
  do.call(rbind, rows)
}

format_rows <- function(rows) {
  numbers <- setdiff(names(rows)[vapply(rows, is.double, logical(1))],
                     "pace_s")
  rows[numbers] <- lapply(rows[numbers], round, 1)
  rows$mismatches <- NULL
  rows
}

cat(sprintf(paste0("Part 1: simulated players, %g s of play per run, on an ",
                   "open schedule (the machine has %d cores, load average ",
                   "%.1f at the start).\n\n"),
            load_seconds, parallel::detectCores(), load_average()))
load_table <- rbind(run_load("one"), run_load("set"))

# --- part 2: the attacks -----------------------------------------------------

attacks <- list(
  flood = list(), init = list(), tabs = list(search = long_search),
  busy = list(search = large_search), huge = list(),
  slow = list(search = large_search), uploads = list(file = upload_file)
)
# (The quick run spares one process the huge message, which takes it
# through about 2 GB.)
attack_names <- list(
  one = if (quick) c("flood", "init") else names(attacks),
  set = if (quick) c("flood", "init", "huge") else names(attacks)
)
# What one process alone cannot hold: neither Shiny nor httpuv bounds a
# WebSocket message, or drops one, before R has read it, so a flood of
# messages, or a huge one, costs a process the time and memory to read it
# all. In front of serve_app()'s processes, nginx's guard reads them first.
needs_front <- c("flood", "huge")

run_attack <- function(kind, name) {
  server <- start_server(kind)
  on.exit(server$stop())
  # A warm-up on every process, on both boards, so that what a process
  # loads on first use is not counted as growth.
  for (search in c("", large_search)) {
    run_node("players.js", list(url = server$url, players = 12L,
                                interval = 300, seconds = 2, seed = 99,
                                drain = 5, search = search),
             server$pids, 200)
  }
  args <- c(list(url = server$url, attack = name, seconds = attack_seconds,
                 settle = 1),
            attacks[[name]])
  report <- run_node("attack.js", args, server$pids, attack_seconds + 200)
  ms <- unlist(report$bystander)
  row <- data.frame(
    server = server_label(kind), attack = name,
    bystander_moves = length(ms), median_ms = quantile_ms(ms, 0.5),
    p95_ms = quantile_ms(ms, 0.95), max_ms = if (length(ms)) max(ms) else NA,
    growth_mb = report$growth_mb,
    attacker_sent = report$attacker$sent,
    attacker_closed = report$attacker$closed,
    errors = length(report$errors) + report$mismatches,
    mismatches = report$mismatches, load_avg = load_average()
  )
  if (length(report$errors) > 0) {
    message("errors: ", paste(utils::head(unique(unlist(report$errors)), 5),
                              collapse = "; "))
  }
  met <- is.finite(row$p95_ms) && row$p95_ms < goal$p95 &&
    row$growth_mb < goal$growth_mb && row$errors == 0
  row$goals <- if (met) "met" else if (kind == "one" && name %in% needs_front) {
    "MISSED (no front)"
  } else {
    "MISSED"
  }
  print(format_rows(row), row.names = FALSE)
  row
}

cat(sprintf(paste0("\nPart 2: attacks of %g s each, on a fresh server, ",
                   "while a bystander plays a move every 200 ms.\n\n"),
            attack_seconds))
attack_table <- do.call(rbind, c(
  lapply(attack_names$one, function(name) run_attack("one", name)),
  lapply(attack_names$set, function(name) run_attack("set", name))
))

# --- summary -----------------------------------------------------------------

cat("\nThe load:\n\n")
print(format_rows(load_table), row.names = FALSE)
cat("\nThe attacks (goals: the bystander's 95th percentile under 250 ms,",
    "memory growth under 100 MB, no error):\n\n")
print(format_rows(attack_table), row.names = FALSE)

guarded <- attack_table$goals != "MISSED (no front)"
errors <- sum(load_table$errors) + sum(attack_table$errors[guarded])
cat(sprintf("\nErrors: %d (refusals, lost connections, unanswered moves, ",
            errors), "games that differ from replay()",
    if (any(!guarded)) ", besides the attacks one process does not hold",
    ").\n", sep = "")
at_goal <- load_table[load_table$server == "1 process" &
                        load_table$players == goal$players &
                        load_table$pace_s == goal$interval / 1000, ]
met <- nrow(at_goal) == 1 && at_goal$p95_ms < goal$p95
if (nrow(at_goal) == 1) {
  cat(sprintf(paste("Goal: %d players at one move every %g s, 95th",
                    "percentile under %g ms: %s (%.1f ms).\n"),
              goal$players, goal$interval / 1000, goal$p95,
              if (met) "met" else "MISSED", at_goal$p95_ms))
}
unguarded <- attack_table[attack_table$goals == "MISSED (no front)", ]
if (nrow(unguarded) > 0) {
  cat(sprintf(paste("Not held by one process alone, as expected: %s. Neither",
                    "Shiny nor httpuv bounds a WebSocket message before R",
                    "reads it; serve_app()'s guard does.\n"),
              paste(unguarded$attack, collapse = ", ")))
}
missed <- attack_table[attack_table$goals == "MISSED", ]
for (i in seq_len(nrow(missed))) {
  cat(sprintf("Attack goal missed: %s against %s.\n", missed$attack[i],
              missed$server[i]))
}
broken <- load_table[load_table$board == "default" &
                       (load_table$p95_ms >= goal$p95 |
                          load_table$moves_per_s <
                            0.95 * load_table$asked_per_s), ]
if (nrow(broken) > 0) {
  cat(sprintf(paste("%s first breaks at %d players at one move every %g s",
                    "(%g moves/s asked, %.1f held, 95th percentile %.0f",
                    "ms).\n"),
              broken$server[1], broken$players[1], broken$pace_s[1],
              broken$asked_per_s[1], broken$moves_per_s[1],
              broken$p95_ms[1]))
}
# A game that does not replay to what the page was shown is a fault
# whatever the machine's load: that fails every run, the quick one too.
mismatches <- sum(load_table$mismatches) + sum(attack_table$mismatches)
if (mismatches > 0) {
  cat(sprintf("%d games differ from replay() of their moves.\n", mismatches))
  quit(status = 1)
}
if (strict && (errors > 0 || nrow(missed) > 0 || (!quick && !met))) {
  quit(status = 1)
}

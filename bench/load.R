# How many players can one app server hold? Simulated players, no
# browsers: bench/load/players.js opens the page and speaks Shiny's
# WebSocket messages as inst/app/app.js does, and plays real games at a set
# pace (a random column with room; continues, then a new game when one
# ends). Against one play_app() process, then against serve_app()'s set of
# processes behind nginx. For each run: the moves per second held, the
# median and 95th percentile of the time from a move sent to its answer,
# the R processes' CPU time per move (from the kernel, through the ps
# package), and the errors: refusals, lost connections, moves never
# answered, and games that do not end where replay() of their moves does.
# Every run is bounded in time and talks only to 127.0.0.1. Run it with
# `make bench-load`, which installs the package first.
#
# Settings, from the environment:
#   PLUMTIDE_BENCH_QUICK=1      a smoke run of about a minute: 1 and 5
#                               players for 3 s, and 5 on 2 processes
#   PLUMTIDE_LOAD_SECONDS=s     seconds of play per run (default 30)
#   PLUMTIDE_LOAD_WORKERS=n     processes behind nginx (default 4)
#   PLUMTIDE_BENCH_STRICT=1     exit with status 1 on any error, or when
#                               the goal (50 players at one move every 2 s,
#                               95th percentile under 250 ms) is missed
#
# A game that ends anywhere but where replay() of its moves ends fails the
# run in any case.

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
players_js <- file.path(bench_dir, "load", "players.js")
if (!nzchar(node) || !dir.exists(file.path(bench_dir, "load", "node_modules"))) {
  stop("the load test needs Node.js and bench/load/node_modules ",
       "(make deps installs them)")
}
ns <- asNamespace("plumtide")
options(width = 160)

load_seconds <- as.numeric(Sys.getenv("PLUMTIDE_LOAD_SECONDS",
                                      if (quick) "3" else "30"))
workers <- as.integer(Sys.getenv("PLUMTIDE_LOAD_WORKERS",
                                 if (quick) "2" else "4"))
stopifnot(load_seconds > 0, load_seconds <= 600, workers >= 1, workers <= 16)
config <- plumtide::game_config()
goal <- list(players = 50L, interval = 2000, p95 = 250)

# The runs: players at one move every `interval` ms. The first four are
# the figures asked for; the faster paces after them look for where one
# process breaks, and the same ones on the set show the gain.
single_runs <- if (quick) {
  data.frame(players = c(1L, 5L), interval = 2000)
} else {
  data.frame(players = c(1L, 10L, 25L, 50L, 50L, 50L, 50L),
             interval = c(2000, 2000, 2000, 2000, 1000, 500, 250))
}
set_runs <- if (quick) {
  data.frame(players = 5L, interval = 2000)
} else {
  data.frame(players = c(50L, 50L, 50L, 50L),
             interval = c(2000, 1000, 500, 250))
}

data_dir <- tempfile("plumtide-load-")
dir.create(data_dir)
options(plumtide.data_dir = data_dir)

# CPU seconds (user + system) used so far by the processes `pids`.
cpu_seconds <- function(pids) {
  sum(vapply(pids, function(pid) {
    times <- ps::ps_cpu_times(ps::ps_handle(pid))
    times[["user"]] + times[["system"]]
  }, numeric(1)))
}

# Plays one run against `url`: the players' report, the R processes' CPU
# while they played, and the check of every game.
run_players <- function(url, players, interval, r_pids, seed) {
  args <- jsonlite::toJSON(list(url = url, players = players,
                                interval = interval, seconds = load_seconds,
                                seed = seed, drain = 10),
                           auto_unbox = TRUE)
  out <- tempfile(fileext = ".json")
  process <- processx::process$new(node, c(players_js, args), stdout = out,
                                   stderr = "|", cleanup = TRUE)
  on.exit(if (process$is_alive()) process$kill())
  # The CPU is read once every player is in, and again at the end, so that
  # connecting is not counted; "ready" comes within 60 s by design.
  deadline <- Sys.time() + load_seconds + 200
  cpu_start <- NA
  while (process$is_alive() && Sys.time() < deadline) {
    process$poll_io(200)
    if (is.na(cpu_start) && any(process$read_error_lines() == "ready")) {
      cpu_start <- cpu_seconds(r_pids)
    }
  }
  cpu_end <- cpu_seconds(r_pids)
  if (process$is_alive()) stop("the players did not stop in time")
  report <- jsonlite::fromJSON(out, simplifyVector = TRUE,
                               simplifyDataFrame = FALSE)
  report$cpu <- cpu_end - cpu_start
  report$mismatches <- sum(!vapply(report$games, game_holds, logical(1)))
  report
}

# Whether a game the players played ends, as the page last showed it,
# where replay() of its moves ends: board, score and number of moves.
game_holds <- function(shown) {
  game <- tryCatch(plumtide::replay(config, shown$seed,
                                    as.integer(unlist(shown$moves))),
                   error = function(e) NULL)
  if (is.null(game)) return(FALSE)
  # The page's board: rows, the bottom one first (as a matrix once read).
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

figures <- function(report, setup) {
  ms <- unlist(report$latencies)
  errors <- length(report$errors) + report$mismatches +
    (report$sent - report$answered)
  data.frame(
    server = setup, players = report$players,
    pace_s = report$interval / 1000,
    asked_per_s = report$players * 1000 / report$interval,
    moves_per_s = report$answered / report$seconds,
    median_ms = if (length(ms)) stats::median(ms) else NA,
    p95_ms = if (length(ms)) unname(stats::quantile(ms, 0.95)) else NA,
    cpu_ms_per_move = 1000 * report$cpu / max(1, report$answered),
    games = length(report$games), errors = errors,
    mismatches = report$mismatches,
    load_avg = load_average()
  )
}

# Runs every case of `runs` against `url`, after a short warm-up.
run_all <- function(url, runs, r_pids, setup) {
  run_players(url, 1L, 500, r_pids, seed = 999)
  rows <- lapply(seq_len(nrow(runs)), function(i) {
    report <- run_players(url, runs$players[i], runs$interval[i], r_pids,
                          seed = i)
    if (length(report$errors) > 0) {
      message("errors: ", paste(utils::head(unique(vapply(
        report$errors, `[[`, "", "error")), 5), collapse = "; "))
    }
    row <- figures(report, setup)
    print(format_rows(row), row.names = FALSE)
    row
  })
  do.call(rbind, rows)
}

format_rows <- function(rows) {
  rows$asked_per_s <- round(rows$asked_per_s, 1)
  rows$moves_per_s <- round(rows$moves_per_s, 1)
  rows$median_ms <- round(rows$median_ms, 1)
  rows$p95_ms <- round(rows$p95_ms, 1)
  rows$cpu_ms_per_move <- round(rows$cpu_ms_per_move, 1)
  rows$mismatches <- NULL
  rows
}

# --- one process -------------------------------------------------------------

run_dir <- tempfile("plumtide-load-run-")
dir.create(run_dir)
port <- ns$free_local_port()
app <- ns$start_worker(1L, port, config, NULL, data_dir, run_dir)
ns$wait_for_port(app, port, file.path(run_dir, "worker-1.log"), 120)
cat(sprintf(paste0("Simulated players against one play_app() process, ",
                   "%g s of play per run (default board; the machine has ",
                   "%d cores, load average %.1f at the start).\n\n"),
            load_seconds, parallel::detectCores(), load_average()))
single <- tryCatch(
  run_all(sprintf("http://127.0.0.1:%d/", port), single_runs,
          app$get_pid(), "1 process"),
  finally = { app$signal(tools::SIGTERM); app$wait(3000); app$kill() }
)

# --- several processes behind nginx ----------------------------------------

cat(sprintf("\nThe same against %d processes behind nginx (serve_app()).\n\n",
            workers))
server <- plumtide::serve_app(workers = workers, port = ns$free_local_port(),
                              config = config, data_dir = data_dir,
                              timeout = 120)
several <- tryCatch(
  run_all(server$url, set_runs,
          vapply(server$workers, `[[`, 0L, "pid"),
          sprintf("%d processes", workers)),
  finally = plumtide::serve_stop(server)
)

# --- summary -------------------------------------------------------------------

all_rows <- rbind(single, several)
cat("\nAll runs:\n\n")
print(format_rows(all_rows), row.names = FALSE)

errors <- sum(all_rows$errors)
cat(sprintf("\nErrors: %d (refusals, lost connections, unanswered moves, ",
            errors), "games that differ from replay()).\n", sep = "")
at_goal <- single[single$players == goal$players &
                    single$pace_s == goal$interval / 1000, ]
met <- nrow(at_goal) == 1 && at_goal$p95_ms < goal$p95
if (nrow(at_goal) == 1) {
  cat(sprintf("Goal: %d players at one move every %g s, 95th percentile under %g ms: %s (%.1f ms).\n",
              goal$players, goal$interval / 1000, goal$p95,
              if (met) "met" else "MISSED", at_goal$p95_ms))
}
# Where one process breaks: the first run that misses the 95th percentile
# or does not hold the pace asked (by more than 5%).
broken <- single[single$p95_ms >= goal$p95 |
                   single$moves_per_s < 0.95 * single$asked_per_s, ]
if (nrow(broken) > 0) {
  cat(sprintf("One process first breaks at %d players at one move every %g s (%g moves/s asked, %.1f held, 95th percentile %.0f ms).\n",
              broken$players[1], broken$pace_s[1], broken$asked_per_s[1],
              broken$moves_per_s[1], broken$p95_ms[1]))
}
gain <- merge(single, several, by = c("players", "pace_s"),
              suffixes = c("_one", "_set"))
if (nrow(gain) > 0) {
  cat("\nGain of the set over one process, same runs:\n\n")
  print(data.frame(
    players = gain$players, pace_s = gain$pace_s,
    held_one = round(gain$moves_per_s_one, 1),
    held_set = round(gain$moves_per_s_set, 1),
    p95_one = round(gain$p95_ms_one), p95_set = round(gain$p95_ms_set),
    held_ratio = round(gain$moves_per_s_set / gain$moves_per_s_one, 2)
  ), row.names = FALSE)
}
# A game that does not replay to what the page was shown is a fault
# whatever the machine's load: that fails every run, the quick one too.
mismatches <- sum(all_rows$mismatches)
if (mismatches > 0) {
  cat(sprintf("%d games differ from replay() of their moves.\n", mismatches))
  quit(status = 1)
}
if (strict && (errors > 0 || (!quick && !met))) quit(status = 1)

# The best scores at their limits (1,000 games holding 625,000 moves, the
# most the table keeps), three ways side by side: the JSON file read and
# written whole under a file lock, as plumtide kept them up to 0.1.0.9002
# (every entry checked as it is read, nothing replayed: the cheapest form
# of that way), the SQLite file in the data folder, and PostgreSQL (a
# server of its own from tools/postgres.sh on 127.0.0.1, when Debian's
# postgresql and RPostgres are there). For each: adding one finished game
# (replayed, as add_high_score() does), the top 10 of one configuration,
# the whole table, and 8 processes adding 50 games each at once (none
# refused, none lost; the JSON way, at about a second an add, takes 5
# each). `make bench` runs it (or `Rscript bench/scores.R` after `make
# install`); PLUMTIDE_BENCH_QUICK=1 makes a small table and a short run;
# PLUMTIDE_BENCH_STRICT=1 fails when an add takes over 20 ms or a top 10
# over 5 ms (medians) in a database.
#
# The JSON way here lacks the quick move reader, the second validator and
# the caches that plumtide 0.1.0.9002 read the file with (gone with it): an
# add took 632-749 ms there, a top 10 133 ms in a new session, 12 ms
# cached; the rest is the same work.
#
# Latest figures (R 4.2.2, SQLite 3.53 through RSQLite, RPostgres 1.4,
# PostgreSQL 15 on the same machine; elapsed time, medians of 41, the
# machine shared with other work):
#
#                              JSON file        SQLite (WAL)    PostgreSQL 15
#   add one finished game      1274 ms          6 ms (max 10)   10 ms (max 14)
#   top 10 of one config        414 ms          2 ms            2 ms
#   the whole table             407 ms          77 ms           87 ms
#   processes x games at once  8 x 5 in 42.7 s  8 x 50 in 3.2 s 8 x 50 in 4.3 s
#   refused, lost              7, 7             0, 0            0, 0
#   longest wait for one add   10.6 s           1.1 s           0.12 s

source(file.path("bench", "settings.R"))
suppressPackageStartupMessages(library(plumtide))
# RPostgres brings lubridate, which would ask systemd for the time zone
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")

# What to undo when the script ends, however it ends (an on.exit() at the
# top level of a script is never run): the last thing set up first.
undo <- new.env()
undo$steps <- list()
at_end <- function(step) undo$steps <- c(list(step), undo$steps)
reg.finalizer(undo, function(e) {
  for (step in e$steps) try(step(), silent = TRUE)
}, onexit = TRUE)

top <- tempfile("plumtide-bench-", tmpdir = dirname(tempdir()))
dir.create(top, mode = "0755")
at_end(function() unlink(top, recursive = TRUE))
lib <- dirname(find.package("plumtide"))

games_n <- if (quick) 100L else plumtide:::max_scores_entries
per_entry <- plumtide:::max_scores_moves %/% plumtide:::max_scores_entries
writers <- if (quick) 2L else 8L
writer_games <- if (quick) 5L else 50L
json_writer_games <- if (quick) 2L else 5L
repeats <- if (quick) 5L else 41L

# A table at its limits: 100 configurations of ten games, each holding its
# share of the moves, entered as checked games (their moves are not
# replayed here; the store trusts what its own digests vouch for).
entries_at_limits <- function(n = games_n) {
  lapply(seq_len(n), function(i) {
    plumtide:::new_entry(list(
      config = game_config(rows = 50, cols = 50,
                           spawn_weight_decay = (i - 1) %/% 10 / 100),
      seed = i, score = 1e6 - i, move_count = per_entry,
      continues_used = 0L, largest_tile = 2048L,
      date = "2024-05-01T12:30:00Z", moves = rep_len(1:50, per_entry)))
  })
}

# Finished games of `count` configurations of their own (one game each,
# so that every one ranks), played to their end.
finished_games <- function(count, first = 1L) {
  lapply(first - 1L + seq_len(count), function(i) {
    cfg <- game_config(rows = 2, cols = 2, continue_clear_rows = 1,
                       max_continues = 0, spawn_weight_decay = 1000 + i)
    game <- new_game(cfg, i)
    while (!game$over) game <- drop_tile(game, legal_columns(game)[1])
    game
  })
}

ms <- function(seconds) sprintf("%.1f ms", 1000 * seconds)
elapsed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}

# --- the JSON file, read and written whole -------------------------------------

json_path <- function(folder) file.path(folder, "high-scores.json")

# Adds a game the way of the file: under the file's lock, read and check
# every entry, add the new one, keep each configuration's ten best within
# the file's budgets, write the whole file (read back, flushed, renamed).
json_add <- function(game, folder, timeout = 10000) {
  path <- file.path(folder, "high-scores.json")
  lock <- filelock::lock(paste0(path, ".lock"), timeout = timeout)
  if (is.null(lock)) stop("another R session has kept the file locked")
  on.exit(filelock::unlock(lock))
  entries <- plumtide:::read_scores_file(path)
  entry <- plumtide:::game_entry(game, Sys.time())
  problem <- plumtide:::replay_problem(entry)
  if (!is.na(problem)) stop(problem)
  entries <- c(entries, list(entry))
  keys <- vapply(entries, function(e) plumtide:::config_key(e$config), "")
  score <- vapply(entries, `[[`, 0, "score")
  keep <- order(match(keys, unique(keys)), -score)
  rank <- stats::ave(seq_along(keep), keys[keep], FUN = seq_along)
  entries <- entries[keep][rank <= 10]
  while (length(entries) > plumtide:::max_scores_entries ||
         sum(lengths(lapply(entries, `[[`, "moves"))) >
         plumtide:::max_scores_moves) {
    entries <- entries[-1]
  }
  plumtide:::write_scores_file(entries, path, "Cannot write")
}

json_top10 <- function(config, folder) {
  entries <- plumtide:::read_scores_file(json_path(folder))
  key <- plumtide:::config_key(config)
  mine <- Filter(function(e) identical(plumtide:::config_key(e$config), key),
                 entries)
  utils::head(mine, 10)
}

# --- one way's figures -------------------------------------------------------------

# The figures of one way: `add(game)`, `top10(config)`, `all()` in this
# process, and `add()` again in `writers` processes at once, each after
# `setup()`. `add` and `setup` refer to nothing but their arguments and
# plumtide, as they run in other processes.
measure_way <- function(name, add, top10, all, setup, per_writer) {
  games <- finished_games(repeats, first = 1L)
  adds <- vapply(games, function(game) elapsed(add(game)), 0)
  config <- game_config(rows = 50, cols = 50, spawn_weight_decay = 0.5)
  tops <- vapply(seq_len(repeats), function(i) elapsed(top10(config)), 0)
  whole <- vapply(seq_len(max(3L, repeats %/% 8L)), function(i) {
    elapsed(all())
  }, 0)
  batches <- lapply(seq_len(writers), function(w) {
    finished_games(per_writer, first = 10000L * w)
  })
  go <- tempfile(tmpdir = top)
  processes <- lapply(batches, function(batch) {
    callr::r_bg(writer_run, list(batch, go, lib, setup, add))
  })
  Sys.sleep(if (quick) 2 else 5)
  file.create(go)
  together <- elapsed(for (p in processes) p$wait(1200000))
  results <- lapply(processes, function(p) {
    tryCatch(p$get_result(), error = function(e) list(refused = NA, waits = NA))
  })
  list(name = name, add = stats::median(adds), add_max = max(adds),
       top10 = stats::median(tops), all = stats::median(whole),
       together = together, writers = writers, per_writer = per_writer,
       refused = sum(vapply(results, `[[`, 0, "refused")),
       longest = max(unlist(lapply(results, `[[`, "waits"))),
       batches = batches)
}

# A writer process's work: `setup()` (which reads the table once, as a
# process that has served a page has), then each game added with
# `add(game)` once the word to go is given, its wait timed; a game it could
# not add counts as refused.
writer_run <- function(games, go, lib, setup, add) {
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(plumtide))
  setup()
  while (!file.exists(go)) Sys.sleep(0.005)
  refused <- 0L
  waits <- numeric(0)
  for (game in games) {
    start <- proc.time()[["elapsed"]]
    ok <- tryCatch({
      add(game)
      TRUE
    }, error = function(e) FALSE)
    waits <- c(waits, proc.time()[["elapsed"]] - start)
    if (!ok) refused <- refused + 1L
  }
  list(refused = refused, waits = waits)
}

# Whether every game the writers added is in the table (each of its own
# configuration, so each ranks): the number missing.
lost_games <- function(figures, table) {
  keys <- vapply(table$config, plumtide:::config_key, "")
  wanted <- unlist(lapply(figures$batches, function(batch) {
    vapply(batch, function(g) plumtide:::config_key(g$config), "")
  }))
  sum(!wanted %in% keys)
}

results <- list()

# --- JSON ---------------------------------------------------------------------

json_folder <- file.path(top, "json")
dir.create(json_folder)
plumtide:::write_scores_file(entries_at_limits(), json_path(json_folder),
                             "Cannot write")
cat(sprintf("Best scores at their limits: %s games, %s moves (JSON file of %s bytes).\n",
            format(games_n, big.mark = ","),
            format(games_n * per_entry, big.mark = ","),
            format(file.size(json_path(json_folder)), big.mark = ",")))
json <- measure_way(
  "JSON file (0.1.0.9002)",
  add = eval(bquote(function(game) .(json_add)(game, .(json_folder)))),
  top10 = function(config) json_top10(config, json_folder),
  all = function() plumtide:::read_scores_file(json_path(json_folder)),
  setup = eval(bquote(function() {
    plumtide:::read_scores_file(file.path(.(json_folder), "high-scores.json"))
  })),
  per_writer = json_writer_games)
table <- plumtide:::scores_frame(plumtide:::read_scores_file(
  json_path(json_folder)))
json$lost <- lost_games(json, table)
results$json <- json

# --- the databases ------------------------------------------------------------------

# The figures of a store named by `scores` (NULL: the data folder's SQLite
# file), its table at its limits first.
measure_store <- function(name, scores, folder) {
  dir.create(folder)
  old <- options(plumtide.data_dir = folder, plumtide.scores = scores)
  on.exit(options(old))
  plumtide:::scores_key()
  plumtide:::store_entries(entries_at_limits())
  figures <- measure_way(
    name,
    add = function(game) plumtide:::add_high_score(game),
    top10 = function(config) high_scores(config),
    all = function() high_scores(),
    setup = eval(bquote(function() {
      options(plumtide.data_dir = .(folder), plumtide.scores = .(scores))
      plumtide::high_scores(plumtide::game_config())
    })),
    per_writer = writer_games)
  figures$lost <- lost_games(figures, high_scores())
  plumtide:::forget_store()
  figures
}

results$sqlite <- measure_store("SQLite (WAL)", NULL, file.path(top, "sqlite"))

postgres <- file.path("tools", "postgres.sh")
pg_dir <- file.path(top, "postgres")
have_pg <- requireNamespace("RPostgres", quietly = TRUE) &&
  length(Sys.glob("/usr/lib/postgresql/*/bin/postgres")) > 0 &&
  file.exists(postgres)
if (have_pg) {
  out <- suppressWarnings(system2("bash", c(postgres, "start", pg_dir),
                                  stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(out, "status"))) {
    cat("PostgreSQL could not be started:", out, sep = "\n")
    have_pg <- FALSE
  } else {
    at_end(function() system2("bash", c(postgres, "stop", pg_dir)))
    Sys.setenv(PGPASSFILE = sub("^PGPASSFILE=", "", grep("^PGPASSFILE=", out,
                                                         value = TRUE)))
    uri <- sub("^PLUMTIDE_PG_URI=", "", grep("^PLUMTIDE_PG_URI=", out,
                                             value = TRUE))
    pg_version <- system2(Sys.glob("/usr/lib/postgresql/*/bin/postgres")[1],
                          "--version", stdout = TRUE)
    results$postgres <- measure_store(sub("^.*[)] ([0-9]+)[.].*$",
                                          "PostgreSQL \\1", pg_version),
                                      uri, file.path(top, "pg-data"))
  }
}
if (!have_pg) cat("PostgreSQL is not here: its column is left out.\n")

# --- the table ---------------------------------------------------------------------

row <- function(label, f) {
  c(label, vapply(results, f, ""))
}
lines <- rbind(
  c("", vapply(results, `[[`, "", "name")),
  row("add one finished game", function(r) {
    sprintf("%s (max %s)", ms(r$add), ms(r$add_max))
  }),
  row("top 10 of one configuration", function(r) ms(r$top10)),
  row("the whole table", function(r) ms(r$all)),
  row("processes x games at once", function(r) {
    sprintf("%d x %d in %.1f s", r$writers, r$per_writer, r$together)
  }),
  row("refused, lost", function(r) sprintf("%d, %d", r$refused, r$lost)),
  row("longest wait for one add", function(r) ms(r$longest)))
widths <- apply(nchar(lines), 2, max)
for (i in seq_len(nrow(lines))) {
  cat(paste(sprintf("%-*s", widths, lines[i, ]), collapse = "  "), "\n")
}

stores <- results[names(results) != "json"]
missed <- vapply(stores, function(r) {
  r$add > 0.020 || r$top10 > 0.005 || r$refused > 0 || r$lost > 0
}, NA)
if (any(missed)) {
  cat("OVER a goal (add 20 ms, top 10 5 ms, none refused or lost):",
      paste(names(stores)[missed], collapse = ", "), "\n")
  if (strict) quit(status = 1)
}

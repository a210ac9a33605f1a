# How long can one request hold the app's R process? Every piece of work
# a page can ask for, timed at the largest board and the longest game the
# app accepts: restoring an address, loading an uploaded file, a hint at
# the depth the app chooses, a drop with its animated message, a new game,
# a refusal, and ending a long game (which joins the best scores). The target is 100 ms of CPU time for each. Run it with
# `make bench` (which installs the package first), or
# `Rscript bench/app-requests.R` after `make install`.
#
# Settings, from the environment (as for bench/bench.R):
#   PLUMTIDE_BENCH_QUICK=1      a smoke run: one round per figure
#   PLUMTIDE_BENCH_ROUNDS=n     rounds per figure; the best one counts
#                               (default 3)
#   PLUMTIDE_BENCH_STRICT=1     exit with status 1 when a target is missed
#
# Times are this process's CPU time (user + system), best of the rounds,
# as the machines this runs on are shared.

suppressPackageStartupMessages(library(plumtide))
if (!requireNamespace("shiny", quietly = TRUE) ||
    !requireNamespace("openssl", quietly = TRUE)) {
  stop("the app's benchmark needs shiny and openssl (make deps installs them)")
}
ns <- asNamespace("plumtide")
quick <- identical(Sys.getenv("PLUMTIDE_BENCH_QUICK"), "1")
rounds <- if (quick) 1L else {
  as.integer(Sys.getenv("PLUMTIDE_BENCH_ROUNDS", "3"))
}
strict <- identical(Sys.getenv("PLUMTIDE_BENCH_STRICT"), "1")
target_ms <- 100
options(plumtide.data_dir = tempfile("plumtide-bench-"))

# CPU milliseconds of `f()`, best of `rounds`.
cpu_ms <- function(f) {
  best <- Inf
  for (i in seq_len(rounds)) {
    start <- proc.time()
    f()
    used <- proc.time() - start
    best <- min(best, (used[[1]] + used[[2]]) * 1000)
  }
  best
}

# A game of `moves` drops (or fewer, when the board fills) on `config`,
# cycling through the columns with room so that tiles spread and merge.
long_game <- function(config, moves, seed = 1) {
  game <- new_game(config, seed)
  for (i in seq_len(moves)) {
    legal <- legal_columns(game)
    if (length(legal) == 0) break
    game <- drop_tile(game, legal[(i %% length(legal)) + 1L])
  }
  game
}

limits <- ns$address_limits()
key <- ns$app_key()
largest <- game_config(rows = limits$rows, cols = limits$cols,
                       next_count = limits$next_count, max_continues = 0)
widest <- game_config(rows = max(limits$rows, 50), cols = 50,
                      next_count = limits$next_count, max_continues = 0)

figures <- list()
# A figure; one that is not `judged` is shown beside the others, not held
# to the target.
figure <- function(name, ms, note = "", judged = TRUE) {
  figures[[length(figures) + 1L]] <<- data.frame(
    request = name, ms = ms, note = note, judged = judged,
    stringsAsFactors = FALSE)
}

# Restoring the longest address on the largest board it may ask for.
game <- long_game(largest, limits$moves)
address <- ns$game_address(game, key)
figure("restore an address",
       cpu_ms(function() ns$app_start(largest, 1, address, key)),
       sprintf("%d x %d, %d moves, %d characters", largest$rows, largest$cols,
               game$moves, nchar(address)))

# Loading the longest file the app replays, on the widest board.
game <- long_game(widest, limits$moves)
file <- tempfile(fileext = ".json")
save_game(game, file)
uploads <- tempfile("uploads-")
dir.create(file.path(uploads, "0"), recursive = TRUE)
invisible(file.copy(file, file.path(uploads, "0", "0.json")))
upload <- data.frame(name = "game.json", size = file.size(file), type = "",
                     datapath = file.path(uploads, "0", "0.json"))
figure("load an uploaded file",
       cpu_ms(function() ns$read_upload(upload, uploads)),
       sprintf("%d x %d, %d moves, %s bytes", widest$rows, widest$cols,
               game$moves, format(file.size(file), big.mark = ",")))
refused <- upload
refused$datapath <- file.path(uploads, "0", "long.json")
save_game(long_game(widest, limits$moves + 1L), refused$datapath)
figure("refuse a file one move too long",
       cpu_ms(function() ns$app_load(new_game(), refused)),
       sprintf("%d moves", limits$moves + 1L))

# A drop with its animated message, late in a long game on the widest
# board, and the plain state message (with its signed address).
game <- long_game(widest, limits$moves)
column <- legal_columns(game)[1]
figure("drop a tile, animated",
       cpu_ms(function() {
         ns$app_step(game, list(type = "drop", column = column), key)
       }),
       sprintf("%d x %d after %d moves", widest$rows, widest$cols, game$moves))
figure("new game",
       cpu_ms(function() ns$app_step(game, list(type = "new"), key)),
       sprintf("%d x %d", widest$rows, widest$cols))
figure("refused move",
       cpu_ms(function() ns$app_step(game, list(type = "x"), key)))
figure("hint, late in a long game",
       cpu_ms(function() ns$app_step(game, list(type = "hint"), key)),
       sprintf("%d x %d after %d moves, depth %d", widest$rows, widest$cols,
               game$moves, ns$app_hint_depth(widest)))

# Ending a long game the app played: it joins the best scores as it
# stands, with no replay (the replay is timed beside it, as it was), each
# round into an empty table.
ended <- local({
  config <- game_config(rows = 10, cols = 10, max_continues = 0)
  played <- simulate_games(1, "greedy", config, seed = 3, keep_moves = TRUE)
  replay(config, played$seed[[1]], played$game_moves[[1]])
})
# CPU milliseconds of `add()` into a new, empty table, best of `rounds`
# (the table is made before the time starts).
cpu_ms_adding <- function(add) {
  best <- Inf
  for (i in seq_len(rounds)) {
    old <- options(plumtide.data_dir = tempfile("plumtide-bench-"))
    high_scores(ended$config)
    start <- proc.time()
    add()
    used <- proc.time() - start
    options(old)
    best <- min(best, (used[[1]] + used[[2]]) * 1000)
  }
  best
}
figure("end a game the app played",
       cpu_ms_adding(function() ns$add_to_scores(ended)),
       sprintf("10 x 10, %s moves, added as played",
               format(ended$moves, big.mark = ",")))
figure("the same game, replayed as it was",
       cpu_ms_adding(function() ns$add_high_score(ended)),
       "not a request any more", judged = FALSE)

# Hints at the depth the app chooses, on boards from the default to the
# largest, 30 drops into a game.
boards <- list(
  game_config(), game_config(next_count = 1),
  game_config(rows = 8, cols = 8), game_config(rows = 10, cols = 12),
  game_config(rows = 10, cols = 12, next_count = 1),
  game_config(rows = 20, cols = 20), largest, widest
)
for (config in boards) {
  game <- long_game(config, 30)
  depth <- ns$app_hint_depth(config)
  figure(sprintf("hint on %d x %d, %d shown", config$rows, config$cols,
                 config$next_count),
         cpu_ms(function() ns$app_step(game, list(type = "hint"), key)),
         sprintf("depth %d", depth))
}

table <- do.call(rbind, figures)
table$result <- ifelse(!table$judged, "-",
                       ifelse(table$ms <= target_ms, "PASS", "FAIL"))
cat(sprintf("%-36s %8s  %-7s %s\n", "request", "ms", "result", "what"))
cat(strrep("-", 90), "\n", sep = "")
for (i in seq_len(nrow(table))) {
  cat(sprintf("%-36s %8.1f  %-7s %s\n", table$request[i], table$ms[i],
              table$result[i], table$note[i]))
}
cat(sprintf("\ntarget: at most %d ms of CPU per request; best of %d rounds\n",
            target_ms, rounds))
if (strict && any(table$result == "FAIL")) quit(status = 1)

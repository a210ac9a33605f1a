# A fixed amount of drop work for a profiler to watch; it prints nothing
# worth reading. Run it under callgrind, collecting only inside the drop:
#
#   R_LIBS=$PWD/.lib R -d "valgrind --tool=callgrind \
#       --callgrind-out-file=/tmp/drop.callgrind \
#       --toggle-collect=_plumtide_cpp_drop_tile_fast" \
#       --vanilla --slave -f bench/profile.R --args game 20000
#   callgrind_annotate --inclusive=yes /tmp/drop.callgrind | head -40
#
# or, for a flat profile of the whole process, under
#   perf record -e cpu-clock Rscript bench/profile.R game 300000
# (a software clock event, as virtual machines often lack the hardware
# counters; R and Rcpp are built without frame pointers, so call graphs
# from perf are unreliable and callgrind's are the ones to read).
#
# Arguments: the workload and its size.
#   game N         N fast drops in 6 x 7 games, the benchmark's policy
#   lone SIZE N    N fast drops on the SIZE x SIZE lone-tile board
#   yardstick N    N calls of the boundary-only yardstick in 6 x 7 games
#   animated N     N animated drops in 6 x 7 games
#   drop_tile N    N calls of drop_tile() in 6 x 7 games, its checks and
#                  the game's record included (0 gives the fixed cost of
#                  the run, to subtract from a whole-process count)

args <- commandArgs(trailingOnly = TRUE)
if (!length(args)) args <- c("game", "20000")
mode <- args[1L]

# The benchmark's definitions (players, lone-tile boards, yardstick),
# without its measurements.
bench_file <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "",
                                                          file_arg[1])))
          else normalizePath("bench")
  file.path(here, "bench.R")
})
bench_lines <- readLines(bench_file)
stop_at <- grep("^# Checks that the setup", bench_lines)[1L] - 2L
eval(parse(text = bench_lines[seq_len(stop_at)]))
build_yardstick()

# Plays games with one routine until `turns` drops have been made.
play_turns <- function(routine, package, turns) {
  config <- game_config
  rows <- config$rows
  cols <- config$cols
  made <- 0L
  game <- 0L
  while (made < turns) {
    game <- game + 1L
    state <- .Call("_plumtide_cpp_new_game", config, game,
                   PACKAGE = "plumtide")
    last <- 0L
    played <- 0L
    while (!state$over && made < turns && played < 82L) {
      repeat {
        last <- last %% cols + 1L
        if (state$board[rows, last] == 0L) break
      }
      state <- .Call(routine, state, last, PACKAGE = package)
      made <- made + 1L
      played <- played + 1L
    }
  }
}

switch(mode,
  game = play_turns("_plumtide_cpp_drop_tile_fast", "plumtide",
                    as.integer(args[2L])),
  animated = play_turns("_plumtide_cpp_drop_tile", "plumtide",
                        as.integer(args[2L])),
  yardstick = play_turns("yardstick_drop", "yardstick", as.integer(args[2L])),
  lone = {
    state <- lone_tile_state(as.integer(args[2L]))
    for (i in seq_len(as.integer(args[3L]))) {
      .Call("_plumtide_cpp_drop_tile_fast", state, 1L, PACKAGE = "plumtide")
    }
  },
  drop_tile = {
    drop_tile <- getExportedValue("plumtide", "drop_tile")
    new_game <- getExportedValue("plumtide", "new_game")
    config <- getExportedValue("plumtide", "game_config")(rows = 6L,
                                                           cols = 7L)
    turns <- as.integer(args[2L])
    made <- 0L
    seed <- 0L
    while (made < turns) {
      seed <- seed + 1L
      game <- new_game(config, seed = seed)
      last <- 0L
      while (!game$over && made < turns) {
        repeat {
          last <- last %% 7L + 1L
          if (game$board[6L, last] == 0L) break
        }
        game <- drop_tile(game, last)
        made <- made + 1L
      }
    }
  },
  stop("unknown workload: ", mode))
invisible(NULL)

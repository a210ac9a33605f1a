# What a run of simulate_games() is: the settings every game is played
# with (as handed to the workers), what the result keeps of the run (its
# provenance and short id), its default label, and the game seeds drawn
# from the master seed.

# What every game of a run is played with, as handed to the workers.
new_run <- function(policy, config, keep_moves, label, on_error = "stop",
                    max_moves = Inf, move_seconds = Inf) {
  list(policy = policy, config = config, keep_moves = keep_moves,
       label = label, on_error = on_error, max_moves = max_moves,
       move_seconds = move_seconds)
}

# What the result keeps of a run: enough to say where its rows came from
# and to tell it from another run with the same label: its policy's name
# and fingerprint (see policy_identity()), its seed and games, its
# configuration and limits, and a short `id` made of all of these.
run_info <- function(run, seed, n, policy,
                     identity = policy_identity(run$policy)) {
  info <- list(label = run$label, policy = policy,
               policy_id = policy_id(identity), seed = seed, games = n,
               config = run$config, on_error = run$on_error,
               max_moves = run$max_moves,
               version = as.character(utils::packageVersion("plumtide")))
  for (limit in setdiff(run_limits, names(info))) {
    if (!is.null(run[[limit]])) info[[limit]] <- run[[limit]]
  }
  info$id <- substr(sub("^xxh128:", "", value_fingerprint(info)), 1L, 8L)
  info
}

# The limits a run plays its games under, beside `max_moves`, as the run
# keeps them (a limit a run lacks is none).
run_limits <- c("max_moves", "move_seconds")

# The policy's name, followed by how the configuration differs from the
# default one when it does: "greedy", "greedy (4 x 5, max_continues = 0)".
default_label <- function(name, config) {
  differs <- describe_config(config)
  if (!nzchar(differs)) return(name)
  sprintf("%s (%s)", name, differs)
}

# The settings of `config` that differ from the defaults, the board's size
# first as "rows x cols"; "" for the default configuration.
describe_config <- function(config) {
  defaults <- game_config(rows = config$rows)
  parts <- character(0)
  if (config$rows != game_config()$rows || config$cols != defaults$cols) {
    parts <- sprintf("%d x %d", config$rows, config$cols)
  }
  for (name in setdiff(names(config), c("rows", "cols"))) {
    if (!identical(config[[name]], defaults[[name]])) {
      value <- config[[name]]
      shown <- if (is.character(value)) sprintf("\"%s\"", value) else
        format(value)
      parts <- c(parts, sprintf("%s = %s", name, shown))
    }
  }
  paste(parts, collapse = ", ")
}

# Per-game seeds come from the master seed alone, drawn with a fixed kind of
# generator so that the user's RNGkind() does not change them.
game_seeds <- function(seed, n) {
  with_preserved_rng({
    set_game_rng(seed)
    sample.int(.Machine$integer.max, n)
  })
}

# Seeds R's generator for a game, with a fixed kind of generator.
set_game_rng <- function(seed) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
}

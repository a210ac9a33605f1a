# The compiled engine's four routines, and the only calls to them. Each
# routine has two wrappers: a checked one for what a user's call reaches
# (the engine's refusal, a plain R error, comes back as a `plumtide_error`
# with the engine's own message, so that callers can catch it by class),
# and a hot one for the loops that call the engine thousands of times on
# states they made themselves (simulations, the search, the policies),
# where a refusal stays the engine's plain error.
#
# Every routine takes what it is given as values and returns a new state
# list: the engine never changes its arguments.

# --- checked --------------------------------------------------------------

# A new game's state from a configuration list and a seed.
engine_new_game <- function(config, seed) {
  engine_checked(.Call(`_plumtide_cpp_new_game`, config, seed))
}

# The state after dropping the next tile into `column`, with the turn's
# animation frames.
engine_drop <- function(state, column) {
  engine_checked(.Call(`_plumtide_cpp_drop_tile`, state, column))
}

# The state after dropping the next tile into `column`, without frames.
engine_drop_fast <- function(state, column) {
  engine_checked(.Call(`_plumtide_cpp_drop_tile_fast`, state, column))
}

# The state after a continue of a game that is over.
engine_continue <- function(state) {
  engine_checked(.Call(`_plumtide_cpp_continue_game`, state))
}

# The value of `call`, a routine's call, or its refusal as a
# `plumtide_error` with the engine's message (the engine raises its
# errors from R's global environment, with no class of ours).
engine_checked <- function(call) {
  tryCatch(call, error = function(e) abort(conditionMessage(e)))
}

# --- hot --------------------------------------------------------------------

# As the checked wrappers above, a refusal left as the engine's plain error.

engine_new_game_hot <- function(config, seed) {
  .Call(`_plumtide_cpp_new_game`, config, seed)
}

engine_drop_hot <- function(state, column) {
  .Call(`_plumtide_cpp_drop_tile`, state, column)
}

engine_drop_fast_hot <- function(state, column) {
  .Call(`_plumtide_cpp_drop_tile_fast`, state, column)
}

engine_continue_hot <- function(state) {
  .Call(`_plumtide_cpp_continue_game`, state)
}

# The states after each of `states` drops its next tile into its column of
# `columns`: engine_drop_fast_hot() over a list, for the search, which makes
# hundreds of drops a move and would otherwise pay a call of R per drop.
engine_drops_fast_hot <- function(states, columns) {
  made <- vector("list", length(states))
  for (i in seq_along(states)) {
    made[[i]] <- .Call(`_plumtide_cpp_drop_tile_fast`, states[[i]],
                       columns[[i]])
  }
  made
}

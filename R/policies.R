# Policies: how simulate_games() chooses each column. A policy becomes a
# step, a function of a game state (as the routines return it) and the
# game's seed that returns the state after one drop; a step marked
# "needs_moves" also gets the moves so far.

# The built-in policies by name, each with the maker of its step. A new
# built-in policy is one more entry here.
builtin_policies <- list(
  random = function() random_step,
  greedy = function() greedy_step,
  lookahead = function() attr(policy_lookahead(), "plumtide_step")
)

# The step of a policy: a built-in one by name, or a function of the user's.
as_policy <- function(policy) {
  if (is.function(policy)) {
    step <- attr(policy, "plumtide_step", exact = TRUE)
    return(step %||% user_step(policy))
  }
  if (!is_string(policy)) {
    abort(sprintf("`policy` must be %s.", policy_choices()))
  }
  maker <- builtin_policies[[policy]]
  if (is.null(maker)) {
    abort(sprintf("`policy` must be %s, not \"%s\".", policy_choices(),
                  policy))
  }
  maker()
}

# "\"random\", \"greedy\" or a function", from the table of policies.
policy_choices <- function() {
  paste(paste0("\"", names(builtin_policies), "\"", collapse = ", "),
        "or a function")
}

# Any column with room, equally likely, drawn from R's generator.
random_step <- function(state, seed = NULL) {
  columns <- columns_with_room(state$board)
  engine_drop_fast_hot(state, columns[sample.int(length(columns), 1L)])
}

# One-step lookahead: every legal column is tried with the fast drop and
# the best of the resulting states is the move, so the chosen drop is not
# played twice. Most drops score nothing, so ties go to keeping the game
# going, then to fewer tiles on the board, then to the lowest column, then
# (as columns are tried left to right) to the leftmost.
greedy_step <- function(state, seed = NULL) {
  heights <- colSums(state$board != 0L)
  best <- NULL
  for (column in columns_with_room(state$board)) {
    trial <- engine_drop_fast_hot(state, column)
    score <- trial$score
    over <- trial$over
    tiles <- sum(trial$board != 0L)
    height <- heights[[column]]
    if (is.null(best) || score > best_score ||
        (score == best_score &&
         (over < best_over ||
          (over == best_over &&
           (tiles < best_tiles ||
            (tiles == best_tiles && height < best_height)))))) {
      best <- trial
      best_score <- score
      best_over <- over
      best_tiles <- tiles
      best_height <- height
    }
  }
  best
}

# A function of the user's: it sees a full game object, with its seed and
# its moves so far, and what it returns is checked before the routine sees
# it, so that a bad answer is reported with the game and the move without a
# condition handler around every drop. The whole-number test is written
# out: it runs on every drop.
user_step <- function(policy) {
  force(policy)
  step <- function(state, seed, moves = integer(0)) {
    column <- policy(as_game(state, seed, moves))
    if (!is_whole_number(column, finite = FALSE)) {
      policy_abort(sprintf(paste0(
        "The policy must return a single column number; ",
        "in move %d of the game with seed %d it returned %s."),
        state$moves + 1L, seed, returned_text(column)), state, seed, moves)
    }
    if (column %in% columns_with_room(state$board)) {
      return(engine_drop_fast_hot(state, column))
    }
    refused_drop(state, column, seed, moves)
  }
  # The game loop hands this step the moves so far.
  attr(step, "needs_moves") <- TRUE
  step
}

# What a policy returned, for a message: a short print (as str() gives
# it) and its class, as in `chr "left" (class "character")`.
returned_text <- function(value) {
  shown <- tryCatch(
    utils::capture.output(utils::str(value, vec.len = 2, max.level = 1)),
    error = function(e) "?")
  shown <- gsub("[[:space:]]+", " ", trimws(shown[1] %||% ""))
  shown <- clean_text(shown, 60L)
  sprintf("%s (class \"%s\")", if (nzchar(shown)) shown else "?",
          paste(class(value), collapse = "\", \""))
}

# A column the board may not take: the drop is tried anyway, and the
# routine's refusal comes back naming the game and the move.
refused_drop <- function(state, column, seed, moves) {
  tryCatch(
    engine_drop_fast_hot(state, column),
    error = function(e) {
      policy_abort(sprintf(
        "The policy chose column %s in move %d of the game with seed %d: %s",
        format(column), state$moves + 1L, seed, conditionMessage(e)),
        state, seed, moves)
    }
  )
}

# A policy's failure, with the game it failed in (a game object, history
# included) and that game's seed; the game loop adds the row and the label.
policy_condition <- function(message, state, seed, moves, parent = NULL) {
  plumtide_condition(message, parent = parent,
                     game = as_game(state, seed, moves), seed = seed,
                     class = "plumtide_policy_error")
}

policy_abort <- function(message, state, seed, moves, parent = NULL) {
  stop(policy_condition(message, state, seed, moves, parent))
}

# A policy's name: as given in `name`, a built-in policy's own, the name
# a policy made by the package carries ("lookahead"), or "custom". The
# name of the variable a function was passed by plays no part, so that a
# run is the same whatever the policy was called at the call.
policy_name_of <- function(policy, name = NULL) {
  if (!is.null(name)) return(check_string(name, "policy_name"))
  if (is.character(policy)) return(policy)
  attr(policy, "plumtide_label", exact = TRUE) %||% "custom"
}

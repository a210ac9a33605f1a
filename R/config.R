#' Configure a game
#'
#' Builds the configuration list that a game is started from. Every setting
#' has a default chosen to give a game that fits a console, lasts long
#' enough to build big tiles and still ends.
#'
#' @param rows Number of rows of the board, from 1 to 50. The default 6
#'   keeps the board short enough that a badly placed tile matters.
#' @param cols Number of columns, from 1 to 50. The default 7 gives room to
#'   keep equal tiles apart until they are wanted, and fits an 80-column
#'   console.
#' @param next_count How many upcoming tiles the player can see, from 1 to
#'   100. The default 3 is enough to plan a few moves ahead without making
#'   the game a pure calculation.
#' @param max_spawn_value The largest value a newly drawn tile can have.
#'   New tiles never exceed the largest tile seen so far either, so the
#'   game starts with 2s only and gets harder as it goes. The default 64
#'   stops the late game from flooding the board with tiles that cannot
#'   merge.
#' @param spawn_distribution How new tile values are weighted among the
#'   allowed values: `"uniform"` (all equally likely, the default),
#'   `"weighted_low"` (small tiles more likely) or `"weighted_high"` (large
#'   tiles more likely).
#' @param spawn_weight_decay Ratio between the weights of neighbouring tile
#'   values for the two weighted distributions; ignored by `"uniform"`. The
#'   default 0.5 halves the chance with every step away from the favoured
#'   end.
#' @param max_continues How many times a game may be continued after it is
#'   over. The default 2 forgives a couple of mistakes without making the
#'   game endless.
#' @param continue_clear_rows How many rows at the top of the board a
#'   continue empties, from 1 to `rows`. The default 2 (or `rows`, on a
#'   smaller board) frees a third of the default board.
#'
#' @return A named list with one element per setting (whole numbers as
#'   integers), ready for [new_game()], [replay()] and [simulate_games()].
#' @export
#' @examples
#' game_config()
#' # A bigger board with friendlier tiles
#' str(game_config(rows = 8, cols = 8, spawn_distribution = "weighted_low"))
game_config <- function(rows = 6L,
                        cols = 7L,
                        next_count = 3L,
                        max_spawn_value = 64L,
                        spawn_distribution = "uniform",
                        spawn_weight_decay = 0.5,
                        max_continues = 2L,
                        continue_clear_rows = min(2L, rows)) {
  rows <- check_count(rows, "rows", min = 1, max = max_rows)
  cols <- check_count(cols, "cols", min = 1, max = max_cols)
  next_count <- check_count(next_count, "next_count", min = 1,
                            max = max_next_count)
  max_spawn_value <- check_count(max_spawn_value, "max_spawn_value",
                                 min = 2, max = 2^30)
  spawn_distribution <- check_choice(spawn_distribution, "spawn_distribution",
                                     spawn_distributions)
  spawn_weight_decay <- check_decay(spawn_weight_decay)
  max_continues <- check_count(max_continues, "max_continues", min = 0)
  continue_clear_rows <- check_count(continue_clear_rows,
                                     "continue_clear_rows", min = 1)
  if (continue_clear_rows > rows) {
    argument_abort(sprintf(paste("`continue_clear_rows` must be from 1 to",
                                 "`rows` (%d), not %d."),
                           rows, continue_clear_rows),
                   "continue_clear_rows")
  }
  list(
    rows = rows,
    cols = cols,
    next_count = next_count,
    max_spawn_value = max_spawn_value,
    spawn_distribution = spawn_distribution,
    spawn_weight_decay = spawn_weight_decay,
    max_continues = max_continues,
    continue_clear_rows = continue_clear_rows
  )
}

spawn_distributions <- c("uniform", "weighted_low", "weighted_high")

# Accepts a configuration the user assembled by hand (possibly partial) and
# returns a complete, validated one: missing settings take their defaults,
# unknown names are refused so that a typo does not silently do nothing.
as_config <- function(config) {
  if (!is.list(config)) {
    abort("`config` must be a list, as made by game_config().")
  }
  keys <- names(config)
  if (length(config) > 0 && (is.null(keys) || any(!nzchar(keys)) ||
                             anyNA(keys))) {
    abort("Every element of `config` must be named.")
  }
  unknown <- setdiff(keys, names(formals(game_config)))
  if (length(unknown) > 0) {
    abort(sprintf("Unknown setting in `config`: %s.",
                  paste(unknown, collapse = ", ")))
  }
  do.call(game_config, config)
}

# --- argument checks -------------------------------------------------------

check_decay <- function(x) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x)) {
    argument_abort(sprintf(paste("`spawn_weight_decay` must be a single",
                                 "finite number, not %s."),
                           describe_value(x)), "spawn_weight_decay")
  }
  if (x < 0) {
    argument_abort(sprintf("`spawn_weight_decay` must be 0 or more, not %s.",
                           format_number(x)), "spawn_weight_decay")
  }
  as.double(x)
}

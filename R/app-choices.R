# What a player chooses in the page beyond a move: the size of the board
# of a new game, and whether a game of the day is practice (the player's
# ranked attempt of the day was made already; the page keeps that record
# in the browser). Both come with the page's actions and are checked here
# before anything is played.

# The board sizes the page offers for a new game (rows x columns), all
# within what the app restores from an address and hints on in its time.
app_board_sizes <- list(c(4L, 4L), c(5L, 5L), c(6L, 7L), c(8L, 8L),
                        c(10L, 10L))

# The size asked for with a new game (`rows` and `cols` of the action), as
# c(rows, cols), or NULL when none is asked for (the game's own size).
# Only the sizes the page offers are accepted.
read_board_size <- function(action) {
  rows <- action[["rows"]]
  cols <- action[["cols"]]
  if (is.null(rows) && is.null(cols)) return(NULL)
  size <- if (is_whole_number(rows) && is_whole_number(cols)) {
    as.integer(c(rows, cols))
  }
  if (is.null(size) || !list(size) %in% app_board_sizes) {
    abort(sprintf("The board size must be one the page offers: %s.",
                  paste(vapply(app_board_sizes, size_words, ""),
                        collapse = ", ")))
  }
  size
}

# "6 x 7" for c(6, 7).
size_words <- function(size) {
  paste(size[1], "\u00d7", size[2])
}

# `config` with the board of `size` (rows, columns), or as it is for NULL.
# A continue never clears more rows than the board has.
sized_config <- function(config, size) {
  if (is.null(size)) return(config)
  config$rows <- size[1]
  config$cols <- size[2]
  config$continue_clear_rows <- min(config$continue_clear_rows, size[1])
  as_config(config)
}

# Whether the action asks for its game of the day to be practice
# (`practice = TRUE`); absent means no.
read_practice <- function(action) {
  practice <- action[["practice"]]
  if (is.null(practice)) return(FALSE)
  check_flag(practice, "practice",
             "The page sent a practice mark that is not TRUE or FALSE.")
}

# `game` marked as practice: a game of the day played again, which is not
# ranked. Only a game of the day can be practice.
practice_game <- function(game) {
  if (is.null(game_day(game))) {
    abort("Only a game of the day can be played as practice.")
  }
  attr(game, "practice") <- TRUE
  game
}

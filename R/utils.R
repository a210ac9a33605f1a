# Small helpers shared by several files.

# `x`, or `y` when `x` is NULL.
`%||%` <- function(x, y) {
  if (is.null(x)) y else x
}

# The first element of `x`, or `default` when there is none or it is NA.
scalar_or <- function(x, default) {
  if (length(x) == 0 || is.na(x[[1]])) default else x[[1]]
}

# Scores (or any whole numbers) with their thousands separated by commas,
# never in scientific notation; a missing score reads as 0.
format_score <- function(score) {
  if (length(score) == 0) score <- 0
  score[is.na(score)] <- 0
  format(score, big.mark = ",", scientific = FALSE)
}

# A count written whole with thousands marks.
format_count <- function(n) {
  format(round(n), big.mark = ",", scientific = FALSE, trim = TRUE)
}

# "1 move", "2 moves": a count with its noun.
count_of <- function(n, noun) {
  paste(n, if (n == 1) noun else paste0(noun, "s"))
}

# How many continues a game has left (0 when its state does not say, or
# when it has reached the move limit).
continues_left <- function(game) {
  if (at_move_limit(game)) return(0L)
  scalar_or(game$continues_remaining, 0L)
}

# A game is over for good when it is over and no continue is left (as at
# the move limit).
game_finished <- function(game) {
  game_is_over(game) && continues_left(game) < 1L
}

# Runs `code` and puts R's random number generator back as it was, kind
# included, or removes the seed again if there was none before.
with_preserved_rng <- function(code) {
  env <- globalenv()
  kinds <- RNGkind()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  })
  code
}

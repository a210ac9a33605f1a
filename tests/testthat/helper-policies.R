# The column the greedy policy plays in `game`: the drop of its step.
greedy_column <- function(game) {
  plumtide:::greedy_step(unclass(game))$last_drop$column
}

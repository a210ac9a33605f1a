# How long each frame of a turn is shown, in the console and the app
# alike. A fall is quick, whatever the board's height; each step of a
# chain of merges (the group about to merge, then the tile it made) gets
# the time to be seen, and the turn stretches with the chain, up to a
# cap past which the steps share what is left.

# The pace at the normal speed, in milliseconds: the whole fall (at most
# `fall_row` a row), the landing, each group about to merge and each
# tile a merge made, the settled board, the longest turn, and (in the
# app, with reduced motion asked for) each still picture of a merge.
turn_pace <- list(fall = 240, fall_row = 40, landed = 80, merge = 150,
                  result = 170, final = 60, cap = 2400, still = 250)

# The time (ms) each frame of a turn with these phases is shown, at
# `speed` times the normal pace (`Inf`: no wait at all).
frame_delays <- function(phases, speed = 1, pace = turn_pace) {
  delay <- rep(pace$final, length(phases))
  drops <- phases == "drop"
  delay[drops] <- min(pace$fall_row, pace$fall / max(1, sum(drops)))
  delay[phases == "landed"] <- pace$landed
  delay[phases == "merge"] <- pace$merge
  delay[phases == "result"] <- pace$result
  steps <- phases %in% c("merge", "result")
  over <- sum(delay) - pace$cap
  if (over > 0 && any(steps)) {
    delay[steps] <- delay[steps] * max(0, 1 - over / sum(delay[steps]))
  }
  delay / speed
}

# A speed as play() and watch() take it: one positive number (`Inf` for
# no wait).
check_speed <- function(speed) {
  if (!is.numeric(speed) || length(speed) != 1 || is.na(speed) ||
      speed <= 0) {
    argument_abort(sprintf("`speed` must be a single positive number, not %s.",
                           describe_value(speed)), "speed")
  }
  speed
}

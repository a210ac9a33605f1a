# Drawing games in the console: a picture of the state, and a turn's frames
# drawn in place over the previous picture.

# Writes the game, under a caption when one is given; returns the number
# of lines written.
show_game <- function(game, caption = NULL) {
  lines <- c(caption, format(game))
  cat(lines, sep = "\n")
  length(lines)
}

# Writes `lines` over the previous picture, which starts `above` lines up.
redraw <- function(lines, above) {
  cat(sprintf("\033[%dA\r\033[J", above))
  cat(lines, sep = "\n")
  length(lines)
}

# Plays a turn's frames at the recorded rate times `speed`, each drawn over
# the previous picture (which starts `above` lines up), and ends with the
# full state. Returns the number of lines of the last picture.
show_turn <- function(game, animate, above, speed = 1, caption = NULL) {
  frames <- game$animation$frames
  if (!animate || length(frames) == 0) {
    return(show_game(game, caption))
  }
  delay <- 1 / (scalar_or(game$animation$fps, 8L) * speed)
  for (frame in frames) {
    above <- redraw(c(caption, format_game(game, frame$board, frame$highlight,
                                           phase_label(frame$phase))), above)
    Sys.sleep(delay)
  }
  redraw(c(caption, format(game)), above)
}

# The message shown under each kind of animation frame.
phase_label <- function(phase) {
  switch(phase,
    drop = "Falling...",
    landed = "Landed.",
    merge = "Merging...",
    result = "Merged.",
    final = "Settled.",
    phase
  )
}

# Whether the console can move its cursor to draw over a picture.
can_redraw <- function() {
  cli::is_ansi_tty(stdout())
}

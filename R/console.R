# Drawing games in the console: a picture of the state, and a turn's frames
# drawn in place over the previous picture.

# Writes the game, under a caption when one is given, with `message` in
# place of the state's own when one is given; returns the number of lines
# written.
show_game <- function(game, caption = NULL, message = NULL) {
  lines <- c(caption, console_lines(game, message = message))
  cat(lines, sep = "\n")
  length(lines)
}

# The console's picture of `game` (or of one frame of its turn): the lines
# of format(), then the hints and undos used in the game, when there are
# any.
console_lines <- function(game, board = game$board, highlight = NULL,
                          message = NULL) {
  c(format_game(game, board, highlight,
                message %||% scalar_or(game$message, "")),
    assists_line(game))
}

# "Hints used: 1   Undos: 2" for an assisted game; nothing for a game
# played without help.
assists_line <- function(game) {
  used <- game_assists(game)
  if (all(used == 0L)) return(character(0))
  sprintf("Hints used: %d   Undos: %d", used[["hints"]], used[["undos"]])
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
show_turn <- function(game, animate, above, speed = 1, caption = NULL,
                      message = NULL) {
  frames <- game$animation$frames
  if (!animate || length(frames) == 0) {
    return(show_game(game, caption, message))
  }
  delay <- 1 / (scalar_or(game$animation$fps, 8L) * speed)
  for (frame in frames) {
    above <- redraw(c(caption, console_lines(game, frame$board,
                                             frame$highlight,
                                             phase_label(frame$phase))),
                    above)
    Sys.sleep(delay)
  }
  redraw(c(caption, console_lines(game, message = message)), above)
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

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

# Plays a turn's frames at `speed` times the normal pace (see
# frame_delays()), each drawn over the previous picture (which starts
# `above` lines up), and ends with the full state. Returns the number of
# lines of the last picture.
show_turn <- function(game, animate, above, speed = 1, caption = NULL,
                      message = NULL) {
  frames <- game$animation$frames
  if (!animate || length(frames) == 0) {
    return(show_game(game, caption, message))
  }
  phases <- vapply(frames, `[[`, "", "phase")
  delays <- frame_delays(phases, speed) / 1000
  for (i in seq_along(frames)) {
    frame <- frames[[i]]
    above <- redraw(c(caption, console_lines(game, frame$board,
                                             frame$highlight,
                                             phase_label(frame$phase))),
                    above)
    if (delays[i] > 0) Sys.sleep(delays[i])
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

# Evaluates `code` (a turn drawn in place) with the terminal's echo off
# when `active`, so that what the player types meanwhile is not written
# over the board: it waits, unseen, for the next prompt, which reads it.
hold_typing <- function(active, code) {
  restore <- if (active) quiet_terminal() else NULL
  if (!is.null(restore)) on.exit(restore())
  code
}

# Turns the terminal's echo off; returns the function that puts the
# terminal back as it was, or NULL where there is no terminal to quiet.
quiet_terminal <- function() {
  if (!isatty(stdin()) || !nzchar(Sys.which("stty"))) return(NULL)
  saved <- tryCatch(suppressWarnings(
    system2("stty", "-g", stdout = TRUE, stderr = FALSE)),
    error = function(e) character(0))
  if (length(saved) != 1 || !grepl("^[0-9a-fA-F:]+$", saved)) return(NULL)
  system2("stty", "-echo", stdout = FALSE, stderr = FALSE)
  function() system2("stty", saved, stdout = FALSE, stderr = FALSE)
}

# Reads a line from the terminal connection `con` after showing `prompt`.
# A line that was typed ahead (while a turn played, unseen) is there at
# once; it is written after the prompt, as the terminal would have shown
# it. NA at the end of input.
read_terminal_line <- function(con, prompt) {
  cat(prompt)
  utils::flush.console()
  asked <- proc.time()[["elapsed"]]
  line <- readLines(con, n = 1L)
  if (length(line) == 0) return(NA_character_)
  if (proc.time()[["elapsed"]] - asked < 0.03) cat(line, "\n", sep = "")
  line
}

# Whether the console can move its cursor to draw over a picture.
can_redraw <- function() {
  cli::is_ansi_tty(stdout())
}

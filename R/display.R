#' Show a game
#'
#' `format()` turns a game into lines of text: the board with its top row
#' at the top and the column numbers underneath, then the score, moves,
#' continues, the next tiles and the status message. `print()` writes those
#' lines to the console. Tiles are coloured by value where the console
#' supports colour; set the environment variable `NO_COLOR` (or the option
#' `cli.num_colors = 1`) to turn colour off (see [plumtide_options]).
#' [plot()][plot.plumtide_game()] draws the game as the browser app shows
#' it, and in R Markdown and Quarto documents a game shows as a small
#' table of coloured cells.
#'
#' @param x A game state from [new_game()].
#' @param ... Ignored.
#'
#' @return `format()`: a character vector, one element per line.
#'   `print()`: `x`, invisibly.
#' @name print.plumtide_game
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3, 5, 4, 1))
#' print(game)
#' format(game)[1:3]
NULL

#' @rdname print.plumtide_game
#' @export
format.plumtide_game <- function(x, ...) {
  format_game(x)
}

# The lines of format(), optionally with another board (an animation frame)
# and message in place of the state's own; the number of lines is the same
# either way, so a frame can be drawn over the previous picture.
format_game <- function(x, board = x$board, highlight = NULL,
                        message = scalar_or(x$message, "")) {
  seed <- attr(x, "seed")
  header <- if (is.null(seed)) "plumtide game" else {
    paste0("plumtide game (seed ", seed, ")")
  }
  used <- scalar_or(x$continues_used, 0L)
  left <- continues_left(x)
  nxt <- as.integer(x$next_tiles)
  c(
    header,
    format_board(board, highlight),
    paste0("Score: ", format_score(x$score),
           "   Moves: ", scalar_or(x$moves, 0L),
           "   Continues: ", used, " used, ", left, " left"),
    paste0("Next: ", if (length(nxt) == 0) "-" else {
      paste(style_tiles(nxt, as.character(nxt)), collapse = " ")
    }),
    message
  )
}

#' @rdname print.plumtide_game
#' @export
print.plumtide_game <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# --- text rendering --------------------------------------------------------

# Lines of the board, top row first. `highlight` (same shape as the board)
# marks cells of an animation frame: 1 for a group about to merge, shown in
# parentheses, 2 for the tile in focus, shown in brackets. The marks do not
# depend on colour, so they survive a console without it.
format_board <- function(board, highlight = NULL) {
  rows <- nrow(board)
  cols <- ncol(board)
  biggest <- if (length(board) > 0) max(board, 0L) else 0L
  width <- max(5L, nchar(as.character(biggest)) + 3L)
  lines <- character(rows)
  for (r in seq_len(rows)) {
    values <- board[r, ]
    marks <- if (is.null(highlight)) integer(cols) else highlight[r, ]
    text <- ifelse(values > 0, as.character(values), ".")
    text <- ifelse(marks == 1L, paste0("(", text, ")"),
                   ifelse(marks == 2L, paste0("[", text, "]"), text))
    padded <- formatC(text, width = width - 1L)
    cells <- ifelse(values > 0, style_tiles(values, padded, bold = marks > 0),
                    padded)
    lines[rows - r + 1L] <- paste0("|", paste0(" ", cells, collapse = ""),
                                   " |")
  }
  c(lines,
    paste0("+", strrep("-", cols * width + 1L), "+"),
    paste0(" ", paste0(formatC(seq_len(cols), width = width),
                       collapse = "")))
}

# Colour each text by its tile value, in the colours the console has (see
# tile_styles(); nothing where it has none); `bold` adds bold.
style_tiles <- function(values, text, bold = FALSE) {
  styles <- tile_styles(values)
  bold <- rep_len(bold, length(values)) & nzchar(styles)
  styles[bold] <- paste0(styles[bold], "\033[1m")
  ifelse(nzchar(styles), paste0(styles, text, "\033[0m"), text)
}

# --- colours -----------------------------------------------------------------

# The tile colours of every view (console, plot() and the app): sixteen
# colours that tile values cycle through (2, 4, ..., 65536, then around
# again), each of its own hue. Values take four lightnesses in turn (pale,
# deep, a little less pale, deeper), so neighbouring values are pale and
# deep and stand apart even without colour vision, and values two
# doublings apart differ in lightness too. The hue turns back by 67.5
# degrees with every doubling (value number i, 2 being 1, has hue
# 11.25 - 67.5 (i - 1)): the sixteen hues are all different, values 8
# doublings apart (4 and 1024) are opposite in hue, values of the same
# lightness at least 90 degrees apart, and any five values in a row (two
# values within a factor of 16) come from five different families of 45
# degrees (red, orange, yellow, green, teal, blue, violet, pink). Text is
# black on the pale tiles and white on the deep ones. `dark` gives the
# app's dark-mode set: the same hues, dimmer and a little less
# saturated, so that the pale tiles do not glare on a dark page.
tile_palette <- function(dark = FALSE) {
  step <- seq_len(16)
  level <- (step - 1) %% 4 + 1
  light <- if (dark) c(76, 31, 66, 22) else c(90, 41, 78, 30)
  chroma <- if (dark) c(35, 45, 42, 38) else c(35, 55, 50, 45)
  grDevices::hcl(tile_hue(step), c = chroma[level], l = light[level],
                 fixup = TRUE)
}

# The hue (degrees) of the palette's colour number `step` (1 to 16),
# 11.25 degrees into its family.
tile_hue <- function(step) {
  (11.25 - 67.5 * (step - 1)) %% 360
}

# The edge drawn round tiles of the given values: where a tile's fill
# stands less than 3:1 against an empty cell (pale tiles on the light
# board, deep ones on the dark), a darker (light board) or lighter (dark
# board) shade of its hue that does; elsewhere the fill itself, so no edge
# shows.
tile_edge <- function(values, dark = FALSE) {
  fill <- tile_fill(values, dark)
  steps <- (round(log2(pmax(values, 2))) - 1) %% 16 + 1
  shade <- grDevices::hcl(tile_hue(steps), c = 55, l = if (dark) 72 else 42,
                          fixup = TRUE)
  ifelse(contrast_ratio(fill, empty_fill(dark)) >= 3, fill, shade)
}

# The colour of an empty cell, in plot() and the app alike (`dark`: the
# app's dark mode).
empty_fill <- function(dark = FALSE) {
  if (dark) "#2B2B38" else "#EDEDF2"
}

# Background colour of tiles of the given values.
tile_fill <- function(values, dark = FALSE) {
  steps <- round(log2(pmax(values, 2)))
  tile_palette(dark)[(steps - 1) %% 16 + 1]
}

# Text colour on tiles of the given values: black or white, whichever
# stands out more against the tile.
tile_ink <- function(values, dark = FALSE) {
  fill <- tile_fill(values, dark)
  ifelse(contrast_ratio(fill, "black") >= contrast_ratio(fill, "white"),
         "black", "white")
}

# Contrast ratio between two colours (1 to 21) as accessibility guidelines
# define it: relative luminances, lighter over darker, each plus 0.05.
contrast_ratio <- function(a, b) {
  la <- relative_luminance(a)
  lb <- relative_luminance(b)
  (pmax(la, lb) + 0.05) / (pmin(la, lb) + 0.05)
}

relative_luminance <- function(colours) {
  rgb <- grDevices::col2rgb(colours) / 255
  linear <- ifelse(rgb <= 0.04045, rgb / 12.92, ((rgb + 0.055) / 1.055)^2.4)
  colSums(linear * c(0.2126, 0.7152, 0.0722))
}

# A game drawn with base graphics, as the browser app shows it: the app's
# colours (read from its style sheet), the column numbers under the board,
# the next tiles and the score above it. animate_game() draws its frames
# with the same function.

#' Draw a game
#'
#' Draws the board as the browser app shows it, in the app's colours: one
#' coloured square per tile with its value on it, the column numbers under
#' the board, and above it the score, the moves, the continues left and
#' the next tiles (the one dropped next first, ringed). A game that is
#' over says so.
#'
#' @param x A game state from [new_game()].
#' @param dark `TRUE` for the app's dark colours.
#' @param ... Ignored.
#'
#' @return `x`, invisibly.
#' @seealso [print.plumtide_game()] for the console's picture,
#'   [animate_game()] to turn a whole game into an animation.
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3, 5, 4, 1))
#' plot(game)
#' plot(game, dark = TRUE)
plot.plumtide_game <- function(x, dark = FALSE, ...) {
  check_game(x)
  check_flag(dark, "dark")
  draw_game(x, dark = dark)
  invisible(x)
}

# Draws `game`, or one frame of its turn: `board` and `highlight` (1 for a
# group about to merge, 2 for the tile in focus) in place of the state's
# own, and `note` under the board.
draw_game <- function(game, board = game$board, highlight = NULL,
                      note = NULL, dark = FALSE) {
  colours <- app_colours(dark)
  rows <- nrow(board)
  cols <- ncol(board)
  old <- graphics::par(mar = c(0.4, 0.4, 0.4, 0.4), bg = colours[["page"]],
                       xpd = NA)
  on.exit(graphics::par(old))
  graphics::plot.new()
  # One unit is a cell; above the board, a line for the caption and the
  # figures and one for the next tiles; under it, the column numbers and
  # the note.
  top <- rows + 0.25 + 1.9
  bottom <- -0.6 - if (is.null(note)) 0 else 0.5
  graphics::plot.window(xlim = c(-0.15, max(cols, 3) + 0.15),
                        ylim = c(bottom, top), asp = 1, xaxs = "i",
                        yaxs = "i")
  draw_board(board, highlight, colours, dark)
  graphics::text(seq_len(cols) - 0.5, -0.3, seq_len(cols),
                 col = colours[["muted"]], cex = label_cex(0.3))
  draw_figures(game, rows + 0.25, colours, dark)
  if (!is.null(note)) {
    room <- graphics::par("usr")[2] - 0.05
    graphics::text(0, -0.85, note, adj = c(0, 0.5), col = colours[["text"]],
                   cex = min(label_cex(0.3), room / graphics::strwidth(
                     note, "user", cex = 1)))
  }
  invisible()
}

# The board: its background, every cell, the tiles with their values, and
# the cells an animation frame marks.
draw_board <- function(board, highlight, colours, dark) {
  rows <- nrow(board)
  cols <- ncol(board)
  gap <- 0.06
  graphics::rect(-gap, -gap, cols + gap, rows + gap, col = colours[["board"]],
                 border = NA)
  values <- as.vector(board)
  x <- as.vector(col(board)) - 0.5
  y <- as.vector(row(board)) - 0.5
  full <- values > 0
  fill <- rep(empty_fill(dark), length(values))
  fill[full] <- tile_fill(values[full], dark)
  edge <- rep(NA_character_, length(values))
  edge[full] <- tile_edge(values[full], dark)
  half <- 0.5 - gap
  graphics::rect(x - half, y - half, x + half, y + half, col = fill,
                 border = edge, lwd = 2)
  if (any(full)) draw_values(x[full], y[full], values[full], 0.78, dark)
  if (!is.null(highlight)) {
    marks <- as.vector(highlight)
    group <- marks == 1L
    focus <- marks == 2L
    graphics::rect(x[group] - half, y[group] - half, x[group] + half,
                   y[group] + half, border = colours[["highlight-ink"]],
                   lwd = 2.5, lty = 2)
    graphics::rect(x[focus] - half, y[focus] - half, x[focus] + half,
                   y[focus] + half, border = colours[["highlight-ink"]],
                   lwd = 4)
  }
}

# Tile values centred at (x, y), each as large as fits `width` units, in
# the ink that stands out on its tile.
draw_values <- function(x, y, values, width, dark) {
  labels <- format(values, big.mark = "", scientific = FALSE, trim = TRUE)
  fit <- width / graphics::strwidth(labels, units = "user", cex = 1, font = 2)
  cex <- pmin(label_cex(0.42 * width / 0.78), fit)
  graphics::text(x, y, labels, col = tile_ink(values, dark), font = 2,
                 cex = cex)
}

# The figures over the board: the score, the moves and the continues left
# (and "Game over"), then the next tiles, the first ringed. The line
# shrinks to fit the width; the next tiles shown are those that fit.
draw_figures <- function(game, base, colours, dark) {
  over <- if (game_is_over(game)) "   Game over" else ""
  figures <- paste0("Score ", trimws(format_score(scalar_or(game$score, 0))),
                    "   Moves ", scalar_or(game$moves, 0L),
                    "   Continues ", continues_left(game), over)
  line <- figures
  room <- graphics::par("usr")[2] - 0.05
  cex <- min(label_cex(0.4),
             room / graphics::strwidth(line, "user", cex = 1, font = 2))
  graphics::text(0, base + 1.5, line, adj = c(0, 0.5), font = 2,
                 col = colours[["text"]], cex = cex)
  graphics::text(0, base + 0.55, "Next", adj = c(0, 0.5),
                 col = colours[["muted"]], cex = cex)
  nxt <- as.integer(game$next_tiles)
  if (length(nxt) == 0) return(invisible())
  start <- graphics::strwidth("Next", "user", cex = cex) + 0.25
  step <- 0.82
  fits <- max(1L, floor((room - start) / step))
  shown <- nxt[seq_len(min(length(nxt), fits))]
  size <- 0.7
  x <- start + (seq_along(shown) - 1) * step + size / 2
  y <- rep(base + 0.55, length(shown))
  graphics::rect(x - size / 2, y - size / 2, x + size / 2, y + size / 2,
                 col = tile_fill(shown, dark), border = tile_edge(shown, dark),
                 lwd = 2)
  ring <- size / 2 + 0.07
  graphics::rect(x[1] - ring, y[1] - ring, x[1] + ring, y[1] + ring,
                 border = colours[["text"]], lwd = 2)
  draw_values(x, y, shown, size * 0.8, dark)
}

# A text size at which a line of text is `height` units (cells) tall.
label_cex <- function(height) {
  height / graphics::strheight("0", units = "user", cex = 1)
}

# --- the app's colours -------------------------------------------------------

# The app's colours, as its style sheet sets them (light, or dark for the
# dark mode): page, text, muted, board, highlight-ink and the others of
# its `:root` block, as "#RRGGBB". Read once per session.
app_colours <- function(dark = FALSE) {
  key <- if (dark) "dark" else "light"
  if (is.null(app_palette[[key]])) {
    css <- system.file("app", "app.css", package = "plumtide")
    if (!nzchar(css)) {
      abort("The app's style sheet is missing: reinstall plumtide.")
    }
    assign(key, css_colours(readLines(css, warn = FALSE), dark),
           envir = app_palette)
  }
  app_palette[[key]]
}

app_palette <- new.env(parent = emptyenv())

# The colour variables (`--name: #hex;`) of a style sheet's first `:root`
# block, or of the one inside its dark-mode media query; short hex colours
# written out in full.
css_colours <- function(lines, dark = FALSE) {
  text <- paste(lines, collapse = "\n")
  text <- gsub("/\\*.*?\\*/", "", text, perl = TRUE)
  dark_start <- regexpr("@media[^{]*prefers-color-scheme:\\s*dark", text,
                        perl = TRUE)
  block <- if (dark) substring(text, dark_start) else text
  block <- regmatches(block, regexpr(":root\\s*\\{[^}]*\\}", block,
                                     perl = TRUE))
  found <- regmatches(block, gregexpr("--[a-z-]+:\\s*#[0-9A-Fa-f]{3,6}\\b",
                                      block, perl = TRUE))[[1]]
  names <- sub("^--([a-z-]+):.*$", "\\1", found)
  values <- sub("^.*(#[0-9A-Fa-f]+)$", "\\1", found)
  short <- nchar(values) == 4
  values[short] <- vapply(strsplit(substring(values[short], 2), ""),
                          function(h) {
                            paste0("#", paste(rep(h, each = 2), collapse = ""))
                          }, "")
  stats::setNames(toupper(values), names)
}

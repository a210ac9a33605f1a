# A game in an R Markdown or Quarto document: a small HTML table of
# coloured cells in HTML output, the console's picture elsewhere. The
# method is registered for knitr's generic when knitr is loaded (see
# NAMESPACE), so knitr is not needed otherwise.

#' @exportS3Method knitr::knit_print
knit_print.plumtide_game <- function(x, ...) {
  if (!knitr::is_html_output()) {
    return(knitr::asis_output(paste0(
      "\n```\n", paste(cli::ansi_strip(format(x)), collapse = "\n"),
      "\n```\n")))
  }
  knitr::asis_output(board_html(x))
}

# The HTML table of a game: the figures in its caption, the top row
# first, the column numbers under the board, each tile in its colours and
# the board's colour between the cells. Every style is written on its
# element, so that a page's own styles for tables (a document's theme)
# change nothing.
board_html <- function(game) {
  board <- game$board
  colours <- app_colours()
  rows <- vapply(rev(seq_len(nrow(board))), function(r) {
    paste0("<tr>", paste(vapply(board[r, ], cell_html, "",
                                edge = colours[["board"]]), collapse = ""),
           "</tr>")
  }, "")
  numbers <- paste0(
    "<tr>", paste(sprintf(paste0(
      '<th scope="col" style="padding:2px 0 0;border:0;background:none;',
      'color:%s;font-weight:normal;text-align:center">%d</th>'),
      colours[["muted"]], seq_len(ncol(board))), collapse = ""), "</tr>")
  nxt <- as.integer(game$next_tiles)
  caption <- sprintf(
    "Score %s &middot; Moves %d &middot; Continues %d%s &middot; Next: %s",
    trimws(format_score(scalar_or(game$score, 0))), scalar_or(game$moves, 0L),
    continues_left(game), if (game_is_over(game)) " &middot; Game over" else "",
    if (length(nxt) == 0) "-" else paste(nxt, collapse = " "))
  paste0(
    '<table class="plumtide-board" style="border-collapse:collapse;',
    'width:auto !important;margin:0.5em 0;background:none;border:0">',
    '<caption style="caption-side:top;text-align:left;padding:0 0 0.3em;',
    'color:inherit">', caption, "</caption>",
    "<tbody>", paste(rows, collapse = ""), "</tbody>",
    "<tfoot>", numbers, "</tfoot></table>")
}

# One cell of the table: an empty cell, or a tile in its fill and ink,
# with a border in the board's colour `edge`.
cell_html <- function(value, edge) {
  style <- paste0("width:2.2em;min-width:2.2em;height:2.2em;padding:0;",
                  "border:4px solid ", edge, ";text-align:center;",
                  "vertical-align:middle;font-weight:bold;")
  if (value <= 0L) {
    return(sprintf('<td style="%sbackground:%s"></td>', style, empty_fill()))
  }
  digits <- nchar(format(value, scientific = FALSE))
  size <- if (digits <= 2) 1 else max(0.55, 2.4 / digits)
  sprintf(paste0('<td style="%sbackground:%s;color:%s;',
                 'box-shadow:inset 0 0 0 2px %s;font-size:%sem">%d</td>'),
          style, tile_fill(value), tile_ink(value), tile_edge(value),
          format(size, digits = 2), value)
}

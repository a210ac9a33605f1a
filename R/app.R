#' Play in the browser
#'
#' Starts a small web app (built with the `shiny` package) in which the
#' game is played with the mouse or the keyboard: click anywhere in a
#' column, or press its number (`1` to `9`), to drop the next tile there;
#' press `c` or the Continue button to continue a game that is over, and
#' `n` or the New game button to start a new one. Each turn is animated:
#' the tile falls, the group about to merge and the tile in focus are
#' highlighted, and the tiles merge, at the frame rate the turn records.
#'
#' The app opens in your browser (or RStudio's Viewer). It listens on
#' `127.0.0.1`, so only this computer can reach it, unless you pass another
#' `host`. Every browser tab gets a game of its own. From a shell,
#' `make app` starts it and prints its address.
#'
#' @section Moves made while a turn is playing:
#' Nothing the player does is lost or played twice. Each click or key
#' press is sent to R at once and played there in the order it arrived;
#' the page plays the turns one after the other, each to its end, before
#' it shows what came next (a following turn, a refusal, a new game). So
#' clicking a column twice makes two moves, and a move made during an
#' animation waits for it. Holding a key down makes one move, not many.
#' A move the game refuses (a full column, a game that is over, a
#' continue with none left) is told in the status message and changes
#' nothing. A loaded game, a refused file and the best scores wait their
#' turn in the same way. Whatever the page sends is checked in R before
#' the game sees it: anything but one of these moves, with a whole column
#' number, is refused the same way.
#'
#' @section Saving, loading and best scores:
#' *Save game* downloads the tab's game as the JSON record [save_game()]
#' writes, named `plumtide-<seed>-<moves>.json`; it holds every move made
#' so far, including one whose turn is still playing. *Load game* reads
#' such a file (from the app, [save_game()] or [play()]'s data folder) and
#' replaces the tab's game with it, configuration and all: New game then
#' keeps that configuration. The file is read as JSON data by
#' [load_game()], never evaluated, and files over 1 MB are refused before
#' they are read. A file that is too large, not a game, damaged or
#' changed is refused in the status message with the loader's reason,
#' naming the file as you named it, and the game stays as it was.
#'
#' Below the game, the table of [high_scores()] for the game's
#' configuration. A game that ends for good in the app (over, with no
#' continue left) joins the best scores just as one played with [play()]
#' does, through the same file in the data folder and the same lock, so
#' the console and every tab share one table; the page then marks the
#' game's row, or says that it is not among the ten best. The table is
#' read again when a game ends for good or is loaded. The app does not
#' keep unfinished games for [play()] to resume. Set
#' `options(plumtide.data_dir = folder)` before starting the app to keep
#' the best scores elsewhere.
#'
#' @section Page contract:
#' Tests and scripts that drive the page can rely on these:
#' * The board is the element with id `board`. Every cell in it has
#'   `data-row` (1 is the bottom row), `data-col` (1 is the left column)
#'   and `data-value` (the tile's value, `0` when empty); during a turn a
#'   cell of the group about to merge has `data-highlight="group"` and the
#'   cell in focus `data-highlight="focus"`. Each cell's `aria-label`
#'   reads its value (or "empty"), row and column for screen readers, and
#'   tiles take the colours of the console and [plot()][plot.plumtide_game].
#' * While a turn plays, `#board` has `data-animating="true"` and
#'   `data-frame` holds the number of the frame shown (from 1). Once the
#'   turns sent so far have played, `data-animating="false"`, `data-frame`
#'   is gone and the cells equal the game's board.
#' * The elements with ids `score`, `moves`, `next`, `message`,
#'   `continues` and `seed` hold the score (with thousands separated by
#'   commas), the number of moves, the next tiles (one child element per
#'   tile, each with `data-value`, the first one dropped next), the status
#'   message or refusal, the continues (`"1 used, 1 left"`) and the seed.
#'   `#message` is a polite live region, so screen readers announce it.
#' * The buttons with ids `continue` and `new-game` continue the game and
#'   start a new one; `continue` is disabled unless the game is over and
#'   continues remain.
#' * The page sends its moves as the input `action`, a list whose `type`
#'   is `"drop"` (with a whole number `column`), `"continue"` or `"new"`.
#' * `save` is the link that downloads the game; `load` is the file
#'   chooser (labelled "Load game") whose upload the app reads. A file
#'   larger than the `load` element's `data-max-bytes` is refused in the
#'   page; nothing but an upload that Shiny received is ever read.
#' * `high-scores` is the best-score table: a caption, a header row, and
#'   one body row per entry, best first, whose cells are the rank (a row
#'   header), score, largest tile, moves, continues used, seed and when
#'   the game ended (`YYYY-MM-DD HH:MM` in R's time zone). The row of the
#'   game just ended has `data-new="true"`. `high-scores-note` is a
#'   polite live region under it: where the game just ended placed, that
#'   no game of the configuration has ended yet, or why the table cannot
#'   be read or added to.
#'
#' @inheritParams new_game
#' @param seed The seed of the first game in every tab, or `NULL` for a
#'   different one each time. New games pick their own seed.
#' @param ... Passed on to [shiny::runApp()], such as `port`,
#'   `launch.browser` or `host`.
#'
#' @return What [shiny::runApp()] returns once the app is stopped.
#' @seealso [play()] to play in the console.
#' @export
#' @examples
#' if (interactive() && requireNamespace("shiny", quietly = TRUE)) {
#'   play_app()
#'   play_app(game_config(rows = 8, cols = 5), seed = 2024, port = 8080)
#' }
play_app <- function(config = game_config(), seed = NULL, ...) {
  check_shiny()
  config <- as_config(config)
  # Refuse a bad seed here rather than in every tab.
  if (!is.null(seed)) seed <- check_seed(seed)
  old <- options(shiny.maxRequestSize = app_max_upload)
  on.exit(options(old))
  do.call(shiny::runApp, c(list(plumtide_app(config, seed)),
                           run_options(...)))
}

# What play_app() passes on to shiny::runApp(): the caller's options, with
# the app listening on 127.0.0.1 unless another host is asked for.
run_options <- function(...) {
  args <- list(...)
  if (is.null(args[["host"]])) args[["host"]] <- "127.0.0.1"
  args
}

# The largest upload the app accepts (a game record to load), in bytes.
app_max_upload <- 1024^2

# shiny brings htmltools and jsonlite, which the app uses too.
check_shiny <- function(installed = requireNamespace("shiny",
                                                      quietly = TRUE)) {
  if (!installed) {
    abort(paste0("`play_app()` needs the shiny package, which is not ",
                 "installed. Install it with install.packages(\"shiny\")."))
  }
}

# The app object that play_app() runs.
plumtide_app <- function(config = game_config(), seed = NULL) {
  shiny::shinyApp(app_ui(), app_server(config, seed))
}


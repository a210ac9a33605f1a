#' Play in the browser
#'
#' Starts a small web app (built with the `shiny` package) in which the
#' game is played with the mouse, touch or the keyboard. It opens in your
#' browser (or RStudio's Viewer) and listens on `127.0.0.1`, so only this
#' computer can reach it, unless you pass another `host`. Every browser
#' tab gets a game of its own. `play_app()` serves until you interrupt R
#' (Escape, or Ctrl+C in a terminal); from a shell,
#' `Rscript -e 'plumtide::play_app(port = 8080, launch.browser = FALSE)'`
#' serves it at `http://127.0.0.1:8080/`.
#'
#' @section Playing:
#' Click or tap anywhere in a column, or on its number under the board, or
#' press the number (`1` to `9`), to drop the next tile there. The buttons
#' have keys of their own:
#' * `c` or *Continue* continues a game that is over, while continues
#'   are left;
#' * `n` or *New game* starts a new one (asked first while a game is in
#'   progress); the *Board* setting starts one on another board (4 x 4 to
#'   10 x 10);
#' * `h` or *Hint* marks the column [hint()] would play and says why in a
#'   few words ("merges now for +8"); `u` or *Undo* takes the last move
#'   back with [undo()] while the game can go on. Either marks the game
#'   as assisted, as in [play()].
#'
#' Turns are animated at the pace of the *Speed* setting (Normal, Fast or
#' Instant, kept in the browser); *How to play* shows the rules in
#' pictures; the best score of the configuration stands beside the score.
#' The page fits screens from 320 pixels wide, follows the system's dark
#' mode and reduced motion, and works by keyboard (the arrow keys move
#' over the board, Enter or Space drops) and with a screen reader, which
#' is told each turn.
#'
#' @section The game of the day:
#' *Today's game* starts the game of the day (see [play()]): the same game
#' for everybody on the date, with the player's streak, best score and the
#' time to the next one. Each browser has one ranked attempt a day, kept
#' in the browser's storage; a later game of the same day is practice,
#' which its title says and which does not join the best scores.
#'
#' @section Addresses, files and best scores:
#' After every move the page's address holds the game: a reload brings it
#' back (as does the page by itself when the connection to R comes back),
#' and the address opened on another computer running the app plays the
#' same game on. *Share* copies the address of a game in progress (not on
#' the game of the day, whose address would give its moves away) and the
#' result of a game that is over, a short text without its moves. *Save
#' game* downloads the game as the file [save_game()] writes; *Load game*
#' reads one. A damaged or changed file or address is refused with the
#' reason, and the game stays as it was.
#'
#' A game that ends for good in the app (over, with no continue left)
#' joins the best scores as one played with [play()] does: the console and
#' every tab share the table of [high_scores()] shown below the game. When
#' the best scores cannot be reached, the game is kept in the data folder
#' and added once they answer, even once the tab is closed. The best
#' scores and the app's key are kept in the data folder (see
#' [data_folder()]), unless `scores` names another database; unfinished
#' games are not kept there for [play()] to resume.
#'
#' @section Signed addresses and unverified games:
#' The app signs the addresses of the games it plays, with a key it makes
#' once and keeps in the data folder (the file `app-key`, readable by you
#' only; see [data_folder()]). A game restored from an address without a
#' valid signature (written by hand, changed, or signed by an app with
#' another data folder) or loaded from a file plays as any other, but
#' joins the best scores marked *unverified*; the notice on restoring or
#' loading says so. The mark tells only where a game's moves came from:
#' it cannot tell who played them, or whether help came from outside the
#' app. Anyone who can read the key can sign any address. When the data
#' folder cannot be written, the app signs nothing and says so in R's
#' console.
#'
#' @section Limits:
#' One R process serves every tab, one request at a time, so the app
#' bounds what each tab and each address may ask (at most 1,000 moves in
#' an address or a file, about 10 moves a second from a tab, 20 tabs from
#' one address; `per_address` raises the latter) and refuses the rest
#' with a message, changing nothing. It cannot bound what Shiny reads
#' before it, so for a server that others can reach use [serve_app()],
#' even with one process; `play_app()` says so when it listens on an
#' address other computers can reach. Every limit, the page's ids for
#' those who script it, and how addresses are written and signed are in
#' the article "Developing plumtide" on the package's website.
#'
#' @inheritParams new_game
#' @param seed The seed of the first game in every tab, or `NULL` for a
#'   different one each time. New games pick their own seed.
#' @param ... Passed on to [shiny::runApp()], such as `port`,
#'   `launch.browser` or `host`.
#' @param daily `TRUE` to start every tab on the game of the day (see
#'   [play()]) in place of `config` and `seed`.
#' @param scores Where the best scores are kept, while the app runs: a
#'   function that returns a DBI connection, or an address such as
#'   `"postgresql://plumtide@db.example.org/plumtide"`, as
#'   `options(plumtide.scores = )` takes them (see [high_scores()]);
#'   `NULL` keeps the option's (by default the SQLite file in the data
#'   folder).
#' @param per_address How many players one address may stand for: the
#'   limits of a client (its tabs, how often it opens one, its share of
#'   the process's time) are this many times those of one player. Raise it
#'   for players who share one address, as a class behind one router does.
#'
#' @return What [shiny::runApp()] returns once the app is stopped.
#' @seealso [play()] to play in the console; [serve_app()] to serve many
#'   players from several processes.
#' @export
#' @examples
#' if (interactive() && requireNamespace("shiny", quietly = TRUE)) {
#'   play_app()
#'   play_app(game_config(rows = 8, cols = 5), seed = 2024, port = 8080)
#' }
play_app <- function(config = game_config(), seed = NULL, ..., daily = FALSE,
                     scores = NULL, per_address = 1) {
  check_shiny()
  check_flag(daily, "daily", "`daily` must be TRUE or FALSE.")
  per_address <- check_per_address(per_address)
  config <- as_config(config)
  # Refuse a bad seed here rather than in every tab.
  if (!is.null(seed)) seed <- check_seed(seed)
  if (!is.null(scores)) scores_target(scores)
  options <- run_options(...)
  if (!is_loopback(options$host) && !isTRUE(getOption("plumtide.app_front"))) {
    message(paste("plumtide: play_app() is open to other computers. For a",
                  "server others reach, serve_app() (even with one process)",
                  "bounds what a visitor sends before R reads it."))
  }
  old <- options(shiny.maxRequestSize = app_max_upload,
                 plumtide.scores = scores %||% getOption("plumtide.scores"))
  on.exit(options(old))
  do.call(shiny::runApp, c(list(plumtide_app(config, seed, daily,
                                             per_address)),
                           options))
}

# Whether `host` is this computer only.
is_loopback <- function(host) {
  is_string(host) && (grepl("^127[.]", host) || host %in% c("::1",
                                                            "localhost"))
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

# shiny brings htmltools and jsonlite, which the app uses too; `fun` is
# the function that needs it, as the refusal names it.
check_shiny <- function(installed = requireNamespace("shiny", quietly = TRUE),
                        fun = "play_app") {
  if (!installed) {
    abort(paste0("`", fun, "()` needs the shiny package, which is not ",
                 "installed. Install it with install.packages(\"shiny\")."))
  }
}

# The app object that play_app() runs; from its start, the process adds
# the finished games kept in the data folder (see start_kept_rounds()).
plumtide_app <- function(config = game_config(), seed = NULL, daily = FALSE,
                         per_address = 1) {
  shiny::shinyApp(app_ui(), app_server(config, seed, daily = daily,
                                       limits = client_limits(per_address)),
                  onStart = start_kept_rounds)
}

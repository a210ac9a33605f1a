#' Play in the browser
#'
#' Starts a small web app (built with the `shiny` package) in which the
#' game is played with the mouse, touch or the keyboard: click or tap
#' anywhere in a column or on its number under the board, or press the
#' number (`1` to `9`), to drop the next tile there; press `c` or the
#' Continue button to continue a game that is over, and `n` or the New
#' game button to start a new one (asked first while a game is in
#' progress, that is whenever the game in R has moves, even while its
#' first turn still plays; while that question is open, board clicks and
#' keys do nothing). `h` or Hint marks the column the lookahead of
#' [hint()] would play, and says in a few words why ("merges now for
#' +8"); `u` or Undo takes the last move back with [undo()], while the
#' game can go on (not once it has ended for good and joined the best
#' scores). Either marks the game as assisted, as in [play()]. The Board
#' setting starts a new game on another board (4 x 4 to 10 x 10, asked
#' first while a game is in progress).
#'
#' Each turn is animated with the tiles themselves: the tile falls, a
#' group about to merge slides into the tile it becomes, which pops with
#' a "+8" rising from it, tiles above fall into the room made, a chain
#' shows its count ("x3", with a times sign) from its second merge on,
#' and the score counts
#' up. The steps of a chain get the time they need: at the Normal speed a
#' drop that merges nothing plays in about a third of a second and each
#' merge about a third more, the turn stretching up to a cap (see
#' [play()], whose console turns play at the same pace). On a first visit
#' the page shows the rules in pictures (a drop, a merge of two, a merge
#' of three, the end of a game); How to play shows them again. The best
#' score of the configuration stands beside the score (on the game of the
#' day, the day's best), with "New best!" once the game passes it.
#'
#' The app opens in your browser (or RStudio's Viewer). It listens on
#' `127.0.0.1`, so only this computer can reach it, unless you pass another
#' `host`. Every browser tab gets a game of its own. From a shell,
#' `make app` starts it and prints its address.
#'
#' @section Any screen, any habit:
#' The page fits any screen from 320 pixels wide up, upright or on its
#' side: the board's square cells take the largest size that fits both the
#' width and the height left for them (on a phone held sideways the
#' controls move beside the board), the numbers under it stay under their
#' columns, tile numbers shrink to fit their cells, and only the
#' best-score table scrolls sideways, in its own box. Where a board is so
#' large that its numbers cannot be read, the page says so and offers a
#' zoomed view that scrolls.
#' A double tap on the board does not zoom. The page follows the system's
#' dark mode, with tile colours of its own that are as readable as the
#' light ones. With reduced motion asked for in the system's settings,
#' nothing moves: a turn shows only the still pictures of its merges (the
#' group, then the tile it made, with its "+8"), briefly. The Speed
#' setting (Normal; Fast, at three times that pace; or Instant, with no
#' frames) is kept in the browser for the next visit. On a touch screen
#' every button and setting is at least 44 pixels each way, and the
#' buttons stand above the status message, so that a message that wraps
#' moves none of them.
#'
#' The page tells what happened: after Undo, "Took back the drop in column
#' 3." (or the column); at the end of a game a recap of the score, the
#' largest tile, the moves, the rank among the best scores, and whether a
#' continue can still be used.
#'
#' @section The game of the day:
#' *Today's game* starts the game of the day (see [play()]), the same for
#' everybody on the date, shown under its title ("Game of the day, 3
#' January 2027") with the player's streak, days played, best score and
#' the time to the next game. Each browser has one ranked attempt a day:
#' the page keeps its record in the browser's storage (the day's attempt
#' by its address, so that a reload finds it again, and its score); a
#' later game of the same day is practice, which the title says ("practice,
#' not ranked") and which does not join the best scores. (The record is
#' the player's own: a browser that forgets its storage can try again.)
#' Once a game is over, Share copies its result as a short text without a
#' link and without a move: the day (or the board's size), the score, the
#' largest tile, the merges and the longest chain, and a row of squares,
#' one per doubling up to the largest tile. While a game goes on, Share
#' copies its address, except for the game of the day, whose address
#' would hold its moves. A date's game is the game of the day only once
#' that day has begun somewhere on Earth (at UTC+14): an address of a later
#' date's seed plays as an ordinary game, and says so.
#'
#' For the keyboard and screen readers the board is one grid and one Tab
#' stop: the arrow keys move between cells (Home and End go to the first
#' and last column), and Enter or Space drops into the column in focus. A
#' polite live region tells each turn in words: the tile, the column and
#' row where it landed, its merges and the new score.
#'
#' @section The game in the address:
#' After every move the page's address holds the game (without loading
#' the page again), so a reload brings it back, and the address opened in
#' another tab, or on another computer running the app, plays the same
#' game from there, whatever configuration that app was started with.
#' Share copies the address of a game in progress (or shows it to copy by
#' hand). The query
#' parameter `game` holds fields separated by `_`: the format's version
#' (`1`); the eight settings of [game_config()] in their order, the spawn
#' distribution as `u`, `l` or `h` (uniform, weighted low or high); the
#' seed; the moves, one character each (`0` a continue, `1` to `9` then
#' `a` to `z` columns 1 to 35); and, for an assisted game, the hints and
#' undos used as `hints.undos`. The default game of seed 42 after drops
#' into columns 4, 4 and 3 is `?game=1_6_7_3_64_u_0.5_2_2_42_443`.
#'
#' An address is checked as a loaded file is: at most 1,100 characters
#' and 1,000 moves, the package's limits on the board, a valid
#' configuration and seed, and every move replayed. A damaged, oversized or
#' impossible one is refused with the reason in the status message, and a
#' new game starts; so is one that R cannot even decode (a `%00`, bytes
#' that are not UTF-8). A game on a board wider than 35 columns, or longer
#' than 1,000 moves, is not written into the address (it plays on in its
#' tab, and Save keeps it). When the connection to R is lost, the page
#' says so and offers a reload, which brings the game back from the
#' address; it reloads by itself once the app answers again.
#'
#' @section One app for many players:
#' One R process serves every tab, one request at a time, so the app keeps
#' each request short (about 100 ms of R's time at most, on any board it
#' accepts) and lowers its own limits where the rules cannot be cut short:
#' * An address or an uploaded file holds at most 1,000 moves (every move
#'   is replayed when it is read).
#' * A hint searches 4 drops ahead, as [hint()] does: its beam search
#'   makes at most a fixed number of drops per level, so it stays short on
#'   every board the app accepts (the app would look less far on a board
#'   where it could not; its message says how far it looked).
#' * A tab may send about 10 moves a second on average, in bursts of 30
#'   (a hint or a file counts as 5 moves): far more than anyone plays.
#'   What a tab sends faster is refused, once in the status message, and
#'   changes nothing.
#' * A client (every tab and session from one address) holds at most 20
#'   tabs, opens about 2 a second (20 at once; a tab may restore an
#'   address) and loads files within the same pace, and its requests take
#'   at most a quarter of a second of the process's time a second (as
#'   much at once); past that its moves are refused for a moment. The process
#'   takes 500 tabs in all. `per_address` raises the client's limits for
#'   an address that stands for many players (a class behind one router).
#' * An uploaded file is removed once it is read.
#' * Nothing a tab sends ends its session. What is not what the page sends
#'   is refused with a message and changes nothing; should R itself fail
#'   in a request, the page says so and plays on with the game as it was
#'   (or a new one), and the error is written to R's console.
#'
#' What no page does closes its tab, and the page says why: a second start
#' on one connection (Shiny's `init` message, which runs a tab's start
#' again), a tab that keeps sending far past its pace (about 200 moves
#' refused in a row), and one that does not read what it is sent (the
#' page acknowledges each message it receives, by a receipt no one can
#' guess, and a tab is closed past 16 MiB unread, a client past 32 MiB).
#'
#' These limits act once Shiny has read a message: neither Shiny nor httpuv
#' can bound a WebSocket message's size, or drop one, before that. A flood
#' of messages, or one of hundreds of megabytes, therefore still costs a
#' single process the time and memory to read it. For a server that others
#' can reach, use [serve_app()] (with one process or many): its nginx reads
#' every message before any R process does, and drops or refuses there
#' what no page sends. `play_app()` says so when it listens on an address
#' other computers can reach.
#'
#' When the connection to R is lost (its process stopped, say), the page
#' says so and reloads by itself once the app answers again, the game
#' restored from its address; a tab that the app closed says why and stays
#' as it is.
#'
#' @section Signed addresses and the unverified mark:
#' The app signs the addresses of the games it has played: `&sig=` follows
#' the `game` parameter, a keyed hash (HMAC-SHA256, from the `openssl`
#' package) of it under a key the app makes once and keeps in the data
#' folder, in the file `app-key`, readable by its owner only and never
#' shown. Every app process that shares the data folder shares the key.
#' An address is signed only when every move in it was answered by an app
#' holding the key: a game begun in the app, or restored from an address
#' the app signed, and played on there. A game restored from an address
#' without a valid signature (written by hand, altered, stripped of its
#' hints and undos, or signed with another data folder's key), and a game
#' loaded from a file, play as any other, but their addresses are not
#' signed, so they stay unverified through every reload and every later
#' move (with their hints and undos counted); if they end in the app they
#' join the best scores marked *unverified*, and the notice on restoring or
#' loading says so. A new game, or Today's game, is the app's own again.
#' A game begun in the app, or restored from an address the app signed,
#' joins unmarked (or "assisted", as its hints and undos say). A game the
#' app played joins the best scores as it stands, without being replayed
#' again: the app played or replayed every move of it itself.
#'
#' The mark shows only where a game's history came from. A valid
#' signature proves that this app (some process holding its key) played
#' every move of that address, with its counts of hints and undos; so a
#' hint or undo cannot be taken off a signed address. It cannot prove who
#' played the moves, that an address was not shared and finished by
#' someone else, that the player did not go back to an earlier address of
#' the same game (which undoes moves without counting them), or that no
#' help came from outside the app (say [hint()] run in the console on the
#' same seed). Anyone who can read the key file can sign any address;
#' without `openssl`, or when the data folder cannot be written, the app
#' signs nothing and says so in R's console.
#'
#' @section Moves made while a turn is playing:
#' Nothing the player does is lost or played twice. Each click or key
#' press is sent to R at once and played there in the order it arrived;
#' the page plays the turns one after the other, each to its end, before
#' it shows what came next (a following turn, a refusal, a new game). So
#' clicking a column twice makes two moves, and a move made during an
#' animation waits for it; while moves wait, the turn on screen hurries
#' to its end, so a burst of clicks is shown as soon as it is played.
#' Holding a key down (any key, also Enter on a button) makes one move,
#' not many.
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
#' [load_game()], never evaluated, and files over 1 MiB are refused before
#' they are read, as are files of more than 1,000 moves before their moves
#' are replayed. A file that is too large, not a game, damaged or
#' changed is refused in the status message with the loader's reason,
#' naming the file as you named it, and the game stays as it was.
#'
#' Below the game, the table of [high_scores()] for the game's
#' configuration. A game that ends for good in the app (over, with no
#' continue left) joins the best scores just as one played with [play()]
#' does, in the same database, so the console and every tab share one
#' table; the page then marks the game's row, or says that it is not among
#' the ten best. When the best scores cannot be reached (a database server
#' gone away), the page says so, and the game is kept in the data folder
#' and added as soon as they answer, even once the tab is closed. The table is read again when a game ends for good or is
#' loaded. The app does not keep unfinished games for [play()] to resume.
#' `scores` (or `options(plumtide.scores = )`) names another database, and
#' `options(plumtide.data_dir = folder)` another data folder.
#'
#' @section Page contract:
#' Tests and scripts that drive the page can rely on these:
#' * The board is the element with id `board`, an ARIA grid of rows of
#'   grid cells with one Tab stop (the cell with `tabindex="0"`). Every
#'   cell in it has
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
#'   During a turn `#message` reads "Playing column 3..." (or the
#'   turn's column), `#next` leaves out the tile falling, `#score` counts
#'   up, and `#chain` (hidden otherwise) shows a chain's count ("x2");
#'   each merge adds a `.gain` element ("+8") to the board's area for a
#'   moment. `#announce` is a polite live region (out of sight)
#'   that tells each turn, refusal and notice in words.
#' * `best` holds the best score of the table shown (a dash when it is
#'   empty), under the label `best-label` ("Best", or "Best today" on the
#'   game of the day); `new-best` ("New best!") shows once the game's score
#'   has passed it. `game-title` holds the title of a game of the day
#'   (with "(practice, not ranked)" for practice), empty otherwise;
#'   `daily-stats` the player's statistics on the game of the day. `rules`
#'   is the dialog of the rules, closed by `rules-close` and opened by
#'   `how-to-play`; it opens by itself on the first visit (kept in the
#'   browser's storage as `plumtide-rules-seen`). `board-size` chooses the
#'   board of a new game (`"6x7"`, rows x columns). The record of games
#'   of the day is kept in the browser's storage as `plumtide-daily`.
#' * `#columns` holds one tap target per column (`data-drop`, the column);
#'   after a hint, the hinted column's target and every cell of that
#'   column have `data-hint="true"`. The first of the next tiles has
#'   `data-first="true"`. `recap` (hidden while the game goes on) holds
#'   the game-over recap; `share-text` the result to share once the game
#'   is over. `daily` starts the game of the day. `zoom` (shown only
#'   when the cells are too small to read) zooms the board in.
#' * The buttons with ids `continue`, `hint`, `undo`, `new-game` and
#'   `share` do what their names say; `continue` is disabled unless the
#'   game is over and continues remain, `hint` while it is over, `undo`
#'   at its start and once it has ended for good. While a game is in
#'   progress, New game shows `confirm-new` with the buttons `confirm-yes`
#'   and `confirm-no`. `share-box` holds, in `share-text`, the result that
#'   Share copied (or could not copy), or, in `share-link`, the link to
#'   copy by hand when the clipboard refused. `speed` is the speed
#'   setting (`normal`, `fast`,
#'   `instant`), kept in the browser's storage as `plumtide-speed`.
#'   `connection` (an alert, hidden until the connection is lost) holds
#'   the `reload` button.
#' * The page sends its moves as the input `action`, a list whose `type`
#'   is `"drop"` (with a whole number `column`), `"continue"`, `"new"`
#'   (optionally with `rows` and `cols`, a size the page offers),
#'   `"hint"`, `"undo"`, `"daily"` (optionally with `practice = TRUE`) or
#'   `"practice"` (the game of the day in play is practice). The page's
#'   query string is read once,
#'   when the tab connects; the address the page is sent to follow holds the
#'   `game` parameter and its signature `sig`.
#' * `save` is the link that downloads the game; `load` is the file
#'   chooser (labelled "Load game") whose upload the app reads. A file
#'   larger than the `load` element's `data-max-bytes` is refused in the
#'   page; nothing but an upload that Shiny received is ever read.
#' * `high-scores` is the best-score table: a caption, a header row, and
#'   one body row per entry, best first, whose cells are the rank (a row
#'   header), score, largest tile, moves, continues used, seed and when
#'   the game ended (`YYYY-MM-DD HH:MM` in R's time zone), numbers with
#'   their thousands marked as in the recap. The row of the game just
#'   ended has `data-new="true"`. `high-scores-note` is a
#'   polite live region under it: where the game just ended placed, that
#'   no game of the configuration has ended yet, or why the table cannot
#'   be read or added to.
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
check_shiny <- function(installed = requireNamespace("shiny",
                                                      quietly = TRUE),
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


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

# --- page --------------------------------------------------------------------

# The page's skeleton; the script fills in the board and figures from what
# the server sends.
app_ui <- function() {
  tags <- shiny::tags
  figure <- function(label, id) {
    tags$div(class = "figure", tags$dt(label), tags$dd(id = id))
  }
  page <- shiny::tagList(
    tags$head(
      tags$title("plumtide"),
      tags$meta(name = "viewport", content = "width=device-width")
    ),
    app_dependency(),
    tags$main(
      class = "plumtide",
      tags$h1("plumtide"),
      tags$dl(
        class = "figures",
        figure("Score", "score"),
        figure("Moves", "moves"),
        figure("Next", "next"),
        figure("Continues", "continues"),
        figure("Seed", "seed")
      ),
      tags$div(id = "board", role = "table", `aria-label` = "Board",
               `data-animating` = "false"),
      tags$div(id = "columns", role = "group",
               `aria-label` = "Drop into column"),
      tags$p(id = "phase", `aria-hidden` = "true"),
      tags$p(id = "message", role = "status", `aria-live` = "polite",
             "Connecting..."),
      tags$div(
        class = "controls",
        tags$button(id = "continue", type = "button", disabled = NA,
                    "Continue"),
        tags$button(id = "new-game", type = "button", "New game"),
        record_controls()
      ),
      tags$p(class = "help",
             "Click a column or press its number to drop the next tile.",
             "Press c to continue a finished game, n for a new game.",
             "Moves made while a turn plays wait for it to end."),
      scores_table()
    )
  )
  attr(page, "lang") <- "en"
  page
}

# Save (a link that downloads the game's record) and Load (a file chooser,
# its label drawn as a button; the chooser itself stays in the keyboard's
# reach, only out of sight).
record_controls <- function() {
  tags <- shiny::tags
  shiny::tagList(
    tags$a(id = "save", class = "shiny-download-link button", href = "",
           target = "_blank", download = NA, "Save game"),
    tags$label(
      class = "button", `for` = "load", "Load game",
      tags$input(id = "load", type = "file", class = "visually-hidden",
                 accept = ".json,application/json",
                 `data-max-bytes` = format(app_max_upload, scientific = FALSE))
    )
  )
}

# The best scores of the game's configuration, filled in by the script,
# and a line about them (the rank of a game just ended, or a problem).
scores_table <- function() {
  tags <- shiny::tags
  shiny::tagList(
    tags$table(
      id = "high-scores",
      tags$caption("Best scores for this configuration"),
      tags$thead(tags$tr(lapply(scores_columns, function(name) {
        tags$th(scope = "col", name)
      }))),
      tags$tbody()
    ),
    tags$p(id = "high-scores-note", role = "status", `aria-live` = "polite")
  )
}

scores_columns <- c("Rank", "Score", "Largest tile", "Moves", "Continues",
                    "Seed", "Ended")

# The page's script and stylesheet, served from the installed package.
app_dependency <- function() {
  htmltools::htmlDependency(
    name = "plumtide-app",
    version = as.character(utils::packageVersion("plumtide")),
    src = c(file = system.file("app", package = "plumtide")),
    script = "app.js",
    stylesheet = "app.css"
  )
}

# --- server ------------------------------------------------------------------

# One game per browser tab. Each move the page sends is played at once and
# answered with one message, then, when it ended the game for good, the
# best scores it joined; an uploaded file is answered with the loaded game
# or the refusal. The page plays those messages in order. Save downloads
# the game's record. `send` delivers a message to the page (replaced in
# tests).
app_server <- function(config, seed, send = send_to_page) {
  force(config)
  force(seed)
  function(input, output, session) {
    game <- new_game(config, seed)
    send(session, setup_message())
    send(session, state_message(game))
    send(session, scores_message(game$config))
    shiny::observeEvent(input$action, {
      before <- game
      step <- app_step(game, input$action)
      game <<- step$game
      send(session, step$message)
      if (!game_finished(before) && game_finished(game)) {
        added <- add_to_scores(game)
        send(session, scores_message(game$config, added))
      }
    })
    output$save <- shiny::downloadHandler(
      filename = function() save_file_name(game),
      content = function(file) save_game(game, file),
      contentType = "application/json"
    )
    shiny::observeEvent(input$load, {
      step <- app_load(game, input$load)
      game <<- step$game
      for (message in step$messages) send(session, message)
    })
  }
}

send_to_page <- function(session, message) {
  session$sendCustomMessage("plumtide", message)
}

# Plays one action from the page: returns the next game and the message
# for the page. Anything refused (by the checks below or by the game)
# leaves the game as it was and is answered with the reason.
app_step <- function(game, action) {
  tryCatch({
    move <- read_action(action, ncol(game$board))
    switch(move$type,
      drop = {
        game <- drop_tile(game, move$column, animate = TRUE)
        list(game = game, message = turn_message(game))
      },
      continue = {
        game <- continue_game(game)
        list(game = game, message = state_message(game))
      },
      new = {
        game <- new_game(game$config)
        list(game = game, message = state_message(game))
      }
    )
  }, plumtide_error = function(e) {
    list(game = game, message = refusal_message(conditionMessage(e)))
  })
}

app_actions <- c("drop", "continue", "new")

# --- saving, loading and best scores ------------------------------------------

# The name a saved game is offered under: its seed and number of moves.
save_file_name <- function(game) {
  sprintf("plumtide-%d-%d.json", attr(game, "seed"),
          scalar_or(game$moves, 0L))
}

# Reads a game file sent from the page: returns the next game and the
# messages for the page. A refused file leaves the game as it was.
app_load <- function(game, upload) {
  tryCatch({
    file <- read_upload(upload)
    loaded <- file$game
    messages <- list(
      state_message(loaded),
      notice_message(sprintf('Loaded "%s": seed %d, %d moves.', file$name,
                             attr(loaded, "seed"), loaded$moves)),
      scores_message(loaded$config)
    )
    list(game = loaded, messages = messages)
  }, plumtide_error = function(e) {
    list(game = game, messages = list(refusal_message(conditionMessage(e))))
  })
}

# The game in an uploaded file, and the file's name as the player knows
# it. Only a file that Shiny received (a one-row table naming a file in a
# folder of its own under this session's temporary folder) is read, and
# only when it is small enough; then the records loader parses it as JSON
# and replays it. Its refusals name the file by the player's name for it.
read_upload <- function(upload, uploads = tempdir()) {
  path <- upload_path(upload, uploads)
  name <- upload_name(upload$name)
  size <- file.size(path)
  if (!is.na(size) && size > app_max_upload) {
    file_error(name, "Cannot load", sprintf(
      "at %s bytes it is larger than the %s bytes the app accepts.",
      format_score(size), format_score(app_max_upload)))
  }
  game <- tryCatch(load_game(path), plumtide_file_error = function(e) {
    file_error(name, e$action, e$problem)
  })
  list(game = game, name = name)
}

# The path of the uploaded file, or a refusal for anything that is not an
# upload (a value forged in the page could name any file on the server).
upload_path <- function(upload, uploads) {
  ok <- is.data.frame(upload) && nrow(upload) == 1 &&
    all(c("name", "datapath") %in% names(upload)) &&
    is_string(upload$name) && is_string(upload$datapath) &&
    file.exists(upload$datapath)
  if (ok) {
    # The file's own place, every link and ".." resolved.
    path <- normalizePath(upload$datapath, mustWork = FALSE)
    ok <- identical(dirname(dirname(path)),
                    normalizePath(uploads, mustWork = FALSE))
  }
  if (!ok) abort("The page sent a file that is not an upload.")
  path
}

# The uploaded file's own name, fit to show: no folders or control
# characters, at most 60 characters.
upload_name <- function(name) {
  if (!validUTF8(name)) return("the file")
  name <- gsub("[[:cntrl:]]", "", basename(name))
  if (nchar(name) > 60) name <- paste0(substr(name, 1, 57), "...")
  if (nzchar(name)) name else "the file"
}

# Adds a game that has ended for good to the best scores, as play() does
# (under the same lock): its rank, NA when it is not among the best, or
# the reason it could not be added. Nothing here stops the app.
add_to_scores <- function(game) {
  tryCatch({
    rank <- add_high_score(game)
    list(rank = as.vector(rank), score = game$score,
         notes = attr(rank, "notes"))
  }, error = function(e) list(problem = conditionMessage(e)))
}

# The action as the page sent it, checked: a named list with a `type` of
# "drop", "continue" or "new" and, for a drop, a whole `column` on the
# board. Returns list(type, column).
read_action <- function(action, cols) {
  type <- if (is.list(action) && !is.null(names(action))) action[["type"]]
  if (!is.character(type) || length(type) != 1 || is.na(type) ||
      !type %in% app_actions) {
    abort("The page sent a move that is not understood.")
  }
  column <- NULL
  if (type == "drop") column <- read_column(action[["column"]], cols)
  list(type = type, column = column)
}

read_column <- function(column, cols) {
  if (!is.numeric(column) || length(column) != 1 || is.na(column) ||
      column != trunc(column)) {
    abort("The column must be a single whole number.")
  }
  if (column < 1 || column > cols) {
    abort("column is outside the board.")
  }
  as.integer(column)
}

# --- messages to the page ---------------------------------------------------

# Every message is JSON made here, so that what the page receives does not
# depend on how Shiny would encode R values (a one-cell board stays a
# nested array, scores keep every digit). Boards are arrays of rows, the
# bottom row first.

# The colours of the tiles, sent once.
setup_message <- function() {
  encode_message(list(
    kind = "setup",
    fill = I(tile_palette()),
    ink = I(tile_ink(2^seq_along(tile_palette()))),
    empty = empty_fill()
  ))
}

# The game as it stands, shown at once.
state_message <- function(game) {
  encode_message(list(kind = "state", state = page_state(game)))
}

# A turn: its frames, played at `fps`, then the game as it stands. The
# frames' boards and highlights go as two arrays indexed [frame][row][col]
# (one conversion each, which keeps the encoding fast).
turn_message <- function(game) {
  animation <- game$animation
  frames <- animation$frames
  phases <- vapply(frames, `[[`, "", "phase")
  encode_message(list(
    kind = "turn",
    fps = max(1L, scalar_or(animation$fps, 8L)),
    phases = I(phases),
    labels = I(vapply(phases, phase_label, "", USE.NAMES = FALSE)),
    boards = stack_frames(frames, "board", dim(game$board)),
    highlights = stack_frames(frames, "highlight", dim(game$board)),
    state = page_state(game)
  ))
}

# The frames' matrices named `part` as one array [frame, row, col].
stack_frames <- function(frames, part, dims) {
  values <- unlist(lapply(frames, `[[`, part), use.names = FALSE)
  stacked <- array(as.integer(values), c(dims, length(frames)))
  aperm(stacked, c(3L, 1L, 2L))
}

refusal_message <- function(text) {
  encode_message(list(kind = "refused", message = text))
}

# A status message that is not a refusal.
notice_message <- function(text) {
  encode_message(list(kind = "notice", message = text))
}

# The best scores of `config`, each row as the table's cells (in the order
# of `scores_columns`), and a note: how a game just added (from
# add_to_scores()) placed, or why the table cannot be had.
scores_message <- function(config, added = NULL) {
  force(added) # a game to add is added before the table is read
  table <- tryCatch(high_scores(config), error = function(e) e)
  problem <- if (inherits(table, "error")) conditionMessage(table)
  if (!is.null(problem)) table <- high_scores_empty()
  encode_message(list(
    kind = "scores",
    rows = I(lapply(seq_len(nrow(table)), function(i) {
      I(scores_cells(table[i, ]))
    })),
    marked = if (!is.null(added$rank) && !is.na(added$rank)) added$rank,
    note = scores_note(nrow(table), added, problem)
  ))
}

# The cells of one best-score row, as text.
scores_cells <- function(row) {
  text <- scores_text(row)
  c(text$rank, text$score, text$largest_tile, text$moves,
    text$continues_used, text$seed,
    paste0(text$date, if (nzchar(text$assisted)) ", assisted"))
}

# A best-score table with no rows.
high_scores_empty <- function() {
  data.frame(rank = integer(0))
}

# The line under the table: a problem first, then how a game just added
# placed, else whether the table is empty.
scores_note <- function(rows, added, problem) {
  if (!is.null(added$problem)) {
    return(paste("The game could not be added to the best scores:",
                 added$problem))
  }
  if (!is.null(problem)) {
    return(paste("The best scores cannot be shown:", problem))
  }
  if (!is.null(added)) {
    placed <- if (is.na(added$rank)) {
      sprintf("Your score of %s is not among the ten best.",
              format_score(added$score))
    } else {
      sprintf("Your score of %s is number %d of the best scores.",
              format_score(added$score), added$rank)
    }
    return(paste(c(added$notes, placed), collapse = " "))
  }
  if (rows == 0) "No game of this configuration has ended yet." else ""
}

page_state <- function(game) {
  left <- scalar_or(game$continues_remaining, 0L)
  over <- game_is_over(game)
  list(
    board = game$board,
    score = format_score(game$score),
    moves = scalar_or(game$moves, 0L),
    next_tiles = I(as.integer(game$next_tiles)),
    continues_used = scalar_or(game$continues_used, 0L),
    continues_left = left,
    over = over,
    can_continue = over && left > 0,
    seed = attr(game, "seed"),
    message = scalar_or(game$message, "")
  )
}

encode_message <- function(x) {
  jsonlite::toJSON(x, auto_unbox = TRUE, null = "null", digits = NA)
}

# The server: one game per browser tab, the moves and files the page sends
# checked and played, and the best scores games ended in the app join.

# One game per browser tab: the one the page's address holds, if any, else
# a new one. Each move the page sends is played at once and answered with
# one message, then, when it ended the game for good, the
# best scores it joined; an uploaded file is answered with the loaded game
# or the refusal. The page plays those messages in order. Save downloads
# the game's record. `send` delivers a message to the page (replaced in
# tests).
app_server <- function(config, seed, send = send_to_page) {
  force(config)
  force(seed)
  function(input, output, session) {
    search <- shiny::isolate(session$clientData$url_search)
    start <- app_start(config, seed, search)
    game <- start$game
    send(session, setup_message())
    send(session, state_message(game))
    if (!is.null(start$message)) send(session, start$message)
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

# The first game of a tab: the one in the page's address (`search`, the
# query string), told in a notice, or a new game when the address holds
# none or is refused (with the reason). Returns list(game, message).
app_start <- function(config, seed, search) {
  restored <- tryCatch(address_game(search), plumtide_error = function(e) e)
  if (inherits(restored, "plumtide_game")) {
    return(list(game = restored, message = notice_message(sprintf(
      "Restored the game in the address: seed %d, %d moves.",
      attr(restored, "seed"), scalar_or(restored$moves, 0L)))))
  }
  message <- if (inherits(restored, "error")) {
    refusal_message(paste(conditionMessage(restored),
                          "A new game has started."))
  }
  list(game = new_game(config, seed), message = message)
}

send_to_page <- function(session, message) {
  session$sendCustomMessage("plumtide", message)
}

# Plays one action from the page: returns the next game and the message
# for the page. A hint shown marks the game as assisted, as undo() does.
# Anything refused (by the checks below or by the game) leaves the game as
# it was and is answered with the reason.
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
      },
      hint = {
        tip <- hint(game)
        game <- mark_hint(game)
        list(game = game, message = hint_message(tip, game))
      },
      undo = {
        game <- undo(game)
        list(game = game, message = state_message(game))
      }
    )
  }, plumtide_error = function(e) {
    list(game = game, message = refusal_message(conditionMessage(e)))
  })
}

app_actions <- c("drop", "continue", "new", "hint", "undo")

# The action as the page sent it, checked: a named list with a `type` of
# "drop", "continue", "new", "hint" or "undo" and, for a drop, a whole
# `column` on the board. Returns list(type, column).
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
  if (!is_whole_number(column, finite = FALSE)) {
    abort("The column must be a single whole number.")
  }
  if (column < 1 || column > cols) {
    abort("column is outside the board.")
  }
  as.integer(column)
}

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

# The server: one game per browser tab, the moves and files the page sends
# checked and played, and the best scores games ended in the app join.

# One game per browser tab: the one the page's address holds, if any, else
# a new one. Each move the page sends is played at once and answered with
# one message, then, when it ended the game for good, the
# best scores it joined; an uploaded file is answered with the loaded game
# or the refusal. The page plays those messages in order. Save downloads
# the game's record. `send` delivers a message to the page (replaced in
# tests), `clock` gives the time in seconds for the limits, `timer` the
# time a request takes (charged to its client), and `daily` starts the
# game of the day (see daily_game()) in place of a new game of `config`.
#
# No request ends the session: what the page sends that is not a move or
# an upload is refused, a tab that sends faster than a person plays is
# refused until it slows down, and an error of R's own is told and the
# tab plays on (see app_guard()). What no page sends does: a second start
# on one connection, a tab that keeps sending far past its pace, and one
# that does not read what it is sent are closed (see R/app-limits.R for
# these limits and those of each client).
app_server <- function(config, seed, send = send_to_page,
                       clock = app_clock, daily = FALSE,
                       limits = app_limits, timer = app_clock) {
  force(config)
  force(seed)
  force(daily)
  force(limits)
  function(input, output, session) {
    client <- admit_tab(session, send, clock, limits)
    if (is.null(client)) return(invisible())
    outbox <- new_outbox(client)
    session$onSessionEnded(function() outbox_close(outbox))
    closed <- FALSE
    # Sends a message with its receipt; a tab (or client) holding more
    # unread than allowed is closed.
    tell <- function(message) {
      if (closed) return(invisible())
      send(session, with_receipt(message, outbox))
      if (outbox_full(outbox, limits)) close_tab(app_not_reading)
    }
    close_tab <- function(text) {
      if (closed) return(invisible())
      closed <<- TRUE
      send(session, with_receipt(closed_message(text), outbox))
      session$close()
    }
    key <- app_key()
    search <- shiny::isolate(session$clientData$url_search)
    # (The start is paced by client_enter(); the time of requests after it
    # is the client's to spend.)
    start <- app_start(config, seed, search, key, daily)
    game <- start$game
    # Whether this tab's game can join the best scores unmarked: every
    # move of it was played by an app holding the key (it was begun here,
    # or restored from an address this app signed, and played on here).
    # Only then are its addresses signed.
    verified <- start$verified
    signing <- function() if (verified) key
    pace <- new_pace(clock)
    strikes <- new_strikes(clock)
    told <- FALSE
    # A game that ended for good while the best scores could not be reached
    # waits in the tab, and is added as soon as they answer.
    pending <- new_pending_scores()
    retry_pending_scores(session, pending, function(session, message) {
      tell(message)
    })
    tell(setup_message())
    tell(state_message(game, signing()))
    if (!is.null(start$message)) tell(start$message)
    tell(scores_message(game$config, day = game_day(game)))
    # Refuses a request past a limit (telling the tab once, however many
    # follow), closing the tab past its strikes.
    refuse <- function(text) {
      if (strikes() > limits$strikes) return(close_tab(app_too_many_refused))
      if (!told) tell(refusal_message(text))
      told <<- TRUE
      invisible()
    }
    # Plays one request: `work(game, verified)` gives list(game, messages)
    # and, optionally, `verified`; the tab takes the new game and sends the
    # messages, then the best scores when the game just ended for good (or
    # the day's table when the tab moved to another day's game). The time
    # it takes is charged to the tab's client.
    serve <- function(cost, work, start = FALSE) {
      if (closed) return(invisible())
      if (!client_has_time(client)) return(refuse(app_client_busy))
      if (!pace(cost)) return(refuse(app_too_fast))
      if (start && !client_start(client)) return(refuse(app_too_many_starts))
      told <<- FALSE
      begun <- timer()
      on.exit(client_charge(client, timer() - begun))
      before <- game
      step <- app_guard(game, key, function() work(game, verified),
                        verified = verified)
      game <<- step$game
      if (!is.null(step$verified)) verified <<- step$verified
      for (message in step$messages) tell(message)
      if (!game_finished(before) && game_finished(game)) {
        added <- add_or_keep_score(game, verified, pending)
        tell(scores_message(game$config, added, game_day(game)))
      } else if (!identical(game_day(before), game_day(game)) ||
                 !identical(before$config, game$config)) {
        tell(scores_message(game$config, day = game_day(game)))
      }
    }
    shiny::observeEvent(input$action, {
      action <- input$action
      if (is.list(action)) outbox_ack(outbox, action[["receipt"]])
      serve(action_cost(action), function(game, verified) {
        step <- app_step(game, action, key, verified)
        list(game = step$game, messages = list(step$message),
             verified = step$verified)
      })
    })
    # A download takes the client's time too; past its share it fails.
    output$save <- shiny::downloadHandler(
      filename = function() save_file_name(game),
      content = function(file) {
        if (!client_has_time(client)) abort(app_client_busy)
        begun <- timer()
        on.exit(client_charge(client, timer() - begun))
        save_game(game, file)
      },
      contentType = "application/json"
    )
    shiny::observeEvent(input$load, {
      upload <- input$load
      # The file is read at most once, then removed, so that uploads take
      # no room in the temporary folder.
      on.exit(remove_upload(upload))
      serve(app_load_cost, function(game, verified) {
        step <- app_load(game, upload)
        if (step$loaded) step$verified <- FALSE
        step
      }, start = TRUE)
    })
  }
}

# The client of a tab that may start, or NULL once the tab is closed with
# the reason: a second start on its connection (Shiny runs the server
# function again for each start message a connection sends; a page sends
# one), or a client past its limits (see client_enter()). A tab let in
# counts for its client until its session ends.
admit_tab <- function(session, send, clock, limits) {
  if (isTRUE(session$userData$plumtide_started)) {
    return(refuse_tab(session, send, app_started_twice))
  }
  session$userData$plumtide_started <- TRUE
  client <- client_key(session)
  refused <- client_enter(client, clock, limits)
  if (!is.null(refused)) return(refuse_tab(session, send, refused))
  session$onSessionEnded(function() client_leave(client))
  client
}

# Tells a tab why it is closed, and closes it.
refuse_tab <- function(session, send, text) {
  send(session, closed_message(text))
  session$close()
  NULL
}

app_started_twice <- paste("This connection started a second game; only the",
                           "first is played. Reload the page.")
app_too_many_refused <- paste("This tab kept sending moves far faster than",
                              "anyone plays, so it was closed. Reload the",
                              "page to play on.")
app_not_reading <- paste("This tab did not take what the app sent it, so it",
                         "was closed. Reload the page to play on.")
app_client_busy <- paste("The moves from here take more of the app's time",
                         "than it gives one player; they are refused for a",
                         "moment.")

# A message that the app closes this tab, and why; the page says so and
# does not reconnect by itself.
closed_message <- function(text) {
  encode_message(list(kind = "closed", message = clean_text(text, 600L)))
}

# The first game of a tab: the one in the page's address (`search`, the
# query string), told in a notice, or a new game when the address holds
# none or is refused (with the reason). Nothing in an address ends the
# session: what R itself cannot read is refused too. Returns list(game,
# message, verified): `verified` is TRUE for a new game and a game whose
# address this app signed with `key`. With `daily`, the new game is the
# game of the day.
app_start <- function(config, seed, search, key = NULL, daily = FALSE) {
  restored <- tryCatch(read_address(search, key),
                       plumtide_error = function(e) e,
                       error = function(e) {
                         log_app_error(e, "reading an address")
                         address_error("it could not be read.")
                       })
  if (!is.null(restored) && !inherits(restored, "error")) {
    game <- restored$game
    text <- sprintf("Restored the game in the address: seed %d, %d moves.",
                    attr(game, "seed"), scalar_or(game$moves, 0L))
    if (!restored$signed) text <- paste(text, app_unsigned)
    future <- future_day(game)
    if (!is.null(future)) {
      text <- paste(text, sprintf(paste(
        "It is not a game of the day: %s has not begun anywhere yet, so it",
        "plays as an ordinary game."), future))
    }
    return(list(game = game, message = notice_message(text),
                verified = restored$signed))
  }
  message <- if (inherits(restored, "error")) {
    refusal_message(paste(conditionMessage(restored),
                          "A new game has started."))
  }
  game <- if (daily) daily_game() else new_game(config, seed)
  list(game = game, message = message, verified = TRUE)
}

app_unsigned <- paste("The address was not written by this app, so if the",
                      "game ends here it joins the best scores marked",
                      "unverified.")

send_to_page <- function(session, message) {
  session$sendCustomMessage("plumtide", message)
}

# Plays one action from the page: returns list(type, game, message,
# verified), the next game, the message for the page and whether the game
# is verified (see app_server()): a new game or the game of the day is,
# anything else stays as `verified` says. A hint shown marks the game as
# assisted, as undo() does; its search is as deep as the board allows in
# the app's time (app_hint_depth()). Anything refused (by the checks below
# or by the game) leaves the game as it was and is answered with the
# reason. `key` signs the addresses sent, of verified games only.
app_step <- function(game, action, key = NULL, verified = TRUE) {
  tryCatch({
    move <- read_action(action, ncol(game$board))
    game <- switch(move$type,
      drop = drop_tile(game, move$column, animate = TRUE),
      continue = continue_game(game),
      new = new_game(sized_config(game$config, read_board_size(action))),
      hint = {
        tip <- hint(game, depth = app_hint_depth(game$config))
        mark_hint(game)
      },
      undo = {
        back <- undo_in_play(game)
        taken <- took_back_text(game)
        back
      },
      daily = {
        day <- daily_game()
        if (read_practice(action)) practice_game(day) else day
      },
      practice = practice_game(game)
    )
    verified <- verified || move$type %in% c("new", "daily")
    sign <- if (verified) key
    message <- switch(move$type,
      drop = turn_message(game, sign),
      hint = hint_message(tip, game, sign),
      undo = state_message(game, sign, taken),
      state_message(game, sign)
    )
    list(type = move$type, game = game, message = message,
         verified = verified)
  }, plumtide_error = function(e) {
    list(type = "refused", game = game,
         message = refusal_message(conditionMessage(e)), verified = verified)
  })
}

# How deep the app's hint searches on a board of `config`: as deep as
# hint()'s default (4) where its beam search stays within about 100 ms,
# else shallower (never below 1). The beam makes at most the drops of its
# allowance at each level (beam_allowance()), and each drop and valuation
# works through the cells of the board; a budget of 4,000,000 such steps
# keeps a hint under about 100 ms. Every board the app accepts fits at
# depth 4 today (the 50 x 50 board needs 1,625,000 steps); the bound
# holds should the limits or the allowance grow.
app_hint_depth <- function(config, budget = app_hint_budget) {
  for (depth in 4:2) {
    if (hint_steps(config, depth) <= budget) return(depth)
  }
  1L
}

# The most steps of a beam search `depth` drops deep on a board of
# `config`: its cells times the drops its allowance lets it make.
hint_steps <- function(config, depth) {
  allowance <- beam_allowance(depth, config$cols, config$next_count)
  config$rows * config$cols * sum(allowance)
}

app_hint_budget <- 4e6

# Runs `work()`, one request's work on `game`: what it gives, or, for an
# error of R's own (a fault, not a refusal), a message and a game to go on
# with, so that the session lives on. The game before the request goes on
# when it can still be shown, else a new game of its configuration starts.
# The error is written to R's console for whoever runs the app. `key`
# signs the address of a verified game (`verified`, as app_server() keeps
# it; a new game is).
app_guard <- function(game, key, work, verified = TRUE) {
  tryCatch(work(), error = function(e) {
    log_app_error(e, "a request")
    shown <- tryCatch(state_message(game, if (verified) key),
                      error = function(e) NULL)
    text <- "Something went wrong in R; the move was not played."
    if (is.null(shown)) {
      game <- tryCatch(new_game(game$config),
                       error = function(e) new_game(game_config()))
      shown <- state_message(game, key)
      text <- "Something went wrong in R; a new game has started."
      return(list(game = game, verified = TRUE,
                  messages = list(shown, refusal_message(text))))
    }
    list(game = game, messages = list(shown, refusal_message(text)))
  })
}

# Writes an error met while serving a page to R's console.
log_app_error <- function(e, what) {
  message(sprintf("plumtide app: an error in %s: %s", what,
                  conditionMessage(e)))
}

app_actions <- c("drop", "continue", "new", "hint", "undo", "daily",
                 "practice")

# The action as the page sent it, checked: a named list with a `type` of
# "drop", "continue", "new", "hint", "undo", "daily" or "practice" and, for
# a drop, a whole `column` on the board. Returns list(type, column). (A
# new game's size and a game of the day's practice mark are read in
# R/app-choices.R.)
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
  if (!on_board(column, cols)) abort(column_outside_text(column, cols))
  as.integer(column)
}

# Adds a game that has ended for good (at `date`) to the best scores, as
# play() does (the same table): its rank, NA when it is not among the best,
# or the reason it could not be added, and `kept` when the store could not
# be reached (the caller keeps the game and tries again). A game that is
# not `verified` (see app_server()) joins marked unverified; a practice
# game (see R/app-choices.R) is not added. Every game a tab holds was
# played or replayed by the rules in this process, so it is added as it
# stands, without a replay. Nothing here stops the app.
add_to_scores <- function(game, verified = TRUE, date = Sys.time()) {
  if (isTRUE(attr(game, "practice", exact = TRUE))) {
    return(list(practice = TRUE, score = game$score))
  }
  tryCatch({
    rank <- add_played_high_score(scored_game(game, verified), date = date,
                                  wait = app_scores_wait)
    kept_round_now()
    list(rank = as.vector(rank), score = game$score,
         notes = attr(rank, "notes"))
  }, plumtide_scores_error = function(e) {
    list(problem = conditionMessage(e), kept = TRUE)
  }, error = function(e) list(problem = conditionMessage(e)))
}

# A game as it joins the best scores: marked unverified unless `verified`.
scored_game <- function(game, verified) {
  if (!verified) attr(game, "unverified") <- TRUE
  game
}

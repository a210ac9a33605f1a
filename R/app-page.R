# The page: its skeleton, filled in by inst/app/app.js from what the server
# sends.

# The page's skeleton; the script fills in the board and figures from what
# the server sends.
app_ui <- function() {
  tags <- shiny::tags
  figure <- function(label, id, ..., label_id = NULL) {
    tags$div(class = "figure", tags$dt(id = label_id, label),
             tags$dd(tags$span(id = id), ...))
  }
  page <- shiny::tagList(
    tags$head(
      tags$title("plumtide"),
      tags$meta(name = "viewport",
                content = "width=device-width, initial-scale=1"),
      tags$meta(name = "color-scheme", content = "light dark"),
      tags$link(rel = "icon", type = "image/svg+xml", href = favicon_uri())
    ),
    app_dependency(),
    tags$main(
      class = "plumtide",
      tags$header(
        class = "top",
        tags$h1("plumtide"),
        tags$button(id = "how-to-play", type = "button",
                    `aria-haspopup` = "dialog", "How to play")
      ),
      tags$p(id = "game-line", class = "game-line",
             tags$span(id = "game-title"),
             tags$span(class = "seed-line", "Seed ", tags$span(id = "seed"))),
      tags$p(id = "daily-stats", class = "daily-stats", hidden = NA),
      tags$div(id = "connection", role = "alert", hidden = NA,
               tags$p("The connection to R was lost. Reload the page to",
                      "bring the game back: its address holds it."),
               tags$button(id = "reload", type = "button", "Reload")),
      # The figures, the board and what goes with it: one above the other
      # on an upright screen, the board beside the rest on a phone held
      # sideways (see app.css).
      tags$div(
        id = "play", class = "play",
        tags$dl(
          class = "figures",
          figure("Score", "score"),
          figure("Best", "best", " ",
                 tags$span(id = "new-best", class = "badge", hidden = NA,
                           "New best!"),
                 label_id = "best-label"),
          figure("Next", "next"),
          figure("Moves", "moves"),
          figure("Continues", "continues")
        ),
        tags$div(
          id = "board-box", class = "board-box",
          tags$div(
            id = "board-area", class = "board-area",
            tags$div(id = "board", role = "grid", `aria-label` = "Board",
                     `aria-describedby` = "board-help",
                     `data-animating` = "false"),
            # Tap targets under the columns, for the mouse and touch;
            # keyboards and screen readers use the board itself.
            tags$div(id = "columns", `aria-hidden` = "true"),
            # A chain's count during a turn; the live region says it too.
            tags$div(id = "chain", class = "chain", `aria-hidden` = "true",
                     hidden = NA)
          )
        ),
        tags$div(
          class = "side",
          tags$p(id = "zoom-note", hidden = NA,
                 tags$span(id = "zoom-text"),
                 tags$button(id = "zoom", type = "button",
                             `aria-pressed` = "false", "Zoom in")),
          # The buttons and settings first, so that a message that wraps
          # moves nothing a finger is about to press.
          tags$div(
            class = "buttons",
            tags$div(
              class = "controls",
              tags$button(id = "continue", type = "button", disabled = NA,
                          "Continue"),
              tags$button(id = "hint", type = "button", "Hint"),
              tags$button(id = "undo", type = "button", disabled = NA,
                          "Undo"),
              tags$button(id = "new-game", type = "button", "New game"),
              tags$button(id = "daily", type = "button", "Today's game"),
              tags$button(id = "share", type = "button", "Share")
            ),
            tags$div(
              class = "settings",
              file_controls(),
              board_size_control(),
              speed_control()
            )
          ),
          tags$p(id = "phase", `aria-hidden` = "true"),
          tags$p(id = "message", "Connecting..."),
          tags$p(id = "recap", hidden = NA),
          tags$p(id = "announce", class = "visually-hidden", role = "status",
                 `aria-live` = "polite"),
          new_game_question(),
          share_box()
        )
      ),
      tags$p(id = "board-help", class = "help",
             "Click or tap a column, or press its number, to drop the next",
             "tile; on the board, the arrow keys choose a column and Enter",
             "or Space drops. Press c to continue a finished game, n for a",
             "new game, h for a hint and u to take a move back (either marks",
             "the game as assisted). Moves made while a turn plays wait for",
             "it to end.",
             "The address holds the game: reload it to bring it back."),
      scores_table(),
      rules_dialog()
    )
  )
  attr(page, "lang") <- "en"
  page
}

# The rules, short and in pictures: a drop, a merge of two, a merge of
# three, and when the game ends. Shown on the first visit and whenever
# How to play is pressed; the script remembers that it was seen.
rules_dialog <- function() {
  tags <- shiny::tags
  step <- function(title, text, before, after = NULL, label,
                   dropped = TRUE) {
    pictures <- if (is.null(after)) list(mini_board(before)) else {
      list(mini_board(before, dropped),
           tags$span(class = "rules-arrow", "\u2192"),
           mini_board(after))
    }
    tags$li(
      tags$div(class = "rules-picture", role = "img", `aria-label` = label,
               pictures),
      tags$p(tags$strong(title), text)
    )
  }
  tags$dialog(
    id = "rules", `aria-labelledby` = "rules-title",
    tags$h2(id = "rules-title", "How to play"),
    tags$ol(
      class = "rules-steps",
      step("Drop.", paste("Tap a column (or press its number): the next",
                          "tile falls to the lowest free cell."),
           rbind(c(0, 2, 0), c(0, 0, 0), c(4, 0, 8)),
           rbind(c(0, 0, 0), c(0, 0, 0), c(4, 2, 8)),
           label = "A 2 dropped into the middle column falls to its foot."),
      step("Two equal tiles that touch merge", paste(
        "(side by side or one on the other) into one of twice the value:",
        "2 and 2 make 4. Each new tile adds its value to the score."),
        rbind(c(0, 2, 0), c(0, 0, 0), c(2, 0, 8)),
        rbind(c(0, 0, 0), c(0, 0, 0), c(0, 4, 8)),
        label = "A 2 dropped beside a 2: they merge into a 4."),
      step("Three at once make four times the value:", paste(
        "three 4s make 16, four make 32. A new tile can merge again,",
        "a chain, which scores more."),
        rbind(c(0, 4, 0), c(0, 0, 0), c(4, 0, 4)),
        rbind(c(0, 0, 0), c(0, 0, 0), c(0, 16, 0)),
        label = "A 4 dropped between two 4s: the three merge into a 16."),
      step("The game ends", paste(
        "when every column is full to the top. Continue clears the top",
        "rows, a few times a game; then the game joins the best scores."),
        rbind(c(8, 2, 4), c(4, 16, 2), c(2, 4, 8)), dropped = FALSE,
        label = "A board full to the top: the game is over.")
    ),
    tags$p(class = "rules-end",
           tags$button(id = "rules-close", type = "button", "Play"))
  )
}

# A small board of the rules' pictures: `values` top row first, 0 empty;
# with `dropped`, the tile of the top row is the one being dropped.
mini_board <- function(values, dropped = FALSE) {
  tags <- shiny::tags
  top <- seq_len(ncol(values))
  cells <- lapply(seq_along(values), function(i) {
    v <- as.vector(t(values))[i]
    tags$span(class = "mini-cell", `data-value` = format(v),
              `data-dropped` = if (dropped && i %in% top && v > 0) "true",
              if (v > 0) format(v))
  })
  tags$span(class = "mini", style = sprintf("--cols: %d", ncol(values)),
            cells)
}

# The question New game asks while a game is in progress.
new_game_question <- function() {
  tags <- shiny::tags
  tags$div(
    id = "confirm-new", role = "group", `aria-labelledby` = "confirm-text",
    hidden = NA,
    tags$p(id = "confirm-text",
           "Start a new game? The game in progress will be lost."),
    tags$button(id = "confirm-yes", type = "button", "Start a new game"),
    tags$button(id = "confirm-no", type = "button", "Keep playing")
  )
}

# What Share shows: once a game is over, its result as a short text
# (without a link or a move); while it goes on, the link to the game
# (never for a game of the day, whose link would hold its moves). Each is
# shown to copy by hand where the clipboard cannot take it.
share_box <- function() {
  tags <- shiny::tags
  tags$div(
    id = "share-box", hidden = NA,
    tags$p(id = "share-address", hidden = NA,
           tags$label(`for` = "share-link", "Copy this link:"),
           tags$input(id = "share-link", type = "url", readonly = NA)),
    tags$p(id = "share-result", hidden = NA,
           tags$label(`for` = "share-text", "The result, without spoilers:"),
           tags$textarea(id = "share-text", readonly = NA, rows = "4"))
  )
}

# The board's size for new games: the sizes the app offers (see
# app_board_sizes); the script adds the size of a game of another size.
board_size_control <- function() {
  tags <- shiny::tags
  options <- lapply(app_board_sizes, function(size) {
    tags$option(value = paste(size, collapse = "x"), size_words(size))
  })
  tags$label(class = "choice", `for` = "board-size", "Board",
             tags$select(id = "board-size", options))
}

# How fast turns play: normal (see frame_delays()), fast (three times as
# fast) or instant (no frames); the page keeps the choice in the
# browser's storage.
speed_control <- function() {
  tags <- shiny::tags
  tags$label(
    class = "speed choice", `for` = "speed", "Speed",
    tags$select(id = "speed",
                tags$option(value = "normal", "Normal"),
                tags$option(value = "fast", "Fast"),
                tags$option(value = "instant", "Instant"))
  )
}

# The page's icon, a tile, inline so that it costs no request.
favicon_uri <- function() {
  svg <- paste0(
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 32 32'>",
    "<rect width='32' height='32' rx='6' fill='%234b2a63'/>",
    "<text x='16' y='23' font-size='18' font-family='sans-serif' ",
    "font-weight='700' text-anchor='middle' fill='white'>2</text></svg>")
  paste0("data:image/svg+xml,", svg)
}

# Save (a link that downloads the game's record) and Load (a file chooser,
# its label drawn as a button; the chooser itself stays in the keyboard's
# reach, only out of sight).
file_controls <- function() {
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
  header <- tags$tr(lapply(scores_columns, function(name) {
    tags$th(scope = "col", name)
  }))
  shiny::tagList(
    # The table's caption as a heading that wraps on a narrow screen (the
    # caption itself, in the box that scrolls, would be cut).
    tags$h2(id = "scores-title", class = "scores-title",
            `aria-hidden` = "true", "Best scores for this configuration"),
    # A box of its own that scrolls sideways on a narrow screen.
    tags$div(
      class = "table-box", tabindex = "0", role = "region",
      `aria-label` = "Best scores",
      tags$table(
        id = "high-scores",
        tags$caption(class = "visually-hidden",
                     "Best scores for this configuration"),
        tags$thead(header),
        tags$tbody()
      )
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

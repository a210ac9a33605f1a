# The page: its skeleton, filled in by inst/app/app.js from what the server
# sends.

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
      tags$meta(name = "viewport",
                content = "width=device-width, initial-scale=1"),
      tags$meta(name = "color-scheme", content = "light dark"),
      tags$link(rel = "icon", type = "image/svg+xml", href = favicon_uri())
    ),
    app_dependency(),
    tags$main(
      class = "plumtide",
      tags$h1("plumtide"),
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
          figure("Moves", "moves"),
          figure("Next", "next"),
          figure("Continues", "continues"),
          figure("Seed", "seed")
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
            tags$div(id = "columns", `aria-hidden` = "true")
          )
        ),
        tags$div(
          class = "side",
          tags$p(id = "zoom-note", hidden = NA,
                 tags$span(id = "zoom-text"),
                 tags$button(id = "zoom", type = "button",
                             `aria-pressed` = "false", "Zoom in")),
          tags$p(id = "phase", `aria-hidden` = "true"),
          tags$p(id = "message", "Connecting..."),
          tags$p(id = "recap", hidden = NA),
          tags$p(id = "announce", class = "visually-hidden", role = "status",
                 `aria-live` = "polite"),
          tags$div(
            class = "controls",
            tags$button(id = "continue", type = "button", disabled = NA,
                        "Continue"),
            tags$button(id = "hint", type = "button", "Hint"),
            tags$button(id = "undo", type = "button", disabled = NA, "Undo"),
            tags$button(id = "new-game", type = "button", "New game"),
            tags$button(id = "daily", type = "button", "Today's game"),
            tags$button(id = "share", type = "button", "Share"),
            file_controls(),
            speed_control()
          ),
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
             "The address holds the game: reload it, or share it with",
             "Share."),
      scores_table()
    )
  )
  attr(page, "lang") <- "en"
  page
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

# Where Share shows the link to copy by hand and, once a game is over, its
# result as a short text.
share_box <- function() {
  tags <- shiny::tags
  tags$div(
    id = "share-box", hidden = NA,
    tags$p(tags$label(`for` = "share-link", "Copy this link:"),
           tags$input(id = "share-link", type = "url", readonly = NA)),
    tags$p(id = "share-result", hidden = NA,
           tags$label(`for` = "share-text", "The result, without spoilers:"),
           tags$textarea(id = "share-text", readonly = NA, rows = "9"))
  )
}

# How fast turns play: normal (about half a second a drop), fast (three
# times as fast) or instant (no frames); the page keeps the choice in the browser's storage.
speed_control <- function() {
  tags <- shiny::tags
  tags$label(
    class = "speed", `for` = "speed", "Speed",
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
    # A box of its own that scrolls sideways on a narrow screen.
    tags$div(
      class = "table-box", tabindex = "0", role = "region",
      `aria-label` = "Best scores",
      tags$table(
        id = "high-scores",
        tags$caption("Best scores for this configuration"),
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


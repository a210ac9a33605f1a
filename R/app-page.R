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
        file_controls()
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


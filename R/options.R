# The options and environment variables plumtide reads, in one table; the
# help page ?plumtide_options is written from it.

# One row per option or environment variable: `name`; `type`, "option" or
# "environment variable"; `default`, as the page shows it (Markdown);
# `about`, what it does (Markdown). Those read through another package
# (cli, tools) say so. A new setting is one more row here.
package_settings <- function() {
  rows <- list(
    c("plumtide.data_dir", "option",
      '`tools::R_user_dir("plumtide", "data")`',
      paste("The folder of the saved games, the best scores and the app's",
            "key (see [data_folder()]). Set it before calling [play()],",
            "[play_app()] or [high_scores()] to keep their files elsewhere,",
            "for example in a temporary folder in examples and tests.")),
    c("plumtide.scores", "option",
      "`NULL`, the file `scores.sqlite` in the data folder",
      paste("The database of the best scores (see [high_scores()]): a",
            "function that returns a DBI connection, a",
            "`\"postgresql://user@host:port/database\"` address, or",
            "`\"sqlite:\"` and a file name. The `scores` argument of",
            "[play_app()] and [serve_app()] sets it for the app.")),
    c("plumtide.app_front", "option", "`FALSE`",
      paste("Set by [serve_app()] in each of its processes, which only",
            "nginx can reach: `TRUE` makes [play_app()] take a client's",
            "address from what nginx says it is. Not to be set by hand:",
            "anyone could then claim any address.")),
    c("PGPASSFILE", "environment variable", "`~/.pgpass`",
      paste("Read by PostgreSQL's client library when `plumtide.scores`",
            "names a PostgreSQL database: the file that holds its",
            "password, so that the address need not.")),
    c("plumtide.demo", "option", "`FALSE`",
      paste("`TRUE` makes [play()] play a short demonstration game even",
            "when there is a console to read moves from.")),
    c("plumtide.demo_policy", "option", '`"greedy"`',
      paste("The built-in player of [play()]'s demonstration game:",
            "`\"greedy\"`, `\"random\"` or `\"lookahead\"` (see",
            "[simulate_games()]).")),
    c("R_USER_DATA_DIR", "environment variable", "unset",
      paste("Read by `tools::R_user_dir()`: when set, the default data",
            "folder is `plumtide` inside it (`XDG_DATA_HOME` likewise,",
            "on Unix).")),
    c("NO_COLOR", "environment variable", "unset",
      paste("Read by cli: when set to anything, the console shows tiles",
            "without colour ([print.plumtide_game()], [play()],",
            "[watch()]).")),
    c("cli.num_colors", "option", "what the console supports",
      paste("Read by cli: the number of colours the console shows; `1`",
            "turns colour off (as the environment variable",
            "`R_CLI_NUM_COLORS` does).")),
    c("cli.ansi", "option", "whether the console is a terminal",
      paste("Read by cli: `FALSE` makes [play()] and [watch()] print the",
            "board after each move instead of animating it in place;",
            "`TRUE` animates even where the console does not seem to be a",
            "terminal. A terminal whose `TERM` is `dumb` is not animated.")),
    c("USER", "environment variable", "the user's name, in a login shell",
      paste("Read by batchtools, which lists the user's jobs on a",
            "scheduler with it (`squeue --user=$USER`). When it is unset,",
            "[simulate_games()] sets it to the user R runs as before it",
            "submits jobs, for the rest of the session: without it every",
            "running job would look lost.")),
    c("future.cache.path", "option", '`".future"`',
      paste("Read by future.batchtools, and by [simulate_games()] to",
            "remove the folder a lost scheduler job left under it.")),
    c("lifecycle_verbosity", "option", '`"default"`',
      paste("Read by lifecycle: how often deprecated arguments, such as",
            "`columns` of [replay()], are warned about: `\"default\"` once",
            "every 8 hours, `\"warning\"` every time, `\"quiet\"` never."))
  )
  table <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  names(table) <- c("name", "type", "default", "about")
  table
}

# The help page's table of settings, from package_settings(), as Markdown
# for roxygen.
package_settings_rd <- function(table = package_settings()) {
  cells <- sprintf("| `%s` | %s | %s | %s |", table$name, table$type,
                   table$default, table$about)
  paste(c("| Name | Kind | Default | What it does |", "|---|---|---|---|",
          cells), collapse = "\n")
}

#' Options and environment variables
#'
#' Everything plumtide reads from R's options and the environment, with its
#' default. Set an option with [options()], for the session or in your
#' `.Rprofile`, and an environment variable with [Sys.setenv()] or in
#' `.Renviron`; set them before calling the function that reads them.
#'
#' `r package_settings_rd()`
#'
#' The packages plumtide runs on read their own settings too: the future
#' package's plan decides where [simulate_games()] with
#' `backend = "future"` plays, progressr's handlers whether and how its
#' progress is shown, and shiny's options how [play_app()] serves the page.
#'
#' @name plumtide_options
#' @seealso [data_folder()] for the files in the data folder,
#'   [plumtide_conditions] for the errors and warnings.
#' @examples
#' # Keep this session's games and best scores in a folder of its own
#' old <- options(plumtide.data_dir = tempfile("plumtide-"))
#' data_folder()
#' options(old)
NULL

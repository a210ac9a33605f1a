# Fixtures of the record, saving, best-score and console tests.

# A 2 x 2 configuration whose continues clear one row.
tiny_config <- function(...) {
  game_config(rows = 2, cols = 2, continue_clear_rows = 1, ...)
}

# A reader for the console game: answers in turn, each prompt echoed, NA
# once the answers run out.
scripted <- function(...) {
  answers <- c(...)
  i <- 0L
  function(prompt) {
    cat(prompt, "\n", sep = "")
    i <<- i + 1L
    if (i > length(answers)) NA_character_ else answers[[i]]
  }
}

# An empty data folder of the test's own, removed when the test ends.
local_data_dir <- function(env = parent.frame()) {
  folder <- withr::local_tempdir("plumtide-data-", .local_envir = env)
  withr::local_options(plumtide.data_dir = folder, .local_envir = env)
  folder
}

# Plays a game with the leftmost column that has room, continuing when it
# can, until `stop(game)` is true or the game has ended for good.
play_leftmost <- function(config, seed, stop = function(game) FALSE) {
  game <- new_game(config, seed)
  while (!stop(game)) {
    if (game$over) {
      if (game$continues_remaining < 1L) break
      game <- continue_game(game)
    } else {
      game <- drop_tile(game, legal_columns(game)[1])
    }
  }
  game
}

# The text of a valid game file, parsed into a list to be changed.
game_file_fields <- function(game) {
  path <- withr::local_tempfile(fileext = ".json")
  save_game(game, path)
  jsonlite::parse_json(paste(readLines(path), collapse = "\n"))
}

write_json_fields <- function(fields, path) {
  writeLines(jsonlite::toJSON(fields, auto_unbox = TRUE, digits = NA,
                              null = "null", pretty = TRUE), path)
  path
}

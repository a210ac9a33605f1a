# The data folder: where play() keeps the unfinished game and the best
# scores are kept.

# The folder for saved games and best scores (not made here).
data_dir <- function() {
  folder <- getOption("plumtide.data_dir",
                      tools::R_user_dir("plumtide", "data"))
  if (!is_string(folder) || !nzchar(folder)) {
    abort("The option `plumtide.data_dir` must be a single folder name.")
  }
  path.expand(folder)
}

# The data folder, made when something is first written to it.
ensure_data_dir <- function() {
  folder <- data_dir()
  if (!dir.exists(folder)) {
    suppressWarnings(dir.create(folder, recursive = TRUE))
  }
  if (!dir.exists(folder)) {
    abort(sprintf('The data folder "%s" cannot be made.', folder))
  }
  folder
}

# Where play() keeps the game in progress.
unfinished_path <- function() {
  file.path(data_dir(), "unfinished-game.json")
}

# Where the best scores are kept.
scores_path <- function() {
  file.path(data_dir(), "high-scores.json")
}

# Saves the game in progress for the next play() to resume.
save_unfinished <- function(game) {
  ensure_data_dir()
  write_record(game_record(game), unfinished_path(), "Cannot save to")
}

# Removes the saved game in progress, if any.
forget_unfinished <- function() {
  unlink(unfinished_path())
}

# The unfinished game saved in the data folder, or NULL when there is none.
load_unfinished <- function() {
  path <- unfinished_path()
  if (!file.exists(path)) return(NULL)
  load_game(path)
}


# The data folder: the best scores, and the unfinished games that play()
# offers to resume, each in a file of its own ("unfinished-<when>-<process>
# -<random>.json"), so that two R sessions never touch each other's games.
# A file that cannot be read is never overwritten; play() offers to set it
# aside. At most `max_saves` unfinished games are kept, the oldest dropped.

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
  cause <- NULL
  if (!dir.exists(folder)) {
    withCallingHandlers(
      dir.create(folder, recursive = TRUE),
      warning = function(w) {
        cause <<- sub(".*reason '(.*)'.*", "\\1", conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    )
  }
  if (!dir.exists(folder)) {
    problem <- if (is.null(cause)) "" else paste0(" (", cause, ")")
    abort(sprintf('The data folder "%s" cannot be made%s.', folder, problem),
          path = folder, action = "Cannot make",
          problem = paste0("the folder cannot be made", problem, "."),
          class = "plumtide_file_error")
  }
  folder
}

# Where the best scores are kept.
scores_path <- function() {
  file.path(data_dir(), "high-scores.json")
}

# --- unfinished games --------------------------------------------------------

# A new file for a game in progress: when it was started (UTC), by which
# process, and a random part. R's random numbers are left alone.
new_save_path <- function(time = Sys.time()) {
  random <- sub("^file", "", basename(tempfile()))
  file.path(data_dir(), sprintf("unfinished-%s-%d-%s.json",
                                format(time, "%Y%m%d-%H%M%S", tz = "UTC"),
                                Sys.getpid(), random))
}

# The files of unfinished games in the data folder, the most recently
# saved first.
save_paths <- function() {
  paths <- list.files(data_dir(), pattern = "^unfinished-.*[.]json$",
                      full.names = TRUE)
  paths[order(file.mtime(paths), decreasing = TRUE)]
}

# Saves the game in progress in its file; a game's first save drops the
# oldest saves beyond `max_saves`.
save_unfinished <- function(game, path) {
  ensure_data_dir()
  first <- !file.exists(path)
  write_record(game_record(game), path, "Cannot save to")
  if (first) prune_saves(path)
  invisible(path)
}

# Removes the oldest saved games, keeping `max_saves` that can be read,
# `keep` among them; a file that cannot be read is never removed (nor
# counted).
prune_saves <- function(keep) {
  others <- setdiff(save_paths(), keep)
  readable <- others[vapply(others, function(path) {
    tryCatch({
      read_record_file(path)
      TRUE
    }, error = function(e) FALSE)
  }, logical(1))]
  excess <- length(readable) + 1L - max_saves
  if (excess > 0) unlink(utils::tail(readable, excess))
  invisible()
}

# Every saved game, the most recent first: list(path, game, time) for a
# file that loads, list(path, problem) for one that does not.
read_saves <- function() {
  lapply(save_paths(), function(path) {
    tryCatch(
      list(path = path, game = load_game(path), time = file.mtime(path)),
      error = function(e) list(path = path, problem = conditionMessage(e))
    )
  })
}

# A saved game in a few words: seed, size, score, moves and when it was
# saved (in the local time zone, named).
describe_save <- function(save) {
  game <- save$game
  sprintf("seed %d, %d x %d board, score %s after %s, saved %s",
          attr(game, "seed"), nrow(game$board), ncol(game$board),
          format_score(game$score), count_of(game$moves, "move"),
          format(save$time, "%Y-%m-%d %H:%M %Z", tz = ""))
}

# The data folder: the best scores, and the unfinished games that play()
# offers to resume, each in a file of its own ("unfinished-<when>-<process>
# -<random>.json"), so that two R sessions never touch each other's games.
# A file that cannot be read is never overwritten; play() offers to set it
# aside. At most `max_saves` unfinished games are kept, the oldest dropped.
# A game is played by one R session at a time: the session holds a lock
# on ".<file>.lock" while it plays it, and other sessions leave it alone.

# The folder for saved games and the best scores (not made here).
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

# --- unfinished games --------------------------------------------------------

# A new file for a game in progress: when it was started (UTC), by which
# process, and a random part. R's random numbers are left alone.
new_save_path <- function(time = Sys.time()) {
  stamped_path("unfinished", time)
}

# A new file of the data folder named "<prefix>-<time>-<process>-<random>
# .json", the time (UTC) to the second.
stamped_path <- function(prefix, time = Sys.time()) {
  random <- sub("^file", "", basename(tempfile()))
  file.path(data_dir(), sprintf("%s-%s-%d-%s.json", prefix,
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
# counted), nor is a game another session is playing.
prune_saves <- function(keep) {
  others <- setdiff(save_paths(), keep)
  others <- others[!vapply(others, save_in_use, logical(1))]
  readable <- others[vapply(others, function(path) {
    tryCatch({
      read_record_file(path)
      TRUE
    }, error = function(e) FALSE)
  }, logical(1))]
  excess <- length(readable) + 1L - max_saves
  if (excess > 0) {
    gone <- utils::tail(readable, excess)
    unlink(c(gone, save_lock_path(gone)))
  }
  invisible()
}

# Every saved game, the most recent first: list(path, game, time) for a
# file that loads, list(path, problem) for one that does not (a file that
# is not a regular file among them), list(path, in_use = TRUE) for one
# that another R session is playing.
read_saves <- function() {
  lapply(save_paths(), function(path) {
    if (save_in_use(path)) {
      return(list(path = path, in_use = TRUE))
    }
    tryCatch(
      list(path = path, game = load_game(path), time = file.mtime(path)),
      error = function(e) list(path = path, problem = conditionMessage(e))
    )
  })
}

# --- one session per game ----------------------------------------------------

# The locks this session holds on the games it plays, by file.
claimed_saves <- new.env(parent = emptyenv())

# The lock file of a saved game, hidden beside it (".<file>.lock").
save_lock_path <- function(path) {
  file.path(dirname(path), paste0(".", basename(path), ".lock"))
}

# Takes the lock of a saved game's file for this session, so that no other
# session resumes it meanwhile; TRUE when this session holds it (already
# or now), FALSE when another live session does. A lock dies with its
# session.
claim_save <- function(path) {
  if (!is.null(claimed_saves[[path]])) return(TRUE)
  lock <- tryCatch(suppressWarnings(
    filelock::lock(save_lock_path(path), exclusive = TRUE, timeout = 0)),
    error = function(e) NULL)
  if (is.null(lock)) return(FALSE)
  assign(path, lock, envir = claimed_saves)
  TRUE
}

# Lets go of a saved game's file; the lock file goes with the game's file.
release_save <- function(path) {
  lock <- claimed_saves[[path]]
  if (is.null(lock)) return(invisible())
  rm(list = path, envir = claimed_saves)
  if (!file.exists(path)) unlink(save_lock_path(path))
  filelock::unlock(lock)
  invisible()
}

# Whether another live R session is playing the game saved in `path`.
save_in_use <- function(path) {
  if (!is.null(claimed_saves[[path]])) return(FALSE)
  if (!file.exists(save_lock_path(path))) return(FALSE)
  lock <- tryCatch(suppressWarnings(
    filelock::lock(save_lock_path(path), exclusive = TRUE, timeout = 0)),
    error = function(e) NULL)
  if (is.null(lock)) return(TRUE)
  filelock::unlock(lock)
  FALSE
}

# A saved game in a few words: seed, size, score, moves and when it was
# saved (in the local time zone, named).
describe_save <- function(save) {
  game <- save$game
  sprintf("%s, %d x %d board, score %s after %s, saved %s",
          sub("^the game with ", "", game_name(game)), nrow(game$board),
          ncol(game$board),
          format_score(game$score), count_of(game$moves, "move"),
          format(save$time, "%Y-%m-%d %H:%M %Z", tz = ""))
}

# Saving and loading in the app: the name a tab's game is downloaded
# under, and the game file a page uploads, read only when it is an upload
# Shiny received, bounded before it is read, and removed once read.

# The name a saved game is offered under: its seed and number of moves.
save_file_name <- function(game) {
  sprintf("plumtide-%d-%d.json", attr(game, "seed"),
          scalar_or(game$moves, 0L))
}

# Reads a game file sent from the page: returns list(game, messages,
# loaded), the next game and the messages for the page. A refused file
# leaves the game as it was. A loaded game was not played here, so its
# address is not signed.
app_load <- function(game, upload) {
  tryCatch({
    file <- read_upload(upload)
    loaded <- file$game
    messages <- list(
      state_message(loaded),
      notice_message(sprintf(paste(
        'Loaded "%s": seed %d, %d moves. A loaded game joins the best',
        "scores marked unverified."), file$name, attr(loaded, "seed"),
        loaded$moves)),
      scores_message(loaded$config, day = game_day(loaded))
    )
    list(game = loaded, messages = messages, loaded = TRUE)
  }, plumtide_error = function(e) {
    list(game = game, messages = list(refusal_message(conditionMessage(e))),
         loaded = FALSE)
  })
}

# The game in an uploaded file, and the file's name as the player knows
# it. Only a file that Shiny received (a one-row table naming a file in a
# folder of its own under this session's temporary folder) is read, and
# only when it is small enough; then the records reader parses it as JSON,
# and its moves are replayed when there are no more than the app replays
# (address_limits()). Its refusals name the file by the player's name for it.
read_upload <- function(upload, uploads = tempdir()) {
  path <- upload_path(upload, uploads)
  name <- upload_name(upload$name)
  size <- file.size(path)
  if (!is.na(size) && size > app_max_upload) {
    file_error(name, "Cannot load", sprintf(
      "at %s bytes it is larger than the %s bytes the app accepts.",
      format_score(size), format_score(app_max_upload)))
  }
  game <- tryCatch(load_upload(path), plumtide_file_error = function(e) {
    file_error(name, e$action, e$problem)
  })
  list(game = game, name = name)
}

# The game in the file at `path`, as load_game() reads it, but refused
# before its moves are replayed when it holds more than the app replays.
load_upload <- function(path) {
  record <- read_record_file(path)
  limit <- address_limits()$moves
  if (length(record$moves) > limit) {
    file_error(path, "Cannot load", sprintf(
      "it holds %s moves, more than the %s the app replays.",
      format_score(length(record$moves)), format_score(limit)))
  }
  reword_record_error(rebuild(record), function(problem) {
    file_error(path, "Cannot load", problem)
  })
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

# Removes an uploaded file once it has been read (or refused): only a file
# that Shiny received (see upload_path()), never another.
remove_upload <- function(upload, uploads = tempdir()) {
  path <- tryCatch(upload_path(upload, uploads), error = function(e) NULL)
  if (!is.null(path)) unlink(path)
  invisible()
}

# The uploaded file's own name, fit to show: no folders or control
# characters, at most 60 characters.
upload_name <- function(name) {
  if (!validUTF8(name)) return("the file")
  name <- gsub("[[:cntrl:]]", "", basename(name))
  if (nchar(name) > 60) name <- paste0(substr(name, 1, 57), "...")
  if (nzchar(name)) name else "the file"
}

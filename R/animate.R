# A game turned into an animation to share: its turns replayed with their
# frames, each drawn as plot() draws a game, and written as an animated GIF
# (gifski, or av) or a video (av).

#' Turn a game into an animation
#'
#' Replays a game and writes its turns, as [watch()] shows them, to an animated
#' GIF or a video: each frame is drawn as [plot()][plot.plumtide_game()] draws a
#' game, the move under way named above the figures and its step (falling,
#' merging) under the board. The file's name says what to write: `.gif` for an
#' animated GIF, written with the gifski package (or, without it, with av), and
#' `.mp4`, `.webm`, `.mkv` or `.mov` for a video, written with the av package.
#' Install the one you need (`install.packages("gifski")`); neither is needed
#' for anything else.
#'
#' The file is written whole to a temporary file beside `path`, then renamed
#' over it, so a failure never leaves half an animation.
#'
#' @param x A game, a record from [game_record()], the path of a file
#'   written by [save_game()], a row of [high_scores()], or a row of
#'   [simulate_games()] run with `keep_moves = TRUE`.
#' @param path The file to write: its extension chooses the format.
#' @param speed How many times faster than the game's recorded 8 frames per
#'   second to play. After each move the picture stays for two frames.
#' @param width,height The size of the pictures in pixels; by default 480
#'   wide and as high as the board needs. A video's are made even (one
#'   pixel more), as its encoders require.
#' @param moves Which moves to show, by their number in the game (as
#'   [game_moves()] lists them), such as `1:20`; by default every move. The
#'   animation starts from the position before the first of them.
#' @param steps `TRUE` to show every step of each turn (the tile falling,
#'   the groups merging), `FALSE` for one picture after each move.
#' @param dark `TRUE` for the app's dark colours.
#'
#' @return `path`, invisibly.
#' @seealso [watch()] to see a game again in the console.
#' @export
#' @examplesIf requireNamespace("gifski", quietly = TRUE)
#' game <- replay(game_config(rows = 4, cols = 4), seed = 7,
#'                moves = c(1, 1, 2, 3, 2))
#' path <- tempfile(fileext = ".gif")
#' animate_game(game, path, speed = 2, width = 240)
#' file.size(path)
#' unlink(path)
animate_game <- function(x, path, speed = 1, width = 480, height = NULL,
                         moves = NULL, steps = TRUE, dark = FALSE) {
  record <- as_record(x, "x", files = TRUE)
  # A record that does not hold up is refused before anything is drawn.
  if (!inherits(x, "plumtide_game")) {
    reword_record_error(rebuild(record), function(problem) {
      abort(paste("The game cannot be animated:", problem))
    })
  }
  path <- check_path(path)
  writer <- animation_writer(path)
  if (!is.numeric(speed) || length(speed) != 1 || is.na(speed) ||
      speed <= 0 || !is.finite(speed)) {
    argument_abort(sprintf(paste("`speed` must be a single positive, finite",
                                 "number, not %s."), describe_value(speed)),
                   "speed")
  }
  width <- check_count(width, "width", min = 16, max = 4096)
  rows <- record$config$rows
  cols <- record$config$cols
  if (is.null(height)) height <- animation_height(width, rows, cols)
  height <- check_count(height, "height", min = 16, max = 4096)
  if (tolower(tools::file_ext(path)) != "gif") {
    # video encoders take even sizes only
    width <- width + width %% 2L
    height <- height + height %% 2L
  }
  shown <- check_shown_moves(moves, length(record$moves))
  check_flag(steps, "steps")
  check_flag(dark, "dark")
  pictures <- animation_pictures(record, shown, steps)
  folder <- tempfile("plumtide-frames-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  files <- draw_pictures(pictures, folder, width, height, dark)
  fps <- 8 * speed
  write_animation(writer, files, path, width, height, fps)
  invisible(path)
}

# --- checks ------------------------------------------------------------------

# The function that writes frames to `path`, chosen by its extension and
# by what is installed: gifski for a GIF (or av), av for a video.
animation_writer <- function(path, has = function(pkg) {
  requireNamespace(pkg, quietly = TRUE)
}) {
  ext <- tolower(tools::file_ext(path))
  videos <- c("mp4", "webm", "mkv", "mov")
  if (!ext %in% c("gif", videos)) {
    argument_abort(sprintf(paste(
      "`path` must end in .gif for an animated GIF, or in .mp4, .webm,",
      ".mkv or .mov for a video, not \"%s\"."), clean_text(basename(path))),
      "path")
  }
  if (ext == "gif" && has("gifski")) return("gifski")
  if (has("av")) return("av")
  if (ext == "gif") {
    abort(paste("`animate_game()` needs the gifski package (or av) to write",
                "a GIF, and neither is installed. Install it with",
                "install.packages(\"gifski\")."))
  }
  abort(sprintf(paste("`animate_game()` needs the av package to write a",
                      "video (.%s), which is not installed. Install it with",
                      "install.packages(\"av\"), or write a .gif."), ext))
}

# The moves to show, as a sorted vector of their numbers: every one of the
# `count` moves when `moves` is NULL.
check_shown_moves <- function(moves, count) {
  if (is.null(moves)) return(seq_len(count))
  if (!is_whole_numbers(moves) || length(moves) == 0 || any(moves < 1) ||
      any(moves > count)) {
    argument_abort(sprintf(paste("`moves` must be the numbers of moves of the",
                                 "game, from 1 to %d, such as 1:%d."),
                           count, max(count, 1L)), "moves")
  }
  sort(unique(as.integer(moves)))
}

# The height that fits a board of `rows` by `cols` at `width` pixels, with
# the figures above it and the column numbers and the step under it.
animation_height <- function(width, rows, cols) {
  units_wide <- max(cols, 3) + 0.3
  units_high <- rows + 0.25 + 1.9 + 1.1
  as.integer(min(4096, max(16, round(width * units_high / units_wide))))
}

# --- the pictures ------------------------------------------------------------

# The pictures of the animation, in order, each list(game, board,
# highlight, note, hold): the position before the first move shown, then
# for each move shown its steps (when `steps`) and the board after it,
# which is held for two frames more. The note names the move and the step
# ("Move 3: column 4: Merging...").
animation_pictures <- function(record, shown, steps) {
  first <- if (length(shown) == 0) 0L else shown[1]
  pictures <- list()
  add <- function(picture) pictures[[length(pictures) + 1L]] <<- picture
  picture <- function(game, note, board = game$board, highlight = NULL,
                      hold = 0L) {
    list(game = game, board = board, highlight = highlight, note = note,
         hold = hold)
  }
  start <- new_game(record$config, record$seed)
  if (first <= 1L) add(picture(start, "Start", hold = 2L))
  animate <- seq_along(record$moves) %in% shown & steps
  on_move <- function(game, i, move) {
    if (i == first - 1L) add(picture(game, sprintf("After move %d", i),
                                     hold = 2L))
    if (!i %in% shown) return()
    caption <- sprintf("Move %d: %s", i, describe_move(move))
    frames <- if (move == 0L) list() else game$animation$frames
    for (frame in frames[-length(frames)]) {
      add(picture(game, paste0(caption, ": ", phase_label(frame$phase)),
                  frame$board, frame$highlight))
    }
    message <- scalar_or(game$message, "")
    add(picture(game, if (nzchar(message)) {
      paste0(caption, ": ", message)
    } else caption, hold = 2L))
  }
  tryCatch(
    replay_moves(record$config, record$seed, record$moves, animate, on_move),
    plumtide_error = function(e) {
      abort(paste("The game cannot be animated:", conditionMessage(e)))
    }
  )
  pictures
}

# Draws each picture to a PNG file in `folder`; returns the files in the
# order of the frames, a held picture's file repeated.
draw_pictures <- function(pictures, folder, width, height, dark) {
  pattern <- file.path(folder, "frame-%05d.png")
  grDevices::png(pattern, width = width, height = height, res = 96)
  on.exit(grDevices::dev.off())
  for (p in pictures) {
    draw_game(p$game, p$board, p$highlight, p$note, dark = dark)
  }
  drawn <- sprintf(pattern, seq_along(pictures))
  holds <- vapply(pictures, `[[`, integer(1), "hold")
  rep(drawn, times = holds + 1L)
}

# Writes the frames `files` to `path` at `fps` frames per second with
# `writer` ("gifski" or "av"), through a temporary file beside it.
write_animation <- function(writer, files, path, width, height, fps) {
  temp <- tempfile(paste0(".", basename(path), "-", Sys.getpid(), "-"),
                   tmpdir = dirname(path),
                   fileext = paste0(".", tools::file_ext(path)))
  on.exit(unlink(temp))
  fail <- function(cause) {
    file_error(path, "Cannot write the animation to", cause_sentence(cause))
  }
  if (!dir.exists(dirname(path))) {
    file_error(path, "Cannot write the animation to",
               sprintf('the folder "%s" does not exist.', dirname(path)))
  }
  with_os_cause(
    if (writer == "gifski") {
      gifski::gifski(files, gif_file = temp, width = width, height = height,
                     delay = 1 / fps, loop = TRUE, progress = FALSE)
    } else {
      av::av_encode_video(files, output = temp, framerate = fps,
                          verbose = FALSE)
    },
    fail
  )
  with_os_cause(if (!file.rename(temp, path)) stop("the rename failed"), fail)
  invisible(path)
}

# Ways to look at a game and hand it on: as a data frame, its summary, its
# plot, an animation of its turns, and a table in R Markdown.

# A short game on a 4 x 4 board: six drops, two of them merges.
short_game <- function() {
  replay(game_config(rows = 4, cols = 4), seed = 7, moves = c(1, 1, 2, 3, 2, 2))
}

# Colours as "#RRGGBB", whatever their name.
hex <- function(colours) {
  toupper(grDevices::rgb(t(grDevices::col2rgb(colours)), maxColorValue = 255))
}

# The colours of the pixels of a plot of `game`, drawn with ragg.
plot_pixels <- function(game, ..., width = 360, height = 360) {
  skip_if_not_installed("ragg")
  capture <- ragg::agg_capture(width = width, height = height, units = "px")
  on.exit(grDevices::dev.off())
  plot(game, ...)
  hex(as.vector(capture()))
}

# The frames of a GIF file, read from its block structure: the number of
# images, the delay before each (hundredths of a second), and its size.
gif_frames <- function(path) {
  bytes <- readBin(path, "raw", file.size(path))
  int <- function(at) as.integer(bytes[at]) + 256L * as.integer(bytes[at + 1L])
  expect_true(rawToChar(bytes[1:6]) %in% c("GIF87a", "GIF89a"))
  packed <- as.integer(bytes[11L])
  at <- 14L
  table_size <- function(packed) 3L * 2L^(bitwAnd(packed, 7L) + 1L)
  if (bitwAnd(packed, 0x80L) > 0L) at <- at + table_size(packed)
  skip_blocks <- function(at) {
    while ((size <- as.integer(bytes[at])) > 0L) at <- at + size + 1L
    at + 1L
  }
  delays <- integer(0)
  delay <- NA_integer_
  repeat {
    kind <- as.integer(bytes[at])
    if (kind == 0x3BL) break
    if (kind == 0x21L) {
      if (as.integer(bytes[at + 1L]) == 0xF9L) delay <- int(at + 4L)
      at <- skip_blocks(at + 2L)
    } else if (kind == 0x2CL) {
      delays <- c(delays, delay)
      local <- as.integer(bytes[at + 9L])
      at <- at + 10L
      if (bitwAnd(local, 0x80L) > 0L) at <- at + table_size(local)
      at <- skip_blocks(at + 1L)
    } else {
      stop(sprintf("not a GIF block: 0x%02X at byte %d", kind, at))
    }
  }
  list(images = length(delays), delays = delays, width = int(7L),
       height = int(9L))
}

test_that("as.data.frame() gives a row per cell or per move", {
  game <- short_game()
  cells <- as.data.frame(game)
  expect_identical(names(cells), c("row", "column", "value"))
  expect_identical(nrow(cells), 16L)
  for (i in seq_len(nrow(cells))) {
    expect_identical(cells$value[i], game$board[cells$row[i], cells$column[i]])
  }
  moves <- as.data.frame(game, moves = TRUE)
  expect_identical(names(moves), c("move", "action", "column", "tile",
                                   "merges", "points", "score",
                                   "largest_tile", "tiles", "over"))
  expect_identical(moves$move, 1:6)
  expect_identical(moves$column, game_moves(game))
  expect_identical(moves$action, rep("drop", 6))
  # each row is the game after that move
  for (i in 1:6) {
    after <- replay(game$config, 7, game_moves(game)[1:i])
    expect_identical(moves$score[i], after$score)
    expect_identical(moves$tiles[i], sum(after$board > 0L))
    expect_identical(moves$merges[i], after$last_drop$merges)
    expect_identical(moves$tile[i], after$last_drop$value)
  }
  expect_identical(sum(moves$points), game$score)
  expect_identical(moves$largest_tile[6], max(game$board))
})

test_that("as.data.frame(moves = TRUE) marks continues and needs a history", {
  tiny <- game_config(rows = 1, cols = 1, max_continues = 1,
                      continue_clear_rows = 1)
  game <- replay(tiny, seed = 3, moves = c(1, 0, 1))
  moves <- as.data.frame(game, moves = TRUE)
  expect_identical(moves$action, c("drop", "continue", "drop"))
  expect_identical(moves$column, c(1L, NA, 1L))
  expect_identical(moves$tiles, c(1L, 0L, 1L))
  expect_identical(moves$over, c(TRUE, FALSE, TRUE))
  empty <- as.data.frame(new_game(tiny, seed = 3), moves = TRUE)
  expect_identical(nrow(empty), 0L)
  bare <- unclass(game)
  attr(bare, "moves") <- NULL
  class(bare) <- "plumtide_game"
  expect_error(as.data.frame(bare, moves = TRUE), "carries no history",
               class = "plumtide_error")
  expect_error(as.data.frame(game, moves = NA),
               "`moves` must be TRUE or FALSE, not NA.", fixed = TRUE)
})

test_that("summary() says where a game stands", {
  local_reproducible_output()
  game <- short_game()
  s <- summary(game)
  expect_s3_class(s, "summary.plumtide_game")
  expect_identical(s[c("seed", "rows", "cols", "score", "drops", "tiles",
                       "status", "largest_tile")],
                   list(seed = 7L, rows = 4L, cols = 4L, score = game$score,
                        drops = 6L, tiles = sum(game$board > 0L),
                        status = "playing", largest_tile = max(game$board)))
  expect_identical(capture.output(print(s)), c(
    "plumtide game, seed 7, 4 x 4 board",
    sprintf("Score %s after 6 drops and 0 continues; in play.", game$score),
    sprintf("Largest tile %d; %d of 16 cells hold a tile.", max(game$board),
            sum(game$board > 0L)),
    paste("Next:", paste(game$next_tiles, collapse = " "))))
  tiny <- game_config(rows = 1, cols = 1, max_continues = 1,
                      continue_clear_rows = 1)
  expect_identical(summary(replay(tiny, 3, 1))$status, "over")
  expect_match(format(summary(replay(tiny, 3, 1)))[2],
               "over, 1 continue left.", fixed = TRUE)
  expect_identical(summary(replay(tiny, 3, c(1, 0, 1)))$status, "finished")
  helped <- undo(game)
  expect_match(format(summary(helped)), "Assisted: 0 hints and 1 undo.",
               fixed = TRUE, all = FALSE)
  daily <- summary(new_game(game_config(), seed = 20261217))
  expect_identical(daily$daily, "2026-12-17")
})

test_that("plot() draws in the app's colours, the next tiles too", {
  colours <- plumtide:::app_colours()
  game <- short_game()
  pixels <- plot_pixels(game)
  expect_true(all(c(colours[["page"]], colours[["board"]],
                    hex(plumtide:::empty_fill())) %in% pixels))
  values <- unique(game$board[game$board > 0])
  expect_true(all(hex(plumtide:::tile_fill(values)) %in% pixels))
  # a new game's board is empty: its only tiles are the next ones
  fresh <- new_game(game_config(rows = 3, cols = 3), seed = 1)
  expect_true(all(fresh$board == 0L))
  expect_true(hex(plumtide:::tile_fill(fresh$next_tiles[1])) %in%
                plot_pixels(fresh))
  dark <- plumtide:::app_colours(dark = TRUE)
  pixels <- plot_pixels(game, dark = TRUE)
  expect_true(all(c(dark[["page"]], dark[["board"]]) %in% pixels))
  expect_false(colours[["page"]] %in% pixels)
  expect_error(plot(game, dark = "yes"), "`dark` must be TRUE or FALSE")
})

test_that("plot() draws any board the configuration allows, and returns the game", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (size in list(c(1, 1), c(50, 1), c(1, 50), c(6, 7))) {
    cfg <- game_config(rows = size[1], cols = size[2], next_count = 100)
    game <- replay(cfg, seed = 1, moves = rep(1, min(3, size[1])))
    expect_identical(withVisible(plot(game)), list(value = game,
                                                   visible = FALSE))
  }
  expect_error(plot(structure(list(), class = "plumtide_game")),
               "`game` must be a game state", class = "plumtide_error")
})

test_that("the app's colours are read from its style sheet", {
  css <- c("/* the page */", ":root {", "  color-scheme: light dark;",
           "  --page: #f7f7fa;  --board: #3D3D4F;", "  --ink: #000;", "}",
           "@media (prefers-color-scheme: dark) {", "  :root {",
           "    --page: #15151c;", "    --ink: #fff; /* --page: #123456; */",
           "  }", "}")
  expect_identical(plumtide:::css_colours(css),
                   c(page = "#F7F7FA", board = "#3D3D4F", ink = "#000000"))
  expect_identical(plumtide:::css_colours(css, dark = TRUE),
                   c(page = "#15151C", ink = "#FFFFFF"))
  sheet <- readLines(system.file("app", "app.css", package = "plumtide"))
  expect_identical(plumtide:::app_colours()[["board"]],
                   plumtide:::css_colours(sheet)[["board"]])
  expect_true(all(c("page", "text", "muted", "board", "highlight-ink") %in%
                    names(plumtide:::app_colours(dark = TRUE))))
})

test_that("an animated GIF holds every frame of the turns shown", {
  skip_if_not_installed("gifski")
  game <- short_game()
  record <- game_record(game)
  path <- withr::local_tempfile(fileext = ".gif")
  cases <- list(
    list(moves = NULL, steps = TRUE, speed = 1),
    list(moves = NULL, steps = FALSE, speed = 2),
    list(moves = 4:5, steps = TRUE, speed = 4)
  )
  for (case in cases) {
    expect_identical(animate_game(game, path, speed = case$speed,
                                  width = 200, moves = case$moves,
                                  steps = case$steps), path)
    pictures <- plumtide:::animation_pictures(
      record, case$moves %||% 1:6, case$steps)
    frames <- sum(vapply(pictures, `[[`, 0L, "hold") + 1L)
    gif <- gif_frames(path)
    expect_identical(c(gif$width, gif$height),
                     c(200L, plumtide:::animation_height(200, 4, 4)))
    # gifski joins identical frames in a row, adding up their times
    expect_equal(round(sum(gif$delays) * 8 * case$speed / 100), frames)
    expect_gte(gif$images, length(pictures) - sum(duplicated(pictures)))
    expect_lte(gif$images, frames)
  }
  # every step: start, then each drop's fall, landing, merges and result
  steps <- plumtide:::animation_pictures(record, 1:6, TRUE)
  frames <- 1 + sum(vapply(1:6, function(i) {
    length(drop_tile(replay(game$config, 7, game_moves(game)[seq_len(i - 1)]),
                     game_moves(game)[i], animate = TRUE)$animation$frames)
  }, 0L))
  expect_identical(length(steps), as.integer(frames))
  expect_identical(steps[[1]]$note, "Start")
  expect_identical(length(plumtide:::animation_pictures(record, 1:6, FALSE)),
                   7L)
  later <- plumtide:::animation_pictures(record, 5:6, FALSE)
  expect_identical(later[[1]]$note, "After move 4")
  expect_identical(later[[1]]$board, replay(game$config, 7,
                                            game_moves(game)[1:4])$board)
})

test_that("a video holds every frame of the turns shown", {
  skip_if_not_installed("av")
  game <- short_game()
  path <- withr::local_tempfile(fileext = ".mp4")
  animate_game(game, path, width = 200, steps = FALSE, speed = 2)
  info <- av::av_media_info(path)
  height <- plumtide:::animation_height(200, 4, 4)
  expect_equal(c(info$video$width, info$video$height),
               c(200, height + height %% 2))
  expect_equal(info$video$framerate, 16)
  # decoded: seven pictures, each held for three frames (the encoder may
  # show the last one a frame longer, to end the stream)
  folder <- withr::local_tempdir()
  av::av_encode_video(path, file.path(folder, "frame-%05d.png"),
                      framerate = 16, codec = "png", verbose = FALSE)
  expect_true(length(list.files(folder, "^frame-[0-9]+[.]png$")) %in% 21:22)
})

test_that("animate_game() takes what watch() takes and refuses what it cannot show", {
  skip_if_not_installed("gifski")
  game <- short_game()
  dir <- withr::local_tempdir()
  saved <- file.path(dir, "game.json")
  save_game(game, saved)
  for (x in list(game_record(game), saved)) {
    path <- file.path(dir, "from.gif")
    animate_game(x, path, width = 100, steps = FALSE)
    expect_identical(gif_frames(path)$width, 100L)
    unlink(path)
  }
  tampered <- game_record(game)
  tampered$score <- tampered$score + 1
  path <- file.path(dir, "never.gif")
  expect_error(animate_game(tampered, path), "The game cannot be animated:",
               fixed = TRUE)
  cases <- list(
    list(list(path = file.path(dir, "game.png")),
         "`path` must end in .gif for an animated GIF"),
    list(list(speed = 0), "`speed` must be a single positive, finite number, not 0."),
    list(list(width = 8), "`width` must be from 16 to 4096, not 8."),
    list(list(moves = 7), "`moves` must be the numbers of moves of the game, from 1 to 6"),
    list(list(moves = 0.5), "`moves` must be the numbers of moves"),
    list(list(steps = NA), "`steps` must be TRUE or FALSE, not NA.")
  )
  for (case in cases) {
    args <- utils::modifyList(list(x = game, path = path), case[[1]])
    expect_error(do.call(animate_game, args), case[[2]], fixed = TRUE,
                 class = "plumtide_argument_error")
  }
  expect_error(animate_game(game, file.path(dir, "none", "a.gif")),
               "does not exist", class = "plumtide_file_error")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "game.json")
})

test_that("animate_game() says what to install when a writer is missing", {
  writer <- plumtide:::animation_writer
  none <- function(pkg) FALSE
  only <- function(which) function(pkg) pkg == which
  expect_error(writer("a.gif", none), paste(
    "`animate_game()` needs the gifski package (or av) to write a GIF, and",
    "neither is installed. Install it with install.packages(\"gifski\")."),
    fixed = TRUE, class = "plumtide_error")
  expect_error(writer("a.mp4", only("gifski")), paste(
    "`animate_game()` needs the av package to write a video (.mp4), which",
    "is not installed. Install it with install.packages(\"av\"), or write a",
    ".gif."), fixed = TRUE)
  expect_identical(writer("a.GIF", only("gifski")), "gifski")
  expect_identical(writer("a.gif", only("av")), "av")
  expect_identical(writer("a.webm", only("av")), "av")
})

test_that("in R Markdown a game is a small table of its cells", {
  skip_if_not_installed("knitr")
  game <- short_game()
  withr::local_options(knitr.in.progress = TRUE)
  local_mocked_bindings(is_html_output = function(...) TRUE, .package = "knitr")
  html <- knitr::knit_print(game)
  expect_s3_class(html, "knit_asis")
  rows <- regmatches(html, gregexpr("<tr>.*?</tr>", html))[[1]]
  # four rows of the board, top first, then the column numbers
  expect_length(rows, 5)
  cells <- regmatches(rows[1:4], gregexpr("<td[^>]*>[0-9]*</td>", rows[1:4]))
  values <- lapply(cells, function(row) {
    as.integer(sub("^<td[^>]*>([0-9]*)</td>$", "\\1", row))
  })
  board <- do.call(rbind, values)
  board[is.na(board)] <- 0L
  expect_identical(board, game$board[4:1, ])
  expect_match(rows[5], ">4</th></tr>$")
  first <- sprintf("background:%s;color:%s", plumtide:::tile_fill(game$board[1, 1]),
                   plumtide:::tile_ink(game$board[1, 1]))
  expect_match(rows[4], first, fixed = TRUE)
  expect_match(html, sprintf("Score %s &middot; Moves 6", game$score),
               fixed = TRUE)
  expect_match(html, paste("Next:", paste(game$next_tiles, collapse = " ")),
               fixed = TRUE)
  # elsewhere (a PDF, a Word file), the console's picture
  local_mocked_bindings(is_html_output = function(...) FALSE,
                        .package = "knitr")
  text <- knitr::knit_print(game)
  expect_match(text, paste(format(game)[2], collapse = ""), fixed = TRUE)
})

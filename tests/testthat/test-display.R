known_game <- function() {
  game <- new_game(game_config(rows = 3, cols = 4, max_continues = 2), seed = 5)
  game$board[, 1] <- c(2L, 4L, 0L)
  game$board[, 2] <- c(1024L, 0L, 0L)
  game$board[, 3] <- c(8L, 2L, 16L)
  game$score <- 1234
  game$moves <- 17L
  game$next_tiles <- c(4L, 2L, 8L)
  game$continues_used <- 1L
  game$continues_remaining <- 1L
  game$message <- "Merged."
  game
}

# The pictures below do not depend on the platform (colour off, fixed
# width), so they are compared everywhere, CRAN-like checks included.
always_snapshot <- function(code) {
  old <- Sys.getenv("NOT_CRAN", unset = NA)
  Sys.setenv(NOT_CRAN = "true")
  on.exit(if (is.na(old)) Sys.unsetenv("NOT_CRAN") else Sys.setenv(NOT_CRAN = old))
  code
}

test_that("format() draws the board top row first, with the game's figures", {
  local_reproducible_output()
  always_snapshot({
    expect_snapshot(print(known_game()))
    expect_snapshot(print(new_game(game_config(rows = 2, cols = 3), seed = 77)))
  })
})

test_that("frames mark the tile in focus and the group about to merge", {
  local_reproducible_output()
  board <- matrix(c(2L, 2L, 0L, 4L, 0L, 0L), nrow = 3)
  highlight <- matrix(c(1L, 1L, 0L, 2L, 0L, 0L), nrow = 3)
  always_snapshot(
    expect_snapshot(cat(plumtide:::format_board(board, highlight), sep = "\n"))
  )
})

test_that("colour changes only the styling, never the layout", {
  local_reproducible_output(crayon = TRUE)
  coloured <- format(known_game())
  expect_true(any(grepl("\033[", coloured, fixed = TRUE)))
  local_reproducible_output(crayon = FALSE)
  plain <- format(known_game())
  expect_false(any(grepl("\033[", plain, fixed = TRUE)))
  expect_identical(cli::ansi_strip(coloured), plain)
})

test_that("print() and plot() return the game invisibly", {
  local_reproducible_output()
  game <- known_game()
  printed <- NULL
  output <- capture.output(printed <- withVisible(print(game)))
  expect_identical(output, format(game))
  expect_identical(printed, list(value = game, visible = FALSE))

  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(withVisible(plot(game)), list(value = game, visible = FALSE))
  over <- game
  over$over <- TRUE
  expect_identical(withVisible(plot(over)), list(value = over, visible = FALSE))
})

test_that("every tile's text is readable and neighbouring values look apart", {
  # the light palette of every view and the app's dark-mode one
  for (dark in c(FALSE, TRUE)) {
    values <- 2^(1:16)
    fill <- plumtide:::tile_fill(values, dark)
    ink <- plumtide:::tile_ink(values, dark)
    expect_identical(fill, plumtide:::tile_palette(dark))
    expect_true(all(ink %in% c("black", "white")))
    # text on a tile: at least 4.5:1, the accessibility guidelines' level
    # for normal text
    expect_true(all(plumtide:::contrast_ratio(fill, ink) >= 4.5))
    # tiles of neighbouring values (also the last and, cycling, the
    # first): at least 3:1, the guidelines' level for shapes that must be
    # told apart
    neighbours <- plumtide:::contrast_ratio(fill, c(fill[-1], fill[1]))
    expect_true(all(neighbours >= 3))
    expect_identical(anyDuplicated(fill), 0L)
    expect_false(plumtide:::empty_fill(dark) %in% fill)
  }
  # two palettes, not one twice
  expect_length(intersect(plumtide:::tile_palette(),
                          plumtide:::tile_palette(dark = TRUE)), 0)
})

test_that("the dark palette is dimmer, its tiles pale and deep in turn", {
  luminance <- function(x) plumtide:::relative_luminance(x)
  expect_true(all(luminance(plumtide:::tile_palette(dark = TRUE)) <
                    luminance(plumtide:::tile_palette())))
  expect_true(all(luminance(plumtide:::empty_fill(dark = TRUE)) <
                    luminance(plumtide:::empty_fill())))
  expect_identical(plumtide:::tile_ink(2^(1:16), dark = TRUE),
                   rep(c("black", "white"), 8))
})

test_that("tile values cycle through the palette", {
  palette <- plumtide:::tile_palette()
  expect_length(palette, 16)
  expect_identical(plumtide:::tile_fill(c(2, 4, 2^16, 2^17, 2^18, 2^30)),
                   palette[c(1, 2, 16, 1, 2, 14)])
  expect_identical(plumtide:::tile_ink(2^17), plumtide:::tile_ink(2))
})

test_that("contrast ratios follow the guidelines' formula", {
  ratio <- plumtide:::contrast_ratio
  expect_equal(ratio("black", "white"), 21)
  expect_equal(ratio("white", "black"), 21)
  expect_equal(ratio("#777777", "#777777"), 1)
  # published reference value: #767676 on white is 4.54:1
  expect_equal(ratio("#767676", "white"), 4.54, tolerance = 0.005)
})

test_that("the console colours each tile with its palette colour and ink", {
  local_reproducible_output(crayon = TRUE)
  withr::local_options(cli.num_colors = 256^3)
  styled <- plumtide:::style_tiles(c(4L, 8L), c("4", "8"))
  rgb <- grDevices::col2rgb(plumtide:::tile_fill(c(4, 8)))
  for (i in 1:2) {
    expect_match(styled[i], sprintf("48;2;%d;%d;%d", rgb[1, i], rgb[2, i],
                                    rgb[3, i]), fixed = TRUE)
  }
  expect_identical(plumtide:::tile_ink(c(4, 8)), c("white", "black"))
  expect_match(styled[1], "\033[37m", fixed = TRUE)
  expect_match(styled[2], "\033[30m", fixed = TRUE)
})

test_that("scores read with thousands marked, a missing one as 0", {
  local_reproducible_output()
  game <- known_game()
  score_line <- function(g) grep("^Score: ", format(g), value = TRUE)
  expect_identical(score_line(game),
                   "Score: 1,234   Moves: 17   Continues: 1 used, 1 left")
  game$score <- NA_real_
  expect_identical(score_line(game),
                   "Score: 0   Moves: 17   Continues: 1 used, 1 left")
  game$score <- NULL
  expect_identical(score_line(game),
                   "Score: 0   Moves: 17   Continues: 1 used, 1 left")
  expect_identical(plumtide:::format_score(c(5, 12345)), c("     5", "12,345"))
})

test_that("every tile stands 3:1 against an empty cell, by its fill or edge", {
  for (dark in c(FALSE, TRUE)) {
    values <- 2^(1:16)
    fill <- plumtide:::tile_fill(values, dark)
    edge <- plumtide:::tile_edge(values, dark)
    empty <- plumtide:::empty_fill(dark)
    by_fill <- plumtide:::contrast_ratio(fill, empty) >= 3
    # the pale tiles on the light board and the deep ones on the dark
    # cannot stand out by their fill: those, and only those, get an edge
    expect_identical(by_fill, if (dark) rep(c(TRUE, FALSE), 8) else
      rep(c(FALSE, TRUE), 8))
    expect_identical(edge[by_fill], fill[by_fill])
    expect_true(all(plumtide:::contrast_ratio(edge[!by_fill], empty) >= 3))
    # an edge is a shade of its tile's own hue family
    expect_identical(hue_family(edge[!by_fill]),
                     hue_family(fill[!by_fill]))
    # values cycle like the fills
    expect_identical(plumtide:::tile_edge(2^17, dark), edge[1])
  }
})

test_that("no two values within a factor of 16 share a hue family", {
  for (dark in c(FALSE, TRUE)) {
    family <- hue_family(plumtide:::tile_palette(dark))
    expect_true(all(family %in% 0:7))
    # the same families in both palettes
    expect_identical(family, hue_family(plumtide:::tile_palette()))
    # values 1 to 4 doublings apart, also across the cycle (65536 and 2^17
    # are neighbours, 2^17 drawn as 2)
    for (apart in 1:4) {
      expect_true(all(family != family[(seq_len(16) + apart - 1) %% 16 + 1]))
    }
  }
})

# The hue (degrees) of colours in the CIE Luv space, and the angle between
# two hues.
luv_hue <- function(colours) {
  rgb <- t(grDevices::col2rgb(colours)) / 255
  luv <- grDevices::convertColor(rgb, from = "sRGB", to = "Luv")
  (atan2(luv[, 3], luv[, 2]) * 180 / pi) %% 360
}
hue_apart <- function(a, b) {
  d <- abs(a - b) %% 360
  pmin(d, 360 - d)
}

test_that("values far apart differ in hue too, not only neighbours", {
  for (dark in c(FALSE, TRUE)) {
    fill <- plumtide:::tile_palette(dark)
    hue <- luv_hue(fill)
    # values 8 doublings apart (4 and 1024, 8 and 2048, 16 and 4096, once
    # alike) have all but opposite hues
    expect_true(all(hue_apart(hue[1:8], hue[9:16]) >= 150))
    # the four lightnesses come in turn; values of one lightness are at
    # least 80 degrees apart in hue
    luminance <- plumtide:::relative_luminance(fill)
    level <- rep(1:4, 4)
    for (l in 1:4) {
      same <- hue[level == l]
      apart <- outer(same, same, hue_apart)
      expect_gte(min(apart[upper.tri(apart)]), 80)
      expect_lt(diff(range(luminance[level == l])), 0.05)
    }
    # values two doublings apart (2 and 8) differ in lightness as well
    expect_true(all(plumtide:::contrast_ratio(fill, fill[c(3:16, 1:2)]) >=
                      1.25))
  }
})

test_that("hue families are read from the colours themselves", {
  colours <- grDevices::hcl(c(20, 65, 110, 155, 200, 245, 290, 335),
                            c = 40, l = 60)
  expect_identical(hue_family(colours), 0:7)
})

# The console's look of each value at a colour depth: its background (or,
# with 8 colours, the background's name), ink and the styles it adds.
console_looks <- function(depth) {
  styles <- plumtide:::tile_styles(2^(1:16), depth)
  codes <- regmatches(styles, gregexpr("\033\\[[0-9;]*m", styles))
  parts <- lapply(codes, function(seqs) {
    params <- unlist(strsplit(gsub("\033\\[|m", "", seqs), ";"))
    list(ink = intersect(params, c("30", "37")),
         style = sort(intersect(params, c("1", "4"))), all = params)
  })
  background <- switch(depth,
    "256" = {
      numbers <- vapply(parts, function(p) p$all[3], "")
      unname(plumtide:::xterm_colours()[numbers])
    },
    "8" = plumtide:::eight_colour_tiles()$background)
  list(styles = styles, background = background,
       ink = vapply(parts, function(p) paste(p$ink, collapse = ""), ""),
       style = vapply(parts, function(p) paste(p$style, collapse = ""), ""))
}

test_that("the console tells every value apart in 256 colours", {
  looks <- console_looks("256")
  fill <- looks$background
  # sixteen different colours, none of the theme's own first sixteen
  expect_identical(anyDuplicated(fill), 0L)
  expect_true(all(plumtide:::xterm_tiles() >= 16))
  # pale and deep in turn, neighbours 3:1 apart, the ink readable
  expect_true(all(plumtide:::contrast_ratio(fill, c(fill[-1], fill[1])) >= 3))
  expect_identical(looks$ink, rep(c("30", "37"), 8))
  ink <- ifelse(looks$ink == "30", "black", "white")
  expect_true(all(plumtide:::contrast_ratio(fill, ink) >= 4.5))
  # the pairs that once shared a colour (2 and 512, 8 and 2048, 4 and
  # 1024), and 2 against 8, now differ in hue
  hue <- luv_hue(fill)
  expect_true(all(hue_apart(hue[c(1, 3, 2)], hue[c(9, 11, 10)]) >= 60))
  expect_gte(hue_apart(hue[1], hue[3]), 60)
})

test_that("with 8 colours, bold and underline tell apart what colour cannot", {
  looks <- console_looks("8")
  look <- paste(looks$background, looks$style)
  expect_identical(anyDuplicated(look), 0L)
  expect_false("black" %in% looks$background)
  # values within a factor of 16 differ in colour, pale against deep
  for (apart in 1:4) {
    low <- seq_len(16 - apart)
    expect_true(all(looks$background[low] != looks$background[low + apart]))
  }
  pale <- c("white", "cyan", "yellow", "green")
  expect_true(all(looks$background[c(TRUE, FALSE)] %in% pale))
  expect_false(any(looks$background[c(FALSE, TRUE)] %in% pale))
  expect_identical(looks$ink, rep(c("30", "37"), 8))
  # the first round of colours is plain; bold and underline come after
  expect_identical(looks$style[c(1, 2, 3, 5, 7)], rep("", 5))
  expect_identical(looks$style[c(9, 16)], c("4", "14"))
})

test_that("the console's depth follows cli, and no colour means no styles", {
  depth <- plumtide:::console_depth
  expect_identical(c(depth(1), depth(8), depth(16), depth(256), depth(256^3)),
                   c("none", "8", "8", "256", "truecolor"))
  expect_identical(plumtide:::tile_styles(c(2, 4), "none"), c("", ""))
  withr::local_options(cli.num_colors = 256)
  styled <- plumtide:::style_tiles(c(2L, 4L), c("2", "4"))
  expect_identical(styled, paste0("\033[48;5;",
                                  plumtide:::xterm_tiles()[1:2], "m",
                                  c("\033[30m", "\033[37m"), c("2", "4"),
                                  "\033[0m"))
  withr::local_options(cli.num_colors = 1)
  expect_identical(plumtide:::style_tiles(c(2L, 4L), c("2", "4")), c("2", "4"))
})

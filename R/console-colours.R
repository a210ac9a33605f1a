# The console's tile colours at the colour depth the terminal has: the
# palette itself where it shows any colour (true colour), the nearest
# distinct colours of the 256-colour set, and, with 8 colours, the
# background colours told apart further by bold and underline. In every
# depth the sixteen values look different, neighbouring values are pale
# and deep, and the ink is black on pale tiles and white on deep ones.

# The colour depth of the console, as cli counts its colours: "truecolor",
# "256", "8" or "none".
console_depth <- function(colours = cli::num_ansi_colors()) {
  if (colours >= 256^3) return("truecolor")
  if (colours >= 256) return("256")
  if (colours >= 8) return("8")
  "none"
}

# The escape sequences that start a tile of each value in `depth` ("" for
# none): background, ink and, with 8 colours, bold or underline.
tile_styles <- function(values, depth = console_depth()) {
  if (depth == "none") return(rep("", length(values)))
  steps <- (round(log2(pmax(values, 2))) - 1) %% 16 + 1
  codes <- switch(depth,
    truecolor = {
      rgb <- grDevices::col2rgb(tile_palette())
      paste0("48;2;", rgb[1, ], ";", rgb[2, ], ";", rgb[3, ])
    },
    "256" = paste0("48;5;", xterm_tiles()),
    "8" = eight_colour_tiles()$codes
  )
  ink <- ifelse(seq_len(16) %% 2 == 1, "\033[30m", "\033[37m")
  paste0("\033[", codes[steps], "m", ink[steps])
}

# --- 256 colours -------------------------------------------------------------

# The 240 colours of the 256-colour set that do not depend on the
# terminal's theme (numbers 16 to 255: a 6 x 6 x 6 cube, then 24 greys),
# as "#RRGGBB", named by their numbers.
xterm_colours <- function() {
  levels <- c(0, 95, 135, 175, 215, 255)
  cube <- expand.grid(b = 1:6, g = 1:6, r = 1:6)
  grey <- 8 + 10 * 0:23
  hex <- c(grDevices::rgb(levels[cube$r], levels[cube$g], levels[cube$b],
                          maxColorValue = 255),
           grDevices::rgb(grey, grey, grey, maxColorValue = 255))
  stats::setNames(hex, 16:255)
}

# The numbers of the 256-colour set that stand for the palette's sixteen
# colours: each the nearest (in CIE Lab, lightness counting double) that
# keeps its tile pale or deep (a relative luminance of at least 0.45, or
# at most 0.14), and no number twice: the colours nearest to one of their
# own go first. Worked out once per session.
xterm_tiles <- function() {
  if (!is.null(console_cache$xterm)) return(console_cache$xterm)
  palette <- tile_palette()
  candidates <- xterm_colours()
  lab <- function(hex) {
    grDevices::convertColor(t(grDevices::col2rgb(hex)) / 255, from = "sRGB",
                            to = "Lab")
  }
  want <- lab(palette)
  have <- lab(candidates)
  distance <- vapply(seq_along(candidates), function(j) {
    sqrt(colSums((t(want) - have[j, ])^2 * c(2, 1, 1)))
  }, numeric(length(palette)))
  pale <- seq_along(palette) %% 2 == 1
  luminance <- relative_luminance(candidates)
  keeps <- outer(pale, luminance, function(p, l) {
    ifelse(p, l >= 0.45, l <= 0.14)
  })
  distance[!keeps] <- Inf
  chosen <- integer(length(palette))
  for (i in order(apply(distance, 1, min))) {
    j <- which.min(distance[i, ])
    chosen[i] <- j
    distance[, j] <- Inf
  }
  console_cache$xterm <- as.integer(names(candidates)[chosen])
  console_cache$xterm
}

console_cache <- new.env(parent = emptyenv())

# --- 8 colours ---------------------------------------------------------------

# With 8 colours (black left out: it is most terminals' own background),
# the pale values take white, cyan, yellow and green in turn, then the
# same underlined; the deep values magenta, blue and red, then the same in
# bold, then bold and underlined. So values within a factor of 16 differ
# in colour, and every value in its look. `codes` are the sequences'
# parameters; `background` the colours' names.
eight_colour_tiles <- function() {
  pale <- c(white = 47L, cyan = 46L, yellow = 43L, green = 42L)
  deep <- c(magenta = 45L, blue = 44L, red = 41L)
  j <- 0:7
  pale_style <- c("", ";4")[j %/% 4 + 1]
  deep_style <- c("", ";1", ";1;4")[j %/% 3 + 1]
  codes <- character(16)
  background <- character(16)
  codes[c(TRUE, FALSE)] <- paste0(pale[j %% 4 + 1], pale_style)
  codes[c(FALSE, TRUE)] <- paste0(deep[j %% 3 + 1], deep_style)
  background[c(TRUE, FALSE)] <- names(pale)[j %% 4 + 1]
  background[c(FALSE, TRUE)] <- names(deep)[j %% 3 + 1]
  list(codes = codes, background = background)
}

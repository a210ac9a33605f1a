# The hue family (0 to 7, 45 degrees each, red first) of colours, read
# from the colours themselves in the CIE Luv space that hcl() uses.
hue_family <- function(colours) {
  rgb <- t(grDevices::col2rgb(colours)) / 255
  luv <- grDevices::convertColor(rgb, from = "sRGB", to = "Luv")
  hue <- (atan2(luv[, 3], luv[, 2]) * 180 / pi) %% 360
  as.integer(hue %/% 45)
}

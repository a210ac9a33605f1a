# Remakes the README's pictures of the app in headless Chromium, with the
# browser tests' helpers: man/figures/app.png, a game in progress on a
# desktop, caught as a group is about to merge, with a few best scores
# below it; man/figures/app-phone.png, the same game on a 390 x 844 phone;
# man/figures/app-landscape.png, on an 844 x 390 phone held sideways;
# man/figures/app-dark.png, on a desktop in dark mode with a hint.
#
#   make install && R_LIBS=.lib Rscript tools/app-screenshot.R
library(testthat)
library(plumtide)
Sys.setenv(NOT_CRAN = "true")
source("tests/testthat/helper-skips.R")
source("tests/testthat/helper-app.R")

# Moves picked at random (from a fixed seed) until a dozen tiles stand
# and a move would merge; then that move.
cfg <- game_config()
seed <- 2024
set.seed(7)
columns <- integer(0)
game <- new_game(cfg, seed)
merges <- function(game, column) {
  "merge" %in% drop_tile(game, column, animate = TRUE)$animation$phases
}
repeat {
  legal <- legal_columns(game)
  merging <- legal[vapply(legal, merges, logical(1), game = game)]
  if (sum(game$board > 0) >= 12 && length(merging) > 0) break
  column <- legal[sample.int(length(legal), 1L)]
  columns <- c(columns, column)
  game <- drop_tile(game, column)
}
last <- merging[[1]]

# Three games played to their end by the greedy policy, in the app's own
# temporary data folder, so that the table of best scores has rows.
options(plumtide.data_dir = browser_data_dir())
for (finished_seed in 1:3) {
  game <- new_game(cfg, finished_seed)
  while (!plumtide:::game_finished(game)) {
    game <- if (game$over) continue_game(game) else {
      drop_tile(game, plumtide:::policy_greedy(game))
    }
  }
  plumtide:::add_high_score(game)
}

# The game so far, played at the instant speed in a tab of the given size
# and settings; returns the tab.
play_to_here <- function(...) {
  tab <- open_app(cfg, seed, env = globalenv(), speed = "instant", ...)
  for (column in columns) press(tab, as.character(column))
  wait_idle(tab, length(columns), timeout = 300)
  choose_speed(tab, "normal")
  tab
}

# Slows the page's clock down so that a merge frame can be caught, plays
# `last` and waits for the group about to merge.
catch_merge <- function(tab) {
  page_eval(tab, paste0("(() => { const later = window.setTimeout; ",
                        "window.setTimeout = (f, ms) => later(f, 40 * ms); ",
                        "return true; })()"))
  press(tab, as.character(last))
  wait_until(tab, "document.querySelector('[data-highlight=group]') !== null",
             timeout = 120)
}

tryCatch({
  tab <- play_to_here(width = 1280, height = 800)
  catch_merge(tab)
  tab$screenshot("man/figures/app.png", selector = "main", region = "padding",
                 show = FALSE)
  tab$close()

  tab <- play_to_here(width = 390, height = 844, mobile = TRUE)
  catch_merge(tab)
  tab$screenshot("man/figures/app-phone.png", show = FALSE)
  tab$close()

  tab <- play_to_here(width = 844, height = 390, mobile = TRUE)
  catch_merge(tab)
  tab$screenshot("man/figures/app-landscape.png", show = FALSE)
  tab$close()

  tab <- play_to_here(width = 1280, height = 800,
                      media = list("prefers-color-scheme" = "dark"))
  press(tab, "h")
  wait_until(tab, "document.querySelector('#columns [data-hint]') !== null")
  tab$screenshot("man/figures/app-dark.png", selector = "main",
                 region = "padding", show = FALSE)
  tab$close()
}, finally = stop_browser_and_apps())
cat("Wrote man/figures/app.png, app-phone.png, app-landscape.png and",
    "app-dark.png\n")

# Remakes the README's pictures of the app in headless Chromium, with the
# browser tests' helpers: man/figures/app.png, a game in progress on a
# desktop, caught in the middle of a chain of merges (a "+N" rising, the
# chain's count), with a few best scores below it;
# man/figures/app-phone.png, the same game on a 390 x 844 phone;
# man/figures/app-landscape.png, on an 844 x 390 phone held sideways;
# man/figures/app-dark.png, on a desktop in dark mode with a hint and its
# reason; man/figures/app-daily.png, the game of the day over, its recap
# and its result to share; man/figures/app-rules.png, the rules a first
# visit shows, on a phone.
#
#   make install && R_LIBS=.lib Rscript tools/app-screenshot.R
library(testthat)
library(plumtide)
Sys.setenv(NOT_CRAN = "true")
source("tests/testthat/helper-skips.R")
source("tests/testthat/helper-app.R")

# Moves picked at random (from a fixed seed) until a dozen tiles stand
# and a move would merge at least three times; then that move.
cfg <- game_config()
seed <- 3
set.seed(3)
columns <- integer(0)
game <- new_game(cfg, seed)
chain <- function(game, column) drop_tile(game, column)$last_drop$merges
repeat {
  legal <- legal_columns(game)
  merging <- legal[vapply(legal, chain, integer(1), game = game) >= 3]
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
      drop_tile(game, plumtide:::greedy_step(unclass(game))$last_drop$column)
    }
  }
  plumtide:::add_high_score(game)
}

# The game so far, played at the instant speed in a tab of the given size
# and settings; returns the tab.
play_to_here <- function(...) {
  tab <- open_app(cfg, seed, env = globalenv(), speed = "instant", ...)
  # at a person's pace: the app refuses a flood of moves
  for (column in columns) {
    press(tab, as.character(column))
    Sys.sleep(0.12)
  }
  wait_idle(tab, length(columns), timeout = 300)
  choose_speed(tab, "normal")
  tab
}

# Slows the page's clock and its animations twenty times, plays `last`
# and waits for the second merge of its chain, its "+N" risen.
catch_chain <- function(tab) {
  tab$Animation$enable()
  tab$Animation$setPlaybackRate(playbackRate = 0.05)
  page_eval(tab, paste0("(() => { const later = window.setTimeout; ",
                        "window.setTimeout = (f, ms) => later(f, 20 * ms); ",
                        "return true; })()"))
  press(tab, as.character(last))
  wait_until(tab, paste("document.getElementById('chain').textContent ===",
                        "'\u00d72' && document.querySelector('.gain') !== null"),
             timeout = 120)
  Sys.sleep(2.5)
}

# The game of the day played to its end by the greedy policy, in a tab,
# and its result shared (the clipboard refused, so that it shows).
finish_daily <- function(tab) {
  page_eval(tab, "localStorage.removeItem('plumtide-daily'); true")
  click(tab, "#daily")
  wait_until(tab, "document.getElementById('game-title').textContent !== ''")
  game <- plumtide:::daily_game()
  while (!plumtide:::game_finished(game)) {
    if (game$over) {
      game <- continue_game(game)
      press(tab, "c")
    } else {
      column <- plumtide:::greedy_step(unclass(game))$last_drop$column
      game <- drop_tile(game, column)
      press(tab, as.character(column))
    }
    wait_idle(tab, game$moves, timeout = 60)
    Sys.sleep(0.11)
  }
  wait_until(tab, "document.getElementById('high-scores-note')
    .textContent !== ''")
  page_eval(tab, "navigator.clipboard.writeText = () =>
                    Promise.reject(new Error('no')); true")
  click(tab, "#share")
  wait_until(tab, "!document.getElementById('share-result').hidden")
  page_eval(tab, "document.getElementById('share-text').setSelectionRange(0,
    0); document.activeElement.blur(); true")
}

# A picture of what the screen shows, as scrolled.
shoot_screen <- function(tab, path) {
  screen <- unlist(page_eval(tab, "[window.scrollX, window.scrollY,
    window.innerWidth, window.innerHeight]"))
  tab$screenshot(path, selector = "html", cliprect = screen, show = FALSE)
}

tryCatch({
  tab <- play_to_here(width = 1280, height = 800)
  catch_chain(tab)
  tab$screenshot("man/figures/app.png", selector = "main", region = "padding",
                 show = FALSE)
  tab$close()

  tab <- play_to_here(width = 390, height = 844, mobile = TRUE)
  catch_chain(tab)
  shoot_screen(tab, "man/figures/app-phone.png")
  tab$close()

  tab <- play_to_here(width = 844, height = 390, mobile = TRUE)
  catch_chain(tab)
  shoot_screen(tab, "man/figures/app-landscape.png")
  tab$close()

  tab <- play_to_here(width = 1280, height = 800,
                      media = list("prefers-color-scheme" = "dark"))
  press(tab, "h")
  wait_until(tab, "document.querySelector('#columns [data-hint]') !== null")
  tab$screenshot("man/figures/app-dark.png", selector = "main",
                 region = "padding", show = FALSE)
  tab$close()

  tab <- open_app(cfg, seed, env = globalenv(), width = 1000, height = 980,
                  speed = "instant")
  finish_daily(tab)
  shoot_screen(tab, "man/figures/app-daily.png")
  tab$close()

  tab <- open_app(cfg, seed, env = globalenv(), width = 390, height = 844,
                  mobile = TRUE, rules_seen = FALSE)
  page_eval(tab, "localStorage.removeItem('plumtide-rules-seen'); true")
  reload_page(tab)
  wait_until(tab, "document.getElementById('rules').open")
  shoot_screen(tab, "man/figures/app-rules.png")
  tab$close()
}, finally = stop_browser_and_apps())
cat("Wrote man/figures/app.png, app-phone.png, app-landscape.png,",
    "app-dark.png, app-daily.png and app-rules.png\n")

# What the page shows of a turn and around it, in a real browser: a chain
# of merges step by step, the rules on a first visit, the best score in
# sight, the game of the day in this browser, and the controls on touch
# screens.

# Random moves from `seed` (from a fixed stream) until some drop would
# merge `merges` times: the moves before it and its column.
chain_case <- function(config, seed, merges = 3) {
  withr::local_seed(seed)
  game <- new_game(config, seed)
  before <- integer(0)
  repeat {
    legal <- legal_columns(game)
    for (column in legal) {
      turn <- drop_tile(game, column, animate = TRUE)
      if (turn$last_drop$merges >= merges) {
        return(list(before = before, column = column, turn = turn,
                    game = game))
      }
    }
    column <- legal[sample.int(length(legal), 1L)]
    game <- drop_tile(game, column)
    before <- c(before, column)
  }
}

# Starts recording, at every frame the board shows, when it was shown and
# what went with it: the score, the chain's count, the "+N" shown, the
# next tiles and how many animations run.
record_turn <- function(tab) {
  page_eval(tab, "(() => {
    const board = document.getElementById('board');
    window.turnFrames = [];
    new MutationObserver(() => {
      if (board.dataset.frame === undefined) return;
      window.turnFrames.push({
        frame: Number(board.dataset.frame), at: performance.now(),
        score: document.getElementById('score').textContent,
        chain: document.getElementById('chain').hidden ? '' :
          document.getElementById('chain').textContent,
        gains: Array.from(document.querySelectorAll('.gain'))
          .map((g) => g.textContent),
        next: Array.from(document.querySelectorAll('#next [data-value]'))
          .map((t) => Number(t.dataset.value)),
        moving: document.getAnimations().length
      });
    }).observe(board, {attributes: true, attributeFilter: ['data-frame']});
    window.turnEndedAt = null;
    new MutationObserver(() => {
      if (board.dataset.animating === 'false' && window.turnEndedAt === null) {
        window.turnEndedAt = performance.now();
      }
    }).observe(board, {attributes: true, attributeFilter: ['data-animating']});
    return true;
  })()")
}

test_that("each step of a chain of three is on screen long enough to see", {
  cfg <- game_config()
  case <- chain_case(cfg, 1, merges = 3)
  tab <- open_app(cfg, seed = 1, speed = "instant")
  for (column in case$before) press(tab, as.character(column))
  wait_idle(tab, length(case$before), timeout = 60)
  choose_speed(tab, "normal")
  record_turn(tab)
  press(tab, as.character(case$column))
  wait_idle(tab, length(case$before) + 1L)
  frames <- page_eval(tab, "window.turnFrames")
  ended <- page_eval(tab, "window.turnEndedAt")
  phases <- case$turn$animation$phases
  shown <- vapply(frames, `[[`, 0L, "frame")
  expect_identical(shown, seq_along(phases))
  at <- vapply(frames, function(f) as.numeric(f$at), 0)
  lasted <- diff(c(at, ended))
  steps <- phases %in% c("merge", "result")
  expect_identical(sum(phases == "merge"), case$turn$last_drop$merges)
  # each step of the chain: the group about to merge, then its tile
  expect_true(all(lasted[steps] >= 100), label = paste(round(lasted[steps]),
                                                      collapse = " "))
  # the turn stretched with the chain, and stayed under the cap
  expect_gt(sum(lasted), 6 * 100)
  expect_lt(sum(lasted), plumtide:::turn_pace$cap + 500)
  # "+N" from each merge, the chain's count from the second on
  results <- which(phases == "result")
  created <- case$turn$last_drop$created
  gains <- lapply(frames[results], function(f) unlist(f$gains))
  for (k in seq_along(results)) {
    expect_true(paste0("+", format(created[k], big.mark = ",")) %in%
                  gains[[k]])
  }
  expect_identical(vapply(frames[results], `[[`, "", "chain"),
                   c("", paste0("\u00d7", 2:length(results))))
  # the score counts up step by step to the turn's
  before <- case$game$score
  expect_identical(frames[[1]]$score, format(before, big.mark = ","))
  score <- vapply(frames, function(f) as.numeric(gsub(",", "", f$score)), 0)
  expect_true(all(diff(score) >= 0))
  expect_gt(score[max(results)], before)
  expect_identical(page_game(tab)$score,
                   format(case$turn$score, big.mark = ","))
  # tiles move (the fall and the merges are animations, not only frames)
  expect_gt(sum(vapply(frames, `[[`, 0L, "moving") > 0), length(results))
  # the tile falling is no longer in the row of tiles to come
  expect_identical(as.integer(unlist(frames[[1]][["next"]])),
                   as.integer(case$game$next_tiles[-1]))
  expect_identical(page_game(tab)$next_tiles, case$turn$next_tiles)

  # fast stays fast: the same turn in a third of the time
  tab <- open_app(cfg, seed = 1, speed = "instant")
  for (column in case$before) press(tab, as.character(column))
  wait_idle(tab, length(case$before), timeout = 60)
  choose_speed(tab, "fast")
  record_turn(tab)
  press(tab, as.character(case$column))
  wait_idle(tab, length(case$before) + 1L)
  fast <- page_eval(tab, "window.turnEndedAt - window.turnFrames[0].at")
  expect_lt(fast, sum(lasted) / 2)
})

test_that("the rules show on a first visit, once, and under How to play", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 2, rules_seen = FALSE)
  page_eval(tab, "localStorage.removeItem('plumtide-rules-seen'); true")
  reload_page(tab)
  wait_until(tab, "document.getElementById('rules').open")
  rules <- page_eval(tab, "(() => {
    const d = document.getElementById('rules');
    return {steps: Array.from(d.querySelectorAll('.rules-steps li'))
              .map((li) => li.querySelector('p').textContent
                .replace(/\\s+/g, ' ').trim()),
            pictures: Array.from(d.querySelectorAll('[role=img]'))
              .map((p) => p.getAttribute('aria-label')),
            tiles: d.querySelectorAll('.mini-cell[data-value=\"16\"]').length,
            painted: getComputedStyle(d.querySelector(
              '.mini-cell[data-value=\"2\"]')).backgroundColor,
            focus: document.activeElement.id,
            label: document.getElementById(
              d.getAttribute('aria-labelledby')).textContent};
  })()")
  steps <- unlist(rules$steps)
  expect_length(steps, 4)
  expect_match(steps[1], "^Drop\\. .*lowest free cell")
  expect_match(steps[2], "^Two equal tiles that touch merge.*2 and 2 make 4")
  expect_match(steps[3], "three 4s make 16")
  expect_match(steps[4], "^The game ends when every column is full")
  expect_length(unlist(rules$pictures), 4)
  expect_identical(rules$label, "How to play")
  expect_identical(rules$focus, "rules-close")
  expect_identical(css_colour(rules$painted), plumtide:::tile_fill(2))
  # while it is open, the board takes no move
  press(tab, "4")
  Sys.sleep(0.3)
  expect_identical(page_game(tab)$moves, "0")
  click(tab, "#rules-close")
  wait_until(tab, "!document.getElementById('rules').open")
  expect_identical(page_eval(tab, "document.activeElement.id"), "how-to-play")
  # seen once: not shown again on the next visit
  reload_page(tab)
  Sys.sleep(0.3)
  expect_false(page_eval(tab, "document.getElementById('rules').open"))
  # How to play opens it at any time; Escape closes it
  click(tab, "#how-to-play")
  wait_until(tab, "document.getElementById('rules').open")
  press_key(tab, "Escape")
  wait_until(tab, "!document.getElementById('rules').open")
  skip_without_axe()
  click(tab, "#how-to-play")
  wait_until(tab, "document.getElementById('rules').open")
  expect_identical(axe_violations(tab), character(0))
})

test_that("the best score is in sight on every screen, and New best! says so", {
  withr::local_options(plumtide.data_dir = browser_data_dir())
  cfg <- game_config(rows = 3, cols = 3, max_continues = 0)
  low <- play_leftmost(cfg, 1)
  plumtide:::add_high_score(low)
  best <- max(high_scores(cfg)$score)
  screens <- list(c(1280, 800, FALSE), c(390, 844, TRUE), c(844, 390, TRUE),
                  c(360, 640, TRUE))
  for (screen in screens) {
    tab <- open_app(cfg, seed = 11, width = screen[1], height = screen[2],
                    mobile = as.logical(screen[3]))
    wait_until(tab, "document.getElementById('best').textContent !== '\u2013'")
    shown <- page_eval(tab, "(() => {
      const r = document.getElementById('best').getBoundingClientRect();
      const s = document.getElementById('score').getBoundingClientRect();
      return [document.getElementById('best').textContent,
              document.getElementById('best-label').textContent,
              r.bottom, window.innerHeight, r.right, window.innerWidth,
              Math.abs(r.top - s.top)]; })()")
    info <- paste(screen[1:2], collapse = " x ")
    expect_identical(shown[[1]], format(best, big.mark = ","), label = info)
    expect_identical(shown[[2]], "Best", label = info)
    # on screen, level with the score
    expect_lte(shown[[3]], shown[[4]], label = info)
    expect_lte(shown[[5]], shown[[6]], label = info)
    expect_lt(shown[[7]], 2, label = info)
  }
  # a game that passes the best says so
  expect_true(page_eval(tab, "document.getElementById('new-best').hidden"))
  game <- new_game(cfg, 11)
  while (game$score <= best && !isTRUE(game$over)) {
    column <- greedy_column(game)
    game <- drop_tile(game, column)
    press(tab, as.character(column))
    wait_idle(tab, game$moves)
  }
  skip_if(game$score <= best, "the greedy game did not pass the best score")
  expect_false(page_eval(tab, "document.getElementById('new-best').hidden"))
  expect_identical(page_eval(tab, "document.getElementById('new-best')
    .textContent"), "New best!")
  # a new game starts without it
  press(tab, "n")
  click(tab, "#confirm-yes")
  wait_idle(tab, 0)
  expect_true(page_eval(tab, "document.getElementById('new-best').hidden"))
})

test_that("the game of the day: its title, one ranked attempt, its figures", {
  withr::local_options(plumtide.data_dir = browser_data_dir())
  day <- plumtide:::utc_date()
  tab <- open_app(game_config(), seed = 8)
  page_eval(tab, "localStorage.removeItem('plumtide-daily'); true")
  title <- function() {
    page_eval(tab, "document.getElementById('game-title').textContent")
  }
  expect_identical(title(), "")
  click(tab, "#daily")
  wait_until(tab, "document.getElementById('game-title').textContent !== ''")
  expect_identical(title(), plumtide:::day_title(day))
  stats <- page_eval(tab, "document.getElementById('daily-stats').textContent")
  expect_match(stats, "^Streak 1 \u00b7 Played 1 \u00b7 Next game in [0-9]+ h")
  expect_identical(page_eval(tab, "document.getElementById('best-label')
    .textContent"), "Best today")
  press(tab, "3")
  wait_idle(tab, 1)
  record <- jsonlite::fromJSON(page_eval(tab,
    "localStorage.getItem('plumtide-daily')"))
  expect_identical(names(record$days), day)
  expect_identical(record$days[[day]]$started, day)
  expect_identical(record$days[[day]]$address, page_address(tab, TRUE))
  # a reload brings back the ranked attempt, still ranked
  reload_page(tab)
  expect_identical(title(), plumtide:::day_title(day))
  expect_identical(page_game(tab)$moves, "1")
  # starting it again is practice, and the page says so
  click(tab, "#daily")
  click(tab, "#confirm-yes")
  wait_until(tab, "/practice/.test(
    document.getElementById('game-title').textContent)")
  expect_identical(title(), paste(plumtide:::day_title(day),
                                  "(practice, not ranked)"))
  press(tab, "5")
  wait_idle(tab, 1)
  # a reload of the practice game keeps it practice
  reload_page(tab)
  wait_until(tab, "/practice/.test(
    document.getElementById('game-title').textContent)")
  expect_identical(page_game(tab)$moves, "1")
  # the ranked attempt's address was not replaced by the practice game's
  record <- jsonlite::fromJSON(page_eval(tab,
    "localStorage.getItem('plumtide-daily')"))
  expect_false(identical(record$days[[day]]$address, page_address(tab, TRUE)))
  page_eval(tab, "localStorage.removeItem('plumtide-daily'); true")
})

test_that("on touch screens every control is 44 px, and Speed in sight", {
  sizes <- list(c(390, 844), c(844, 390), c(360, 640))
  for (size in sizes) {
    tab <- open_app(game_config(), seed = 3, width = size[1],
                    height = size[2], mobile = TRUE)
    boxes <- page_eval(tab, "Array.from(document.querySelectorAll(
      'main button:not([hidden]), main .button, main select, #columns .target'
      )).filter((e) => e.offsetParent !== null && !e.closest('dialog'))
      .map((e) => { const r = e.getBoundingClientRect();
        return [e.id || e.className, r.width, r.height]; })")
    info <- paste(size, collapse = " x ")
    heights <- vapply(boxes, function(b) b[[3]], 0)
    widths <- vapply(boxes, function(b) b[[2]], 0)
    expect_gt(length(boxes), 15)
    expect_true(all(heights >= 44), label = info)
    # the column targets are as wide as their columns; the rest 44 px
    buttons <- !grepl("target", vapply(boxes, `[[`, "", 1))
    expect_true(all(widths[buttons] >= 44), label = info)
    # the speed setting on screen without scrolling, the phone held
    # either way
    if (size[1] != 360) {
      speed <- page_eval(tab, "document.getElementById('speed')
        .getBoundingClientRect().bottom <= window.innerHeight")
      expect_true(speed, label = info)
    }
  }
})

test_that("a message that wraps moves no button, and sizes come from the page", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42, width = 390, height = 844, mobile = TRUE)
  places <- function() {
    page_eval(tab, "Array.from(document.querySelectorAll(
      '.controls button, .settings > *')).map((e) =>
        Math.round(e.getBoundingClientRect().top))")
  }
  before <- places()
  page_eval(tab, "document.getElementById('message').textContent =
    'A message long enough to wrap over several lines on a phone, as a ' +
    'hint with its reason does, or a refusal that names a file.'; true")
  expect_gt(page_eval(tab, "document.getElementById('message')
    .getBoundingClientRect().height"), 40)
  expect_identical(places(), before)

  # the board's size, chosen in the page, for the next game
  expect_identical(page_eval(tab, "document.getElementById('board-size')
    .value"), "6x7")
  page_eval(tab, "(() => { const s = document.getElementById('board-size');
    s.value = '8x8'; s.dispatchEvent(new Event('change', {bubbles: true}));
    return true; })()")
  wait_until(tab, "document.querySelectorAll('#board [data-row]').length
    === 64")
  wait_idle(tab, 0)
  expect_identical(dim(page_game(tab)$board), c(8L, 8L))
  expect_identical(page_eval(tab, "document.getElementById('board-size')
    .value"), "8x8")
  expect_match(page_address(tab), "^[?]game=1_8_8_3_64_u")
  # with a game in progress it asks first
  press(tab, "1")
  wait_idle(tab, 1)
  page_eval(tab, "(() => { const s = document.getElementById('board-size');
    s.value = '4x4'; s.dispatchEvent(new Event('change', {bubbles: true}));
    return true; })()")
  expect_false(page_eval(tab, "document.getElementById('confirm-new').hidden"))
  click(tab, "#confirm-no")
  expect_identical(page_eval(tab, "document.getElementById('board-size')
    .value"), "8x8")
  expect_identical(page_game(tab)$moves, "1")
})

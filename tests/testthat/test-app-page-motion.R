# How turns play in a real browser: reduced motion, the speed setting,
# hurrying through moves made in a burst, and several tabs at once.

# A column sequence of `n` legal drops from new_game(config, seed), picked
# at random from `seed_moves`.
random_moves <- function(config, seed, n, seed_moves) {
  withr::local_seed(seed_moves)
  game <- new_game(config, seed)
  moves <- integer(0)
  while (length(moves) < n) {
    if (isTRUE(game$over)) {
      game <- continue_game(game)
      moves <- c(moves, 0L)
      next
    }
    legal <- legal_columns(game)
    column <- legal[sample.int(length(legal), 1L)]
    game <- drop_tile(game, column)
    moves <- c(moves, column)
  }
  moves
}

# A drop from `moves` (with no continue among them) that merges, and the
# game before it.
merging_turn <- function(config, seed) {
  game <- new_game(config, seed)
  before <- integer(0)
  repeat {
    column <- greedy_column(game)
    turn <- drop_tile(game, column, animate = TRUE)
    if ("merge" %in% turn$animation$phases) {
      return(list(before = before, column = column, turn = turn))
    }
    before <- c(before, column)
    game <- turn
  }
}

test_that("with reduced motion a turn shows its merges still, nothing moving", {
  cfg <- game_config(rows = 4, cols = 4)
  case <- merging_turn(cfg, 3)
  tab <- open_app(cfg, seed = 3,
                  media = list("prefers-reduced-motion" = "reduce"))
  press_columns <- function(columns) {
    for (column in columns) press(tab, as.character(column))
  }
  press_columns(case$before)
  wait_idle(tab, length(case$before))
  record_frames(tab)
  # the animations run while the turn plays (there should be none)
  page_eval(tab, "window.movedDuring = 0; new MutationObserver(() => {
    window.movedDuring += document.getAnimations().length;
  }).observe(document.getElementById('board'), {attributes: true,
    attributeFilter: ['data-frame']}); true")
  started <- Sys.time()
  press(tab, as.character(case$column))
  wait_idle(tab, length(case$before) + 1L)
  took <- as.numeric(Sys.time() - started, units = "secs")
  shown <- recorded_frames(tab)
  phases <- case$turn$animation$phases
  steps <- which(phases %in% c("merge", "result"))
  expect_identical(vapply(shown, `[[`, 0L, "frame"), steps)
  for (i in seq_along(steps)) {
    frame <- case$turn$animation$frames[[steps[i]]]
    expect_identical(shown[[i]]$board, frame$board)
    expect_identical(shown[[i]]$highlight, frame$highlight)
  }
  # no frame of falling, and nothing animated on the way
  expect_lt(took, length(steps) * plumtide:::turn_pace$still / 1000 + 1.5)
  expect_identical(page_eval(tab, "window.movedDuring"), 0L)
  expect_identical(page_game(tab), expected_page(case$turn))
})

test_that("the speed setting is kept and changes how turns play", {
  cfg <- game_config(rows = 4, cols = 4)
  case <- merging_turn(cfg, 3)
  frames <- case$turn$animation$frames
  tab <- open_app(cfg, seed = 3, speed = NULL)
  # with nothing kept, turns play at normal speed
  page_eval(tab, "localStorage.removeItem('plumtide-speed'); true")
  reload_page(tab)
  expect_identical(page_eval(tab, "document.getElementById('speed').value"),
                   "normal")
  choose_speed(tab, "instant")
  for (column in case$before) press(tab, as.character(column))
  wait_idle(tab, length(case$before))
  record_frames(tab)
  press(tab, as.character(case$column))
  wait_idle(tab, length(case$before) + 1L)
  expect_length(recorded_frames(tab), 0)
  expect_identical(page_game(tab), expected_page(case$turn))

  # kept in the browser's storage: a reload (which brings the game back)
  # plays at the same speed
  reload_page(tab)
  expect_identical(page_eval(tab, "[document.getElementById('speed').value,
                                    localStorage.getItem('plumtide-speed')]"),
                   list("instant", "instant"))

  # fast: every frame, a third of the time each
  choose_speed(tab, "fast")
  press(tab, "n")
  click(tab, "#confirm-yes")
  wait_idle(tab, 0)
  seed <- as.integer(page_game(tab)$seed)
  record_frames(tab)
  page_eval(tab, "window.turnStarted = null; new MutationObserver(() => {
    const b = document.getElementById('board');
    if (b.dataset.animating === 'true' && window.turnStarted === null) {
      window.turnStarted = performance.now(); }
    if (b.dataset.animating === 'false' && window.turnStarted !== null &&
        window.turnEnded === undefined) {
      window.turnEnded = performance.now(); }
  }).observe(document.getElementById('board'), {attributes: true,
    attributeFilter: ['data-animating']}); true")
  press(tab, "1")
  wait_idle(tab, 1)
  turn <- drop_tile(new_game(cfg, seed), 1, animate = TRUE)
  expect_identical(length(recorded_frames(tab)),
                   length(turn$animation$frames))
  took <- page_eval(tab, "window.turnEnded - window.turnStarted")
  # fast: a third of the normal pace (a drop that merges nothing plays in
  # a third of a second at the normal speed)
  normal <- sum(plumtide:::frame_delays(turn$animation$phases))
  expect_lte(normal, 450)
  expect_lt(took, normal / 2)
  expect_gt(took, normal / 3 - 50)
  page_eval(tab, "localStorage.removeItem('plumtide-speed'); true")
})

test_that("25 moves in a burst are all shown soon after the last one", {
  cfg <- game_config()
  moves <- random_moves(cfg, 42, 25, seed_moves = 1)
  expect_false(0L %in% moves)
  tab <- open_app(cfg, seed = 42)
  choose_speed(tab, "normal")
  for (move in moves) {
    click(tab, sprintf("#columns [data-drop='%d']", move))
    Sys.sleep(0.06)
  }
  last_click <- Sys.time()
  wait_idle(tab, 25)
  took <- as.numeric(Sys.time() - last_click, units = "secs")
  expect_lt(took, 2.5)
  played <- replay(cfg, 42, moves)
  expect_identical(page_game(tab), expected_page(
    drop_tile(replay(cfg, 42, head(moves, -1)), tail(moves, 1),
              animate = TRUE)))
  expect_identical(page_game(tab)$board, played$board)
  expect_identical(page_address(tab), plumtide:::game_address(played))
})

test_that("several tabs playing fast at once each end as their moves replay", {
  cfg <- game_config()
  here <- environment()
  tabs <- lapply(1:3, function(i) open_app(cfg, seed = 42, env = here))
  moves <- lapply(1:3, function(i) random_moves(cfg, 42, 15, seed_moves = i))
  for (tab in tabs) choose_speed(tab, "normal")
  # the tabs' moves interleaved, as quickly as the browser takes them
  for (k in 1:15) {
    for (i in 1:3) {
      move <- moves[[i]][k]
      if (move == 0L) press(tabs[[i]], "c") else {
        press(tabs[[i]], as.character(move))
      }
    }
  }
  for (i in 1:3) {
    game <- replay(cfg, 42, moves[[i]])
    wait_idle(tabs[[i]], game$moves, timeout = 60)
    shown <- page_game(tabs[[i]])
    expect_identical(shown$board, game$board)
    expect_identical(shown$score, format(game$score, big.mark = ","))
    expect_identical(shown$next_tiles, game$next_tiles)
    expect_identical(page_address(tabs[[i]]), plumtide:::game_address(game))
  }
})

# The page on every screen from a 360 px phone to a desktop, in light and
# dark mode, with the mouse and with touch, in real headless Chromium.

# The geometry the tests check: the page's and the viewport's widths, every
# cell's box (row, col, left, right, top, bottom) and every column
# target's.
page_geometry <- function(tab) {
  shown <- page_eval(tab, "(() => {
    const box = (e) => { const r = e.getBoundingClientRect();
      return [r.left, r.right, r.top, r.bottom]; };
    return {
      page: document.documentElement.scrollWidth,
      viewport: document.documentElement.clientWidth,
      cells: Array.from(document.querySelectorAll('#board [data-row]'))
        .map((c) => [Number(c.dataset.row), Number(c.dataset.col)]
          .concat(box(c))),
      targets: Array.from(document.querySelectorAll('#columns [data-drop]'))
        .map((t) => [Number(t.dataset.drop)].concat(box(t))),
      table: box(document.querySelector('.table-box')),
      touch: getComputedStyle(document.getElementById('board-area'))
        .touchAction
    };
  })()")
  as_frame <- function(rows, names) {
    m <- matrix(unlist(rows), ncol = length(names), byrow = TRUE)
    stats::setNames(as.data.frame(m), names)
  }
  list(page = shown$page, viewport = shown$viewport,
       cells = as_frame(shown$cells,
                        c("row", "col", "left", "right", "top", "bottom")),
       targets = as_frame(shown$targets,
                          c("col", "left", "right", "top", "bottom")),
       table = unlist(shown$table), touch = shown$touch)
}

test_that("the board fits every screen, square, its targets under it", {
  sizes <- list(c(1280, 900, FALSE), c(390, 844, TRUE), c(360, 740, TRUE))
  for (size in sizes) {
    tab <- open_app(game_config(), seed = 42, width = size[1],
                    height = size[2], mobile = as.logical(size[3]))
    shown <- page_geometry(tab)
    # nothing scrolls sideways; the table keeps to its box
    expect_lte(shown$page, shown$viewport)
    expect_lte(shown$table[2], shown$viewport)
    cells <- shown$cells
    expect_identical(nrow(cells), 42L)
    width <- cells$right - cells$left
    height <- cells$bottom - cells$top
    expect_lt(max(abs(width - height)), 1)
    expect_gt(min(width), 30)
    expect_lte(max(width), 64.5)
    expect_lte(max(cells$right), shown$viewport)
    # each column target lies under its column, within its cells' edges
    for (col in 1:7) {
      column <- cells[cells$col == col, ]
      target <- shown$targets[shown$targets$col == col, ]
      middle <- (target$left + target$right) / 2
      expect_gt(middle, max(column$left))
      expect_lt(middle, min(column$right))
      expect_gte(target$top, max(column$bottom))
    }
    expect_identical(shown$touch, "manipulation")
    if (size[1] == 390) {
      path <- artifact_path("app-phone.png")
      unlink(path)
      tab$screenshot(path, show = FALSE)
      expect_gt(file.size(path), 1000)
    }
  }
})

test_that("a big board scales down to a phone and stays square", {
  cfg <- game_config(rows = 10, cols = 12)
  tab <- open_app(cfg, seed = 4, width = 360, height = 740, mobile = TRUE)
  shown <- page_geometry(tab)
  expect_lte(shown$page, shown$viewport)
  width <- shown$cells$right - shown$cells$left
  expect_lt(max(abs(width - (shown$cells$bottom - shown$cells$top))), 1)
  expect_lte(max(shown$cells$right), shown$viewport)
  for (col in c(1, 12)) {
    column <- shown$cells[shown$cells$col == col, ]
    target <- shown$targets[shown$targets$col == col, ]
    middle <- (target$left + target$right) / 2
    expect_true(middle > max(column$left) && middle < min(column$right))
  }
})

test_that("a tap on a column or its target plays there", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42, width = 390, height = 844, mobile = TRUE)
  tap(tab, "#board [data-row='5'][data-col='6']")
  wait_idle(tab, 1)
  tap(tab, "#columns [data-drop='7']")
  wait_idle(tab, 2)
  expect_identical(page_game(tab), expected_page(
    drop_tile(replay(cfg, 42, 6), 7, animate = TRUE)))
})

test_that("the best scores do not wrap on a desktop, and scroll on phones", {
  withr::local_options(plumtide.data_dir = browser_data_dir())
  cfg <- game_config(rows = 2, cols = 2, max_continues = 0)
  for (seed in 1:2) {
    game <- new_game(cfg, seed)
    while (!isTRUE(game$over)) {
      game <- drop_tile(game, legal_columns(game)[1])
    }
    plumtide:::add_high_score(game)
  }
  heights <- "(() => {
    const box = document.querySelector('.table-box');
    const rows = Array.from(document.querySelectorAll('#high-scores tr'));
    const line = parseFloat(getComputedStyle(rows[1].cells[6]).lineHeight) ||
      1.5 * parseFloat(getComputedStyle(rows[1].cells[6]).fontSize);
    return {rows: rows.length,
            tallest: Math.max(...rows.slice(1).map((r) =>
              r.cells[6].getBoundingClientRect().height)),
            line: line, scroll: box.scrollWidth, width: box.clientWidth};
  })()"
  kept <- nrow(high_scores(cfg))
  expect_gte(kept, 2)
  shown_rows <- sprintf(
    "document.querySelectorAll('#high-scores tbody tr').length === %d", kept)
  desk <- open_app(cfg, seed = 9, width = 1280, height = 900)
  wait_until(desk, shown_rows)
  shown <- page_eval(desk, heights)
  expect_identical(shown$rows, kept + 1L)
  # one line per cell, dates and "Largest tile" included, with no scroll
  expect_lt(shown$tallest, 1.6 * shown$line)
  expect_lte(shown$scroll, shown$width)
  header <- page_eval(desk, "document.querySelectorAll('#high-scores th')[2]
                             .getBoundingClientRect().height")
  expect_lt(header, 2 * shown$line)

  phone <- open_app(cfg, seed = 9, width = 360, height = 740, mobile = TRUE)
  wait_until(phone, shown_rows)
  shown <- page_eval(phone, heights)
  expect_lt(shown$tallest, 1.6 * shown$line)
  # the table is wider than the phone: its box scrolls, the page does not
  expect_gt(shown$scroll, shown$width)
  geometry <- page_geometry(phone)
  expect_lte(geometry$page, geometry$viewport)
})

test_that("dark mode darkens the page and paints tiles from the dark set", {
  cfg <- game_config()
  tab <- open_app(cfg, seed = 42, width = 1280, height = 900,
                  media = list("prefers-color-scheme" = "dark"))
  moves <- c(3, 3, 5, 4, 4, 1, 2, 6, 7, 7)
  choose_speed(tab, "instant")
  for (move in moves) press(tab, as.character(move))
  wait_idle(tab, length(moves))
  colours <- page_eval(tab, "Array.from(document.querySelectorAll(
      '#board [data-row]')).map((c) => {
      const s = getComputedStyle(c);
      return [Number(c.dataset.value), s.backgroundColor, s.color]; })")
  values <- vapply(colours, `[[`, numeric(1), 1)
  full <- values > 0
  expect_gt(sum(full), 3)
  as_css <- function(colours) {
    rgb <- grDevices::col2rgb(colours)
    sprintf("rgb(%d, %d, %d)", rgb[1, ], rgb[2, ], rgb[3, ])
  }
  expect_identical(vapply(colours, `[[`, "", 2)[full],
                   as_css(plumtide:::tile_fill(values[full], dark = TRUE)))
  expect_identical(vapply(colours, `[[`, "", 3)[full],
                   as_css(plumtide:::tile_ink(values[full], dark = TRUE)))
  expect_identical(unique(vapply(colours, `[[`, "", 2)[!full]),
                   as_css(plumtide:::empty_fill(dark = TRUE)))
  page <- page_eval(tab, "[getComputedStyle(document.body).backgroundColor,
                           getComputedStyle(document.body).color]")
  expect_lt(plumtide:::relative_luminance(css_colour(page[[1]])), 0.05)
  expect_gte(plumtide:::contrast_ratio(css_colour(page[[1]]),
                                       css_colour(page[[2]])), 7)

  # back to light: the tiles are painted again from the light set
  emulate_media(tab, list("prefers-color-scheme" = "light"))
  wait_until(tab, sprintf(
    "getComputedStyle(document.querySelector('#board [data-value=\"%d\"]'))
       .backgroundColor === %s", values[full][1],
    encode_js(as_css(plumtide:::tile_fill(values[full][1])))))
  path <- artifact_path("app-dark.png")
  emulate_media(tab, list("prefers-color-scheme" = "dark"))
  unlink(path)
  tab$screenshot(path, show = FALSE)
  expect_gt(file.size(path), 1000)
})

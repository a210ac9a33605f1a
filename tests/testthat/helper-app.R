# Browser tests: the app runs in a background R process and headless
# Chromium, driven through chromote, plays it with real mouse and key
# events. The browser and the apps are started once per run and stopped at
# its end; every test gets a tab (so a game) of its own. At the end, the
# decoding of the server's messages that the tests without a browser use.

browser_state <- new.env(parent = emptyenv())

# Why the browser tests cannot run here, or NULL when they can.
browser_missing <- function() {
  needed <- c("callr", "chromote", "shiny")
  absent <- needed[!vapply(needed, requireNamespace, logical(1),
                           quietly = TRUE)]
  if (length(absent) > 0) {
    return(paste0("the browser tests need the R package(s) ",
                  paste(absent, collapse = ", ")))
  }
  if (!nzchar(chromium_path())) {
    return(paste0("the browser tests need Chromium (Debian's chromium ",
                  "package, or a browser named by CHROMOTE_CHROME) and ",
                  "found none"))
  }
  NULL
}

# The browser to drive: CHROMOTE_CHROME if set, else the first of the usual
# names on the PATH; "" when there is none.
chromium_path <- function() {
  given <- Sys.getenv("CHROMOTE_CHROME")
  if (nzchar(given)) return(if (file.exists(given)) given else "")
  found <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
  found <- found[nzchar(found)]
  if (length(found) == 0) "" else unname(found[[1]])
}

# Skips a browser test where no browser can be had, except under CI=true,
# where the run fails instead so that a green run always includes them.
# R CMD check runs without NOT_CRAN and skips them; `make test` runs them.
skip_without_browser <- function() {
  skip_unless_full_run()
  missing <- browser_missing()
  if (is.null(missing)) return(invisible())
  if (identical(Sys.getenv("CI"), "true")) {
    stop("CI=true and ", missing, ".", call. = FALSE)
  }
  skip(missing)
}

# --- processes -----------------------------------------------------------

# A free port on 127.0.0.1, found by opening and closing a server socket.
free_port <- function() {
  for (attempt in 1:50) {
    port <- sample(20000:40000, 1)
    socket <- tryCatch(serverSocket(port), error = function(e) NULL)
    if (!is.null(socket)) {
      close(socket)
      return(port)
    }
  }
  stop("found no free port")
}

# The data folder of the apps the browser tests start (their best
# scores): a temporary folder of its own, made on first use and removed
# with the browser and apps.
browser_data_dir <- function() {
  if (is.null(browser_state$data_dir)) {
    browser_state$data_dir <- tempfile("plumtide-app-data-")
    dir.create(browser_state$data_dir)
  }
  browser_state$data_dir
}

# The address of an app playing `config` from `seed`, started on first use
# in a background R process that is stopped at the end of the run. The
# app keeps its best scores in `data_dir`, never in the user's own folder.
app_url <- function(config = game_config(), seed = 1,
                    data_dir = browser_data_dir()) {
  key <- paste(deparse(list(config, seed, data_dir)), collapse = "")
  apps <- browser_state$apps
  if (!is.null(apps[[key]])) return(apps[[key]]$url)
  port <- free_port()
  log <- tempfile("plumtide-app-", fileext = ".log")
  process <- callr::r_bg(
    function(config, seed, port, data_dir) {
      options(plumtide.data_dir = data_dir)
      plumtide::play_app(config, seed, port = port, launch.browser = FALSE)
    },
    args = list(config, seed, port, data_dir),
    stdout = log, stderr = "2>&1", supervise = TRUE
  )
  register_cleanup()
  browser_state$apps[[key]] <- list(process = process,
                                    url = sprintf("http://127.0.0.1:%d/", port))
  wait_for_app(process, port, log)
  browser_state$apps[[key]]$url
}

# Waits until the app's port answers, failing with its log when it stops
# first: the package's own wait, as serve_app() uses it.
wait_for_app <- function(process, port, log, timeout = 60) {
  plumtide:::wait_for_port(process, port, log, timeout)
}

# The browser, started on first use. Chromium needs --no-sandbox when run
# as root; the other flags keep it from reaching out to the network.
test_browser <- function() {
  if (!is.null(browser_state$browser)) return(browser_state$browser)
  root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  args <- c(
    if (root) "--no-sandbox",
    "--disable-gpu", "--disable-dev-shm-usage",
    "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--disable-quic",
    "--disable-extensions", "--mute-audio", "--force-color-profile=srgb"
  )
  old <- options(chromote.timeout = 60)
  on.exit(options(old))
  chrome <- chromote::Chrome$new(path = chromium_path(), args = args)
  register_cleanup()
  browser_state$browser <- chromote::Chromote$new(browser = chrome)
  browser_state$browser
}

# Inside a test run the browser and apps stop when the run ends; a script
# that uses these helpers (tools/app-screenshot.R) calls
# stop_browser_and_apps() itself.
register_cleanup <- function() {
  if (isTRUE(browser_state$cleanup) || !testthat::is_testing()) {
    return(invisible())
  }
  browser_state$cleanup <- TRUE
  withr::defer(stop_browser_and_apps(), envir = testthat::teardown_env())
}

stop_browser_and_apps <- function() {
  if (!is.null(browser_state$browser)) {
    try(browser_state$browser$close(), silent = TRUE)
    try(browser_state$browser$get_browser()$close(), silent = TRUE)
  }
  for (app in browser_state$apps) app$process$kill()
  if (!is.null(browser_state$data_dir)) {
    unlink(browser_state$data_dir, recursive = TRUE)
  }
  browser_state$browser <- NULL
  browser_state$apps <- NULL
  browser_state$data_dir <- NULL
  browser_state$cleanup <- FALSE
}

# --- pages ---------------------------------------------------------------

# A new tab showing the app, closed when the calling test ends; returns
# once the first game is drawn. `width` and `height` size the window;
# `mobile` makes it a phone's (touch, no scroll bars taking room); `media`
# emulates the player's settings, such as list("prefers-color-scheme" =
# "dark"); `search` is the address's query string. The speed setting,
# which every tab of the app shares through the browser's storage, is set
# to `speed` (NULL leaves it as it is). The rules, which a first visit
# shows, count as seen unless `rules_seen` is FALSE.
open_app <- function(config = game_config(), seed = 1,
                     env = parent.frame(), width = 900, height = 900,
                     mobile = FALSE, media = list(), search = "",
                     speed = "normal", rules_seen = TRUE) {
  skip_without_browser()
  url <- app_url(config, seed)
  tab <- new_app_tab(width, height, rules_seen)
  withr::defer(try(tab$close(), silent = TRUE), envir = env)
  if (mobile) {
    tab$Emulation$setDeviceMetricsOverride(width = width, height = height,
                                           deviceScaleFactor = 2,
                                           mobile = TRUE)
    tab$Emulation$setTouchEmulationEnabled(enabled = TRUE, maxTouchPoints = 5)
  }
  emulate_media(tab, media)
  tab$Page$navigate(paste0(url, search))
  wait_drawn(tab)
  if (!is.null(speed)) choose_speed(tab, speed)
  tab
}

# A new tab of the test browser, `width` by `height`, in which the app's
# rules count as seen (a first visit shows them over the page) unless
# `rules_seen` is FALSE.
new_app_tab <- function(width = 900, height = 900, rules_seen = TRUE) {
  tab <- test_browser()$new_session(width = width, height = height)
  if (rules_seen) {
    # (the script runs in every new page only once the Page domain is on)
    tab$Page$enable()
    tab$Page$addScriptToEvaluateOnNewDocument(paste(
      "try { localStorage.setItem('plumtide-rules-seen', 'true'); }",
      "catch (e) {}"))
  }
  tab
}

# Emulates the media features named in `media` (a named list).
emulate_media <- function(tab, media) {
  if (length(media) == 0) return(invisible(tab))
  features <- lapply(names(media), function(name) {
    list(name = name, value = media[[name]])
  })
  tab$Emulation$setEmulatedMedia(features = features)
  invisible(tab)
}

# Waits until a game is drawn and shown as it stands.
wait_drawn <- function(tab) {
  wait_until(tab, paste(
    "document.querySelectorAll('#board [data-row]').length > 0 &&",
    "document.getElementById('board').dataset.animating === 'false' &&",
    "document.getElementById('moves').textContent !== ''"))
}

# Reloads the tab's page and waits until a game is drawn.
reload_page <- function(tab) {
  page_eval(tab, "document.body.dataset.old = 'true'; true")
  tab$Page$reload()
  wait_until(tab, "document.body && document.body.dataset.old !== 'true'")
  wait_drawn(tab)
  invisible(tab)
}

# Picks the speed in the page's setting, as a player does.
choose_speed <- function(tab, speed) {
  page_eval(tab, sprintf(paste0(
    "(() => { const s = document.getElementById('speed'); s.value = %s;",
    " s.dispatchEvent(new Event('change', {bubbles: true})); return true;",
    " })()"), encode_js(speed)))
  invisible(tab)
}

# The value of a JavaScript expression in the page.
page_eval <- function(tab, js) {
  result <- tab$Runtime$evaluate(js, returnByValue = TRUE)
  if (!is.null(result$exceptionDetails)) {
    stop("JavaScript failed: ", result$exceptionDetails$text, "\n", js)
  }
  result$result$value
}

wait_until <- function(tab, js, timeout = 30) {
  end <- Sys.time() + timeout
  repeat {
    ok <- tryCatch(isTRUE(page_eval(tab, js)), error = function(e) FALSE)
    if (ok) return(invisible(TRUE))
    if (Sys.time() > end) stop("timed out waiting for: ", js)
    Sys.sleep(0.05)
  }
}

# Waits until every turn sent so far has played and `moves` moves show.
wait_idle <- function(tab, moves, timeout = 30) {
  wait_until(tab, sprintf(paste0(
    "document.getElementById('board').dataset.animating === 'false' && ",
    "document.getElementById('moves').textContent === '%d'"), moves),
    timeout = timeout)
}

# Waits until the status message reads `text`.
wait_message <- function(tab, text) {
  wait_until(tab, sprintf(
    "document.getElementById('message').textContent === %s",
    encode_js(text)))
}

encode_js <- function(x) {
  as.character(jsonlite::toJSON(x, auto_unbox = TRUE))
}

# A real click (mouse down and up) in the middle of the element `selector`.
click <- function(tab, selector) {
  box <- page_eval(tab, sprintf(paste0(
    "(() => { const r = document.querySelector(%s).getBoundingClientRect();",
    " return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
    encode_js(selector)))
  for (type in c("mousePressed", "mouseReleased")) {
    tab$Input$dispatchMouseEvent(type = type, x = box[[1]], y = box[[2]],
                                 button = "left", clickCount = 1)
  }
  invisible(tab)
}

click_cell <- function(tab, row, col) {
  click(tab, sprintf("#board [data-row='%d'][data-col='%d']", row, col))
}

# A real key press of a digit or letter.
press <- function(tab, key) {
  code <- if (grepl("^[0-9]$", key)) paste0("Digit", key) else {
    paste0("Key", toupper(key))
  }
  tab$Input$dispatchKeyEvent(type = "keyDown", key = key, code = code,
                             text = key,
                             windowsVirtualKeyCode = utf8ToInt(toupper(key)))
  tab$Input$dispatchKeyEvent(type = "keyUp", key = key, code = code,
                             windowsVirtualKeyCode = utf8ToInt(toupper(key)))
  invisible(tab)
}

# The keys other than letters and digits the tests press: their code,
# virtual key code and the text they type.
named_keys <- list(
  Enter = list(code = "Enter", vk = 13, text = "\r"),
  " " = list(code = "Space", vk = 32, text = " "),
  Tab = list(code = "Tab", vk = 9, text = NULL),
  Escape = list(code = "Escape", vk = 27, text = NULL),
  ArrowLeft = list(code = "ArrowLeft", vk = 37, text = NULL),
  ArrowUp = list(code = "ArrowUp", vk = 38, text = NULL),
  ArrowRight = list(code = "ArrowRight", vk = 39, text = NULL),
  ArrowDown = list(code = "ArrowDown", vk = 40, text = NULL),
  Home = list(code = "Home", vk = 36, text = NULL),
  End = list(code = "End", vk = 35, text = NULL)
)

# A real press of a key (any key: a digit, a letter or one of
# `named_keys`), held through `repeats` automatic repeats before it is let
# go.
press_key <- function(tab, key, repeats = 0) {
  if (nchar(key) == 1 && grepl("[0-9a-z]", key)) {
    info <- list(code = if (grepl("[0-9]", key)) paste0("Digit", key) else
                   paste0("Key", toupper(key)),
                 vk = utf8ToInt(toupper(key)), text = key)
  } else {
    info <- named_keys[[key]]
  }
  down <- function(auto) {
    args <- list(type = if (is.null(info$text)) "rawKeyDown" else "keyDown",
                 key = key, code = info$code,
                 windowsVirtualKeyCode = info$vk, autoRepeat = auto)
    if (!is.null(info$text)) args$text <- info$text
    do.call(tab$Input$dispatchKeyEvent, args)
  }
  down(FALSE)
  for (i in seq_len(repeats)) down(TRUE)
  tab$Input$dispatchKeyEvent(type = "keyUp", key = key, code = info$code,
                             windowsVirtualKeyCode = info$vk)
  invisible(tab)
}

# A tap with a finger in the middle of the element `selector` (the tab
# must have touch emulation on, as open_app(mobile = TRUE) sets).
tap <- function(tab, selector) {
  box <- page_eval(tab, sprintf(paste0(
    "(() => { const r = document.querySelector(%s).getBoundingClientRect();",
    " return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
    encode_js(selector)))
  point <- list(list(x = box[[1]], y = box[[2]]))
  tab$Input$dispatchTouchEvent(type = "touchStart", touchPoints = point)
  tab$Input$dispatchTouchEvent(type = "touchEnd", touchPoints = list())
  invisible(tab)
}

# Sends an action as the page's own script does, for values no click or key
# makes.
send_action <- function(tab, action_js) {
  page_eval(tab, sprintf(
    "Shiny.setInputValue('action', %s, {priority: 'event'}); true",
    action_js))
}

# Lets the tab download files into `folder`.
allow_downloads <- function(tab, folder) {
  tab$Browser$setDownloadBehavior(behavior = "allow", downloadPath = folder)
  invisible(tab)
}

# Waits until the file `path` has been downloaded.
wait_for_file <- function(path, timeout = 30) {
  end <- Sys.time() + timeout
  while (!file.exists(path)) {
    if (Sys.time() > end) stop("timed out waiting for the file ", path)
    Sys.sleep(0.05)
  }
  invisible(path)
}

# Chooses `path` in the page's file chooser `selector`, as a player
# picking the file does: the page sees a change and uploads it.
choose_file <- function(tab, path, selector = "#load") {
  root <- tab$DOM$getDocument()$root$nodeId
  node <- tab$DOM$querySelector(root, selector)$nodeId
  tab$DOM$setFileInputFiles(files = list(normalizePath(path)), nodeId = node)
  invisible(tab)
}

# The best-score table as the page shows it: one character vector of
# cells per row, and the row marked as the game just ended (0 for none).
page_scores <- function(tab) {
  shown <- page_eval(tab, "(() => {
    const rows = Array.from(document.querySelectorAll(
      '#high-scores tbody tr'));
    return {
      rows: rows.map((r) => Array.from(r.cells).map((c) => c.textContent)),
      marked: rows.findIndex((r) => r.dataset.new === 'true') + 1,
      note: document.getElementById('high-scores-note').textContent
    };
  })()")
  list(rows = lapply(shown$rows, unlist), marked = shown$marked,
       note = shown$note)
}

# What the page shows, read through its documented ids and attributes.
page_game <- function(tab) {
  shown <- page_eval(tab, "(() => {
    const text = (id) => document.getElementById(id).textContent;
    const cells = Array.from(document.querySelectorAll('#board [data-row]'));
    return {
      cells: cells.map((c) => [Number(c.dataset.row), Number(c.dataset.col),
                               Number(c.dataset.value)]),
      score: text('score'), moves: text('moves'), continues: text('continues'),
      seed: text('seed'), message: text('message'),
      next_tiles: Array.from(document.querySelectorAll('#next [data-value]'))
        .map((t) => Number(t.dataset.value)),
      can_continue: !document.getElementById('continue').disabled,
      animating: document.getElementById('board').dataset.animating
    };
  })()")
  cells <- matrix(unlist(shown$cells), ncol = 3, byrow = TRUE)
  board <- matrix(0L, max(cells[, 1]), max(cells[, 2]))
  board[cells[, 1:2, drop = FALSE]] <- as.integer(cells[, 3])
  list(
    board = board, score = shown$score, moves = shown$moves,
    next_tiles = as.integer(unlist(shown$next_tiles)),
    continues = shown$continues, seed = shown$seed, message = shown$message,
    can_continue = shown$can_continue, animating = shown$animating
  )
}

# What the page should show for `game`.
expected_page <- function(game) {
  left <- game$continues_remaining
  list(
    board = game$board,
    score = format(game$score, big.mark = ",", scientific = FALSE),
    moves = as.character(game$moves),
    next_tiles = game$next_tiles,
    continues = sprintf("%d used, %d left", game$continues_used, left),
    seed = as.character(attr(game, "seed")),
    message = game$message,
    can_continue = isTRUE(game$over) && left > 0,
    animating = "false"
  )
}

# Starts recording every frame the board shows: its number, the values and
# highlights of its cells (bottom row first) and data-animating.
record_frames <- function(tab) {
  page_eval(tab, "(() => {
    const board = document.getElementById('board');
    window.shownFrames = [];
    new MutationObserver(() => {
      if (board.dataset.frame === undefined) return;
      const cells = Array.from(board.querySelectorAll('[data-row]'));
      window.shownFrames.push({
        frame: Number(board.dataset.frame),
        animating: board.dataset.animating,
        cells: cells.map((c) => [Number(c.dataset.row), Number(c.dataset.col),
                                 Number(c.dataset.value),
                                 c.dataset.highlight || ''])
      });
    }).observe(board, {attributes: true, attributeFilter: ['data-frame']});
    return true;
  })()")
}

# The recorded frames as list(frame, animating, board, highlight), with
# highlights coded as in the game's records (1 group, 2 focus).
recorded_frames <- function(tab) {
  frames <- page_eval(tab, "window.shownFrames")
  lapply(frames, function(f) {
    cells <- do.call(rbind, lapply(f$cells, function(c) {
      data.frame(row = c[[1]], col = c[[2]], value = c[[3]],
                 mark = match(c[[4]], c("", "group", "focus")) - 1L)
    }))
    board <- matrix(0L, max(cells$row), max(cells$col))
    highlight <- board
    board[cbind(cells$row, cells$col)] <- as.integer(cells$value)
    highlight[cbind(cells$row, cells$col)] <- cells$mark
    list(frame = as.integer(f$frame), animating = f$animating, board = board,
         highlight = highlight)
  })
}

# A colour as CSS computes it ("rgb(r, g, b)") as R writes it ("#RRGGBB").
css_colour <- function(css) {
  parts <- as.integer(regmatches(css, gregexpr("[0-9]+", css))[[1]][1:3])
  grDevices::rgb(parts[1], parts[2], parts[3], maxColorValue = 255)
}

# The page's address as it stands, without the app's signature (`signed =
# TRUE` keeps it), so that it compares with game_address() of the game.
page_address <- function(tab, signed = FALSE) {
  address <- page_eval(tab, "window.location.search")
  if (signed) address else sub("&sig=[0-9a-f]{32}$", "", address)
}

# --- accessibility audit --------------------------------------------------

# axe-core's script, installed by `make deps` under tools/axe; NULL when
# it is not there (as when the tests run from an installed package).
axe_script <- function() {
  candidates <- c(Sys.getenv("PLUMTIDE_AXE"),
                  file.path(c("../..", "."), "tools", "axe", "node_modules",
                            "axe-core", "axe.min.js"))
  found <- candidates[nzchar(candidates) & file.exists(candidates)]
  if (length(found) == 0) return(NULL)
  if (is.null(browser_state$axe)) {
    browser_state$axe <- readChar(found[[1]], file.size(found[[1]]),
                                  useBytes = TRUE)
  }
  browser_state$axe
}

# Skips an audit where axe-core is not installed, except under CI=true,
# where the run fails instead.
skip_without_axe <- function() {
  if (!is.null(axe_script())) return(invisible())
  missing <- paste("the accessibility audits need axe-core (make deps",
                   "installs it with npm into tools/axe)")
  if (identical(Sys.getenv("CI"), "true")) {
    stop("CI=true and ", missing, ".", call. = FALSE)
  }
  skip(missing)
}

# The violations axe-core finds in the page as it stands, each as
# "rule: target, target, ..." (none when the page passes); the rules of
# the accessibility guidelines' levels A and AA, and best practices.
axe_violations <- function(tab) {
  if (!isTRUE(page_eval(tab, "typeof window.axe === 'object'"))) {
    tab$Runtime$evaluate(axe_script())
  }
  result <- tab$Runtime$evaluate(paste0(
    "axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', ",
    "'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice']}, ",
    "resultTypes: ['violations']}).then((r) => r.violations.map((v) => ",
    "v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', ')))"),
    awaitPromise = TRUE, returnByValue = TRUE, timeout_ = 60)
  if (!is.null(result$exceptionDetails)) {
    stop("axe-core failed: ", result$exceptionDetails$text)
  }
  as.character(unlist(result$result$value))
}

# Where test artifacts (screenshots) go; git ignores the folder.
artifact_path <- function(name) {
  dir <- Sys.getenv("PLUMTIDE_ARTIFACTS", "_artifacts")
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  file.path(dir, name)
}

# --- files the page uploads -------------------------------------------------

# A file as Shiny hands an upload to the server: `text` written to a
# folder of its own under the session's temporary folder, described by a
# one-row table under the name the player chose.
upload <- function(text, name = "saved.json", env = parent.frame()) {
  folder <- withr::local_tempdir(tmpdir = tempdir(), .local_envir = env)
  path <- file.path(folder, "0.json")
  writeBin(charToRaw(text), path)
  data.frame(name = name, size = file.size(path), type = "application/json",
             datapath = path)
}

# The text of the file save_game() writes for `game`.
saved_text <- function(game) {
  path <- withr::local_tempfile(fileext = ".json")
  save_game(game, path)
  readChar(path, file.size(path), useBytes = TRUE)
}

# --- messages ------------------------------------------------------------

# A message as the page's script receives it, less the receipt the server
# adds to what it sends (see receipt_of()).
decode <- function(message) {
  decoded <- jsonlite::fromJSON(message, simplifyVector = FALSE)
  decoded$receipt <- NULL
  decoded
}

# The receipt of a message the server sent, or NULL.
receipt_of <- function(message) {
  jsonlite::fromJSON(message, simplifyVector = FALSE)$receipt
}

# A board or highlight as sent (an array of rows, bottom row first) back
# into an integer matrix.
as_board <- function(rows) {
  matrix(as.integer(unlist(rows)), nrow = length(rows), byrow = TRUE)
}

# The game held by a page's query string (as Shiny gives it, "?a=b&..."),
# as the app reads it; NULL when the address holds no game.
address_game <- function(search) {
  plumtide:::read_address(search)$game
}

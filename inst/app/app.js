// The plumtide page: draws the game that R sends, plays each turn's frames,
// and sends the player's moves back to R.
//
// R answers every move with one message. Messages are handled strictly in
// the order they arrive: a turn's frames play to the end before the next
// message is looked at. Moves made meanwhile are sent at once and played by
// R in order, and their turns wait here, so none is lost or played twice;
// while moves wait, the turn on screen hurries to its end.
(function () {
  "use strict";

  const byId = (id) => document.getElementById(id);

  const queue = [];   // messages from R not yet shown
  let busy = false;   // true while the queue is being worked through
  let palettes = null; // tile colours: {fill: [], ink: [], empty: "", dark}
  let cells = [];     // cells[row - 1][col - 1]; row 1 is the bottom
  let focus = { row: 1, col: 1 }; // the board's one keyboard stop
  let shown = null;   // the state on screen
  let latest = null;  // the last state R sent, maybe not yet on screen
  let pending = 0;    // moves sent that R has not answered yet
  let asked = "new";  // what the open new-game question would start
  let zoomed = false; // the board drawn large, in a box that scrolls
  let speed = "normal";

  const darkMode = window.matchMedia("(prefers-color-scheme: dark)");
  const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
  // A phone held sideways: the controls go beside the board (app.css).
  const sidewaysScreen = window.matchMedia(
    "(orientation: landscape) and (max-height: 35rem)");
  const speedKey = "plumtide-speed";
  const speeds = ["normal", "fast", "instant"];

  // --- moves ---------------------------------------------------------------

  function send(type, column) {
    const action = column === undefined ? { type: type } :
      { type: type, column: column };
    pending += 1;
    Shiny.setInputValue("action", action, { priority: "event" });
  }

  // Whether the new-game question is open.
  function asking() {
    return !byId("confirm-new").hidden;
  }

  // Whether R's game has moves to lose: the last state R sent says so, or
  // moves are on their way to it. The page's own picture may lag behind.
  function gameToLose() {
    return pending > 0 || Boolean(latest && latest.in_progress);
  }

  // New game (`type` "new") and Today's game ("daily") ask first while R's
  // game has moves.
  function askNewGame(type) {
    asked = type === "daily" ? "daily" : "new";
    if (!gameToLose()) {
      send(asked);
      return;
    }
    const question = byId("confirm-new");
    question.hidden = false;
    byId("confirm-yes").focus({ preventScroll: true });
    question.scrollIntoView({ block: "nearest" });
  }

  function closeQuestion(start) {
    byId("confirm-new").hidden = true;
    if (start) {
      send(asked);
      focusBoard();
    } else {
      byId(asked === "daily" ? "daily" : "new-game").focus();
    }
  }

  // A move on the board while the question is open waits: nothing is
  // played, and the player is told why.
  function waitForAnswer() {
    showMessage("Answer the question first: start a new game or keep " +
                "playing.", true);
    byId("confirm-yes").focus({ preventScroll: true });
  }

  const moveKeys = ["Enter", " ", "Spacebar"];

  // A held key makes one move: its repeats are dropped, so a button in
  // focus is not pressed again either.
  document.addEventListener("keydown", (event) => {
    if (event.repeat && !isTyping(event.target) &&
        (moveKeys.includes(event.key) || /^[0-9a-z]$/i.test(event.key))) {
      event.preventDefault();
    }
  }, true);

  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return;
    if (isTyping(event.target)) return;
    if (!byId("confirm-new").hidden) {
      if (event.key === "Escape") {
        closeQuestion(false);
        event.preventDefault();
      }
      return;
    }
    if (event.target.closest && event.target.closest("#board") &&
        boardKey(event)) {
      event.preventDefault();
      return;
    }
    const key = event.key.toLowerCase();
    if (/^[1-9]$/.test(key)) send("drop", Number(key));
    else if (key === "c") send("continue");
    else if (key === "n") askNewGame("new");
    else if (key === "h") send("hint");
    else if (key === "u") send("undo");
    else return;
    event.preventDefault();
  });

  function isTyping(target) {
    return Boolean(target.closest &&
      target.closest("input:not([type=file]), textarea, select"));
  }

  // The board's keys: arrows move the focus, Home and End go to the first
  // and last column, Enter and Space drop into the column in focus.
  function boardKey(event) {
    const rows = cells.length;
    const cols = rows > 0 ? cells[0].length : 0;
    let { row, col } = focus;
    switch (event.key) {
      case "ArrowLeft": col = Math.max(1, col - 1); break;
      case "ArrowRight": col = Math.min(cols, col + 1); break;
      case "ArrowUp": row = Math.min(rows, row + 1); break;
      case "ArrowDown": row = Math.max(1, row - 1); break;
      case "Home": col = 1; break;
      case "End": col = cols; break;
      case "Enter": case " ": case "Spacebar":
        send("drop", focus.col);
        return true;
      default: return false;
    }
    moveFocus(row, col, true);
    return true;
  }

  // Makes cell (row, col) the board's Tab stop, and focuses it if asked.
  function moveFocus(row, col, take) {
    const old = cells[focus.row - 1] && cells[focus.row - 1][focus.col - 1];
    if (old) old.tabIndex = -1;
    focus = { row: row, col: col };
    const cell = cells[row - 1][col - 1];
    cell.tabIndex = 0;
    if (take) cell.focus();
  }

  function focusBoard() {
    const cell = cells[focus.row - 1] && cells[focus.row - 1][focus.col - 1];
    if (cell) cell.focus();
  }

  function onClick(id, handler) {
    byId(id).addEventListener("click", handler);
  }

  document.addEventListener("DOMContentLoaded", () => {
    onClick("board", (event) => {
      const cell = event.target.closest("[data-col]");
      if (!cell) return;
      if (asking()) return waitForAnswer();
      moveFocus(Number(cell.dataset.row), Number(cell.dataset.col), false);
      send("drop", Number(cell.dataset.col));
    });
    onClick("columns", (event) => {
      const target = event.target.closest("[data-drop]");
      if (!target) return;
      if (asking()) return waitForAnswer();
      send("drop", Number(target.dataset.drop));
    });
    onClick("continue", () => send("continue"));
    onClick("new-game", () => askNewGame("new"));
    onClick("daily", () => askNewGame("daily"));
    onClick("zoom", () => {
      zoomed = !zoomed;
      byId("zoom").setAttribute("aria-pressed", String(zoomed));
      byId("zoom").textContent = zoomed ? "Fit the screen" : "Zoom in";
      fitBoard();
    });
    window.addEventListener("resize", fitBoard);
    onClick("hint", () => send("hint"));
    onClick("undo", () => send("undo"));
    onClick("confirm-yes", () => closeQuestion(true));
    onClick("confirm-no", () => closeQuestion(false));
    onClick("share", share);
    onClick("reload", () => window.location.reload());
    setupSpeed();
    darkMode.addEventListener("change", repaint);
  });

  // The speed setting, kept in the browser's storage.
  function setupSpeed() {
    const select = byId("speed");
    try {
      const saved = window.localStorage.getItem(speedKey);
      if (speeds.includes(saved)) speed = saved;
    } catch (e) { /* no storage: the default speed */ }
    select.value = speed;
    select.addEventListener("change", () => {
      speed = speeds.includes(select.value) ? select.value : "normal";
      try {
        window.localStorage.setItem(speedKey, speed);
      } catch (e) { /* the setting lasts for this page only */ }
    });
  }

  // Share copies the page's address, which holds the game; where the
  // clipboard cannot be used, the link is shown to copy by hand.
  // Once the game is over, its result as a short text (R's share_text())
  // is offered beside the link, and copied with it.
  function share() {
    const link = window.location.href;
    const result = shown && shown.share ? shown.share : null;
    byId("share-result").hidden = !result;
    byId("share-text").value = result || "";
    const showLink = () => {
      const box = byId("share-box");
      const input = byId("share-link");
      box.hidden = false;
      input.value = link;
      input.focus();
      input.select();
      showMessage(result ? "Copy the result and the link below to share " +
                  "them." : "Copy the link below to share this game.", false);
    };
    if (!navigator.clipboard || !window.isSecureContext) {
      showLink();
      return;
    }
    const text = result ? result + "\n" + link : link;
    navigator.clipboard.writeText(text).then(() => {
      byId("share-box").hidden = !result;
      const what = result ? "Result and link copied" : "Link copied";
      showMessage(what + ": the link opens this game where the app runs.",
                  false);
      announce(what + ".");
    }, showLink);
  }

  // A chosen file larger than R accepts is refused here, before Shiny
  // uploads it (R checks the size again). This listener runs before
  // Shiny's own, which it keeps from starting the upload.
  document.addEventListener("change", (event) => {
    const input = event.target;
    if (input.id !== "load" || !input.files || input.files.length !== 1) {
      return;
    }
    const file = input.files[0];
    const limit = Number(input.dataset.maxBytes);
    if (file.size > limit) {
      event.stopImmediatePropagation();
      input.value = "";
      receive({ kind: "refused", message: "Cannot load \"" + file.name +
        "\": at " + file.size.toLocaleString("en-US") + " bytes it is " +
        "larger than the " + limit.toLocaleString("en-US") +
        " bytes the app accepts." });
    }
  }, true);

  // A lost connection is said in words, with a reload that brings the
  // game back from the address.
  window.jQuery(document).on("shiny:disconnected", () => {
    byId("connection").hidden = false;
    byId("reload").focus();
  });

  // --- messages from R -----------------------------------------------------

  Shiny.addCustomMessageHandler("plumtide", receive);

  // The address follows the game in R at once, so that a reload during a
  // turn brings back every move made.
  function receive(message) {
    if (message.state) {
      followAddress(message.state.address);
      latest = message.state;
    }
    if (answers.includes(message.kind)) pending = Math.max(0, pending - 1);
    queue.push(message);
    if (!busy) {
      busy = true;
      advance();
    }
  }

  // The kinds of message that answer a move the page sent.
  const answers = ["turn", "state", "hint", "refused"];

  function followAddress(address) {
    if (typeof address !== "string") return;
    const url = window.location.pathname + address;
    if (url !== window.location.pathname + window.location.search) {
      window.history.replaceState(null, "", url);
    }
  }

  // Works through the queue until a turn has frames to play (which calls
  // back here when it ends) or nothing is left.
  function advance() {
    while (queue.length > 0) {
      const message = queue.shift();
      if (message.kind === "turn" && message.boards.length > 0) {
        playTurn(message);
        return;
      }
      handle(message);
    }
    busy = false;
    const board = byId("board");
    board.dataset.animating = "false";
    delete board.dataset.frame;
    byId("phase").textContent = "";
  }

  function handle(message) {
    if (message.kind === "setup") {
      palettes = message;
    } else if (message.kind === "turn") {
      showState(message.state);
      announce(message.state.recap ?
        message.announce + " " + message.state.recap : message.announce);
    } else if (message.kind === "state") {
      showState(message.state);
      announce(message.state.message + " Score " + message.state.score +
               "." + (message.state.recap ? " " + message.state.recap : ""));
    } else if (message.kind === "hint") {
      showState(message.state);
      markHint(message.column);
      showMessage(message.message, false);
      announce(message.message);
    } else if (message.kind === "refused") {
      showMessage(message.message, true);
      announce(message.message);
    } else if (message.kind === "notice") {
      showMessage(message.message, false);
      announce(message.message);
    } else if (message.kind === "scores") {
      showScores(message);
    }
  }

  // Whether moves wait behind the turn on screen.
  function movesWaiting() {
    return queue.some((m) => m.kind !== "scores" && m.kind !== "setup");
  }

  // The frames of a turn to show, by number: all of them; with reduced
  // motion only those marking a group about to merge; none at the instant
  // speed.
  function framesToShow(turn) {
    const all = turn.boards.map((board, i) => i);
    if (speed === "instant") return [];
    if (reducedMotion.matches) {
      return all.filter((i) => turn.highlights[i].some(
        (row) => row.some((mark) => mark === 1)));
    }
    return all;
  }

  const dropTime = 500; // ms a drop takes at the normal speed

  // Shows each frame for 1/fps seconds (a third of that when fast; a
  // merge shown with reduced motion stays 0.3 s), then the game as it
  // stands. A turn's frames come as arrays: boards[i], highlights[i] and
  // labels[i] make frame i + 1. While moves wait, the rest is skipped.
  // At the normal speed a drop takes about half a second, however many
  // frames it has (but never more than 1/fps seconds a frame).
  function playTurn(turn) {
    const board = byId("board");
    const frames = framesToShow(turn);
    let delay = Math.min(1000 / turn.fps,
                         dropTime / Math.max(1, turn.boards.length));
    if (reducedMotion.matches) delay = 300;
    if (speed === "fast") delay = delay / 3;
    let next = 0;
    board.dataset.animating = "true";
    showMessage("Playing column " + turn.column + "...", false);
    const step = () => {
      if (next < frames.length && !movesWaiting()) {
        const i = frames[next];
        drawBoard(turn.boards[i], turn.highlights[i]);
        byId("phase").textContent = turn.labels[i];
        next += 1;
        board.dataset.frame = String(i + 1);
        window.setTimeout(step, delay);
      } else {
        handle(turn);
        advance();
      }
    };
    step();
  }

  // --- drawing -------------------------------------------------------------

  function showState(state) {
    shown = state;
    drawBoard(state.board, null);
    byId("score").textContent = state.score;
    byId("moves").textContent = String(state.moves);
    drawNext(state.next_tiles);
    byId("continues").textContent =
      state.continues_used + " used, " + state.continues_left + " left";
    byId("seed").textContent = state.seed === null ? "" : String(state.seed);
    byId("continue").disabled = !state.can_continue;
    byId("hint").disabled = !state.can_hint;
    byId("undo").disabled = !state.can_undo;
    markHint(null);
    showMessage(state.message, false);
    fitBoard();
    const recap = byId("recap");
    recap.hidden = !state.recap;
    recap.textContent = state.recap || "";
    if (!state.over) {
      byId("share-result").hidden = true;
      byId("share-text").value = "";
    }
  }

  // Marks the hinted column, its target under the board and every cell of
  // it (until the next state is shown).
  function markHint(column) {
    document.querySelectorAll("#columns [data-drop], #board [data-col]")
      .forEach((element) => {
        const col = Number(element.dataset.drop || element.dataset.col);
        if (col === column) {
          element.dataset.hint = "true";
        } else {
          delete element.dataset.hint;
        }
      });
  }

  function showMessage(text, refused) {
    const message = byId("message");
    message.textContent = text;
    message.classList.toggle("refused", refused);
  }

  // Says `text` to screen readers through the polite live region.
  function announce(text) {
    byId("announce").textContent = text;
  }

  // `board` and `highlight` are arrays of rows, the bottom row first; in a
  // highlight 1 marks the group about to merge and 2 the cell in focus.
  function drawBoard(board, highlight) {
    const rows = board.length;
    const cols = rows > 0 ? board[0].length : 0;
    if (cells.length !== rows || (rows > 0 && cells[0].length !== cols)) {
      buildBoard(rows, cols);
    }
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < cols; c++) {
        const mark = highlight ? highlight[r][c] : 0;
        drawCell(cells[r][c], board[r][c], mark);
      }
    }
  }

  function drawCell(cell, value, mark) {
    const where = "row " + cell.dataset.row + ", column " + cell.dataset.col;
    cell.dataset.value = String(value);
    cell.textContent = value > 0 ? String(value) : "";
    cell.dataset.digits = String(String(value).length);
    paint(cell, value);
    let label = (value > 0 ? String(value) : "empty") + ", " + where;
    if (mark === 1) {
      cell.dataset.highlight = "group";
      label += ", about to merge";
    } else if (mark === 2) {
      cell.dataset.highlight = "focus";
      label += ", in focus";
    } else {
      delete cell.dataset.highlight;
    }
    cell.setAttribute("aria-label", label);
  }

  // The colours in use: the dark set in dark mode, else the light one.
  function colours() {
    if (!palettes) return null;
    return darkMode.matches && palettes.dark ? palettes.dark : palettes;
  }

  // Colours a tile by its value as R's tile_fill() and tile_ink() do: the
  // palette's colours in turn for 2, 4, 8, ..., then around again.
  // A tile whose fill stands out too little from an empty cell gets an
  // edge (R's tile_edge()).
  function paint(element, value) {
    const palette = colours();
    if (!palette) return;
    if (value > 0) {
      const steps = Math.round(Math.log2(Math.max(value, 2)));
      const i = (steps - 1) % palette.fill.length;
      element.style.backgroundColor = palette.fill[i];
      element.style.color = palette.ink[i];
      element.style.setProperty("--edge", palette.edge[i]);
    } else {
      element.style.backgroundColor = palette.empty;
      element.style.color = "";
      element.style.removeProperty("--edge");
    }
  }

  // Every tile again, after the colour scheme changed.
  function repaint() {
    document.querySelectorAll("#board [data-value], #next [data-value]")
      .forEach((element) => paint(element, Number(element.dataset.value)));
  }

  // The cells, top row first in the page, and one tap target per column
  // under them, in the same grid so that each lines up with its column.
  function buildBoard(rows, cols) {
    const board = byId("board");
    board.textContent = "";
    byId("board-area").style.setProperty("--cols", String(cols));
    board.setAttribute("aria-rowcount", String(rows));
    board.setAttribute("aria-colcount", String(cols));
    cells = [];
    for (let r = 0; r < rows; r++) cells.push([]);
    for (let r = rows; r >= 1; r--) {
      const line = document.createElement("div");
      line.className = "row";
      line.setAttribute("role", "row");
      for (let c = 1; c <= cols; c++) {
        const cell = document.createElement("div");
        cell.className = "cell";
        cell.setAttribute("role", "gridcell");
        cell.tabIndex = -1;
        cell.dataset.row = String(r);
        cell.dataset.col = String(c);
        cells[r - 1].push(cell);
        line.appendChild(cell);
      }
      board.appendChild(line);
    }
    const row = Math.min(Math.max(focus.row, 1), rows);
    const col = Math.min(Math.max(focus.col, 1), cols);
    if (rows > 0 && cols > 0) moveFocus(row, col, false);
    const columns = byId("columns");
    columns.textContent = "";
    for (let c = 1; c <= cols; c++) {
      const target = document.createElement("div");
      target.className = "target";
      target.dataset.drop = String(c);
      target.textContent = String(c);
      columns.appendChild(target);
    }
    fitBoard();
  }

  // Sizes the cells: the largest square that fits both the width of the
  // board's box and the height of the window left below the board's top
  // (less the column numbers and, on an upright screen, a line of status
  // under them), at most 64 px. Cells too small to read their numbers
  // (under 20 px) are said so, with a zoomed view (36 px cells, in a box
  // that scrolls sideways) on offer.
  function fitBoard() {
    const rows = cells.length;
    const cols = rows > 0 ? cells[0].length : 0;
    if (rows === 0 || cols === 0) return;
    const box = byId("board-box");
    const area = byId("board-area");
    const fontSize = parseFloat(getComputedStyle(document.documentElement)
      .fontSize) || 16;
    const sideways = sidewaysScreen.matches;
    const top = box.getBoundingClientRect().top + window.scrollY;
    const below = (sideways ? 2.6 : 5) * fontSize;
    const width = box.clientWidth;
    const height = Math.max(window.innerHeight - top - below, 8 * rows);
    const per = (space, n) => space / (n + (n + 1) * 0.1);
    let cell = Math.min(per(width, cols), per(height, rows), 64);
    const small = cell < 20;
    if (small && zoomed) cell = 36;
    cell = Math.max(Math.floor(cell * 10) / 10, 2);
    const gap = Math.min(6, Math.max(1, Math.round(cell * 0.1)));
    area.style.setProperty("--cell", cell + "px");
    area.style.setProperty("--gap", gap + "px");
    box.dataset.zoomed = String(small && zoomed);
    byId("zoom-note").hidden = !small;
    byId("zoom-text").textContent = zoomed && small ?
      "The board is zoomed in: scroll it sideways to see every column. " :
      "The cells are too small on this screen to read their numbers. " +
      "Zoom in, or start a smaller board (fewer columns or rows). ";
  }

  // The best-score table: one row per entry, its cells as R wrote them
  // (the rank first, as the row's header); the row of a game just ended
  // is marked.
  function showScores(scores) {
    const body = byId("high-scores").tBodies[0];
    body.textContent = "";
    for (const cells of scores.rows) {
      const row = document.createElement("tr");
      cells.forEach((text, i) => {
        const cell = document.createElement(i === 0 ? "th" : "td");
        if (i === 0) cell.scope = "row";
        cell.textContent = text;
        row.appendChild(cell);
      });
      if (Number(cells[0]) === scores.marked) row.dataset.new = "true";
      body.appendChild(row);
    }
    byId("high-scores-note").textContent = scores.note;
    if (scores.caption) byId("high-scores").caption.textContent =
      scores.caption;
    // Where a game just ended placed, in its recap beside the board.
    const recap = byId("recap");
    if (scores.rank && shown && shown.recap && !recap.hidden) {
      recap.textContent = shown.recap + " " + scores.rank;
    }
  }

  // The next tiles, the first (dropped next) marked as first: larger,
  // ringed, and named so for screen readers.
  function drawNext(values) {
    const next = byId("next");
    next.textContent = "";
    values.forEach((value, i) => {
      if (next.firstChild) next.appendChild(document.createTextNode(" "));
      const tile = document.createElement("span");
      tile.className = "tile";
      tile.dataset.value = String(value);
      tile.textContent = String(value);
      if (i === 0) {
        tile.dataset.first = "true";
        tile.setAttribute("aria-label", value + " (first)");
      }
      paint(tile, value);
      next.appendChild(tile);
    });
  }
})();

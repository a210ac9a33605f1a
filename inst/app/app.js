// The plumtide page: draws the game that R sends, plays each turn's frames,
// and sends the player's moves back to R.
//
// R answers every move with one message. Messages are handled strictly in
// the order they arrive: a turn's frames play to the end before the next
// message is looked at. Moves made meanwhile are sent at once and played by
// R in order, and their turns wait here, so none is lost or played twice.
(function () {
  "use strict";

  const byId = (id) => document.getElementById(id);

  const queue = [];   // messages from R not yet shown
  let busy = false;   // true while the queue is being worked through
  let palette = null; // tile colours: {fill: [], ink: [], empty: ""}
  let cells = [];     // cells[row - 1][col - 1]; row 1 is the bottom

  // --- moves ---------------------------------------------------------------

  function send(type, column) {
    const action = column === undefined ? { type: type } :
      { type: type, column: column };
    Shiny.setInputValue("action", action, { priority: "event" });
  }

  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return;
    const target = event.target;
    if (target.closest &&
        target.closest("input:not([type=file]), textarea, select")) return;
    const key = event.key.toLowerCase();
    if (/^[1-9]$/.test(key)) send("drop", Number(key));
    else if (key === "c") send("continue");
    else if (key === "n") send("new");
    else return;
    event.preventDefault();
  });

  function onClick(id, handler) {
    byId(id).addEventListener("click", handler);
  }

  document.addEventListener("DOMContentLoaded", () => {
    onClick("board", (event) => {
      const cell = event.target.closest("[data-col]");
      if (cell) send("drop", Number(cell.dataset.col));
    });
    onClick("columns", (event) => {
      const button = event.target.closest("[data-drop]");
      if (button) send("drop", Number(button.dataset.drop));
    });
    onClick("continue", () => send("continue"));
    onClick("new-game", () => send("new"));
  });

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

  // --- messages from R -----------------------------------------------------

  Shiny.addCustomMessageHandler("plumtide", receive);

  function receive(message) {
    queue.push(message);
    if (!busy) {
      busy = true;
      advance();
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
      palette = message;
    } else if (message.kind === "state" || message.kind === "turn") {
      showState(message.state);
    } else if (message.kind === "refused") {
      showMessage(message.message, true);
    } else if (message.kind === "notice") {
      showMessage(message.message, false);
    } else if (message.kind === "scores") {
      showScores(message);
    }
  }

  // Shows each frame for 1/fps seconds, then the game as it stands. A
  // turn's frames come as arrays: boards[i], highlights[i] and labels[i]
  // make frame i + 1.
  function playTurn(turn) {
    const board = byId("board");
    const delay = 1000 / turn.fps;
    let shown = 0;
    board.dataset.animating = "true";
    const step = () => {
      if (shown < turn.boards.length) {
        drawBoard(turn.boards[shown], turn.highlights[shown]);
        byId("phase").textContent = turn.labels[shown];
        shown += 1;
        board.dataset.frame = String(shown);
        window.setTimeout(step, delay);
      } else {
        showState(turn.state);
        advance();
      }
    };
    step();
  }

  // --- drawing -------------------------------------------------------------

  function showState(state) {
    drawBoard(state.board, null);
    byId("score").textContent = state.score;
    byId("moves").textContent = String(state.moves);
    drawNext(state.next_tiles);
    byId("continues").textContent =
      state.continues_used + " used, " + state.continues_left + " left";
    byId("seed").textContent = state.seed === null ? "" : String(state.seed);
    byId("continue").disabled = !state.can_continue;
    showMessage(state.message, false);
  }

  function showMessage(text, refused) {
    const message = byId("message");
    message.textContent = text;
    message.classList.toggle("refused", refused);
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

  // Colours a tile by its value as R's tile_fill() and tile_ink() do: the
  // palette's colours in turn for 2, 4, 8, ..., then around again.
  function paint(element, value) {
    if (!palette) return;
    if (value > 0) {
      const steps = Math.round(Math.log2(Math.max(value, 2)));
      const i = (steps - 1) % palette.fill.length;
      element.style.backgroundColor = palette.fill[i];
      element.style.color = palette.ink[i];
    } else {
      element.style.backgroundColor = palette.empty;
      element.style.color = "";
    }
  }

  // The cells, top row first in the page, and one button per column.
  function buildBoard(rows, cols) {
    const board = byId("board");
    board.textContent = "";
    board.style.setProperty("--cols", String(cols));
    cells = [];
    for (let r = 0; r < rows; r++) cells.push([]);
    for (let r = rows; r >= 1; r--) {
      const line = document.createElement("div");
      line.className = "row";
      line.setAttribute("role", "row");
      for (let c = 1; c <= cols; c++) {
        const cell = document.createElement("div");
        cell.className = "cell";
        cell.setAttribute("role", "cell");
        cell.dataset.row = String(r);
        cell.dataset.col = String(c);
        cells[r - 1].push(cell);
        line.appendChild(cell);
      }
      board.appendChild(line);
    }
    const columns = byId("columns");
    columns.textContent = "";
    columns.style.setProperty("--cols", String(cols));
    for (let c = 1; c <= cols; c++) {
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.drop = String(c);
      button.textContent = String(c);
      button.setAttribute("aria-label", "Drop into column " + c);
      columns.appendChild(button);
    }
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
  }

  function drawNext(values) {
    const next = byId("next");
    next.textContent = "";
    for (const value of values) {
      if (next.firstChild) next.appendChild(document.createTextNode(" "));
      const tile = document.createElement("span");
      tile.className = "tile";
      tile.dataset.value = String(value);
      tile.textContent = String(value);
      paint(tile, value);
      next.appendChild(tile);
    }
  }
})();

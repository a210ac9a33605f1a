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
  let best = null;    // the best score of the table shown: {text, value}
  let bestPassed = false; // "New best!" stays for the rest of the game
  let rankedDay = null; // the day whose ranked attempt this tab plays
  let askedPractice = null; // the address marked practice, once
  let motions = [];   // the animations of the frame on screen
  let receipt = null; // the receipt of the last message from R (see send)
  let closedByR = false; // R closed this tab, and said why

  const darkMode = window.matchMedia("(prefers-color-scheme: dark)");
  const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
  // A phone held sideways: the controls go beside the board (app.css).
  const sidewaysScreen = window.matchMedia(
    "(orientation: landscape) and (max-height: 35rem)");
  const speedKey = "plumtide-speed";
  const speeds = ["normal", "fast", "instant"];
  const rulesKey = "plumtide-rules-seen";
  const dailyKey = "plumtide-daily";

  // --- moves ---------------------------------------------------------------

  function send(type, column) {
    sendAction(column === undefined ? { type: type } :
      { type: type, column: column });
  }

  // Each move names the receipt of the last message received, so that R
  // knows what this page has read (it closes a tab that reads nothing).
  function sendAction(action) {
    if (receipt !== null) action.receipt = receipt;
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

  // New game (`type` "new", optionally of another board `size`) and
  // Today's game ("daily") ask first while R's game has moves.
  let askedSize = null;
  function askNewGame(type, size) {
    asked = type === "daily" ? "daily" : "new";
    askedSize = size || null;
    if (!gameToLose()) {
      startAsked();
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
      startAsked();
      focusBoard();
    } else {
      if (askedSize) showBoardSize(shown);
      byId(asked === "daily" ? "daily" : "new-game").focus();
    }
  }

  // Starts what the question asked about: a new game (of the size asked
  // for), or today's game, as practice once this browser has made its
  // ranked attempt of the day.
  function startAsked() {
    if (asked === "daily") {
      const practice = Boolean(dailyRecord().days[utcDay(new Date())]);
      rankedDay = null;
      sendAction({ type: "daily", practice: practice });
    } else if (askedSize) {
      sendAction({ type: "new", rows: askedSize[0], cols: askedSize[1] });
    } else {
      send("new");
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
    // the rules, while open, take the keys (Escape closes them)
    if (byId("rules").open) return;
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
    onClick("how-to-play", showRules);
    onClick("rules-close", () => {
      byId("rules").close();
      byId("how-to-play").focus({ preventScroll: true });
    });
    byId("rules").addEventListener("close", () => {
      remember(rulesKey, "true");
      byId("how-to-play").focus({ preventScroll: true });
    });
    byId("board-size").addEventListener("change", () => {
      const size = byId("board-size").value.split("x").map(Number);
      askNewGame("new", size);
    });
    setupSpeed();
    darkMode.addEventListener("change", repaint);
    window.setInterval(showDailyStats, 30000);
  });

  // Keeps `value` under `key` in the browser's storage, where there is one.
  function remember(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (e) { /* no storage: it lasts for this page only */ }
  }

  function recall(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  // --- the rules -------------------------------------------------------------

  function showRules() {
    const rules = byId("rules");
    if (!rules.open) rules.showModal();
    byId("rules-close").focus();
  }

  // The rules open by themselves on the first visit, once the game is
  // drawn (closing them, by Play or Escape, remembers that they were seen).
  function firstVisit() {
    if (recall(rulesKey) !== "true") showRules();
  }

  // The speed setting, kept in the browser's storage.
  function setupSpeed() {
    const select = byId("speed");
    const saved = recall(speedKey);
    if (speeds.includes(saved)) speed = saved;
    select.value = speed;
    select.addEventListener("change", () => {
      speed = speeds.includes(select.value) ? select.value : "normal";
      remember(speedKey, speed);
    });
  }

  // Share copies, once the game is over, its result as a short text (R's
  // share_text(): no link, no move); while it goes on, the page's address,
  // which holds the game (but never for a game of the day, whose address
  // would give its moves away). Where the clipboard cannot be used, the
  // text is shown to copy by hand.
  function share() {
    const result = shown && shown.share ? shown.share : null;
    if (!result && shown && shown.day) {
      byId("share-box").hidden = true;
      showMessage("Share gives the result of today's game once it is " +
                  "over; its link would give the moves away.", false);
      return;
    }
    const text = result || window.location.href;
    const showText = () => {
      byId("share-box").hidden = false;
      byId("share-result").hidden = !result;
      byId("share-address").hidden = Boolean(result);
      const field = byId(result ? "share-text" : "share-link");
      field.value = text;
      field.focus();
      field.select();
      showMessage(result ? "Copy the result below to share it." :
                  "Copy the link below to share this game.", false);
    };
    if (!navigator.clipboard || !window.isSecureContext) {
      showText();
      return;
    }
    navigator.clipboard.writeText(text).then(() => {
      // the result copied stays in sight; a link needs no box
      byId("share-box").hidden = !result;
      byId("share-address").hidden = true;
      byId("share-result").hidden = !result;
      byId("share-text").value = result || "";
      const what = result ? "Result copied: paste it to share it." :
        "Link copied: it opens this game where the app runs.";
      showMessage(what, false);
      announce(what);
    }, showText);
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
  // game back from the address. Unless R closed the tab itself (and said
  // why), the page reloads by itself once the app answers again, as when
  // the process it talked to is started anew.
  window.jQuery(document).on("shiny:disconnected", () => {
    byId("connection").hidden = false;
    byId("reload").focus();
    if (!closedByR) reloadWhenBack(1000);
  });

  // Asks for the page every `wait` ms (twice as long each time, at most
  // 30 s) and reloads it once it comes.
  function reloadWhenBack(wait) {
    window.setTimeout(() => {
      window.fetch(window.location.href, { cache: "no-store" })
        .then((response) => {
          if (response.ok) {
            window.location.reload();
          } else {
            reloadWhenBack(Math.min(2 * wait, 30000));
          }
        }, () => reloadWhenBack(Math.min(2 * wait, 30000)));
    }, wait);
  }

  // --- messages from R -----------------------------------------------------

  Shiny.addCustomMessageHandler("plumtide", receive);

  // The address follows the game in R at once, so that a reload during a
  // turn brings back every move made.
  function receive(message) {
    if (typeof message.receipt === "string") receipt = message.receipt;
    if (message.kind === "closed") closedByR = true;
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
    // the chain's count stays a moment after its turn
    window.clearTimeout(chainTimer);
    chainTimer = window.setTimeout(() => { byId("chain").hidden = true; },
                                   900);
  }

  let chainTimer = null;

  function handle(message) {
    if (message.kind === "setup") {
      palettes = message;
      repaint();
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
    } else if (message.kind === "closed") {
      showMessage(message.message, true);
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
  // motion only the still pictures of its merges (the group about to
  // merge, then the tile it made); none at the instant speed.
  function framesToShow(turn) {
    const all = turn.boards.map((board, i) => i);
    if (speed === "instant") return [];
    if (reducedMotion.matches) {
      return all.filter((i) => turn.phases[i] === "merge" ||
                               turn.phases[i] === "result");
    }
    return all;
  }

  // How long frame i is shown (ms): the time R gave it at the normal pace
  // (a quick fall, each step of a chain long enough to see, the turn
  // capped), a third of it when fast; with reduced motion each still
  // picture stays a fixed time.
  function frameDelay(turn, i) {
    if (reducedMotion.matches) return (palettes && palettes.still) || 250;
    const delay = turn.delays ? turn.delays[i] : 1000 / turn.fps;
    return speed === "fast" ? delay / 3 : delay;
  }

  // Plays a turn's frames, each for its time, then shows the game as it
  // stands. Between frames the tiles move as they do on the board: the
  // dropped tile falls, a group slides into the tile it merges into, which
  // pops with its "+N" (and the chain's count from the second merge on),
  // tiles above fall into the room made, and the score counts up. A
  // turn's frames come as arrays: boards[i], highlights[i] and labels[i]
  // make frame i + 1. While moves wait, the rest is skipped.
  function playTurn(turn) {
    const board = byId("board");
    const frames = framesToShow(turn);
    let next = 0;
    let previous = null;
    let merges = 0;
    let score = numberOf(shown ? shown.score : "0");
    board.dataset.animating = "true";
    showMessage("Playing column " + turn.column + "...", false);
    // the tile falling is no longer to come
    if (shown) drawNext(shown.next_tiles.slice(1));
    const step = () => {
      if (next < frames.length && !movesWaiting()) {
        const i = frames[next];
        const delay = frameDelay(turn, i);
        stopMotions();
        drawBoard(turn.boards[i], turn.highlights[i]);
        byId("phase").textContent = turn.labels[i];
        if (turn.phases[i] === "result") {
          merges += 1;
          const made = focusCell(turn.highlights[i]);
          const value = made ? turn.boards[i][made.row][made.col] : 0;
          showGain(made, value, merges, delay);
          countScore(score, score + value, delay);
          score += value;
        }
        if (!reducedMotion.matches) move(turn, previous, i, delay);
        previous = i;
        next += 1;
        board.dataset.frame = String(i + 1);
        window.setTimeout(step, delay);
      } else {
        stopMotions();
        handle(turn);
        advance();
      }
    };
    step();
  }

  // A score as shown ("1,234") as a number.
  function numberOf(text) {
    const value = Number(String(text).replace(/[^0-9.]/g, ""));
    return Number.isFinite(value) ? value : 0;
  }

  function formatNumber(value) {
    return Math.round(value).toLocaleString("en-US");
  }

  // The score counts from `from` up to `to` over `time` ms (the turn's
  // end shows R's own figure).
  function countScore(from, to, time) {
    const element = byId("score");
    if (reducedMotion.matches || to <= from) {
      element.textContent = formatNumber(to);
      showBest(to);
      return;
    }
    const start = performance.now();
    const tick = () => {
      const done = Math.max(0, Math.min(1, (performance.now() - start) /
                                        Math.max(1, time)));
      element.textContent = formatNumber(from + (to - from) * done);
      if (done < 1 && byId("board").dataset.animating === "true") {
        window.requestAnimationFrame(tick);
      }
    };
    window.requestAnimationFrame(tick);
    showBest(to);
  }

  // The cell in focus (highlight 2) of a frame, as {row, col} (0-based,
  // row 0 the bottom), or null.
  function focusCell(highlight) {
    for (let r = 0; r < highlight.length; r++) {
      for (let c = 0; c < highlight[r].length; c++) {
        if (highlight[r][c] === 2) return { row: r, col: c };
      }
    }
    return null;
  }

  // "+N" rising from the tile a merge made, and from the second merge of
  // a turn on, the chain's count ("×3").
  function showGain(cell, value, merges, time) {
    if (!cell || value <= 0) return;
    const area = byId("board-area");
    const target = cells[cell.row][cell.col];
    const gain = document.createElement("span");
    gain.className = "gain";
    gain.setAttribute("aria-hidden", "true");
    gain.textContent = "+" + formatNumber(value);
    gain.style.left = (target.offsetLeft + target.offsetWidth / 2) + "px";
    gain.style.top = target.offsetTop + "px";
    area.appendChild(gain);
    const life = Math.max(450, 2.5 * time);
    if (reducedMotion.matches) {
      window.setTimeout(() => gain.remove(), life);
    } else {
      const rise = "translate(-50%, -" + target.offsetHeight + "px)";
      gain.animate([
        { transform: "translate(-50%, 0)", opacity: 1 },
        { transform: rise, opacity: 1, offset: 0.7 },
        { transform: rise, opacity: 0 }
      ], { duration: life, easing: "ease-out" }).onfinish = () =>
        gain.remove();
    }
    const chain = byId("chain");
    if (merges >= 2) {
      chain.textContent = "\u00d7" + merges;
      chain.hidden = false;
      if (!reducedMotion.matches) {
        chain.animate([{ transform: "scale(1.5)" }, { transform: "scale(1)" }],
                      { duration: Math.min(240, time), easing: "ease-out" });
      }
    }
  }

  // Ends the animations of the frame on screen, so that the next frame is
  // drawn where its cells stand.
  function stopMotions() {
    motions.forEach((m) => m.cancel());
    motions = [];
    document.querySelectorAll("#board .cell.moving")
      .forEach((cell) => cell.classList.remove("moving"));
  }

  // Animates cell (row, col) (0-based) through `frames` over `time` ms.
  function animateCell(row, col, frames, time, easing) {
    const cell = cells[row][col];
    cell.classList.add("moving");
    motions.push(cell.animate(frames, { duration: Math.max(1, time),
                                        easing: easing, fill: "both" }));
  }

  // The offset in pixels from cell a to cell b, each {row, col}.
  function offset(a, b) {
    const from = cells[a.row][a.col].getBoundingClientRect();
    const to = cells[b.row][b.col].getBoundingClientRect();
    return { x: from.left - to.left, y: from.top - to.top };
  }

  function translate(d) {
    return "translate(" + d.x + "px, " + d.y + "px)";
  }

  // The movement from frame `before` (or the start of the turn) to frame
  // i, shown over `time` ms: a fall one row at a time, a group sliding
  // into the tile it merges into, the new tile popping and settling with
  // the tiles that fall into the room made.
  function move(turn, before, i, time) {
    const phase = turn.phases[i];
    if (phase === "drop") {
      const here = focusCell(turn.highlights[i]);
      if (!here) return;
      const rows = turn.boards[i].length;
      const from = before !== null && turn.phases[before] === "drop" ?
        focusCell(turn.highlights[before]) : null;
      const pitch = cells.length > 1 ? Math.abs(offset(
        { row: 0, col: here.col }, { row: 1, col: here.col }).y) : 0;
      const rise = from ? (from.row - here.row) * pitch :
        (here.row === rows - 1 ? pitch * 0.6 : 0);
      animateCell(here.row, here.col,
                  [{ transform: "translateY(" + (-rise) + "px)" },
                   { transform: "none" }], time, "linear");
    } else if (phase === "merge") {
      const target = mergeTarget(turn, i);
      if (!target) return;
      const group = turn.highlights[i];
      for (let r = 0; r < group.length; r++) {
        for (let c = 0; c < group[r].length; c++) {
          if (group[r][c] !== 1 || (r === target.row && c === target.col)) {
            continue;
          }
          animateCell(r, c, [
            { transform: "none" },
            { transform: translate(offset(target, { row: r, col: c })),
              opacity: 0.35 }
          ], time, "ease-in");
        }
      }
    } else if (phase === "result" && before !== null &&
               turn.phases[before] === "merge") {
      settle(turn, before, i, time);
    }
  }

  // The cell the group of merge frame i merges into: in the column of the
  // tile it makes (frame i + 1), the group's cell with as many other tiles
  // beneath it as that tile has once settled; the tile in focus before the
  // merge when it is one, else the lowest.
  function mergeTarget(turn, i) {
    if (turn.phases[i + 1] !== "result") return null;
    const made = focusCell(turn.highlights[i + 1]);
    if (!made) return null;
    const after = turn.boards[i + 1];
    const board = turn.boards[i];
    const group = turn.highlights[i];
    let place = 0;
    for (let r = 0; r < made.row; r++) if (after[r][made.col] !== 0) place++;
    const earlier = i > 0 ? focusCell(turn.highlights[i - 1]) : null;
    let below = 0;
    let found = null;
    for (let r = 0; r < board.length; r++) {
      if (board[r][made.col] === 0) continue;
      if (group[r][made.col] !== 1) {
        below++;
      } else if (below === place) {
        if (earlier && earlier.row === r && earlier.col === made.col) {
          return { row: r, col: made.col };
        }
        if (!found) found = { row: r, col: made.col };
      }
    }
    return found;
  }

  // From merge frame `before` to result frame i: in each column the tiles
  // that stay (all but the merged group, less the tile it made) fall to
  // where they settle, and the new tile pops there.
  function settle(turn, before, i, time) {
    const target = mergeTarget(turn, before);
    const board = turn.boards[before];
    const group = turn.highlights[before];
    const after = turn.boards[i];
    const made = focusCell(turn.highlights[i]);
    for (let c = 0; c < board[0].length; c++) {
      const stayed = [];
      for (let r = 0; r < board.length; r++) {
        const kept = board[r][c] !== 0 && (group[r][c] !== 1 ||
          (target && r === target.row && c === target.col));
        if (kept) stayed.push(r);
      }
      const landed = [];
      for (let r = 0; r < after.length; r++) {
        if (after[r][c] !== 0) landed.push(r);
      }
      if (stayed.length !== landed.length) continue;
      stayed.forEach((from, k) => {
        const to = landed[k];
        const isNew = made && to === made.row && c === made.col;
        const d = offset({ row: from, col: c }, { row: to, col: c });
        if (!isNew && from === to) return;
        const frames = isNew ?
          [{ transform: translate(d) + " scale(0.7)" },
           { transform: "translate(0, 0) scale(1.18)", offset: 0.6 },
           { transform: "translate(0, 0) scale(1)" }] :
          [{ transform: translate(d) }, { transform: "none" }];
        animateCell(to, c, frames, Math.min(time, 260),
                    isNew ? "ease-out" : "ease-in");
      });
    }
  }

  // --- drawing -------------------------------------------------------------

  function showState(state) {
    const first = shown === null;
    const another = !first && (shown.seed !== state.seed ||
                                state.moves < shown.moves ||
                                shown.day !== state.day);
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
      byId("share-box").hidden = true;
      byId("share-result").hidden = true;
      byId("share-text").value = "";
    }
    if (another || state.moves === 0) bestPassed = false;
    showBest(numberOf(state.score));
    showTitle(state);
    showBoardSize(state);
    trackDaily(state);
    if (first) firstVisit();
  }

  // The line under the page's title: a game of the day by its title (and
  // whether it is practice), and the seed.
  function showTitle(state) {
    const title = state.title ? state.title +
      (state.practice ? " (practice, not ranked)" : "") : "";
    byId("game-title").textContent = title;
    byId("game-line").classList.toggle("daily", Boolean(state.title));
  }

  // The board-size choice shows the size of the game in play; a size the
  // page does not offer is added for it.
  function showBoardSize(state) {
    if (!state) return;
    const select = byId("board-size");
    const value = state.board.length + "x" +
      (state.board.length > 0 ? state.board[0].length : 0);
    if (!Array.from(select.options).some((o) => o.value === value)) {
      const extra = select.querySelector("[data-extra]") ||
        select.appendChild(document.createElement("option"));
      extra.dataset.extra = "true";
      extra.value = value;
      extra.textContent = value.replace("x", " \u00d7 ");
    }
    select.value = value;
  }

  // The best score beside the score: the table's best (today's, on the
  // game of the day), and "New best!" once the game's score passes it (a
  // practice game's does not count).
  function showBest(score) {
    byId("best").textContent = best ? best.text : "\u2013";
    const practice = shown && shown.practice;
    if (best && score > best.value && !practice) bestPassed = true;
    byId("new-best").hidden = !bestPassed;
  }

  // --- the game of the day in this browser -----------------------------------

  // The UTC day ("YYYY-MM-DD") of a time.
  function utcDay(time) {
    return time.toISOString().slice(0, 10);
  }

  // The player's record of games of the day, kept in the browser's
  // storage: for each day, its ranked attempt (the address of its game as
  // last seen, the day it was begun) and, once over, its score.
  function dailyRecord() {
    try {
      const record = JSON.parse(recall(dailyKey) || "{}");
      if (record && typeof record.days === "object" && record.days) {
        return record;
      }
    } catch (e) { /* a damaged record starts afresh */ }
    return { days: {} };
  }

  function keepDailyRecord(record) {
    const days = Object.keys(record.days).sort();
    // at most a little over five years of days
    days.slice(0, Math.max(0, days.length - 2000))
      .forEach((day) => delete record.days[day]);
    remember(dailyKey, JSON.stringify(record));
  }

  // Follows the game of the day in this tab: the first game of a day seen
  // in this browser is its ranked attempt (its address kept as it goes,
  // so that a reload finds it again); any other game of a day already
  // attempted is practice, which R is asked to mark (once) so that it
  // does not join the best scores.
  function trackDaily(state) {
    if (!state.day) {
      rankedDay = null;
      showDailyStats();
      return;
    }
    const record = dailyRecord();
    const entry = record.days[state.day];
    if (state.practice) {
      rankedDay = null;
    } else if (!entry) {
      record.days[state.day] = { address: state.address,
                                 started: utcDay(new Date()) };
      rankedDay = state.day;
    } else if (rankedDay === state.day || (entry.address === state.address &&
                                           entry.score === undefined)) {
      rankedDay = state.day;
    } else if (askedPractice !== state.address) {
      askedPractice = state.address;
      send("practice");
    }
    if (rankedDay === state.day) {
      const day = record.days[state.day];
      day.address = state.address;
      if (state.finished && day.score === undefined) {
        day.score = numberOf(state.score);
      }
    }
    keepDailyRecord(record);
    showDailyStats();
  }

  // The player's statistics, as R's daily_stats() makes them: the days
  // whose game was begun on the day, the run of them up to today (or
  // yesterday), and the best score.
  function dailyStats(record, today) {
    const played = Object.keys(record.days)
      .filter((day) => record.days[day].started === day);
    const has = new Set(played);
    const dayBefore = (day) => utcDay(new Date(Date.parse(day) - 864e5));
    let day = has.has(today) ? today : dayBefore(today);
    let streak = 0;
    while (has.has(day)) {
      streak++;
      day = dayBefore(day);
    }
    const scores = Object.values(record.days)
      .map((d) => d.score).filter((x) => typeof x === "number");
    return { played: played.length, streak: streak,
             best: scores.length > 0 ? Math.max(...scores) : null };
  }

  // "5 h 12 min" from `now` to the next game of the day (midnight UTC).
  function timeToNextDay(now) {
    const next = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(),
                          now.getUTCDate() + 1);
    const minutes = Math.max(1, Math.ceil((next - now.getTime()) / 60000));
    const hours = Math.floor(minutes / 60);
    return hours === 0 ? minutes + " min" :
      hours + " h " + (minutes % 60) + " min";
  }

  // The statistics under the title while a game of the day is shown.
  function showDailyStats() {
    const line = byId("daily-stats");
    if (!shown || !shown.day) {
      line.hidden = true;
      return;
    }
    const now = new Date();
    const stats = dailyStats(dailyRecord(), utcDay(now));
    const parts = ["Streak " + stats.streak, "Played " + stats.played];
    if (stats.best !== null) parts.push("Best " + formatNumber(stats.best));
    parts.push("Next game in " + timeToNextDay(now));
    line.textContent = parts.join(" \u00b7 ");
    line.hidden = false;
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
    document.querySelectorAll(
      "#board [data-value], #next [data-value], #rules [data-value]")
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
  // (less the column numbers and, on an upright screen, a little more),
  // at most 64 px. Cells too small to read their numbers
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
    // the column numbers (taller on a touch screen), and a little room
    const targets = Math.max(byId("columns").offsetHeight, 2 * fontSize);
    const below = targets + (sideways ? 0.6 : 3) * fontSize;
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
    if (scores.caption) {
      byId("high-scores").caption.textContent = scores.caption;
      byId("scores-title").textContent = scores.caption;
    }
    best = scores.best ? { text: scores.best, value: scores.best_value } :
      null;
    byId("best-label").textContent = shown && shown.day ? "Best today" :
      "Best";
    // the game just ended heads the table: it passed the best before it
    if (scores.marked === 1 && shown && !shown.practice &&
        scores.rows.length > 1) {
      bestPassed = true;
    }
    showBest(shown ? numberOf(shown.score) : 0);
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

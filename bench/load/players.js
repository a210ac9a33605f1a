// Simulated players for the app's load test (bench/load.R), each a tab of
// tab.js playing real games. The load is open: every player sends a move
// on its schedule, one every `interval` ms, whether or not the last was
// answered, so that a slow server shows as slow answers rather than as
// fewer moves asked. A send that comes late (the script's own timer behind
// by more than 20 ms) is counted, and so is one skipped (the tab not open,
// or waiting for a file or a reload); times are measured from when a move
// was due, not from when it went out.
//
// The moves: a random column with room (the most room, less the moves in
// flight); a game that is over is continued while it can be, then a new
// one started. A move that depends on an answer still to come (the game
// is over, or may be) is held back and counted as held. With `mix`, a share of the moves are hints
// (`hint`), reloads of the tab from its address (`restore`: the tab closes
// and a new one restores the game) and file loads (`upload`: the file
// `file`, a saved game, is loaded), as fractions of all moves.
//
//   node players.js '{"url":"http://127.0.0.1:8080/","players":10,
//                     "interval":2000,"seconds":30,"seed":1}'
//
// It prints one JSON object: every answered move's time (ms) by kind, the
// late and skipped sends, the errors, and every game played (its address,
// the moves made and the state last shown), for bench/load.R to check
// against replay(). The run is bounded: sends stop after `seconds`, the
// answers still due are awaited `drain` seconds, and `limit` ends it
// whatever happens. Only loopback addresses are contacted; each player
// connects from one of its own (127.0.1.x), as players on their own
// machines do.
"use strict";
const { Tab } = require("./tab.js");

const options = Object.assign({
  url: "http://127.0.0.1:8080/", players: 1, interval: 2000, seconds: 10,
  seed: 1, drain: 10, limit: 0, search: "", from: null,
  mix: { hint: 0, restore: 0, upload: 0 }, file: null
}, JSON.parse(process.argv[2] || "{}"));
const players = Math.min(Math.max(1, options.players | 0), 500);
const limit = options.limit > 0 ? options.limit :
  options.seconds + options.drain + 120;
const file = options.file ? Buffer.from(options.file.text) : null;

// A small seeded generator (mulberry32), one per player.
function generator(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const result = { latencies: {}, kinds: {}, errors: [], games: [],
                 late: 0, late_ms_max: 0, skipped: 0, held: 0, sent: 0,
                 answered: 0,
                 connected: 0, opens: [] };
let sending = true;
const everyone = [];

function error(player, text) {
  result.errors.push({ player: player, error: String(text) });
}

function note(kind, ms) {
  (result.latencies[kind] = result.latencies[kind] || []).push(ms);
}

function since(at) {
  return Number(process.hrtime.bigint() - at) / 1e6;
}

// Player `index`: plays until sending stops, then until its moves are
// answered; resolves when it is done.
function play(index, ready) {
  const random = generator(options.seed * 7919 + index);
  let tab = null;
  let game = null;   // {moves} of the game being played
  let busy = false;  // waiting for a reload or a file
  let timer = null;
  let due = null;    // when the next move is due

  // Keeps the game followed here, as `state` (by default the tab's) last
  // showed it.
  function record(state) {
    state = state || (tab && tab.state);
    if (game && state) {
      result.games.push({ player: index, address: state.address,
                          from_file: Boolean(game.fromFile),
                          seed: state.seed, moves: game.moves,
                          board: state.board, score: state.score,
                          move_count: state.moves, over: state.over });
    }
    game = null;
  }

  // What a move's answer does to the game followed here (`before`, the
  // state it replaces).
  function answered(message, move, before) {
    result.answered++;
    note(move.kind, since(move.at));
    if (message.kind === "refused") {
      error(index, "refused (" + move.kind + "): " + message.message);
      return;
    }
    if (message.kind === "closed") {
      error(index, "closed: " + message.message);
      return;
    }
    if (move.kind === "new") {
      record(before);
      game = { moves: [] };
    } else if (move.kind === "load") {
      record(before);
      game = { moves: options.file.moves.slice(), fromFile: true };
    } else if (move.kind === "drop") {
      game.moves.push(move.column);
    } else if (move.kind === "continue") {
      game.moves.push(0);
    }
  }

  // The next move, or null when it waits on an answer to come (a game
  // over, or about to be, or no room left but for moves in flight).
  function nextMove() {
    const state = tab.state;
    const inFlight = tab.pending;
    if (state.over) {
      if (inFlight.length > 0) return null;
      return { type: state.can_continue ? "continue" : "new" };
    }
    if (inFlight.some((m) => m.kind !== "drop" && m.kind !== "hint")) {
      return null;
    }
    const r = random();
    if (r < options.mix.hint) return { type: "hint" };
    // (A game too long for an address has none to reload from.)
    if (r < options.mix.hint + options.mix.restore && state.address) {
      return { type: "restore" };
    }
    if (r < options.mix.hint + options.mix.restore + options.mix.upload &&
        file) {
      return { type: "upload" };
    }
    // The columns with the most room, less the drops in flight, one of
    // them at random.
    const board = state.board;
    const room = board[0].map((_, c) =>
      board.filter((row) => row[c] === 0).length -
      inFlight.filter((m) => m.column === c + 1).length);
    const most = Math.max.apply(null, room);
    if (most <= 0) return null;
    const best = [];
    room.forEach((n, c) => { if (n === most) best.push(c + 1); });
    return { type: "drop", column: best[Math.floor(random() * best.length)] };
  }

  // Each player is a client of its own, from an address of its own (as
  // players are), unless `from` names one for all.
  const from = options.from || "127.0.1." + (1 + (index - 1) % 250);

  function open(search) {
    const opening = new Tab({
      url: options.url, search: search, from: from,
      onMessage: (message, t, move, before) => {
        if (move) {
          answered(message, move, before);
          if (!sending && t.pending.length === 0) t.close();
        }
      }
    });
    return opening.open().then((t) => {
      result.opens.push(t.openMs);
      t.onClose = () => {
        if (t.leaving) return;
        if (sending && t === tab) error(index, "the server closed the tab");
        if (t.pending.length > 0 && t === tab) {
          error(index, t.pending.length + " moves never answered");
        }
      };
      return t;
    });
  }

  function tick() {
    const at = due;
    due += BigInt(Math.round(options.interval * 1e6));
    const lateMs = since(at);
    if (lateMs > 20) {
      result.late++;
      result.late_ms_max = Math.max(result.late_ms_max, lateMs);
    }
    schedule();
    if (!sending) return;
    if (busy || !tab || tab.closed || !tab.state) {
      result.skipped++;
      return;
    }
    const move = nextMove();
    if (move === null) {
      result.held++;
      return;
    }
    result.sent++;
    if (move.type === "restore") {
      // The tab is closed and the game reloaded from its address, once the
      // moves sent are answered.
      busy = true;
      const old = tab;
      const search = old.state.address;
      const restored = () => {
        old.leaving = true;
        old.close();
        open(search).then((t) => {
          tab = t;
          note("restore", t.openMs);
          result.answered++;
          busy = false;
        }, (e) => { error(index, "restore: " + e.message); busy = false; });
      };
      waitIdle(old, restored);
      return;
    }
    if (move.type === "upload") {
      busy = true;
      tab.upload("game.json", file, at).then(() => {
        busy = false;
      }, (e) => { error(index, "upload: " + e.message); busy = false; });
      return;
    }
    const sent = tab.send(move, at);
    if (sent && move.type === "drop") {
      tab.pending[tab.pending.length - 1].column = move.column;
    }
    if (!sent) result.skipped++;
  }

  function waitIdle(t, then) {
    if (t.pending.length === 0 || t.closed) then();
    else setTimeout(() => waitIdle(t, then), 20);
  }

  function schedule() {
    const wait = Math.max(0, -since(due));
    timer = setTimeout(tick, wait);
  }

  return open(options.search).then((t) => {
    tab = t;
    game = { moves: [] };
    result.connected++;
    ready();
    return new Promise((resolve) => {
      everyone.push({
        // The first move somewhere in the first interval, so that the
        // players do not all send at the same moment.
        start: () => {
          due = process.hrtime.bigint() +
            BigInt(Math.floor(random() * options.interval * 1e6));
          schedule();
        },
        stop: () => {
          clearTimeout(timer);
          waitIdle(tab, () => {
            record();
            tab.close();
            resolve();
          });
        },
        end: () => {
          record();
          tab.terminate();
          resolve();
        }
      });
    });
  }).catch((e) => {
    error(index, e.message);
    ready();
  });
}

// Every player opens its tab; once all have their first game (or 60 s
// have passed), "ready" goes to standard error and the schedule starts.
// Sending stops `seconds` later; `drain` seconds after that every tab is
// closed anyway, and `limit` ends the process.
let started = null;
const all = [];
const ready = [];
for (let i = 1; i <= players; i++) {
  let connected;
  ready.push(new Promise((resolve) => { connected = resolve; }));
  all.push(play(i, connected));
}

function report() {
  result.seconds = options.seconds;
  result.players = players;
  result.interval = options.interval;
  result.elapsed = started ? (Date.now() - started) / 1000 : 0;
  process.stdout.write(JSON.stringify(result) + "\n");
}

function start() {
  if (started) return;
  started = Date.now();
  process.stderr.write("ready\n");
  everyone.forEach((p) => p.start());
  setTimeout(() => {
    sending = false;
    everyone.forEach((p) => p.stop());
  }, options.seconds * 1000);
  setTimeout(() => everyone.forEach((p) => p.end()),
             (options.seconds + options.drain) * 1000);
}
Promise.all(ready).then(start);
setTimeout(start, 60000);

const killer = setTimeout(() => {
  error(0, "the run hit its time limit");
  report();
  process.exit(1);
}, limit * 1000);

Promise.all(all).then(() => {
  clearTimeout(killer);
  report();
  process.exit(0);
});

// The web panel's page, served as it is: no build step, no files to install.
// It keeps no state of its own beyond the receipts it has shown; everything
// it displays comes from the panel's event stream.
#include "tarvik_contract.h"

namespace tarvik::sim {

// A const object at namespace scope is private to its source file in C++ unless it was first
// declared extern. This declaration gives the definition below external linkage, so the code that
// serves the page can link to it; without it the linker would not find the name. It must stand
// before the definition and agree with it in type. Code that declares the array without a size
// cannot use sizeof on it and has to rely on the terminating zero.
extern const char kPanelPage[];
// The raw literal ends at its delimiter, a closing parenthesis followed by PANEL and a quote, so
// the page must not contain that sequence. It is closed and reopened twice to join in
// TARVIK_SCALE_PORT and TARVIK_PRINTER_PORT, which must therefore expand to string literals. In
// the script, each state goes through render(), whether from a POST, the stream or polling, and
// one with a lower version than that shown is dropped. Receipts are fetched apart: with shown at 3
// and 5 finished, the page asks for after=3, adds two figures and sets shown to 5. The ids in the
// markup must match those the script looks up.
const char kPanelPage[] = R"PANEL(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>tarvik terminal</title>
<style>
  :root { --ink: #1d2330; --muted: #667085; --line: #d5d9e2; --ok: #1a7f37; --bad: #b42318; --accent: #2f5bd3; }
  * { box-sizing: border-box; }
  [hidden] { display: none !important; }
  body { margin: 0; font: 15px/1.4 system-ui, "DejaVu Sans", sans-serif; color: var(--ink); background: #eef1f6; }
  header { display: flex; align-items: baseline; gap: 16px; padding: 12px 20px; background: #1d2330; color: #fff; }
  header h1 { margin: 0; font-size: 18px; font-weight: 600; }
  #conn { font-size: 13px; color: #c8d0e0; }
  #conn.live::before { content: "\25CF "; color: #4ade80; }
  #conn.down::before { content: "\25CF "; color: #f87171; }
  /* Two columns from 1024 px: the board and the host on the left, the roll on the right; one below 900. */
  main { display: grid; grid-template-columns: minmax(320px, 380px) minmax(0, 1fr); gap: 20px; padding: 20px; align-items: start; }
  @media (max-width: 900px) { main { grid-template-columns: minmax(0, 1fr); } }
  .column { display: flex; flex-direction: column; gap: 20px; min-width: 0; }
  section { background: #fff; border: 1px solid var(--line); border-radius: 10px; padding: 16px 18px; min-width: 0; }
  section h2 { margin: 0 0 12px; font-size: 16px; }
  #disconnected { margin: 0; padding: 8px 20px; background: #fee4e2; color: var(--bad); font-weight: 600; }
  body.disconnected main { opacity: .6; }
  body.disconnected .downloads a { pointer-events: none; color: var(--muted); }
  .display { display: flex; align-items: baseline; justify-content: space-between; font: 600 42px/1.1 "DejaVu Sans Mono", monospace;
             padding: 10px 14px; background: #10151f; color: #9ef0a6; border-radius: 8px; }
  .display small { font-size: 18px; color: #7fa889; }
  .display .what { font: 600 14px system-ui, "DejaVu Sans", sans-serif; color: #7fa889; text-transform: uppercase; letter-spacing: .05em; }
  dl.weights { display: grid; grid-template-columns: auto 1fr; gap: 2px 12px; margin: 8px 0 0; font-size: 14px; }
  dl.weights dt { color: var(--muted); }
  dl.weights dd { margin: 0; font-family: "DejaVu Sans Mono", monospace; text-align: right; }
  .display.off { color: #4b5563; }
  .flags { display: flex; gap: 8px; margin: 8px 0 2px; flex-wrap: wrap; }
  .flag { font-size: 12px; padding: 2px 8px; border-radius: 10px; background: #e8ebf2; color: var(--muted); }
  .flag.on { background: #dcfce7; color: var(--ok); }
  .flag.warn { background: #fee4e2; color: var(--bad); }
  code.line { display: block; margin: 6px 0 12px; font: 13px "DejaVu Sans Mono", monospace; color: var(--muted); white-space: pre; }
  form { display: grid; grid-template-columns: auto 1fr auto; gap: 8px 10px; align-items: center; }
  form label { color: var(--muted); }
  input[type=number] { width: 100%; font: inherit; padding: 4px 6px; border: 1px solid var(--line); border-radius: 6px; }
  input[type=range] { grid-column: 2 / 4; }
  .checks { grid-column: 1 / 4; display: flex; gap: 18px; }
  button { font: inherit; padding: 5px 12px; border: 1px solid var(--accent); border-radius: 6px; background: var(--accent); color: #fff; cursor: pointer; }
  button.quiet { background: #fff; color: var(--accent); }
  button:disabled { opacity: .5; cursor: default; }
  .error { color: var(--bad); min-height: 1.4em; margin: 8px 0 0; font-size: 13px; }
  .muted { color: var(--muted); font-size: 13px; }
  .status { display: flex; gap: 14px; align-items: center; flex-wrap: wrap; margin-bottom: 12px; }
  #drawer-state { font-weight: 600; }
  #drawer-state.open { color: var(--bad); }
  #drawer-state.closed { color: var(--ok); }
  #roll { display: flex; flex-direction: column; gap: 14px; max-height: calc(100vh - 190px); overflow-y: auto; padding-right: 6px; }
  /* The picture keeps its dots; the caption goes beside it when there is room, else below. */
  figure { margin: 0; display: flex; flex-wrap: wrap; gap: 10px 14px; align-items: flex-start; }
  figure img { flex: none; image-rendering: pixelated; border-radius: 2px; box-shadow: 0 1px 4px rgba(0,0,0,.15); }
  figcaption { flex: 1 1 240px; font-size: 13px; color: var(--muted); min-width: 0; }
  figcaption strong { display: block; color: var(--ink); font-size: 14px; }
  figure.fresh figcaption strong::after { content: " new"; color: var(--ok); font-weight: 400; }
  pre.receipt-text { font: 12px "DejaVu Sans Mono", monospace; margin: 6px 0 0; white-space: pre-wrap; color: var(--ink); }
  #empty { color: var(--muted); }
  #host p { margin: 8px 0 0; }
  ol.steps { margin: 0 0 12px; padding-left: 20px; font-size: 13px; color: var(--muted); }
  ol.steps code { font-size: 12px; color: var(--ink); }
  #sale-outcome, #ask-outcome { margin-top: 10px; font-size: 14px; }
  #ask-outcome .head { font-weight: 600; }
  #sale-outcome p { margin: 4px 0 0; overflow-wrap: anywhere; }
  #sale-outcome .head { font-weight: 600; }
  #sale-outcome.ok .head { color: var(--ok); }
  #sale-outcome.failed .head { color: var(--bad); }
  #sale-outcome .label { color: var(--muted); }
  dl.saw { display: grid; grid-template-columns: auto 1fr; gap: 2px 10px; margin: 8px 0 0; font-size: 13px; }
  dl.saw dt { color: var(--muted); }
  dl.saw dd { margin: 0; overflow-wrap: anywhere; }
  dl.saw dd.warn { color: var(--bad); font-weight: 600; }
  .alert { margin: 0 0 10px; padding: 6px 10px; border-radius: 6px; background: #fee4e2; color: var(--bad); font-weight: 600; }
  .downloads { display: block; margin-top: 6px; }
  .downloads a { margin-right: 10px; color: var(--accent); }
  select { font: inherit; }
  #board-faults { gap: 4px 12px; flex-wrap: wrap; font-size: 13px; }
  #board-faults label { white-space: nowrap; }
</style>
</head>
<body>
<header><h1 id="title">tarvik terminal</h1><span id="conn" class="down">connecting</span></header>
<p id="disconnected" hidden>Not connected to the panel (the demo has stopped?): every control is off until it answers again.</p>
<main>
  <div class="column">
    <section id="board" hidden>
      <h2>Weighing board <span class="muted">)PANEL" TARVIK_SCALE_PORT R"PANEL(</span></h2>
      <div class="display"><span class="what">net</span><span id="board-net">0.000<small> kg</small></span></div>
      <dl class="weights">
        <dt>gross, on the platter</dt><dd id="board-gross">0.000 kg</dd>
        <dt>tare</dt><dd id="board-tare">0.000 kg</dd>
      </dl>
      <div class="flags">
        <span class="flag" id="flag-stable">stable</span>
        <span class="flag" id="flag-plug">plugged in</span>
        <span class="flag" id="flag-stream">streaming</span>
      </div>
      <code class="line" id="board-line" title="the weight line the board streams now"></code>
      <form id="board-form" autocomplete="off" novalidate>
        <label for="weight">Gross</label>
        <input type="number" id="weight" name="weight" min="0" max="99.999" step="0.005">
        <span class="muted">kg</span>
        <input type="range" id="weight-slider" min="0" max="30000" step="5" aria-label="gross weight on the platter">
        <label for="tare">Tare</label>
        <input type="number" id="tare" name="tare" min="0" max="99.999" step="0.005">
        <span class="muted">kg</span>
        <div class="checks">
          <label><input type="checkbox" id="stable"> stable</label>
          <label><input type="checkbox" id="unplugged"> unplugged</label>
        </div>
        <div class="checks" id="board-faults" title="faults of a failing board or cable">
          <span class="muted">faults:</span>
          <label><input type="checkbox" id="fault-noise"> noise</label>
          <label><input type="checkbox" id="fault-refusing"> refuses</label>
          <label><input type="checkbox" id="fault-late"> late</label>
          <label><input type="checkbox" id="fault-stall"> stalls</label>
          <label><input type="checkbox" id="fault-trickle"> trickles</label>
        </div>
        <span></span><span></span><button type="submit" id="board-apply">Set</button>
      </form>
      <p class="error" id="board-error"></p>
      <p class="muted">Host's last command: <span id="board-last">none</span></p>
    </section>
    <section id="host" hidden>
      <h2>Host</h2>
      <ol class="steps" id="sale-steps" title="what the sale does, as a host should"></ol>
      <form id="sale-form" autocomplete="off" style="grid-template-columns: auto 1fr">
        <label for="sale-line">Receipt line</label>
        <input id="sale-line" maxlength="120" placeholder="Grüße, 2,40 € (empty: none)">
        <label for="sale-codepage">in the table</label>
        <select id="sale-codepage">
          <option value="858" selected>858 Western, €</option><option value="437">437 US</option>
          <option value="850">850 Western</option><option value="852">852 Central European</option>
          <option value="857">857 Turkish</option><option value="860">860 Portuguese</option>
          <option value="863">863 Canadian French</option><option value="865">865 Nordic</option>
          <option value="866">866 Cyrillic</option><option value="1250">1250 Central European</option>
          <option value="1251">1251 Cyrillic</option><option value="1252">1252 Western</option>
          <option value="1253">1253 Greek</option><option value="1254">1254 Turkish</option>
          <option value="1257">1257 Baltic</option><option value="1258">1258 Vietnamese</option>
        </select>
        <label for="sale-qr">QR code</label>
        <input id="sale-qr" maxlength="300" placeholder="https://... (empty: none)">
      </form>
      <button id="sale-run">Run a sale</button>
      <button class="quiet" id="ask-run" hidden title="GetPrinterStatus, GetDrawerState and read_weight_line, in one host run">Ask the devices</button>
      <div id="sale-outcome" hidden>
        <p><span class="head" id="sale-head"></span><span class="muted" id="sale-number"></span></p>
        <p id="sale-call-line"><span class="label">call: </span><span id="sale-call"></span></p>
        <p id="sale-reason-line"><span class="label">why: </span><span id="sale-reason"></span></p>
        <p id="sale-undone"></p>
        <p class="muted" id="sale-detail"></p>
        <dl class="saw" id="host-saw" title="what the host read from the devices, as it read it">
          <dt id="saw-printer-label">printer</dt><dd id="saw-printer"></dd>
          <dt id="saw-line-label">weight line</dt><dd id="saw-line"></dd>
          <dt id="saw-drawer-label">drawer</dt><dd id="saw-drawer"></dd>
        </dl>
      </div>
      <div id="ask-outcome" hidden>
        <p><span class="head" id="ask-head"></span><span class="muted" id="ask-number"></span></p>
        <dl class="saw" title="what the host read when it asked, as it read it">
          <dt id="ask-printer-label">printer</dt><dd id="ask-printer"></dd>
          <dt id="ask-line-label">weight line</dt><dd id="ask-line"></dd>
          <dt id="ask-drawer-label">drawer</dt><dd id="ask-drawer"></dd>
        </dl>
      </div>
    </section>
  </div>
  <section id="printer" hidden>
    <h2>Receipt printer <span class="muted">)PANEL" TARVIK_PRINTER_PORT R"PANEL(</span></h2>
    <div class="status">
      <span>Drawer: <span id="drawer-state">closed</span></span>
      <button class="quiet" id="drawer-close" disabled>Push the drawer shut</button>
      <button class="quiet" id="roll-clear">Clear the roll</button>
      <span class="muted" id="printer-counts"></span>
    </div>
    <div class="status" id="printer-condition">
      <label><input type="checkbox" id="paper-out"> paper out</label>
      <label><input type="checkbox" id="near-end"> near its end</label>
      <label><input type="checkbox" id="cover-open"> cover open</label>
      <label><input type="checkbox" id="offline"> offline</label>
      <label><input type="checkbox" id="cutter-error"> error (cutter)</label>
      <label><input type="checkbox" id="no-status"> no status</label>
      <label title="the drawer's switch gives pin 3 low while open (most give it high)"><input type="checkbox" id="drawer-open-low"> drawer wired open-low</label>
      <label>flow control <select id="flow">
        <option value="none">none</option><option value="rtscts">RTS/CTS</option><option value="xonxoff">XON/XOFF</option>
      </select></label>
    </div>
    <p class="alert" id="printer-alert" hidden></p>
    <p class="error" id="printer-error"></p>
    <div id="roll">
      <figure id="open-receipt" hidden>
        <img alt="what has been printed since the last cut">
        <figcaption><strong>Printing...</strong><span class="what"></span></figcaption>
      </figure>
      <p id="empty">No receipt yet. Receipts appear here as the host prints them.</p>
    </div>
  </section>
</main>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
let shown = 0;          // receipts on the page: 1..shown
let fetching = false;
let latest = null;
const typed = new Set();  // fields the person has typed in and not sent yet: left as they are

async function post(path, fields) {
  const body = new URLSearchParams(fields || {});
  const res = await fetch(path, { method: "POST", body, headers: { "X-Tarvik-Panel": "1" } });
  const text = await res.text();
  if (!res.ok) throw new Error(text.trim() || res.statusText);
  render(JSON.parse(text));
}

function kg(grams) { return (grams / 1000).toFixed(3); }

function renderBoard(b) {
  $("board").hidden = false;
  $("board-gross").textContent = b.grossKg + " kg";
  $("board-tare").textContent = b.tareKg + " kg";
  const net = $("board-net");
  net.innerHTML = "";
  net.append(b.netKg);
  const unit = document.createElement("small");
  unit.textContent = " kg";
  net.append(unit);
  net.parentElement.classList.toggle("off", b.unplugged);
  $("board-line").textContent = b.unplugged ? "(unplugged: sends nothing)" : b.line.replace(/\r\n$/, "\\r\\n");
  const flag = (id, on, text, warn) => { const f = $(id); f.textContent = text; f.className = "flag " + (on ? "on" : warn ? "warn" : ""); };
  flag("flag-stable", b.stable, b.stable ? "stable" : "unstable", !b.stable);
  flag("flag-plug", !b.unplugged, b.unplugged ? "unplugged" : "plugged in", b.unplugged);
  flag("flag-stream", !b.paused && !b.unplugged,
       b.unplugged ? "silent" : b.paused ? "paused by the host" : "streaming", false);
  $("board-last").textContent = b.lastCommand || "none";
  if (!typed.has("weight")) {
    $("weight").value = b.grossKg;
    $("weight-slider").value = Math.min(b.gross, 30000);
  }
  if (!typed.has("tare")) $("tare").value = b.tareKg;
  $("stable").checked = b.stable;
  $("unplugged").checked = b.unplugged;
  for (const f of ["noise", "refusing", "late", "stall", "trickle"]) $("fault-" + f).checked = b.faults[f];
}

function receiptFigure(r) {
  const fig = document.createElement("figure");
  fig.className = "receipt fresh";
  fig.dataset.number = r.number;
  const img = document.createElement("img");
  img.src = "/receipt/" + r.number + ".png";
  img.alt = "receipt " + r.number;
  const cap = document.createElement("figcaption");
  const title = document.createElement("strong");
  title.textContent = "Receipt " + r.number;
  const size = document.createElement("span");
  size.className = "size";
  size.textContent = (r.heightDots / 8).toFixed(0) + " mm of paper, " + r.bytes + " bytes";
  cap.append(title, size);
  const pre = document.createElement("pre");
  pre.className = "receipt-text";
  pre.textContent = r.text.join("\n");
  const links = document.createElement("span");
  links.className = "downloads";
  for (const [suffix, label] of [["png", "picture"], ["bin", "bytes"], ["txt", "commands"]]) {
    const a = document.createElement("a");
    a.href = "/receipt/" + r.number + "." + suffix;
    a.download = "receipt-" + r.number + "." + suffix;
    a.textContent = label;
    links.append(a);
  }
  cap.append(pre, links);
  fig.append(img, cap);
  setTimeout(() => fig.classList.remove("fresh"), 8000);
  return fig;
}

async function fetchReceipts() {
  if (fetching) return;
  fetching = true;
  try {
    while (latest && latest.printer && latest.printer.receipts > shown) {
      const res = await fetch("/api/receipts?after=" + shown);
      if (!res.ok) break;
      const list = await res.json();
      if (list.length === 0) { shown = latest.printer.receipts; break; }
      const roll = $("roll");
      for (const r of list) {
        roll.insertBefore(receiptFigure(r), $("open-receipt").nextSibling);
        shown = r.number;
      }
      $("empty").hidden = true;
    }
  } catch (e) {
    $("printer-error").textContent = "receipts: " + e.message;
  } finally {
    fetching = false;
  }
}

function renderPrinter(p) {
  $("printer").hidden = false;
  if (p.receipts < shown) {  // the printer started over
    document.querySelectorAll("figure.receipt").forEach((f) => f.remove());
    shown = 0;
    $("empty").hidden = false;
  }
  const d = $("drawer-state");
  d.textContent = p.drawerOpen ? "open" : "closed";
  d.className = p.drawerOpen ? "open" : "closed";
  $("drawer-close").disabled = !connected || !p.drawerOpen;
  $("paper-out").checked = p.paperOut;
  $("near-end").checked = p.nearEnd;
  $("cover-open").checked = p.coverOpen;
  $("offline").checked = p.offline;
  $("no-status").checked = p.noStatus;
  $("cutter-error").checked = p.error;
  $("drawer-open-low").checked = p.drawerOpenLow;
  $("flow").value = p.flow;
  // The receipts' bytes, those after the last one and those lost add up to what was received.
  $("printer-counts").textContent = p.receipts + " receipt(s), " + p.drawerPulses + " drawer pulse(s), " +
      p.bytesReceived + " bytes received" + (p.openBytes ? " (" + p.openBytes + " not in a receipt yet)" : "") +
      (p.lostBytes ? ", " + p.lostBytes + " lost" : "");
  const alert = $("printer-alert");
  const words = [];
  if (p.holding) words.push("Not ready (" + p.notReady + "): holding the line. The host's writes wait, then fail.");
  else if (p.notReady) words.push("Not ready (" + p.notReady + "), no flow control: what the host sends is lost.");
  if (p.lostBytes) words.push(p.lostBytes + " bytes lost: see the roll.");
  alert.textContent = words.join(" ");
  alert.hidden = words.length === 0;
  const open = $("open-receipt");
  open.hidden = p.openHeight === 0;
  if (p.openHeight > 0) {
    // Bytes lost change the picture too, not only bytes printed.
    const src = "/receipt/open.png?b=" + p.bytesReceived;
    const img = open.querySelector("img");
    if (img.getAttribute("src") !== src) img.src = src;
    open.querySelector(".what").textContent = " " + p.openBytes + " bytes since the last cut";
    $("empty").hidden = true;
  }
  fetchReceipts();
}

function renderSale(s) {
  $("host").hidden = false;
  const steps = $("sale-steps");
  if (steps.childElementCount !== s.steps.length) {
    steps.replaceChildren(...s.steps.map((t) => { const li = document.createElement("li"); li.textContent = t; return li; }));
  }
  const b = $("sale-run");
  b.textContent = s.busy ? "Sale running..." : s.label;
  b.disabled = !connected || s.busy;
  const out = $("sale-outcome");
  out.hidden = s.number === 0;
  out.className = s.ok ? "ok" : "failed";
  out.dataset.number = s.number;
  $("sale-head").textContent = s.headline;
  $("sale-number").textContent = " (sale " + s.number + ")";
  $("sale-call").textContent = s.call;
  $("sale-call-line").hidden = !s.call;
  $("sale-reason").textContent = s.reason;
  $("sale-reason-line").hidden = !s.reason;
  $("sale-undone").textContent = s.undone;
  $("sale-undone").hidden = !s.undone;
  $("sale-detail").textContent = s.detail;
  $("sale-detail").hidden = !s.detail;
  // What the host read, as it read it: only what it asked before it stopped.
  renderSaw("saw", s);
  $("host-saw").hidden = !s.printerSaw && !s.lineSaw && !s.drawerSaw;
  const a = s.ask;
  const ask = $("ask-run");
  ask.hidden = !a || !a.offered;
  if (!a || !a.offered) return;
  ask.textContent = a.busy ? "Asking..." : "Ask the devices";
  ask.disabled = !connected || a.busy || s.busy;
  b.disabled = b.disabled || a.busy;
  $("ask-outcome").hidden = a.number === 0;
  $("ask-outcome").dataset.number = a.number;
  $("ask-head").textContent = a.headline;
  $("ask-number").textContent = " (ask " + a.number + ")";
  renderSaw("ask", a);
}

function renderSaw(prefix, s) {
  for (const [what, text, warn] of [["printer", s.printerSaw, s.printerWarning],
                                    ["line", s.lineSaw, s.lineUnstable],
                                    ["drawer", s.drawerSaw, false]]) {
    const id = prefix + "-" + what;
    $(id).textContent = text;
    $(id).className = warn ? "warn" : "";
    $(id).hidden = !text;
    $(id + "-label").hidden = !text;
  }
}

// Not connected (the demo stopped, the stream broke), every control is off:
// a click would go nowhere, and what the page shows may be stale.
let connected = false;
function setConnected(on, words) {
  $("conn").textContent = words;
  $("conn").className = on ? "live" : "down";
  if (on === connected) return;
  connected = on;
  document.body.classList.toggle("disconnected", !on);
  $("disconnected").hidden = on || !latest;
  for (const c of document.querySelectorAll("main input, main button, main select")) c.disabled = !on;
  if (on && latest) render(latest);  // and the controls the state keeps off
}

let version = 0;  // of the state shown: an older one arriving late is dropped
function render(state) {
  if (state.version < version) return;
  version = state.version;
  latest = state;
  document.title = state.title;
  $("title").textContent = state.title;
  if (state.board) renderBoard(state.board);
  if (state.printer) renderPrinter(state.printer);
  if (state.sale) renderSale(state.sale);
}

function boardError(e) { $("board-error").textContent = e ? e.message : ""; }

$("board-form").addEventListener("submit", (ev) => {
  ev.preventDefault();
  const fields = { weight: $("weight").value, tare: $("tare").value };
  typed.clear();
  post("/api/board", fields).then(() => boardError(), boardError);
});
// A field in use is not overwritten by the stream; left unchanged, it follows the board again.
const focusValue = {};
for (const id of ["weight", "tare"]) {
  $(id).addEventListener("focus", () => { typed.add(id); focusValue[id] = $(id).value; });
  $(id).addEventListener("blur", () => { if ($(id).value === focusValue[id]) typed.delete(id); });
  $(id).addEventListener("input", () => typed.add(id));
}
$("weight-slider").addEventListener("input", () => {
  typed.add("weight");
  $("weight").value = kg($("weight-slider").value);
});
$("weight-slider").addEventListener("change", () => {
  typed.delete("weight");
  post("/api/board", { weight: kg($("weight-slider").value) }).then(() => boardError(), boardError);
});
$("stable").addEventListener("change", () => {
  post("/api/board", { stable: $("stable").checked ? "1" : "0" }).then(() => boardError(), boardError);
});
$("unplugged").addEventListener("change", () => {
  post("/api/board", { unplugged: $("unplugged").checked ? "1" : "0" }).then(() => boardError(), boardError);
});
$("drawer-close").addEventListener("click", () => {
  post("/api/drawer/close").catch((e) => { $("printer-error").textContent = e.message; });
});
const printerError = (e) => { $("printer-error").textContent = e ? e.message : ""; };
for (const [id, field] of [["paper-out", "paperOut"], ["near-end", "nearEnd"], ["cover-open", "coverOpen"],
                           ["offline", "offline"], ["no-status", "noStatus"],
                           ["cutter-error", "error"], ["drawer-open-low", "drawerOpenLow"]]) {
  $(id).addEventListener("change", () => {
    post("/api/printer", { [field]: $(id).checked ? "1" : "0" }).then(() => printerError(), printerError);
  });
}
$("flow").addEventListener("change", () => {
  post("/api/printer", { flow: $("flow").value }).then(() => printerError(), printerError);
});
$("roll-clear").addEventListener("click", () => {
  post("/api/printer/clear").then(() => printerError(), printerError);
});
for (const f of ["noise", "refusing", "late", "stall", "trickle"]) {
  $("fault-" + f).addEventListener("change", () => {
    post("/api/board", { [f]: $("fault-" + f).checked ? "1" : "0" }).then(() => boardError(), boardError);
  });
}
$("sale-form").addEventListener("submit", (ev) => ev.preventDefault());
$("sale-run").addEventListener("click", () => {
  $("sale-run").disabled = true;
  post("/api/sale", { line: $("sale-line").value, qr: $("sale-qr").value,
                     codepage: $("sale-codepage").value }).catch((e) => {
    $("sale-outcome").hidden = false;
    $("sale-outcome").className = "failed";
    $("sale-head").textContent = "The sale did not start: " + e.message;
    $("sale-number").textContent = "";
    for (const id of ["sale-call-line", "sale-reason-line", "sale-undone", "sale-detail", "host-saw"]) $(id).hidden = true;
  });
});

$("ask-run").addEventListener("click", () => {
  $("ask-run").disabled = true;
  post("/api/ask").catch((e) => {
    $("ask-outcome").hidden = false;
    $("ask-head").textContent = "The devices were not asked: " + e.message;
    $("ask-number").textContent = "";
  });
});

// Off until the first state comes.
for (const c of document.querySelectorAll("main input, main button, main select")) c.disabled = true;

// The event stream; when the panel refuses one (too many pages open), polling.
let polling = null;
function follow() {
  const events = new EventSource("/api/events");
  events.addEventListener("state", (ev) => { render(JSON.parse(ev.data)); setConnected(true, "live"); });
  events.onerror = () => {
    if (events.readyState !== EventSource.CLOSED) {
      setConnected(false, "no connection, retrying");
      return;
    }
    if (polling) return;
    polling = setInterval(() => {
      fetch("/api/state").then((r) => { if (!r.ok) throw new Error(r.statusText); return r.json(); })
        .then((state) => { render(state); setConnected(true, "polling"); },
              () => setConnected(false, "no connection"));
    }, 1000);
  };
}
follow();
</script>
</body>
</html>
)PANEL";

}  // namespace tarvik::sim

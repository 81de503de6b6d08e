// kelvara view: the live touches of every controller, and a panel for one.
// Everything a controller sends reaches the page as JSON and is written
// with textContent (or drawn on a canvas), never parsed as HTML.
"use strict";

const token = document.querySelector('meta[name="kelvara-token"]').content;
const COORDINATE_RANGE = 0x8000; // touch coordinates run 0..0x7FFF
const TRAIL_MS = 700;
const GESTURES_KEPT = 12;
const MOVED_DISTANCE = 1000; // coordinate units: a contact that went this far moved

const screens = new Map(); // device index -> Screen
let selected = null; // device index shown in the panel
let events = null;

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

function query(path, params = {}) {
  const search = new URLSearchParams({ token, ...params });
  return fetch(`${path}?${search}`).then(answer);
}

function post(path, body) {
  return fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Kelvara-Token": token },
    body: JSON.stringify(body),
  }).then(answer);
}

async function answer(response) {
  const json = await response.json();
  if (!response.ok) throw new Error(json.error || `HTTP ${response.status}`);
  return json;
}

function colourOf(id) {
  return `hsl(${(id * 67) % 360} 85% 60%)`;
}

// One controller's live touches: its contacts now, their trails, what it
// has seen. The data attributes mirror the counts for scripts and tests.
class Screen {
  constructor(record) {
    this.record = record;
    this.contacts = new Map(); // id -> {x, y, width, height, trail, travelled}
    this.fading = []; // lifted contacts whose trails still show
    this.frames = 0;
    this.downs = 0;
    this.ups = 0;
    this.moves = 0;
    this.most = 0;
    this.gesture = null; // the contacts since the screen was last empty
    this.gestures = [];
    this.frameTimes = [];
    this.draws = 0;
    this.drawPending = false;

    this.node = element("div", null, "screen");
    this.node.dataset.device = record.index;
    this.title = element("h4");
    this.stats = element("div", "", "stats");
    this.canvas = element("canvas");
    this.canvas.width = 800;
    this.canvas.height = 500;
    this.node.append(this.title, this.canvas, this.stats);
    this.describe(record);
    this.publish();
    this.draw();
  }

  describe(record) {
    this.record = record;
    this.title.textContent = `${record.index}: ${record.id} ${record.product}`;
  }

  take(frame) {
    const now = performance.now();
    this.frames += 1;
    this.lastTime = frame.time;
    this.frameTimes.push(now);
    for (const contact of frame.contacts) this.apply(contact, now);
    this.most = Math.max(this.most, this.contacts.size);
    if (this.gesture && this.contacts.size === 0) this.endGesture();
    this.publish();
    this.schedule();
  }

  apply(contact, now) {
    const id = contact.contact;
    const point = { x: contact.x, y: contact.y, t: now };
    let held = this.contacts.get(id);
    if (contact.state === "down" || (!held && contact.state === "move")) {
      if (contact.state === "down") this.downs += 1;
      held = { id, trail: [], travelled: 0 };
      this.contacts.set(id, held);
      if (!this.gesture) this.gesture = new Map();
      this.gesture.set(id, held);
    } else if (contact.state === "move") {
      this.moves += 1;
    }
    if (!held) return; // an up for a contact this page never saw go down
    const last = held.trail[held.trail.length - 1];
    if (last) held.travelled += Math.hypot(point.x - last.x, point.y - last.y);
    held.trail.push(point);
    Object.assign(held, { x: contact.x, y: contact.y, width: contact.width,
                          height: contact.height });
    if (contact.state === "up") {
      this.ups += 1;
      this.contacts.delete(id);
      held.liftedAt = now;
      this.fading.push(held);
    }
  }

  // "2:2" is a gesture of two contacts that both moved.
  endGesture() {
    const all = [...this.gesture.values()];
    const moved = all.filter((held) => held.travelled >= MOVED_DISTANCE).length;
    this.gestures.push(`${all.length}:${moved}`);
    if (this.gestures.length > GESTURES_KEPT) this.gestures.shift();
    this.gesture = null;
  }

  // After a gap in the stream: what was down may have lifted unseen.
  forgetContacts() {
    this.contacts.clear();
    this.gesture = null;
    this.publish();
    this.schedule();
  }

  publish() {
    const data = this.node.dataset;
    data.frames = this.frames;
    data.active = this.contacts.size;
    data.downs = this.downs;
    data.ups = this.ups;
    data.moves = this.moves;
    data.most = this.most;
    data.gestures = this.gestures.join(" ");
    if (this.lastTime !== undefined) data.lastTime = this.lastTime.toFixed(4);
  }

  schedule() {
    if (this.drawPending) return;
    this.drawPending = true;
    requestAnimationFrame(() => {
      this.drawPending = false;
      this.draw();
    });
  }

  draw() {
    const now = performance.now();
    this.draws += 1;
    this.node.dataset.draws = this.draws;
    const context = this.canvas.getContext("2d");
    const { width, height } = this.canvas;
    const sx = width / COORDINATE_RANGE;
    const sy = height / COORDINATE_RANGE;
    context.clearRect(0, 0, width, height);
    context.strokeStyle = "#20262e";
    context.lineWidth = 1;
    for (let i = 1; i < 8; i += 1) {
      context.beginPath();
      context.moveTo((i * width) / 8, 0);
      context.lineTo((i * width) / 8, height);
      context.moveTo(0, (i * height) / 8);
      context.lineTo(width, (i * height) / 8);
      context.stroke();
    }
    this.fading = this.fading.filter((held) => now - held.liftedAt < TRAIL_MS);
    for (const held of [...this.fading, ...this.contacts.values()]) {
      held.trail = held.trail.filter((p) => now - p.t < TRAIL_MS);
      this.drawTrail(context, held, now, sx, sy);
    }
    for (const held of this.contacts.values()) this.drawContact(context, held, sx, sy);

    this.frameTimes = this.frameTimes.filter((t) => now - t < 1000);
    this.stats.textContent =
      `${this.frameTimes.length} frames/s · ${this.contacts.size} contacts · ` +
      `${this.frames} frames, ${this.downs} down, ${this.ups} up`;
    if (this.fading.length > 0 || this.contacts.size > 0) {
      this.schedule(); // trails fade, and the rate falls, without new frames
    }
  }

  drawTrail(context, held, now, sx, sy) {
    context.strokeStyle = colourOf(held.id);
    context.lineWidth = this.canvas.width / 160;
    for (let i = 1; i < held.trail.length; i += 1) {
      const a = held.trail[i - 1];
      const b = held.trail[i];
      context.globalAlpha = Math.max(0, 1 - (now - b.t) / TRAIL_MS);
      context.beginPath();
      context.moveTo(a.x * sx, a.y * sy);
      context.lineTo(b.x * sx, b.y * sy);
      context.stroke();
    }
    context.globalAlpha = 1;
  }

  drawContact(context, held, sx, sy) {
    const x = held.x * sx;
    const y = held.y * sy;
    // Without width data the controller reports 0 for both.
    const sized = held.width > 0 && held.height > 0;
    const plain = this.canvas.width / 32;
    const rx = sized ? Math.max(4, (held.width * sx) / 2) : plain;
    const ry = sized ? Math.max(4, (held.height * sy) / 2) : plain;
    context.fillStyle = colourOf(held.id);
    context.globalAlpha = 0.35;
    context.beginPath();
    context.ellipse(x, y, rx, ry, 0, 0, 2 * Math.PI);
    context.fill();
    context.globalAlpha = 1;
    context.strokeStyle = colourOf(held.id);
    context.lineWidth = 2;
    context.stroke();
    context.fillStyle = "#ffffff";
    context.font = `bold ${Math.round(this.canvas.width / 40)}px system-ui, sans-serif`;
    context.textAlign = "center";
    context.textBaseline = "middle";
    context.fillText(String(held.id), x, y);
  }
}

function setConnection(state, text) {
  const node = document.getElementById("connection");
  node.dataset.state = state;
  node.textContent = text;
}

// message: an "added" or "removed" event, or {type: "held", controller} for a
// controller that was there when the page connected.
function logHotplug(message) {
  const what = message.type;
  const time = message.time === undefined ? "" : `${message.time.toFixed(3)} s  `;
  const line = element("li",
    `${time}${what}  ${message.controller.index}: ${message.controller.id} ` +
    `${message.controller.product}`);
  const list = document.getElementById("hotplug");
  list.prepend(line);
  while (list.children.length > 50) list.lastChild.remove();
}

function showController(record) {
  let screen = screens.get(record.index);
  if (screen) {
    screen.describe(record);
  } else {
    screen = new Screen(record);
    screens.set(record.index, screen);
    const list = document.getElementById("screens");
    const after = [...list.children].find((node) => Number(node.dataset.device) > record.index);
    list.insertBefore(screen.node, after || null);
  }
  refreshChoices();
}

function forgetController(index) {
  const screen = screens.get(index);
  if (screen) {
    screen.node.remove();
    screens.delete(index);
  }
  refreshChoices();
}

function refreshChoices() {
  const choice = document.getElementById("controller");
  const indexes = [...screens.keys()].sort((a, b) => a - b);
  choice.replaceChildren(...indexes.map((index) => {
    const record = screens.get(index).record;
    const option = element("option", `${index}: ${record.id} ${record.product}`);
    option.value = String(index);
    return option;
  }));
  document.getElementById("no-controllers").hidden = indexes.length > 0;
  if (!indexes.includes(selected)) {
    selected = indexes.length > 0 ? indexes[0] : null;
    loadPanel();
  }
  if (selected !== null) choice.value = String(selected);
}

function onEvent(message) {
  switch (message.type) {
    case "touch_frame": {
      const screen = screens.get(message.device);
      if (screen) screen.take(message);
      break;
    }
    case "added":
      showController(message.controller);
      logHotplug(message);
      break;
    case "removed":
      forgetController(message.device);
      logHotplug(message);
      break;
    case "overflow":
      // This page fell too far behind: start again from what is held now.
      events.close();
      setConnection("connecting", "caught up after a pause");
      setTimeout(connect, 200);
      break;
    default:
      break;
  }
}

async function loadControllers() {
  const json = await query("/api/controllers");
  const held = new Set(json.controllers.map((record) => record.index));
  for (const index of [...screens.keys()]) if (!held.has(index)) forgetController(index);
  for (const record of json.controllers) {
    if (!screens.has(record.index)) logHotplug({ type: "held", controller: record });
    showController(record);
  }
}

function connect() {
  events = new EventSource(`/api/events?${new URLSearchParams({ token })}`);
  events.onopen = () => {
    for (const screen of screens.values()) screen.forgetContacts();
    setConnection("live", "live");
    loadControllers().catch((error) => setConnection("lost", error.message));
  };
  events.onerror = () => setConnection("lost", "connection lost; trying again");
  events.onmessage = (event) => onEvent(JSON.parse(event.data));
}

// The panel: record, identity, settings, tests and signal of one controller.

function fieldRows(prefix, value, rows) {
  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    for (const [key, inner] of Object.entries(value)) {
      fieldRows(prefix ? `${prefix}.${key}` : key, inner, rows);
    }
    return rows;
  }
  const row = element("tr");
  const shown = value === null ? "(no answer)" : Array.isArray(value) ? value.join(" ") : value;
  row.append(element("td", prefix), element("td", shown));
  row.dataset.field = prefix;
  rows.push(row);
  return rows;
}

function hex16(value) {
  return `0x${Number(value).toString(16).padStart(4, "0")}`;
}

// The lines a technician looks for first; the whole record is below.
const FORMAT_NAMES = { 1: "single", 3: "multi", 0: "touch-off", 255: "touch-on" };

function formatName(code) {
  return FORMAT_NAMES[code] || `0x${Number(code).toString(16).padStart(2, "0")}`;
}

function identityRows(record, identity) {
  const leds = identity.leds ? `${identity.leds.x} x ${identity.leds.y}` : null;
  const format = identity.touch_format;
  const lines = [
    ["product", `${record.manufacturer} ${record.product}`],
    ["id, version", `${record.id}, firmware ${hex16(record.version)}`],
    ["serial number", record.serial_number],
    ["product model", identity.product_model],
    ["unique id", identity.unique_id],
    ["LED totals", leds],
    ["touch format", `slot 1 ${formatName(format.slot1)}, slot 2 ${formatName(format.slot2)}`],
    ["points", `${record.max_points}, width data ${record.width_data ? "on" : "off"}`],
  ];
  return lines.map(([name, value]) => fieldRows(name, value, [])[0]);
}

async function loadPanel() {
  const identity = document.querySelector("#identity tbody");
  const record = document.querySelector("#record tbody");
  const settings = document.querySelector("#settings tbody");
  document.getElementById("tests").replaceChildren();
  document.getElementById("signal-note").textContent = "";
  clearSignal();
  if (selected === null) {
    identity.replaceChildren();
    record.replaceChildren();
    settings.replaceChildren();
    return;
  }
  const device = selected;
  try {
    const info = await query("/api/info", { device });
    if (device !== selected) return;
    const { controller } = info;
    const told = Object.fromEntries(Object.entries(info).filter(
      ([key]) => !["kelvara_json", "type", "device", "controller"].includes(key)));
    identity.replaceChildren(...identityRows(controller, told));
    record.replaceChildren(...fieldRows("", { ...controller, ...told }, []));
    const json = await query("/api/settings", { device });
    if (device !== selected) return;
    settings.replaceChildren(...json.settings.map((setting) => settingRow(device, setting)));
  } catch (error) {
    identity.replaceChildren(element("tr", error.message, "fail"));
  }
}

function valueInput(setting) {
  if (setting.kind === "on_off" || setting.kind === "mode") {
    const input = element("select");
    const words = setting.kind === "on_off" ? ["on", "off"] : ["single", "multi"];
    input.append(...words.map((word) => element("option", word)));
    if (words.includes(setting.text)) input.value = setting.text;
    return input;
  }
  const input = element("input");
  if (setting.kind === "number") {
    input.type = "number";
    input.min = "0";
    input.max = String(setting.maximum);
    input.value = setting.value === null ? "0" : String(setting.value);
  } else {
    input.type = "text";
    input.size = 6;
    input.value = setting.text === null ? "0x00" : setting.text;
  }
  return input;
}

function nowText(setting) {
  if (!setting.readable) return "(write only)";
  return setting.answered ? setting.text : "(no answer)";
}

// A change takes two clicks: "Change", then "Set NAME to VALUE".
function settingRow(device, setting) {
  const row = element("tr");
  row.dataset.setting = setting.name;
  row.dataset.value = setting.text === null ? "" : setting.text;
  const name = element("td");
  name.append(element("div", setting.name), element("div", setting.help, "help"));
  const now = element("td", nowText(setting), "now");
  const change = element("td");
  const input = valueInput(setting);
  const ask = element("button", "Change", "change");
  const confirm = element("button", "", "confirm");
  const cancel = element("button", "Cancel", "cancel");
  const outcome = element("span", "", "outcome");
  for (const button of [ask, confirm, cancel]) button.type = "button";
  confirm.hidden = true;
  cancel.hidden = true;
  const asking = (on) => {
    ask.hidden = on;
    confirm.hidden = !on;
    cancel.hidden = !on;
    input.disabled = on;
  };
  ask.addEventListener("click", () => {
    confirm.textContent = `Set ${setting.name} to ${input.value}`;
    outcome.textContent = "";
    asking(true);
  });
  cancel.addEventListener("click", () => asking(false));
  confirm.addEventListener("click", async () => {
    asking(false);
    ask.disabled = true;
    try {
      const json = await post("/api/settings", { device, name: setting.name, value: input.value });
      const read = json.setting;
      now.textContent = nowText(read);
      row.dataset.value = read.text === null ? "" : read.text;
      outcome.textContent = json.acknowledged ? " acknowledged" : " not acknowledged";
      outcome.className = `outcome ${json.acknowledged ? "ack" : "nack"}`;
      if (setting.name === "width-data") loadControllers().catch(() => {}); // the record's flag
    } catch (error) {
      outcome.textContent = ` ${error.message}`;
      outcome.className = "outcome nack";
    } finally {
      ask.disabled = false;
    }
  });
  change.append(input, " ", ask, confirm, " ", cancel, outcome);
  row.append(name, now, change);
  return row;
}

function table(headings, rows) {
  const node = element("table");
  const head = element("tr");
  head.append(...headings.map((heading) => element("th", heading)));
  node.append(head);
  for (const cells of rows) {
    const row = element("tr");
    row.append(...cells.map((cell) => (cell instanceof Node ? cell : element("td", cell))));
    node.append(row);
  }
  return node;
}

// verdict: "pass", "fail", or null where no limit applies.
function verdictCell(verdict) {
  if (!verdict) return element("td", "no limit", "note");
  const cell = element("td", verdict === "pass" ? "pass" : "FAIL", verdict);
  cell.dataset.verdict = verdict;
  return cell;
}

// A record's verdict from its fields': fail if any failed, pass if any passed.
function rowVerdict(verdicts) {
  const all = [verdicts.value0, verdicts.value1, ...verdicts.group_a, ...verdicts.group_b];
  if (all.includes("fail")) return "fail";
  return all.includes("pass") ? "pass" : null;
}

function limitText(limit) {
  return limit ? `${limit.min}..${limit.max}` : "";
}

async function runTests() {
  const out = document.getElementById("tests");
  out.replaceChildren(element("p", "running…", "note"));
  delete out.dataset.verdict;
  const device = selected;
  try {
    const json = await post("/api/tests", { device });
    const parts = [];
    const overall = element("p", json.verdict === "pass"
      ? "pass: every reading within its limits"
      : "FAIL: a reading outside its limits, or a test without an answer", json.verdict);
    parts.push(overall);
    parts.push(element("h4", "test parameters"));
    parts.push(json.total
      ? table(["count", "values"], [[json.total.value_count, json.total.values.join(" ")]])
      : element("p", "(no answer)", "fail"));
    parts.push(element("h4", "edge readings"));
    parts.push(json.edge
      ? table(["reading", "value", "limits", "verdict"],
              json.edge.values.map((value, i) => [i, value, limitText(json.edge.limits[i]),
                                                  verdictCell(json.edge.verdicts[i])]))
      : element("p", "(no answer)", "fail"));
    parts.push(element("h4", "test values"));
    parts.push(json.values
      ? table(["type", "flag", "value0", "value1", "group a", "group b", "verdict"],
              json.values.values.map((v) => [v.test_type, v.flag ? "on" : "off", v.value0,
                                             v.value1, v.group_a.join(" "), v.group_b.join(" "),
                                             verdictCell(rowVerdict(v.verdicts))]))
      : element("p", "(no answer)", "fail"));
    out.replaceChildren(...parts);
    out.dataset.ran = "yes";
    out.dataset.verdict = json.verdict;
  } catch (error) {
    out.replaceChildren(element("p", error.message, "fail"));
  }
}

function clearSignal() {
  const canvas = document.getElementById("signal");
  canvas.getContext("2d").clearRect(0, 0, canvas.width, canvas.height);
}

async function readSignal(selector) {
  const note = document.getElementById("signal-note");
  note.textContent = "reading…";
  try {
    const json = await post("/api/signal", { device: selected, selector });
    plotSignal(json);
    const axis = selector === 0 ? "X" : "Y";
    const limits = json.limit ? `, limits ${limitText(json.limit)}` : "";
    note.textContent = `${axis}: ${json.values.length} readings${limits}, ` +
      `${json.failed} outside: ${json.verdict === "pass" ? "pass" : "FAIL"}` +
      (json.complete ? "" : " (incomplete)");
    note.className = `note ${json.verdict}`;
    note.dataset.readings = json.values.length;
    note.dataset.verdict = json.verdict;
  } catch (error) {
    note.textContent = error.message;
  }
}

function plotSignal(json) {
  const canvas = document.getElementById("signal");
  const context = canvas.getContext("2d");
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  const data = json.values;
  if (data.length === 0) return;
  const y = (value) => height - 4 - (value / 255) * (height - 8);
  const barWidth = width / data.length;
  const limits = json.limit;
  data.forEach((value, i) => {
    const outside = json.verdicts && json.verdicts[i] === "fail";
    context.fillStyle = outside ? "#ef5d5d" : "#4f9fe8";
    context.fillRect(i * barWidth, y(value), Math.max(1, barWidth - 1), height - 4 - y(value));
  });
  if (limits) {
    context.strokeStyle = "#f0c050";
    context.setLineDash([6, 4]);
    for (const limit of [limits.min, limits.max]) {
      context.beginPath();
      context.moveTo(0, y(limit));
      context.lineTo(width, y(limit));
      context.stroke();
    }
    context.setLineDash([]);
  }
}

document.getElementById("controller").addEventListener("change", (event) => {
  selected = Number(event.target.value);
  loadPanel();
});
document.getElementById("run-tests").addEventListener("click", runTests);
document.getElementById("read-x").addEventListener("click", () => readSignal(0));
document.getElementById("read-y").addEventListener("click", () => readSignal(1));
connect();

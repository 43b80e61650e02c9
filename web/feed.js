// The page's only state: what the app last sent, kept in one reactive object,
// plus the WebSocket that brings it and carries the page's commands back.
const { reactive, markRaw } = Vue;

export const MAX_LOG_LINES = 2000;

const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 10000;

// Messages that replace the state field of the same name whole.
const KEPT = new Set([
    "hello", "devices", "update", "auth", "user", "rules", "games", "drawings", "job", "results", "values",
]);

export const state = reactive({
    connected: false,
    hello: null,
    devices: null,
    update: null,
    auth: null,
    user: null,
    rules: null,
    games: null,
    drawings: null,
    job: null,
    results: null,
    values: null,
    log: [],
    lastError: null,
    // A message from the app the page could not read: shown, since what follows may be stale.
    pageError: null,
    // The command the last error answered, so the page shows it where the user clicked.
    lastErrorFor: null,
    // The link element whose opening was refused, if that was the refusal.
    lastLink: null,
    // The program's own answer when it refuses this page's connection (a restart beyond loopback
    // gave it a new access key); null while it has not refused, and once the page is back.
    refused: null,
});

let socket = null;
let retryMs = FIRST_RETRY_MS;
let nextLineId = 1;
let lastSent = null;
let lastLink = null;

// Pair counts pass 2^53, where JSON.parse would round them: such integers become BigInts.
// Each token is taken whole, strings and numbers alike, so the digits of a fraction or an
// exponent, or inside a string, are never mistaken for an integer. A big integer travels as a
// marked string; a U+0001 escape of a real string is doubled first, so no string reads as one.
const BIG_MARK = "\u0001big:";
const TOKENS = /"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/g;
const BIG_INTEGER = /^-?\d{16,}$/;

function markToken(token) {
    if (!token.startsWith('"')) return BIG_INTEGER.test(token) ? `"\\u0001big:${token}"` : token;
    if (!token.includes("\\u0001")) return token;
    return token.replace(/\\(u0001|.)/g, (escape, what) => (what === "u0001" ? "\\u0001\\u0001" : escape));
}

function unmark(key, value) {
    if (typeof value !== "string" || !value.includes("\u0001")) return value;
    if (!value.startsWith(BIG_MARK)) return value.replaceAll("\u0001\u0001", "\u0001");
    const number = BigInt(value.slice(BIG_MARK.length));
    return number >= BigInt(Number.MIN_SAFE_INTEGER) && number <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(number) : number;
}

export function parseExact(text) {
    if (!/\d{16}/.test(text)) return JSON.parse(text);
    return JSON.parse(text.replace(TOKENS, markToken), unmark);
}

// Frozen lines stay plain objects: Vue does not watch inside 2000 of them.
function line({ time, level, message }) {
    return Object.freeze({ id: nextLineId++, time: time ?? "", level, message });
}

function appendLine(entry) {
    state.log.push(line(entry));
    if (state.log.length > MAX_LOG_LINES) state.log.splice(0, state.log.length - MAX_LOG_LINES);
}

export function receive(text) {
    let message;
    try {
        message = parseExact(text);
    } catch (error) {
        const problem = `The page could not read a message from the app (${error.message}).`;
        console.error(problem, String(text).slice(0, 200));
        state.pageError = problem;
        appendLine({ time: "", level: "error", message: `${problem} It began: ${String(text).slice(0, 200)}` });
        return;
    }
    const type = message?.type;
    if (KEPT.has(type)) {
        state[type] = message;
    } else if (type === "logs") {
        const entries = Array.isArray(message.entries) ? message.entries : [];
        state.log = entries.slice(-MAX_LOG_LINES).map(line);
    } else if (type === "log") {
        appendLine(message);
    } else if (type === "error") {
        state.lastError = message.message;
        state.lastErrorFor = lastSent;
        state.lastLink = lastSent === "open_link" || lastSent === "open_update" && lastLink ? markRaw(lastLink) : null;
        appendLine({ time: "", level: "error", message: message.message });
    } else {
        // A newer app may send more than this page knows; the log says what was left out.
        const what = typeof type === "string" ? `the app's message "${type}"` : "a message from the app without a type";
        console.warn(`The page does not know ${what}; it was left out.`);
        appendLine({ time: "", level: "warning", message: `The page does not know ${what}; it was left out.` });
    }
}

// A browser never tells a page why its WebSocket was turned away, so a connection that did not
// open asks a document whether the program refuses this page (HTTP 403), or is not there at all.
async function askWhyRefused() {
    try {
        const answer = await fetch("/api/health", { cache: "no-store" });
        if (answer.status !== 403) return;
        const lines = (await answer.text()).trim().split("\n");
        if (!state.connected) state.refused = lines.at(-1);
    } catch {
        // Nothing answers: the program is not running, which the page already says.
    }
}

export function connect() {
    const scheme = location.protocol === "https:" ? "wss" : "ws";
    const ws = new WebSocket(`${scheme}://${location.host}/ws`);
    socket = ws;
    let opened = false;
    ws.onopen = () => {
        opened = true;
        state.connected = true;
        state.refused = null;
        retryMs = FIRST_RETRY_MS;
    };
    ws.onmessage = (event) => receive(event.data);
    ws.onclose = () => {
        if (socket === ws) socket = null;
        state.connected = false;
        if (!opened) askWhyRefused();
        setTimeout(connect, retryMs);
        retryMs = Math.min(retryMs * 2, LAST_RETRY_MS);
    };
}

// Commands the page sends by itself are quiet, so an error the user caused stays shown.
export function command(type, fields = {}, quiet = false) {
    if (!quiet) state.lastError = null;
    if (socket && socket.readyState === WebSocket.OPEN) {
        // A refusal answers the command before it; pings are never refused.
        if (type !== "ping") lastSent = type;
        socket.send(JSON.stringify({ ...fields, type }));
    }
}

// The app window cannot leave its page, so it asks the app to open the link instead.
export function followLink(event) {
    if (state.hello?.mode !== "webview") return;
    event.preventDefault();
    lastLink = event.currentTarget;
    command("open_link", { url: event.currentTarget.href }, true);
}

import "./vue_global.mjs";
import { test } from "node:test";
import assert from "node:assert/strict";
import { state, receive, command, parseExact, MAX_LOG_LINES } from "../../web/feed.js";

const entry = (n) => ({ time: "09:30:00", level: "info", message: `line ${n}` });

test("kept messages replace their state field whole; unknown and unreadable ones are logged, and unreadable ones shown", () => {
    receive(JSON.stringify({ type: "user", pending: true, online: null }));
    receive(JSON.stringify({ type: "user", pending: false, tier: "free" }));
    assert.deepEqual({ ...state.user }, { type: "user", pending: false, tier: "free" });
    const lines = state.log.length;
    receive(JSON.stringify({ type: "surprise", user: 1 }));
    assert.equal(state.log.at(-1).message, "The page does not know the app's message \"surprise\"; it was left out.");
    assert.equal(state.pageError, null);
    receive("{not json");
    assert.match(state.pageError, /^The page could not read a message from the app \(.+\)\.$/);
    assert.equal(state.log.at(-1).level, "error");
    assert.match(state.log.at(-1).message, /It began: \{not json$/);
    assert.equal(state.log.length, lines + 2);
    assert.equal(state.user.tier, "free");
});

test("the log keeps the newest lines, each with an id of its own", () => {
    receive(JSON.stringify({ type: "logs", entries: Array.from({ length: 2500 }, (_, n) => entry(n)) }));
    assert.equal(state.log.length, MAX_LOG_LINES);
    assert.equal(state.log[0].message, "line 500");
    receive(JSON.stringify({ type: "log", ...entry("new") }));
    assert.equal(state.log.length, MAX_LOG_LINES);
    assert.equal(state.log[0].message, "line 501");
    assert.equal(state.log.at(-1).message, "line new");
    const ids = new Set(state.log.map((line) => line.id));
    assert.equal(ids.size, MAX_LOG_LINES);
});

test("an error shows until the next command the user makes; quiet commands leave it", () => {
    receive(JSON.stringify({ type: "error", message: "unknown message type \"Ping\"" }));
    assert.equal(state.lastError, "unknown message type \"Ping\"");
    assert.deepEqual({ ...state.log.at(-1), id: 0 }, { id: 0, time: "", level: "error", message: "unknown message type \"Ping\"" });
    command("ping", {}, true);
    assert.equal(state.lastError, "unknown message type \"Ping\"");
    command("refresh_user");
    assert.equal(state.lastError, null);
});

// Scores as the program prints them: 17 significant digits, fractions and exponents whole.
test("fractions and exponents of any length read as the doubles they are, next to big integers", () => {
    const scores = [0.9728372238736032, 12345.678901234567, 1.2345678901234567e-7, -9.8765432109876543e+21, 4.9e-324, 1e300];
    const text = `{"type":"results","rows":[${scores.map((score, i) => `{"seed":${i},"correlation":${JSON.stringify(score)}}`).join(",")}],`
        + `"big":12345678901234567890,"exp":1234567890123456789e2,"tiny":-0.00000000000000001234567890123456}`;
    const message = parseExact(text);
    assert.deepEqual(message.rows.map((row) => row.correlation), scores);
    assert.equal(message.big, 12345678901234567890n);
    assert.equal(message.exp, 1234567890123456789e2);
    assert.equal(message.tiny, -0.00000000000000001234567890123456);
    // A string that looks like a marked integer stays the string it is.
    assert.equal(parseExact(String.raw`{"name":"\u0001big:12345678901234567","n":12345678901234567}`).name, "\u0001big:12345678901234567");
});

test("integers beyond 2^53 arrive exact as BigInts; digits in strings and smaller numbers stay as sent", () => {
    const text = String.raw`{"type":"job","pairs_total":429496729600000000,"pairs_done":9007199254740993,`
        + String.raw`"safe":9007199254740991,"real":12345678901234567.5,"message":"seed 12345678901234567 \"x\""}`;
    assert.deepEqual(parseExact(text), {
        type: "job",
        pairs_total: 429496729600000000n,
        pairs_done: 9007199254740993n,
        safe: 9007199254740991,
        real: 12345678901234567.5,
        message: "seed 12345678901234567 \"x\"",
    });
    receive(text);
    assert.equal(state.job.pairs_total, 429496729600000000n);
});

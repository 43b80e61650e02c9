import "./vue_global.mjs";
import { test } from "node:test";
import assert from "node:assert/strict";
import { state, receive, command, parseExact, MAX_LOG_LINES } from "../../web/feed.js";

const entry = (n) => ({ time: "09:30:00", level: "info", message: `line ${n}` });

test("kept messages replace their state field whole; unknown and broken ones are ignored", () => {
    receive(JSON.stringify({ type: "user", pending: true, online: null }));
    receive(JSON.stringify({ type: "user", pending: false, tier: "free" }));
    assert.deepEqual({ ...state.user }, { type: "user", pending: false, tier: "free" });
    receive("{not json");
    receive(JSON.stringify({ type: "surprise", user: 1 }));
    receive("null");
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

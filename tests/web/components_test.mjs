import "./vue_global.mjs";
import { test } from "node:test";
import assert from "node:assert/strict";
import { formatValue, sortRows, firstSortDirection } from "../../web/components/table.js";
import { matches } from "../../web/components/dropdown.js";
import { iso } from "../../web/components/calendar.js";
import { logText } from "../../web/components/log.js";
import { validToken } from "../../web/components/token.js";

test("formatValue writes whole, large, small and list values", () => {
    const cases = [
        [1234, "1,234"], [0.123456789, "0.123457"], [2500000.25, "2,500,000.3"], [[0.5, 2], "0.5, 2"],
        [0.5, "0.5"], [-12.3456789, "-12.3457"], [1234.56789, "1,234.57"], [null, ""], [undefined, ""],
        ["n/a", "n/a"], [[], ""],
    ];
    for (const [value, text] of cases) assert.equal(formatValue(value), text, `formatValue(${JSON.stringify(value)})`);
});

test("sortRows puts missing values last going up and first going down, ties by seed then offset", () => {
    const rows = [
        { seed: 9, offset: 0, score: 2 },
        { seed: 3, offset: 5 },
        { seed: 3, offset: 1, score: 2 },
        { seed: 1, offset: 0, score: 7 },
        { seed: 2, offset: 0, score: "x" },
    ];
    const order = (key, ascending) => sortRows(rows, key, ascending).map((row) => `${row.seed}:${row.offset}`);
    assert.deepEqual(order("score", true), ["3:1", "9:0", "1:0", "2:0", "3:5"]);
    assert.deepEqual(order("score", false), ["2:0", "3:5", "1:0", "3:1", "9:0"]);
    assert.deepEqual(order("seed", true), ["1:0", "2:0", "3:1", "3:5", "9:0"]);
    assert.equal(rows[0].seed, 9, "the rows given are left in their order");
});

test("a newly sorted column starts in its natural direction", () => {
    const cases = [
        ["hits", true, false], ["hits", false, false], ["seed", false, true], ["offset", false, true],
        ["delta_total", true, true], ["correlation", false, false],
    ];
    for (const [key, lowerIsBetter, ascending] of cases) {
        assert.equal(firstSortDirection(key, lowerIsBetter), ascending, `${key}, lowerIsBetter ${lowerIsBetter}`);
    }
});

test("matches needs every word, in any order, in the name or location", () => {
    const game = { name: "Cash 5", location: "Texas, USA" };
    const cases = [
        ["", true], ["cash", true], ["texas cash", true], ["  TEXAS   Cash  ", true], ["5 usa", true],
        ["texas pick", false], ["ohio", false], ["5, texas", false],
    ];
    for (const [search, expected] of cases) assert.equal(matches(game, search), expected, JSON.stringify(search));
});

test("iso writes dates with leading zeros", () => {
    assert.equal(iso(2026, 3, 5), "2026-03-05");
    assert.equal(iso(2025, 12, 31), "2025-12-31");
});

test("logText writes one line per entry and leaves out an empty time", () => {
    const lines = [
        { id: 1, time: "09:30:00", level: "info", message: "Ombrix 1.0.0 starting" },
        { id: 2, time: "", level: "error", message: "unknown message type \"Ping\"" },
    ];
    assert.equal(logText(lines), "09:30:00 [info] Ombrix 1.0.0 starting\n[error] unknown message type \"Ping\"");
    assert.equal(logText([]), "");
});

test("validToken wants om_ and 64 hex digits of either case, trimmed", () => {
    const hex = "0123456789abcdef".repeat(4);
    const cases = [
        [`om_${hex}`, true], [`om_${hex.toUpperCase()}`, true], [`  om_${hex}\n`, true],
        [`om_${hex.slice(1)}`, false], [`om_${hex}0`, false], [hex + "0a0", false], [`OM_${hex}`, false],
        [`om_${hex.slice(1)}g`, false],
    ];
    for (const [text, valid] of cases) assert.equal(validToken(text), valid, JSON.stringify(text));
});

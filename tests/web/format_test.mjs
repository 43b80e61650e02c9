import { test } from "node:test";
import assert from "node:assert/strict";
import {
    fmt, compact, longDate, viewLink, duration, deviceSummary, parseWhole, SITE_URL, UPGRADE_URL, MONTHS, si, percent, clock, moment,
} from "../../web/format.js";

const table = (cases, check) => {
    for (const [input, expected] of cases) check(input, expected);
};

test("fmt groups thousands with commas, also for pair counts beyond 2^53", () => {
    table([[0, "0"], [999, "999"], [1234567, "1,234,567"], [4294967295, "4,294,967,295"],
        [429496729600000000n, "429,496,729,600,000,000"]], (n, text) => assert.equal(fmt(n), text));
});

test("compact writes at most two fraction digits", () => {
    table([[1234567890, "1.23B"], [999, "999"], [61843200000, "61.84B"], [1500, "1.5K"]],
        (n, text) => assert.equal(compact(n), text));
});

test("longDate cuts the date from its text, so no time zone moves the day", () => {
    table([["2026-01-16", "January 16, 2026"], ["2026-03-05", "March 5, 2026"], ["2025-12-31", "December 31, 2025"],
        ["", ""], [undefined, ""], [null, ""]], (date, text) => assert.equal(longDate(date), text));
    assert.equal(MONTHS.length, 12);
});

test("viewLink encodes the result in base64 that survives as a URL component", () => {
    // This text's base64 holds "+", "/" and "=", each of which must be percent-encoded.
    const fields = { game: 12, seed: 4294967295, offset: 99999999, start: "2025-10-04", end: "2026-01-14" };
    const link = viewLink(fields);
    assert.ok(link.startsWith(`${SITE_URL}?om=`));
    const encoded = link.slice(`${SITE_URL}?om=`.length);
    assert.doesNotMatch(encoded, /[+/=]/);
    const decoded = Buffer.from(decodeURIComponent(encoded), "base64").toString();
    assert.equal(decoded, "game=12,seed=4294967295,offset=99999999,start=2025-10-04,end=2026-01-14");
    assert.equal(UPGRADE_URL, `${SITE_URL}upgrade`);
});

test("duration rounds up below an hour and keeps one decimal above", () => {
    table([
        [0, "0 s"], [0.2, "1 s"], [59.2, "60 s"], [60, "1 min"], [61, "2 min"], [3599, "60 min"],
        [3600, "1.0 h"], [5400, "1.5 h"], [172799, "48.0 h"], [172800, "2.0 days"], [1e6, "11.6 days"],
        [-1, ""], [NaN, ""], [Infinity, ""],
    ], (seconds, text) => assert.equal(duration(seconds), text, `duration(${seconds})`));
});

test("deviceSummary counts equal names in the order they first occur", () => {
    table([
        [[], ""],
        [["AMD Ryzen 9"], "AMD Ryzen 9"],
        [Array(8).fill("NVIDIA GeForce RTX 4090"), "8 × NVIDIA GeForce RTX 4090"],
        [["B", "A", "B", "C"], "2 × B, A, C"],
    ], (names, text) => assert.equal(deviceSummary(names), text));
});

test("parseWhole accepts grouping marks and refuses anything but digits", () => {
    table([
        ["1,234,567", 1234567], [" 1 234 567 ", 1234567], ["1_234_567", 1234567], ["0", 0],
        ["4294967296", 4294967296], ["007", 7],
    ], (text, n) => assert.equal(parseWhole(text), n, `parseWhole(${JSON.stringify(text)})`));
    for (const text of ["", "   ", "-1", "1.5", "0x10", "1e3", "12a", "+5"]) {
        assert.ok(Number.isNaN(parseWhole(text)), `parseWhole(${JSON.stringify(text)})`);
    }
});

test("si writes three significant figures with a prefix, for BigInts too", () => {
    table([[0, "0"], [999, "999"], [999.6, "1.00 k"], [1500, "1.50 k"], [13988864959, "14.0 G"], [134e9, "134 G"],
        [4299262263296, "4.30 T"], [429496733894967296n, "429 P"], [NaN, ""]], (n, text) => assert.equal(si(n), text, `si(${n})`));
});

test("percent floors, so an unfinished share never reads 100%", () => {
    table([[[0, 0], "0.00%"], [[1, 3], "33.33%"], [[9999, 10000], "99.99%"], [[99999, 100000], "99.99%"], [[5, 5], "100.00%"],
        [[1n, 429496733894967296n], "0.00%"], [[185, 10000], "1.85%"]], ([done, total], text) => assert.equal(percent(done, total), text));
    assert.equal(percent(1, 3, 1), "33.3%");
    assert.equal(percent(2, 3, 0), "66%");
});

test("clock moves by seconds and never jumps from seconds to minutes", () => {
    table([[0, "0:00"], [54.9, "0:54"], [63, "1:03"], [3599, "59:59"], [3600, "1:00:00"], [7263, "2:01:03"],
        [90061, "1 d 01:01:01"], [-1, ""], [NaN, ""]], (seconds, text) => assert.equal(clock(seconds), text, `clock(${seconds})`));
});

test("moment writes today's time alone and another day's date like longDate", () => {
    const now = new Date(2027, 0, 4, 20, 0);
    assert.equal(moment(new Date(2027, 0, 4, 20, 27, 56), now), "20:27");
    assert.equal(moment(new Date(2027, 0, 5, 8, 5), now), "January 5, 2027 at 08:05");
    assert.equal(moment("not a date", now), "");
});

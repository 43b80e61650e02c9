import "./vue_global.mjs";
import { test } from "node:test";
import assert from "node:assert/strict";
import { selection, selectionSummary, seedCheck, progress, attemptText, MAX_SET } from "../../web/job_text.js";
import { estimate } from "../../web/estimate.js";

const dates = Array.from({ length: 70 }, (_, i) => `2025-${String(Math.floor(i / 28) + 1).padStart(2, "0")}-${String((i % 28) + 1).padStart(2, "0")}`);
const mae = { name: "Sliding Window MAE", min_drawings: 6 };

test("selection follows the chosen first and last dates", () => {
    const cases = [
        [{ first: null, last: null }, null],
        [{ first: "2024-12-31", last: null }, null],
        [{ first: dates[3], last: null }, { partial: true, first: dates[3], count: 1 }],
        [{ first: dates[3], last: dates[2] }, null],
        [{ first: dates[3], last: "2030-01-01" }, null],
        [{ first: dates[3], last: dates[3] }, { partial: false, first: dates[3], last: dates[3], count: 1, tooLong: false, tooShort: false }],
        [{ first: dates[0], last: dates[63] }, { partial: false, first: dates[0], last: dates[63], count: 64, tooLong: false, tooShort: false }],
        [{ first: dates[0], last: dates[64] }, { partial: false, first: dates[0], last: dates[64], count: 65, tooLong: true, tooShort: false }],
    ];
    for (const [range, expected] of cases) assert.deepEqual(selection(dates, range), expected, JSON.stringify(range));
    assert.equal(selection(dates, { first: dates[0], last: dates[4] }, 6).tooShort, true);
    assert.equal(selection(dates, { first: dates[0], last: dates[5] }, 6).tooShort, false);
});

test("the selection summary says why a run cannot be searched", () => {
    const run = (first, last, min = 1) => selectionSummary(selection(dates, { first: dates[first], last: dates[last] }, min), mae);
    assert.equal(run(0, 0), "1 drawing from January 1, 2025 to January 1, 2025");
    assert.equal(run(0, 2), "3 drawings from January 1, 2025 to January 3, 2025");
    assert.equal(run(0, 64), `65 drawings from January 1, 2025 to March 9, 2025: a job can compare at most ${MAX_SET}. Pick a later first drawing or an earlier last one.`);
    assert.equal(run(0, 4, 6), "5 drawings from January 1, 2025 to January 5, 2025: Sliding Window MAE needs at least 6.");
});

test("the seed check reports the first failure or the number of pairs", () => {
    const cases = [
        [["0", "9", "0"], true, "10 seed/offset pairs to search."],
        [["5", "5", "0"], true, "1 seed/offset pair to search."],
        [["0", "4,294,967,295", "100_000_000"], true, "429,496,733,894,967,296 seed/offset pairs to search."],
        [["x", "-1", "1.5"], false, "Seed Start must be a whole number from 0 to 4,294,967,295"],
        [["4294967296", "0", "0"], false, "Seed Start must be a whole number from 0 to 4,294,967,295"],
        [["0", "4294967296", "0"], false, "Seed End must be a whole number from 0 to 4,294,967,295"],
        [["0", "", "0"], false, "Seed End must be a whole number from 0 to 4,294,967,295"],
        [["10", "9", "x"], false, "Seed Start is above Seed End"],
        [["0", "9", "1.5"], false, "Max Offset must be a whole number"],
        [["0", "9", "100000001"], false, "Max Offset is above 100,000,000"],
        [["0", "9", "100000000"], true, "1,000,000,010 seed/offset pairs to search."],
    ];
    for (const [[start, end, offset], ok, text] of cases) {
        const check = seedCheck({ start, end, offset });
        assert.deepEqual([check.ok, check.text], [ok, text], `${start} / ${end} / ${offset}`);
    }
    assert.deepEqual(seedCheck({ start: "1", end: "2", offset: "3" }).values, { seed_start: 1, seed_end: 2, max_offset: 3 });
});

test("progress describes each job state", () => {
    const job = (fields) => ({ state: "running", pairs_done: 0, pairs_total: 0, pairs_per_second: 0, recompute_done: 0, recompute_total: 0, ...fields });
    const cases = [
        [job({ state: "checking" }), 0, ""],
        [job({ pairs_total: 0 }), 0, ""],
        [job({ pairs_done: 250, pairs_total: 1000, pairs_per_second: 100.4 }), 0.25, ""],
        [job({ pairs_done: 999999, pairs_total: 1000000, pairs_per_second: 10 }), 0.999999, ""],
        [job({ pairs_done: 1000, pairs_total: 1000, pairs_per_second: 500 }), 1, ""],
        [job({ pairs_done: 57, pairs_total: 100 }), 0.57, ""],
        // Beyond 2^53: one pair short of the end is not a full bar.
        [job({ pairs_done: 429496729599999999n, pairs_total: 429496729600000000n }), 0.999999, ""],
        [job({ state: "recomputing", recompute_done: 1500, recompute_total: 2000 }), 0.75, "1,500 of 2,000 seeds checked"],
        [job({ state: "recomputing" }), 0, ""],
        [job({ state: "submitting" }), 1, ""],
    ];
    for (const [message, fraction, text] of cases) {
        assert.deepEqual(progress(message), { fraction, text }, `${message.state} ${message.pairs_done} of ${message.pairs_total}`);
    }
});

test("a try of the site past the first says which it is and when the next starts", () => {
    assert.equal(attemptText(null), "");
    assert.equal(attemptText({ number: 2, of: 4, next_at: null }), "The site has not answered yet: try 2 of 4 is under way…");
    assert.equal(attemptText({ number: 1, of: 4, next_at: new Date(2027, 0, 4, 20, 31, 4).getTime() }),
        "The site did not answer try 1 of 4; the next starts at 20:31:04…");
});

test("the estimate before Start comes from the last job of the method, and says so when there is none", () => {
    const method = { id: "holt_winters", name: "Holt-Winters" };
    assert.deepEqual(estimate(10n ** 12n, method, 12, {}), {
        text: "How long this takes is not known yet: the first Holt-Winters job on this computer measures its speed.", tip: "", long: false,
    });
    const known = { holt_winters: { pairs_per_second: 14e9, drawings: 12, devices: ["NVIDIA GeForce RTX 4090"] } };
    // 4.3e17 pairs must not look like a quick job.
    const long = estimate(429496733894967296n, method, 12, known);
    assert.equal(long.text, "About 355.1 days on this computer, at the 14.0 G/s the last Holt-Winters job measured.");
    assert.equal(long.tip, "14,000,000,000 pairs per second on NVIDIA GeForce RTX 4090");
    assert.equal(long.long, true);
    assert.equal(estimate(14n * 10n ** 9n, method, 20, known).text,
        "About 1 s on this computer, at the 14.0 G/s the last Holt-Winters job measured with 12 drawings.");
});

import "./vue_global.mjs";
import { test } from "node:test";
import assert from "node:assert/strict";
import { receipt, ALREADY_HAD } from "../../web/job_text.js";
import { csvText, jsonText, exportName, today } from "../../web/export.js";

const sent = (fields) => ({ state: "sent", stored_in: "public_results", received: 3, saved: 3, rejected: 0, rejected_reasons: [], ...fields });

test("the receipt leads with a plain headline; what the site already had reads as stored; its words and codes go under", () => {
    const stored = "Stored on the site among the public results.";
    const cases = [
        [sent({}), { tone: "good", headline: "The site saved all 3 results.", lines: [], detail: stored }],
        [sent({ stored_in: "private" }), { tone: "good", headline: "The site saved all 3 results.", lines: [], detail: "Stored on the site among your private results." }],
        [sent({ stored_in: "archive_2027" }), { tone: "good", headline: "The site saved all 3 results.", lines: [], detail: "Stored on the site in “archive_2027”." }],
        [sent({ saved: 1, rejected: 2, already_stored: 1, rejected_reasons: ["already stored", "offset is above 100,000,000"] }), {
            tone: "warn", headline: "The site saved 1 of 3 results.", detail: stored,
            lines: ["1 it already had: they were stored by an earlier send.", "1 not stored. The site's reasons: offset is above 100,000,000."],
        }],
        // A resend after a lost answer: every result is one the site already holds.
        [sent({ received: 1200, saved: 0, rejected: 1200, already_stored: 1200, rejected_reasons: Array(5).fill("already stored") }), {
            tone: "good", headline: ALREADY_HAD, lines: [], detail: stored,
        }],
        [{ state: "refused", retry: false, reason: "Your plan does not let the site take these results.", site_said: "holt_winters needs Premium Plus", status: 403, code: "PLAN_REQUIRED" }, {
            tone: "bad", headline: "Your plan does not let the site take these results.",
            lines: ["Nothing was stored on the site, so these results have no page there. Export them to keep a copy."],
            detail: "The site said: holt_winters needs Premium Plus (HTTP 403 PLAN_REQUIRED)",
        }],
        [{ state: "refused", retry: true, reason: "The site is limiting requests from this computer.", status: 429, code: "" }, {
            tone: "bad", headline: "The site is limiting requests from this computer.", lines: ["The results are kept: Retry sends them again."],
            detail: "The site answered HTTP 429.",
        }],
        [{ state: "refused", retry: false, kept_for_update: true, reason: "The site takes results only from a newer version of Ombrix.", status: 426, code: "UPDATE_REQUIRED" }, {
            tone: "bad", headline: "The site takes results only from a newer version of Ombrix.",
            lines: ["These results are kept on this computer: once Ombrix is updated, it offers to send them again."],
            detail: "The site answered HTTP 426 UPDATE_REQUIRED.",
        }],
        [{ state: "failed", retry: true, hidden: true, error: "Your results could not be sent.", reason: "Ombrix could not reach the site. Check the connection and try again." }, {
            tone: "bad", headline: "Your results could not be sent.", detail: "",
            lines: ["Ombrix could not reach the site. Check the connection and try again.", "The results are kept and will show once they have been sent."],
        }],
        [{ state: "sending" }, { tone: "muted", headline: "Sending the results…", lines: [], detail: "" }],
        [{ state: "none", error: "Nothing was sent: the job found no result to send." }, { tone: "muted", headline: "Nothing was sent: the job found no result to send.", lines: [], detail: "" }],
    ];
    for (const [submission, expected] of cases) assert.deepEqual(receipt(submission), expected, JSON.stringify(submission));
});

const results = {
    type: "results", present: true, game_name: "Lotto 6/49, \"Classic\"", set_size: 2, range: 49, drawings: [3, 17],
    request: {
        scope: "private", game_id: 9, algorithm: "sliding_window_mae", method: "Sliding Window MAE", start_date: "2026-01-03",
        end_date: "2026-01-07", seed_start: 0, seed_end: 4294967295, max_offset: 100000000, winning_only: true,
    },
    columns: ["mae", "window_scores"],
    rows: [
        { seed: 4294967295, offset: 100000000, list: 0, hits: 2, mae: 0.125, window_scores: [1, 2.5] },
        { seed: 7, offset: 0, list: 2, hits: 0, mae: null, window_scores: [] },
    ],
    submission: { state: "sent", saved: 2 },
};

test("the CSV holds every row and field, each row with the job's parameters, quoted where needed", () => {
    const lines = csvText(results).split("\r\n");
    assert.deepEqual(lines, [
        "game,game_id,method,algorithm,scope,start_date,end_date,seed_start,seed_end,max_offset,winning_only,seed,offset,list,hits,mae,window_scores",
        "\"Lotto 6/49, \"\"Classic\"\"\",9,Sliding Window MAE,sliding_window_mae,private,2026-01-03,2026-01-07,0,4294967295,100000000,true,4294967295,100000000,0,2,0.125,1;2.5",
        "\"Lotto 6/49, \"\"Classic\"\"\",9,Sliding Window MAE,sliding_window_mae,private,2026-01-03,2026-01-07,0,4294967295,100000000,true,7,0,2,0,,",
        "",
    ]);
});

test("the JSON keeps the whole results message but its envelope, and files are named after the game and day", () => {
    const { type, present, ...kept } = results;
    assert.deepEqual(JSON.parse(jsonText(results)), kept);
    assert.equal(exportName(results, "csv", "2026-12-13"), "ombrix-lotto-6-49-classic-2026-12-13.csv");
    assert.equal(exportName({ game_name: "" }, "json", "2026-12-13"), "ombrix-results-2026-12-13.json");
    assert.equal(today(new Date(2026, 0, 5, 23, 59)), "2026-01-05");
});

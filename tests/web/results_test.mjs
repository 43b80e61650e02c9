import "./vue_global.mjs";
import { test } from "node:test";
import assert from "node:assert/strict";
import { receipt } from "../../web/job_text.js";
import { csvText, jsonText, exportName, today } from "../../web/export.js";

const sent = (fields) => ({ state: "sent", stored_in: "public_results", received: 3, saved: 3, rejected: 0, rejected_reasons: [], ...fields });

test("the receipt says where the results went, what the site kept, and why it refused the rest", () => {
    const cases = [
        [sent({}), "good", ["Sent: the site saved 3 of 3 results in public_results."]],
        [sent({ saved: 1, rejected: 2, rejected_reasons: ["already stored", "offset is above 100,000,000"] }), "warn", [
            "Sent: the site saved 1 of 3 results in public_results.",
            "2 not stored. The site's reasons: already stored; offset is above 100,000,000.",
        ]],
        // A resend after a lost answer: every result is one the site already holds.
        [sent({ received: 1200, saved: 0, rejected: 1200, rejected_reasons: Array(5).fill("already stored") }), "warn", [
            "Sent: the site saved 0 of 1,200 results in public_results.",
            "1,200 not stored. The site's reasons, for the first 5: already stored (5).",
            "The site kept none of them as new; it gave the reasons above for each.",
        ]],
        [{ state: "refused", retry: false, error: null, reason: "The site refused the request (HTTP 422 INVALID_PAYLOAD)." }, "bad", [
            "The site refused these results.", "The site refused the request (HTTP 422 INVALID_PAYLOAD).",
            "Nothing was stored on the site, so these results have no page there.",
        ]],
        [{ state: "refused", retry: true, hidden: true, error: "Your results could not be sent.", reason: "The account cannot use Ombrix." }, "bad", [
            "The site refused these results.", "The account cannot use Ombrix.",
            "Your results could not be sent. The results are kept and will show once they have been sent.",
        ]],
        [{ state: "failed", retry: true, error: "Your results could not be sent.", reason: "Ombrix could not reach the site. Check the connection and try again." }, "bad", [
            "Your results could not be sent.", "Ombrix could not reach the site. Check the connection and try again.",
        ]],
        [{ state: "sending" }, "muted", ["Sending the results…"]],
        [{ state: "none", error: "Nothing was sent: the job found no result to send." }, "muted", ["Nothing was sent: the job found no result to send."]],
    ];
    for (const [submission, tone, lines] of cases) assert.deepEqual(receipt(submission), { tone, lines }, JSON.stringify(submission));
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

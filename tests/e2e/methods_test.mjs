// Every method's job through to its results screen, with nothing faked: the real program (on the
// processor), the site simulator and Chromium. The scores arrive as the program prints them, up
// to 17 significant digits, and the page must hold exactly the numbers that were sent, show each
// one, and keep the page within the screen, in light and dark, on a phone and a desktop.
// CTest runs it with -DOMBRIX_ROAD_TESTS=ON; by hand, from a ci build:
//   OMBRIX_PROGRAM=build/ci/src/entry/ombrix OMBRIX_SIMULATOR=build/ci/tools/varnley-sim/varnley-sim \
//   OMBRIX_SITE_PORT=47444 OMBRIX_SITE_DIR=build/ci/road-site node --test tests/e2e/methods_test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { shootLayouts } from "./browser.mjs";
import { closeSiteAndBrowser, openSession, openSiteAndBrowser } from "./road_fixture.mjs";
import { JOB_TIMEOUT, SMALL, startJob } from "./road_wizard.mjs";
import "../web/vue_global.mjs";
import { formatValue } from "../../web/components/table.js";

let browser;
let site;
before(async () => ({ site, browser } = await openSiteAndBrowser()));
after(() => closeSiteAndBrowser(site, browser));

const session = (t, options) => openSession(t, site, browser, { token: site.tokens.premium_plus, ...options });

// How many significant digits the longest number of a message text carries.
const mostDigits = (text) => Math.max(0, ...(text.match(/-?\d+\.\d+(?:[eE][+-]?\d+)?/g) ?? [])
    .map((number) => number.replace(/^-?0*\.?0*|[eE].*$|\./g, "").length));

test("each of the seven methods reaches its results screen with the scores exactly as sent", async (t) => {
    const { page, feed } = await session(t);
    await page.locator("#wizard").waitFor();
    const frames = [];
    page.on("websocket", (socket) => socket.on("framereceived", ({ payload }) => {
        if (/^\{"columns"/.test(payload) || /"type":"results"/.test(payload)) frames.push(payload);
    }));
    // The recorder's socket opened before this listener; a fresh page records every frame.
    await page.reload();
    await page.locator("#wizard").waitFor();
    const methods = feed.last("rules").methods;
    assert.equal(methods.length, 7);
    let digits = 0;
    for (const method of methods) {
        const from = feed.messages.length;
        await startJob(page, feed, { method: method.name, count: Math.max(method.min_drawings, 8), seeds: SMALL });
        const ours = (m) => m.type === "results" && m.present && m.submission.state === "sent" && m.request.algorithm === method.id;
        await feed.until(() => feed.messages.slice(from).some(ours), `${method.name}'s results`, JOB_TIMEOUT);
        const results = feed.messages.slice(from).findLast(ours);
        await page.locator("#results table").waitFor();
        const shown = await page.evaluate(async () => (await import("/feed.js")).state.results.rows);
        assert.deepEqual(shown, results.rows, `${method.name}: the page holds the rows exactly as sent`);
        const text = frames.findLast((frame) => frame.includes(`"algorithm":"${method.id}"`) && frame.includes('"state":"sent"'));
        digits = Math.max(digits, mostDigits(text));

        // Every cell of the first page shows its row's value.
        const columns = ["seed", "offset", ...results.columns, "hits"];
        const cells = await page.locator("#results tbody tr").evaluateAll((rows) =>
            rows.map((row) => [...row.querySelectorAll("td:not(.view):not(.pick)")].map((cell) => cell.innerText)));
        const byPair = new Map(results.rows.map((row) => [`${row.seed}:${row.offset}`, row]));
        assert.ok(cells.length > 0, `${method.name} found results`);
        for (const row of cells) {
            const pair = byPair.get(`${row[0].replaceAll(",", "")}:${row[1].replaceAll(",", "")}`);
            assert.ok(pair, `${method.name}: a row the program sent`);
            columns.forEach((key, i) => assert.equal(row[i], formatValue(pair[key]), `${method.name} ${key}`));
        }
        assert.equal(await page.locator("#submission .receipt-headline").innerText(),
            `The site saved all ${results.submission.received.toLocaleString("en-US")} results.`);
        await shootLayouts(page, `methods-${method.id}`);
        await page.click("#new-job");
        await page.locator("#wizard").waitFor();
    }
    assert.ok(digits >= 16, `some score carries 16 or 17 significant digits (${digits})`);
});

// The whole road of a job with nothing faked: the real program (on the processor), the site
// simulator in place of the site, and the page in Chromium. The submission the site stored is
// checked against what the page showed; the site's failures, a stop and a deleted token too.
// CTest runs it with -DOMBRIX_ROAD_TESTS=ON; by hand, from a ci build:
//   OMBRIX_PROGRAM=build/ci/src/entry/ombrix OMBRIX_SIMULATOR=build/ci/tools/varnley-sim/varnley-sim \
//   OMBRIX_SITE_PORT=47444 OMBRIX_SITE_DIR=build/ci/road-site node --test tests/e2e/road_test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { screenshot } from "./browser.mjs";
import { closeSiteAndBrowser, openSession, openSiteAndBrowser } from "./road_fixture.mjs";
import { waitFor } from "./road_wait.mjs";
import { ENDLESS, JOB_TIMEOUT, SMALL, THUNDERBALL, signIn, startJob } from "./road_wizard.mjs";

let browser;
let site;
before(async () => ({ site, browser } = await openSiteAndBrowser()));
after(() => closeSiteAndBrowser(site, browser));

// A fresh site, program and page per test; the program must then stop cleanly.
const session = (t, options) => openSession(t, site, browser, options);

const sentResults = (feed) => feed.until(
    (m) => m.type === "results" && m.present && m.submission.state === "sent", "results sent", JOB_TIMEOUT);

// The table's cells, parsed back to numbers: integers exactly, reals to the six significant
// digits the page shows, lists element by element.
function assertCellShows(cell, value, what) {
    if (Array.isArray(value)) {
        const parts = cell === "" ? [] : cell.split(", ");
        assert.equal(parts.length, value.length, what);
        parts.forEach((part, i) => assertCellShows(part, value[i], `${what}[${i}]`));
        return;
    }
    if (value === null) {
        assert.equal(cell, "", what);
        return;
    }
    const shown = Number(cell.replaceAll(",", ""));
    // Half the last digit shown, and the doubles' own rounding for a value right at the half.
    const shownRounding = Math.abs(value) >= 1e6 ? 0.05 : Math.abs(value) * 5e-6;
    const tolerance = Number.isInteger(value) ? 0 : shownRounding + Math.abs(value) * 1e-12;
    assert.ok(Math.abs(shown - value) <= tolerance, `${what}: ${cell} for ${value}`);
}

// The stored body against the results message and the table the page rendered from it.
async function assertStoredAsShown(page, results, stored, { algorithm, scope, dates }) {
    const body = stored.body;
    assert.equal(body.algorithm, algorithm);
    assert.equal(body.scope, scope);
    assert.equal(body.game_id, THUNDERBALL.id);
    assert.equal(body.start_date, dates[0]);
    assert.equal(body.end_date, dates.at(-1));
    assert.equal(body.processing_ms, results.processing_ms);
    assert.deepEqual(body.devices.map((device) => device.name), results.devices);
    assert.deepEqual(results.request, { ...results.request, algorithm, scope, game_id: THUNDERBALL.id });

    // The first ranked list is what is sent; the page's rows carry its number and the hits.
    const firstList = results.rows.filter((row) => row.list === 0);
    assert.ok(firstList.length > 0, "the job found results");
    assert.equal(body.results.length, firstList.length);
    const hitsSent = algorithm === "lowest_delta_total";
    body.results.forEach((sent, i) => {
        const { list, hits, sent: marked, ...fields } = firstList[i];
        assert.equal(marked, true, `result ${i} is marked sent`);
        assert.deepEqual(sent, hitsSent ? { ...fields, hits } : fields, `result ${i}`);
    });
    assert.equal(stored.answer.saved, body.results.length);

    const keys = await page.locator("#results thead th[data-key]").evaluateAll((cells) => cells.map((cell) => cell.dataset.key));
    assert.deepEqual(keys, ["seed", "offset", ...results.columns, "hits"]);
    const table = await page.locator("#results tbody tr").evaluateAll((rows) =>
        rows.map((row) => [...row.querySelectorAll("td:not(.view)")].map((cell) => cell.innerText)));
    assert.equal(table.length, Math.min(results.rows.filter((row) => row.sent).length, 100), "the table shows what was sent");
    const byPair = new Map(results.rows.map((row) => [`${row.seed}:${row.offset}`, row]));
    for (const cells of table) {
        const pair = `${cells[0].replaceAll(",", "")}:${cells[1].replaceAll(",", "")}`;
        const row = byPair.get(pair);
        assert.ok(row, `the page shows the pair ${pair} of the results`);
        keys.forEach((key, i) => assertCellShows(cells[i], row[key], `${pair} ${key}`));
    }
}

// Waits until the page has the sent results, then checks the site's one stored submission.
async function assertRoadEnds(page, feed, expected) {
    const results = await sentResults(feed);
    await page.locator("#results table").waitFor();
    await screenshot(page, `road-${expected.account}-results`);
    const submissions = await site.submissions();
    assert.equal(submissions.length, 1);
    assert.equal(submissions[0].account.tier, expected.account);
    await assertStoredAsShown(page, results, submissions[0], expected);
}

test("a free account's first run: token, Lowest Delta Total, public results sent and stored as shown", async (t) => {
    const { app, page, feed } = await session(t);
    await page.getByText("Your access token").waitFor();
    await signIn(page, site.tokens.free);
    await waitFor(() => existsSync(path.join(app.configDir, "auth")), "the typed token to be saved");
    const dates = await startJob(page, feed, { count: 5, seeds: SMALL });
    await page.locator("#running").waitFor();
    await assertRoadEnds(page, feed, { account: "free", algorithm: "lowest_delta_total", scope: "public", dates });
    assert.equal(feed.last("update").url, `${site.origin}/download`, "the site's own download page is offered");
    assert.doesNotMatch(app.output(), /no usable download page/);
});

test("a Premium Plus account's Holt-Winters job keeps its seeds private, and the site stores them as shown", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.premium_plus });
    await page.locator("#wizard").waitFor();
    const dates = await startJob(page, feed, { method: "Holt-Winters", count: 12, seeds: SMALL });
    await assertRoadEnds(page, feed, { account: "premium_plus", algorithm: "holt_winters", scope: "private", dates });
});

test("a site that fails during the submission leaves the results unsent, and Retry sends them", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.premium });
    await page.locator("#wizard").waitFor();
    const failing = Array.from({ length: 4 }, () => ({ status: 503, json: { error: "SERVICE_UNAVAILABLE" } }));
    await site.script("POST /completed", failing);
    await startJob(page, feed, { count: 5, seeds: SMALL });
    await feed.until((m) => m.type === "job" && m.state === "unsent", "the job to end unsent", JOB_TIMEOUT);
    await page.getByText("Your results could not be sent.").first().waitFor();
    assert.deepEqual(await site.submissions(), []);
    await screenshot(page, "road-unsent");

    await page.getByRole("button", { name: "Retry" }).click();
    const results = await sentResults(feed);
    await feed.until((m) => m.type === "job" && m.state === "done", "the job to end done");
    const posts = (await site.requests()).filter((request) => request.method === "POST");
    assert.equal(posts.length, 5, "four failed attempts, then the retry");
    const [stored] = await site.submissions();
    assert.equal(stored.body.results.length, results.rows.filter((row) => row.list === 0).length);
    const decoded = (body) => (typeof body === "string" ? JSON.parse(body) : body);
    for (const post of posts) assert.deepEqual(decoded(post.body), stored.body, "every attempt sent the same body");
});

test("a stop during the search sends nothing and says so", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.free });
    await page.locator("#wizard").waitFor();
    await startJob(page, feed, { count: 5, seeds: ENDLESS });
    await feed.until((m) => m.type === "job" && m.state === "running" && m.pairs_done > 0, "the search to make progress", JOB_TIMEOUT);
    await page.click("#stop");
    await page.getByText("Stopped. Nothing was sent.").waitFor({ timeout: JOB_TIMEOUT });
    assert.equal(feed.last("job").state, "stopped");
    await screenshot(page, "road-stopped");
    assert.deepEqual(await site.submissions(), []);
    assert.ok((await site.requests()).every((request) => request.method !== "POST"), "nothing was posted");
});

test("deleting the token during a job discards the job and brings back the token screen", async (t) => {
    const { app, page, feed } = await session(t);
    await signIn(page, site.tokens.premium);
    await startJob(page, feed, { count: 5, seeds: ENDLESS });
    await feed.until((m) => m.type === "job" && m.state === "running" && m.pairs_done > 0, "the search to make progress", JOB_TIMEOUT);

    await page.click("#account-button");
    await page.getByRole("button", { name: "Delete Token" }).click();
    await page.getByText("The job that is running will be stopped and discarded.").waitFor();
    await page.locator("#delete-dialog").getByRole("button", { name: "Delete Token" }).click();
    await page.getByText("Your access token").waitFor({ timeout: JOB_TIMEOUT });
    await waitFor(() => !["checking", "running", "recomputing", "submitting"].includes(feed.last("job").state), "the job to end", JOB_TIMEOUT);
    assert.ok(!existsSync(path.join(app.configDir, "auth")), "the token file is gone");
    await screenshot(page, "road-token-deleted");
    assert.deepEqual(await site.submissions(), []);
    assert.ok((await site.requests()).every((request) => request.method !== "POST"), "nothing was posted");
});

// Wherever the job stands, a SIGTERM ends the program within a second (some slack for a loaded
// machine in a sanitizer build), and nothing is half sent.
const HUNG = [{ delay_ms: 120000 }];
for (const phase of [
    { name: "the job's account check", state: "checking", hang: "GET /user", seeds: SMALL },
    { name: "the search", state: "running", seeds: ENDLESS },
    { name: "the submission", state: "submitting", hang: "POST /completed", seeds: SMALL },
]) {
    test(`a SIGTERM during ${phase.name} ends the program at once`, async (t) => {
        const { app, page, feed } = await session(t, { token: site.tokens.premium });
        await page.locator("#wizard").waitFor();
        if (phase.hang) await site.script(phase.hang, HUNG, "last");
        await startJob(page, feed, { count: 5, seeds: phase.seeds });
        await feed.until((m) => m.type === "job" && m.state === phase.state && (phase.state !== "running" || m.pairs_done > 0),
            `the job to reach ${phase.name}`, JOB_TIMEOUT);
        if (phase.hang) {
            const [method, route] = phase.hang.split(" ");
            await waitFor(async () => (await site.requests()).some((r) => r.method === method && r.path.endsWith(route)),
                `the site to hold ${phase.hang}`);
        }
        const signalled = Date.now();
        assert.equal(await app.stop(), 0);
        const took = Date.now() - signalled;
        assert.ok(took < 3000, `ended ${took} ms after SIGTERM:\n${app.output()}`);
        assert.match(app.output(), /Received SIGTERM, shutting down/);
        assert.deepEqual(await site.submissions(), []);
    });
}

// What the page tells a user about a job, against the real program and the site simulator:
// the site's receipt or refusal, refusals beside the button that caused them, the job's view
// through its own checks, exact pair counts, a result charted against the drawings, the
// exports, a token the site refuses and an account without a known plan, in light and dark.
// CTest runs it with -DOMBRIX_ROAD_TESTS=ON; by hand, from a ci build:
//   OMBRIX_PROGRAM=build/ci/src/entry/ombrix OMBRIX_SIMULATOR=build/ci/tools/varnley-sim/varnley-sim \
//   OMBRIX_SITE_PORT=47444 OMBRIX_SITE_DIR=build/ci/road-site node --test tests/e2e/story_test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { inEachScheme, screenshot, shootLayouts } from "./browser.mjs";
import { closeSiteAndBrowser, openSession, openSiteAndBrowser } from "./road_fixture.mjs";
import { untilHeld, writePacing } from "./pacing.mjs";
import { waitFor } from "./road_wait.mjs";
import { JOB_TIMEOUT, SMALL, signIn, startJob } from "./road_wizard.mjs";

let browser;
let site;
before(async () => ({ site, browser } = await openSiteAndBrowser()));
after(() => closeSiteAndBrowser(site, browser));

const session = (t, options) => openSession(t, site, browser, options);
const shoot = (page, name, options) => inEachScheme(page, () => screenshot(page, `story-${name}`, options));
const text = (page, selector) => page.locator(selector).innerText();

const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1100, height: 900 };

// The first results message from message number `from` on whose submission matches.
async function resultsWhere(feed, what, match, from = 0) {
    const fits = (m) => m.type === "results" && m.present && match(m.submission);
    await waitFor(() => feed.messages.slice(from).some(fits), what, JOB_TIMEOUT);
    return feed.messages.slice(from).find(fits);
}

// The generator as the program defines it, stepped here one value at a time: the test's own
// account of what the chart must show, independent of the program's jump ahead.
function positions(seed, offset, range, count) {
    const t0 = Math.imul((seed ^ 0xaad26b49) >>> 0, 1099087573) >>> 0;
    const v = [(t0 + 123456789) >>> 0, (t0 ^ 362436069) >>> 0, 0xf8a42704, 0xdcd8f87c, (t0 + 5783321) >>> 0];
    let d = (t0 + 0xd9f6dc18) >>> 0;
    const out = [];
    for (let k = 0; k < offset + count; k++) {
        const t = (v[0] ^ (v[0] >>> 2)) >>> 0;
        const last = v[4];
        v.copyWithin(0, 1);
        v[4] = ((last ^ (last << 4)) ^ (t ^ (t << 1))) >>> 0;
        d = (d + 362437) >>> 0;
        if (k >= offset) out.push((((v[4] + d) >>> 0) % range) + 1);
    }
    return out;
}

test("the generator the chart is checked against is the program's", () => {
    assert.deepEqual(positions(0, 0, 10, 12), [7, 4, 10, 10, 10, 2, 4, 8, 2, 2, 8, 2]);
    assert.deepEqual(positions(0, 3, 10, 9), [10, 10, 2, 4, 8, 2, 2, 8, 2]);
    assert.deepEqual(positions(0, 0, 100, 8), [47, 94, 90, 90, 20, 32, 4, 18]);
});

// The chart of `row` shows the values the program answered, which are the generator's, and rings
// the drawings they hit exactly.
async function assertCharted(page, feed, results, row) {
    const answer = await feed.until((m) => m.type === "values" && m.seed === row.seed && m.offset === row.offset, `the values of ${row.seed}/${row.offset}`);
    const expected = positions(row.seed, row.offset, results.range, results.drawings.length);
    assert.deepEqual(answer.values, expected);
    assert.equal(answer.range, results.range);
    await page.locator("#chart .value-point").nth(expected.length - 1).waitFor();
    assert.equal(await page.locator("#chart .drawn-point").count(), results.drawings.length);
    const hits = expected.filter((value, i) => value === results.drawings[i]).length;
    assert.equal(await page.locator("#chart .hit-ring").count(), hits);
    if (results.request.algorithm === "lowest_delta_total") assert.equal(hits, row.hits, "the rings are the row's hits");
    assert.match(await text(page, "#chart-title"), new RegExp(`^Seed ${row.seed.toLocaleString("en-US")}, offset ${row.offset.toLocaleString("en-US")} `));
}

// Thunderball as a game of 12 numbers, so that a small search finds exact hits to ring.
const SMALL_RANGE = 12;
async function smallThunderball() {
    await site.script("GET /games", [{ status: 200, json: [{ id: 7, name: "Thunderball", location: "United Kingdom", odds: SMALL_RANGE, logo: null }] }], "last");
    const drawings = Array.from({ length: 20 }, (_, i) => ({
        draw_date: `2026-03-${String(i + 1).padStart(2, "0")}`, position: ((i * 7 + 3) % SMALL_RANGE) + 1,
    }));
    await site.script("GET /games/7/drawings", [{ status: 200, json: drawings }], "last");
}

test("a sent job tells what the site stored, charts its results, exports them whole, and a second send gives the site's reasons", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.free, prepare: smallThunderball });
    await page.locator("#wizard").waitFor();
    const dates = await startJob(page, feed, { count: 8, seeds: SMALL });
    const results = await resultsWhere(feed, "results sent", (s) => s.state === "sent");
    assert.equal(results.range, SMALL_RANGE);
    assert.ok(results.rows[0].hits > 0, "the best candidate hits a drawing");
    const [stored] = await site.submissions();
    const receipt = page.locator("#submission");
    assert.deepEqual(await receipt.locator("p").allInnerTexts(),
        [`The site saved all ${stored.answer.received} results.`, "Stored on the site among the public results."]);
    assert.deepEqual(await receipt.evaluate((node) => [...node.classList]), ["receipt", "good"]);

    // The best candidate is charted first; any row can be picked after it.
    assert.deepEqual(results.drawings.length, dates.length);
    await assertCharted(page, feed, results, results.rows[0]);
    await shoot(page, "results-chart");
    const other = results.rows.filter((row) => row.sent).at(-1);
    await page.getByRole("button", { name: `Chart seed ${other.seed}, offset ${other.offset}` }).click();
    await assertCharted(page, feed, results, other);
    await page.setViewportSize(PHONE);
    await shoot(page, "results-chart-phone");
    const svgWidth = await page.locator("#chart svg").evaluate((svg) => svg.getBoundingClientRect().width);
    assert.ok(svgWidth <= PHONE.width, `the chart fits a phone (${svgWidth} px)`);
    await page.setViewportSize(WIDE);

    // The values command refuses bad input with the usual sentences, beside the chart.
    await page.evaluate(async () => (await import("/feed.js")).command("values", { seed: 1, offset: 100000001, count: 8 }));
    await page.locator("#chart p.bad", { hasText: "\"offset\" is above 100,000,000" }).waitFor();

    // Both exports hold every row with every field, and the job's parameters.
    const [csv] = await Promise.all([page.waitForEvent("download"), page.click("#export-csv")]);
    assert.match(csv.suggestedFilename(), /^ombrix-thunderball-\d{4}-\d{2}-\d{2}\.csv$/);
    const lines = (await readFile(await csv.path(), "utf8")).trimEnd().split("\r\n");
    assert.equal(lines.length, results.rows.length + 1);
    const header = lines[0].split(",");
    const cells = lines[1].split(",");
    const cell = (name) => cells[header.indexOf(name)];
    assert.deepEqual([cell("game"), cell("scope"), cell("start_date"), cell("end_date"), cell("seed"), cell("offset")],
        ["Thunderball", "public", dates[0], dates.at(-1), String(results.rows[0].seed), String(results.rows[0].offset)]);
    assert.ok(results.columns.every((column) => header.includes(column)), "every field of the method");
    const [json] = await Promise.all([page.waitForEvent("download"), page.click("#export-json")]);
    assert.match(json.suggestedFilename(), /^ombrix-thunderball-\d{4}-\d{2}-\d{2}\.json$/);
    const exported = JSON.parse(await readFile(await json.path(), "utf8"));
    const { type, present, ...whole } = feed.last("results");
    assert.deepEqual(exported, whole);

    // The same search sent again, as after an answer that was lost: the site holds every result
    // already, which the page reads as stored, with the links to them and no Retry.
    await page.getByRole("button", { name: "Create a New Job" }).click();
    await page.locator("#wizard").waitFor();
    const from = feed.messages.length;
    await startJob(page, feed, { count: 8, seeds: SMALL });
    const again = await resultsWhere(feed, "the second send's answer", (s) => s.state === "sent", from);
    assert.equal(again.submission.saved, 0);
    assert.ok(again.submission.rejected > 5, "more results than reasons the program keeps");
    assert.equal(again.submission.already_stored, again.submission.rejected);
    await page.locator("#submission.good").waitFor();
    assert.deepEqual(await receipt.locator("p").allInnerTexts(), [
        "The site already had these results: they were stored by an earlier send.",
        "Stored on the site among the public results.",
    ]);
    assert.ok(await page.locator("#results td.view a").count() > 0, "View links to the stored results");
    assert.equal(await page.getByRole("button", { name: "Retry" }).count(), 0);
    await shootLayouts(page, "story-results-already-stored");
});

test("a Premium Plus job the site refuses reads as refused, with no links to seeds it never stored; the wizard says why on a phone too", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.premium_plus });
    await page.locator("#wizard").waitFor();
    await page.locator("label.option", { has: page.locator(".option-name", { hasText: "Holt-Winters" }) }).click();
    const note = "Holt-Winters seeds are kept privately, so Public is not offered for it.";
    assert.equal(await text(page, "#public-note"), note);
    await page.setViewportSize(PHONE);
    await page.click("#game-button");
    await page.fill("#game-search", "thunderball");
    await page.locator("#game-list li[role=option]", { hasText: "Thunderball" }).first().click();
    await page.locator("#first-drawing").waitFor();
    const [first, last] = await Promise.all(["#first-drawing", "#last-drawing"].map((id) => page.locator(id).boundingBox()));
    assert.ok(last.y >= first.y + first.height, "the calendars are stacked");
    const help = page.locator(".drawings-step .help").first();
    assert.equal(await help.innerText(), "Choose which drawings will be analyzed and calculated: the first one in the upper calendar, "
        + "the last one in the lower. Every drawing between them is included.");
    await shoot(page, "wizard-phone");
    await page.setViewportSize(WIDE);
    assert.match(await help.innerText(), /the first one on the left, the last one on the right\./);
    await shoot(page, "wizard-private-only");

    await site.script("POST /completed", [{ status: 422, json: { error: { code: "INVALID_PAYLOAD", message: "results[0].mae is not a number", field: "results" } } }]);
    await startJob(page, feed, { method: "Holt-Winters", count: 12, seeds: SMALL });
    const refused = await resultsWhere(feed, "the refusal", (s) => s.state === "refused");
    assert.equal(refused.submission.retry, false);
    await page.locator("#results table").waitFor();
    assert.equal(await text(page, "#results .chip"), "refused");
    assert.deepEqual(await page.locator("#submission p").allInnerTexts(), [
        "The site could not accept these results as they were sent.",
        "Nothing was stored on the site, so these results have no page there. Export them to keep a copy.",
        "The site said: results[0].mae is not a number (HTTP 422 INVALID_PAYLOAD)",
    ]);
    assert.equal(await page.locator("#submission").getAttribute("role"), "alert");
    assert.equal(await page.locator("#results td.view").count(), 0, "no View links");
    assert.deepEqual(await site.submissions(), []);
    await shoot(page, "results-refused");
});

// Each search visits 2^32 seeds at 10^8 offsets: more pairs than a double holds exactly.
const DEEP = { seedStart: "0", seedEnd: "4294967295", maxOffset: "100000000" };
const DEEP_PAIRS = "429,496,733,894,967,296";

test("the job's view and Stop stay through its own account check, and a search beyond 2^53 pairs counts exactly", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.premium });
    await page.locator("#wizard").waitFor();
    // The job's own check of the account, on a slow site.
    await site.script("GET /user", [{ delay_ms: 2500 }]);
    await page.evaluate(() => {
        window.runningLost = false;
        new MutationObserver(() => {
            if (window.jobStarted && !document.querySelector("#running #stop")) window.runningLost = true;
        }).observe(document.body, { childList: true, subtree: true });
    });
    await startJob(page, feed, { count: 5, seeds: DEEP, start: false });
    assert.equal(await text(page, "#seed-check"), `${DEEP_PAIRS} seed/offset pairs to search.`);
    await page.click("#start");
    await page.locator("#running #stop").waitFor();
    await page.evaluate(() => (window.jobStarted = true));
    await feed.until((m) => m.type === "user" && m.pending, "the job's account check");
    assert.equal(feed.last("job").state, "checking");
    assert.ok(await page.locator("#stop").isEnabled());
    assert.equal(await page.locator("#account-card").count(), 0);
    await shoot(page, "job-checking");

    await feed.until((m) => m.type === "job" && m.state === "running" && m.pairs_done > 0, "the search to make progress", JOB_TIMEOUT);
    await page.locator("#stat-done").waitFor();
    assert.match(await page.locator("#stat-done").getAttribute("title"), new RegExp(`^[\\d,]+ of ${DEEP_PAIRS} seed/offset pairs$`));
    assert.match(await text(page, "#stat-done dd"), /^0\.00%\n.* of 429 P pairs$/);
    assert.equal(await page.evaluate(() => window.runningLost), false, "the running view never left");
    await shoot(page, "job-running-exact");
    await page.click("#stop");
    await page.getByText("Stopped. Nothing was sent.").waitFor({ timeout: JOB_TIMEOUT });
});

// Between the page and the program: holds back the job and results messages while `holding`,
// as a message still on its way would, and keeps the page away from the program while `away`.
function relay() {
    const control = { holding: false, away: false, held: [], pages: new Set() };
    control.setup = (page) => page.routeWebSocket(/\/ws$/, (ws) => {
        if (control.away) {
            ws.close();
            return;
        }
        const server = ws.connectToServer();
        control.pages.add(ws);
        ws.onClose(() => control.pages.delete(ws));
        server.onMessage((message) => {
            if (control.holding && /"type":"(job|results)"[,}]/.test(String(message))) {
                control.held.push(message);
            } else {
                ws.send(message);
            }
        });
    });
    // The held messages arrive late, in order.
    control.release = () => {
        control.holding = false;
        for (const ws of control.pages) for (const message of control.held) ws.send(message);
        control.held = [];
    };
    control.leave = () => {
        control.away = true;
        for (const ws of control.pages) ws.close();
    };
    return control;
}

const lastError = (feed) => feed.last("error")?.message;

test("refusals of Retry, New job, Stop and a link show where the user clicked", async (t) => {
    const between = relay();
    const pacingDir = await mkdtemp(path.join(tmpdir(), "ombrix-story-"));
    t.after(() => rm(pacingDir, { recursive: true, force: true }));
    const pacing = path.join(pacingDir, "pacing");
    const { page, feed } = await session(t, { token: site.tokens.free, setup: between.setup, pacing });
    await page.locator("#wizard").waitFor();
    // An answer that cannot be read keeps the results for a retry: the site may or may not have them.
    await site.script("POST /completed", [{ status: 200, body: "<html>gateway</html>" }, { delay_ms: 3000 }]);
    await startJob(page, feed, { count: 5, seeds: SMALL });
    await feed.until((m) => m.type === "job" && m.state === "unsent", "the job to end unsent", JOB_TIMEOUT);
    await page.locator("#submission", { hasText: "The site's answer could not be read, so whether it stored the results is not known." }).waitFor();
    await shoot(page, "results-refused-kept");

    // The retry is on its way while the page still shows the buttons it had.
    between.holding = true;
    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByRole("button", { name: "Create a New Job (discards these results)" }).click();
    await page.click("#discard-confirm");
    await page.locator("#new-job-refusal").waitFor();
    assert.equal(await text(page, "#new-job-refusal"), lastError(feed));
    await page.getByRole("button", { name: "Retry" }).click();
    await page.locator("#retry-refusal").waitFor();
    assert.equal(await text(page, "#retry-refusal"), lastError(feed));
    assert.equal(await page.locator("#last-error").count(), 0);
    await shoot(page, "refused-retry");
    between.release();
    await resultsWhere(feed, "the retry's answer", (s) => s.state === "sent");
    await page.locator("#submission.good").waitFor();

    // A stop that crosses the job's own end: the search is held until the page has stopped
    // hearing about the job, then let go to its end.
    await page.getByRole("button", { name: "Create a New Job" }).click();
    await page.locator("#wizard").waitFor();
    await writePacing(pacing, { hold: 0 });
    await startJob(page, feed, { count: 5, seeds: SMALL });
    await page.locator("#running #stop").waitFor();
    await untilHeld(pacing);
    between.holding = true;
    await writePacing(pacing, {});
    await waitFor(() => between.held.some((message) => /"type":"job"[,}]/.test(String(message)) && /"state":"done"/.test(String(message))),
        "the job to end meanwhile", JOB_TIMEOUT);
    await page.click("#stop");
    await page.locator("#stop-refusal").waitFor();
    assert.equal(await text(page, "#stop-refusal"), lastError(feed));
    await shoot(page, "refused-stop");
    between.release();
    await page.locator("#results table").waitFor();

    // In the app window a link goes to the program, which can refuse it.
    await page.evaluate(async () => {
        const { state } = await import("/feed.js");
        state.hello = { ...state.hello, mode: "webview" };
    });
    const link = page.locator("#results td.view a").first();
    await link.click();
    const refusal = page.locator("#link-refusal");
    await refusal.waitFor();
    assert.equal(await refusal.locator("span").innerText(), lastError(feed));
    const [linkBox, refusalBox] = await Promise.all([link.boundingBox(), refusal.boundingBox()]);
    assert.ok(Math.abs(refusalBox.y - (linkBox.y + linkBox.height)) < 20, "the refusal sits under the link");
    await shoot(page, "refused-link");
    await refusal.getByRole("button", { name: "Close" }).click();
    assert.equal(await refusal.count(), 0);
});

test("while the page has lost the program its buttons are off and say why, and come back with it", async (t) => {
    const between = relay();
    const { page, feed } = await session(t, { token: site.tokens.free, setup: between.setup });
    await page.locator("#wizard").waitFor();
    await startJob(page, feed, { count: 5, seeds: SMALL });
    await page.locator("#results table").waitFor({ timeout: JOB_TIMEOUT });
    const newJob = page.getByRole("button", { name: "Create a New Job" });
    assert.ok(await newJob.isEnabled());

    between.leave();
    await page.locator("#conn", { hasText: "App disconnected" }).waitFor();
    assert.match(await text(page, "#disconnected"), /^The page lost the Ombrix app\. The program may have closed/);
    assert.match(await text(page, "#disconnected"), /run ombrix --host in a terminal/);
    assert.ok(await newJob.isDisabled());
    // What the page does by itself still works.
    assert.ok(await page.locator("#export-csv").isEnabled());
    assert.ok(await page.locator("th[data-key=hits] button").isEnabled());
    await page.click("#account-button");
    assert.ok(await page.getByRole("button", { name: "Refresh Token" }).isDisabled());
    await page.keyboard.press("Escape");
    await shoot(page, "disconnected");

    between.away = false;
    await page.locator("#conn", { hasText: "Online" }).waitFor();
    assert.equal(await page.locator("#disconnected").count(), 0);
    assert.ok(await newJob.isEnabled());
});

test("an active token whose account has no plan, or one this version does not know, says why no job can start", async (t) => {
    const { page } = await session(t, { token: site.tokens.premium });
    await page.locator("#wizard").waitFor();
    const card = page.locator("#account-card");
    for (const [tier, note] of [[null, "The site names no plan for this account."],
        ["gold", "The site gives this account the plan “gold”, which this version of Ombrix does not know."]]) {
        await site.setAccount({ token: site.tokens.premium, tier });
        await page.click("#account-button");
        await page.getByRole("button", { name: "Refresh Token" }).click();
        await card.getByText(note).waitFor();
        await card.locator("p.bad", { hasText: "No job can start until the token and the account are both active." }).waitFor();
        assert.equal(await page.locator("#wizard").count(), 0);
        await shoot(page, `no-plan-${tier ?? "none"}`);
    }
    await site.setAccount({ token: site.tokens.premium, tier: "premium" });
    await card.getByRole("button", { name: "Try again" }).click();
    await page.locator("#wizard").waitFor();
});

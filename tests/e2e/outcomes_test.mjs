// What the page says after what the site or the program did, with nothing faked: a plan that
// refuses the results, an update demanded on the send, a program killed while a job runs, a
// closed account and a site that answers again. The real program (on the processor), the site
// simulator and Chromium; each screen in light and dark, on a phone and a desktop.
// CTest runs it with -DOMBRIX_ROAD_TESTS=ON; by hand, from a ci build:
//   OMBRIX_PROGRAM=build/ci/src/entry/ombrix OMBRIX_SIMULATOR=build/ci/tools/varnley-sim/varnley-sim \
//   OMBRIX_SITE_PORT=47444 OMBRIX_SITE_DIR=build/ci/road-site node --test tests/e2e/outcomes_test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { contrastOf, inEachScheme, shootLayouts } from "./browser.mjs";
import { writePacing } from "./pacing.mjs";
import { openRecordedPage, startProgram } from "./road_app.mjs";
import { closeSiteAndBrowser, openSession, openSiteAndBrowser } from "./road_fixture.mjs";
import { ENDLESS, JOB_TIMEOUT, SMALL, startJob } from "./road_wizard.mjs";

let browser;
let site;
before(async () => ({ site, browser } = await openSiteAndBrowser()));
after(() => closeSiteAndBrowser(site, browser));

const session = (t, options) => openSession(t, site, browser, options);
const text = (page, selector) => page.locator(selector).innerText();

// A pacing file of the test's own that keeps the search at a slow, steady pace: it runs as
// long as the test needs on any machine, and loads the machine little meanwhile.
async function slowSearch(t) {
    const folder = await mkdtemp(path.join(tmpdir(), "ombrix-pace-"));
    t.after(() => rm(folder, { recursive: true, force: true }));
    const file = path.join(folder, "pacing");
    await writePacing(file, { pace: 2000000 });
    return file;
}

const resultsWhere = (feed, what, match) => feed.until((m) => m.type === "results" && m.present && match(m.submission), what, JOB_TIMEOUT);

test("a plan the site refuses keeps the results in view and exportable, says why, offers no Retry and asks before discarding", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.free });
    await page.locator("#wizard").waitFor();
    await site.script("POST /completed", [{ status: 403, json: { error: { code: "PLAN_REQUIRED", message: "Public results need an active plan." } } }]);
    await startJob(page, feed, { count: 5, seeds: SMALL });
    const refused = await resultsWhere(feed, "the refusal", (s) => s.state === "refused");
    assert.equal(refused.submission.retry, false);
    assert.equal(refused.submission.hidden, false);
    await page.locator("#results table").waitFor();
    assert.deepEqual(await page.locator("#submission p").allInnerTexts(), [
        "Your plan does not let the site take these results.",
        "Nothing was stored on the site, so these results have no page there. Export them to keep a copy.",
        "The site said: Public results need an active plan. (HTTP 403 PLAN_REQUIRED)",
    ]);
    assert.equal(await page.getByRole("button", { name: "Retry" }).count(), 0);
    assert.equal(await page.locator("#results td.view a").count(), 0, "no links to seeds the site never stored");
    const [csv] = await Promise.all([page.waitForEvent("download"), page.click("#export-csv")]);
    const lines = (await readFile(await csv.path(), "utf8")).trimEnd().split("\r\n");
    assert.equal(lines.length, refused.rows.length + 1);
    await shootLayouts(page, "outcome-plan-refused");

    await page.getByRole("button", { name: "Create a New Job (discards these results)" }).click();
    await page.locator("#discard-dialog").waitFor();
    for (const colorScheme of ["light", "dark"]) {
        // Without motion, the colours read are the scheme's, not a transition's.
        await page.emulateMedia({ colorScheme, reducedMotion: "reduce" });
        const ratio = await contrastOf(page.locator("#discard-confirm"));
        assert.ok(ratio >= 4.5, `Discard in ${colorScheme}: ${ratio.toFixed(2)}:1`);
    }
    await shootLayouts(page, "outcome-discard-asked");
    await page.getByRole("button", { name: "Keep them", exact: true }).click();
    assert.ok(await page.locator("#results table").isVisible());
    await page.getByRole("button", { name: "Create a New Job (discards these results)" }).click();
    await page.click("#discard-confirm");
    await page.locator("#wizard").waitFor();
    assert.deepEqual(await site.submissions(), []);
});

test("an update demanded on the send blocks the app like the other requests and keeps the results for after the update", async (t) => {
    await site.reset();
    const configDir = await mkdtemp(path.join(tmpdir(), "ombrix-outcome-"));
    t.after(() => rm(configDir, { recursive: true, force: true }));
    const first = await startProgram({ token: site.tokens.premium, configDir });
    const opened = await openRecordedPage(browser, first.url);
    t.after(async () => {
        await opened.context.close();
        await first.stop();
    });
    const { page, feed } = opened;
    await page.locator("#wizard").waitFor();
    await site.script("POST /completed", [{
        status: 426,
        json: { error: { code: "UPDATE_REQUIRED", message: "This version of Ombrix is too old.", minimum_version: "2.0.0", update_url: `${site.origin}/download` } },
    }]);
    await startJob(page, feed, { count: 5, seeds: SMALL });
    const kept = await resultsWhere(feed, "the update's refusal", (s) => s.state === "refused");
    assert.equal(kept.submission.kept_for_update, true);
    assert.equal(kept.submission.retry, false);
    await feed.until((m) => m.type === "update" && m.required, "the update demanded");
    await page.locator("#update-banner", { hasText: "Its results are kept on this computer and offered again once Ombrix is updated." }).waitFor();
    await page.getByText("These results are kept on this computer: once Ombrix is updated, it offers to send them again.").waitFor();
    await shootLayouts(page, "outcome-update-on-send");

    // Closing the results leads to the update screen, and the app starts no job.
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByText("Update Ombrix").waitFor();
    const answer = await page.evaluate(async () => {
        const socket = new WebSocket(`${location.origin.replace("http", "ws")}/ws`);
        const refusal = new Promise((resolve) => socket.addEventListener("message", (event) => {
            const message = JSON.parse(event.data);
            if (message.type === "error") resolve(message.message);
        }));
        await new Promise((resolve) => socket.addEventListener("open", resolve));
        socket.send(JSON.stringify({ type: "new_job" }));
        socket.send(JSON.stringify({ type: "select_game", game_id: 7 }));
        const text = await refusal;
        socket.close();
        return text;
    });
    assert.equal(answer, "This version of Ombrix must be updated first.");
    assert.equal(await first.stop(), 0);

    // The next start (here the same program, now that the site takes its results) offers them.
    const second = await startProgram({ token: site.tokens.premium, configDir });
    const reopened = await openRecordedPage(browser, second.url);
    t.after(async () => {
        await reopened.context.close();
        await second.stop();
    });
    const { unsent_kept: unsent } = await reopened.feed.until((m) => m.type === "job" && m.unsent_kept, "the kept results");
    assert.equal(unsent.count, kept.submission.sent);
    await reopened.page.locator("#unsent-kept").getByRole("button", { name: "Retry" }).click();
    await reopened.feed.until((m) => m.type === "job" && m.state === "done", "the kept results sent", JOB_TIMEOUT);
    assert.equal((await site.submissions()).length, 1);
});

test("a program killed during a job: the page says it may have closed and how to start it, and stops claiming the job runs", async (t) => {
    await site.reset();
    const app = await startProgram({ token: site.tokens.premium, pacing: await slowSearch(t) });
    const { page, feed, context } = await openRecordedPage(browser, app.url);
    t.after(async () => {
        await context.close();
        await app.stop();
    });
    await page.locator("#wizard").waitFor();
    await startJob(page, feed, { count: 5, seeds: ENDLESS });
    await feed.until((m) => m.type === "job" && m.state === "running" && m.pairs_per_second > 0, "the search to run", JOB_TIMEOUT);
    await page.locator("#stat-left", { hasText: "about" }).waitFor();
    // Both wordmarks come from the app, so both are loaded while it still serves them.
    await inEachScheme(page, async () => {});
    app.kill();
    await page.locator("#disconnected").waitFor();
    assert.match(await text(page, "#disconnected"), /The program may have closed/);
    assert.match(await text(page, "#disconnected"), /run ombrix --host in a terminal/);
    assert.equal(await text(page, "#running .chip"), "not known");
    await page.locator("#running-stale").waitFor();
    assert.ok(await page.locator("#stop").isDisabled());
    await shootLayouts(page, "outcome-killed");
});

test("a stopped search stays in view as kept, with how far it got, and the next job is estimated from its rate", async (t) => {
    const { app, page, feed } = await session(t, { token: site.tokens.premium, pacing: await slowSearch(t) });
    await page.locator("#wizard").waitFor();
    await startJob(page, feed, { count: 5, seeds: ENDLESS });
    // The rate of a search counts once it has run a few seconds.
    await feed.until((m) => m.type === "job" && m.state === "running" && m.elapsed_ms >= 3500, "the search to settle", JOB_TIMEOUT);
    await shootLayouts(page, "outcome-running");
    await page.click("#stop");
    const card = page.locator("#interrupted");
    await card.getByText("Stopped. Nothing was sent.").waitFor({ timeout: JOB_TIMEOUT });
    assert.match(await card.innerText(), /The search is kept: Thunderball, Lowest Delta Total,\s+seeds 0–4,294,967,295,\s+offsets 0–100,000\./);
    assert.match(await card.innerText(), /\d+\.\d\d% done \([\d,]+ of 429,501,024,567,296 pairs, \d+ s\)/);
    // Its best candidates so far, scored in full, with the method's columns.
    const { best_so_far: best } = feed.last("job");
    assert.ok(best.rows.length > 0 && best.rows.length <= 10, `${best.rows.length} best candidates`);
    assert.equal(await page.locator("#best-so-far tbody tr").count(), best.rows.length);
    assert.deepEqual(await page.locator("#best-so-far thead th[data-key]").evaluateAll((cells) => cells.map((cell) => cell.dataset.key)),
        ["seed", "offset", ...best.columns, "hits"]);
    assert.equal(await text(page, "#start-blocker"), "Resume or discard the kept search above first.");
    const estimated = await text(page, "#estimate");
    assert.match(estimated, /^About [\d.]+ (days|h) on this computer, at the [\d.]+ [kMG]?\/s the last Lowest Delta Total job measured\.$/);
    await shootLayouts(page, "outcome-stopped");
    await card.getByRole("button", { name: "Discard" }).click();
    await card.waitFor({ state: "detached" });

    // The program keeps the rate in its configuration directory, so another browser with
    // nothing stored estimates the same.
    const { rates } = feed.last("job");
    assert.deepEqual(Object.keys(rates), ["lowest_delta_total"]);
    assert.ok(rates.lowest_delta_total.pairs_per_second > 0);
    assert.equal(rates.lowest_delta_total.drawings, 5);
    assert.deepEqual(JSON.parse(await readFile(path.join(app.configDir, "rates.json"), "utf8")), rates);
    const other = await openRecordedPage(browser, app.url);
    try {
        await other.page.locator("#wizard").waitFor();
        await startJob(other.page, other.feed, { count: 5, seeds: ENDLESS, start: false });
        assert.equal(await text(other.page, "#estimate"), estimated);
        assert.deepEqual(other.problems, []);
    } finally {
        await other.context.close();
    }
});

test("a closed account has a way on, and a site that answers again clears the old error", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.closed });
    const card = page.locator("#account-card");
    await card.getByText("This account is closed on the site, so no job can start.").waitFor();
    assert.ok(await card.getByRole("button", { name: "Check again" }).isEnabled());
    assert.equal(await card.getByRole("link", { name: "Open the site" }).getAttribute("target"), "_blank");
    await shootLayouts(page, "outcome-closed-account");

    // The account is open again, but the site cannot be reached for the check.
    await site.setAccount({ token: site.tokens.closed, tier: "premium" });
    await site.script("GET /user", Array.from({ length: 4 }, () => ({ drop: true })));
    await card.getByRole("button", { name: "Check again" }).click();
    // Meanwhile the page says which try is under way and when the next one starts.
    await page.locator("#check-attempt", { hasText: /^The site did not answer try [123] of 4; the next starts at \d\d:\d\d:\d\d/ }).waitFor();
    assert.equal(await text(page, "#conn"), "Site not answering");
    await shootLayouts(page, "outcome-check-waits");
    await card.locator("p.bad", { hasText: "could not reach the site" }).waitFor({ timeout: 60000 });
    // A quiet ping that gets through clears it, and the account can run jobs.
    await page.evaluate(async () => (await import("/feed.js")).command("ping", {}, true));
    await page.locator("#wizard").waitFor({ timeout: 30000 });
    assert.equal(feed.last("user").error, null);
});

test("text the user needs reads at 4.5:1 or more, and a disabled Start says why", async (t) => {
    const { page } = await session(t, { token: site.tokens.free });
    await page.locator("#wizard").waitFor();
    for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        for (const selector of [".drawings-step p.muted", ".option.locked .option-name", ".option.locked .option-desc",
            "#start", "#start-blocker", ".step.disabled .help", "#seed-check", ".version"]) {
            const ratio = await contrastOf(page.locator(selector).first());
            assert.ok(ratio >= 4.5, `${selector} in ${colorScheme}: ${ratio.toFixed(2)}:1`);
        }
    }
    assert.ok(await page.locator("#start").isDisabled());
    assert.equal(await text(page, "#start-blocker"), "Choose a game.");
    assert.equal(await page.locator("#start").getAttribute("aria-describedby"), "start-blocker");
    await shootLayouts(page, "outcome-start-blocked");
});

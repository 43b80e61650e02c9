// What the page says of kept work, with nothing faked: another Ombrix holding the configuration
// directory, a send cut off by a kill, several kept sets with damaged files beside them, and
// kept results while a new job runs. The real program (on the processor), the site simulator
// and Chromium; each screen in light and dark, on a phone and a desktop.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { shootLayouts } from "./browser.mjs";
import { untilHeld, writePacing } from "./pacing.mjs";
import { closeSiteAndBrowser, openRun, openSiteAndBrowser } from "./road_fixture.mjs";
import { waitFor } from "./road_wait.mjs";
import { ENDLESS, JOB_TIMEOUT, SMALL, startJob } from "./road_wizard.mjs";
import { fmt, longDate } from "../../web/format.js";
import { ALREADY_HAD } from "../../web/job_text.js";

let browser;
let site;
before(async () => ({ site, browser } = await openSiteAndBrowser()));
after(() => closeSiteAndBrowser(site, browser));

const text = (page, selector) => page.locator(selector).innerText();
const jobWhere = (feed, what, match) => feed.until((m) => m.type === "job" && match(m), what, JOB_TIMEOUT);

async function configDirectory(t) {
    const directory = await mkdtemp(path.join(tmpdir(), "ombrix-kept-page-"));
    t.after(() => rm(directory, { recursive: true, force: true }));
    return directory;
}

// An answer the program cannot read, for every send: the results may yet be sent, so each job's
// are kept, at once and without repeats.
const unreadableAnswers = () => site.script("POST /completed", [{ status: 200, body: "<html>gateway</html>" }], "last");

// A job on the wizard that ends unsent, its results then kept for later from the results view.
async function jobKeptForLater(run) {
    await startJob(run.page, run.feed, { count: 5, seeds: SMALL });
    await run.page.locator("#keep-unsent").waitFor({ timeout: JOB_TIMEOUT });
    await run.page.click("#keep-unsent");
    await run.page.locator("#wizard").waitFor();
}

test("a second Ombrix on the directory says it keeps nothing, and still runs jobs", async (t) => {
    await site.reset();
    const configDir = await configDirectory(t);
    const first = await openRun(t, browser, { token: site.tokens.premium, configDir });
    const second = await openRun(t, browser, { token: site.tokens.premium, configDir });
    const notice = second.page.locator("#kept-unavailable");
    await notice.waitFor();
    assert.match(await notice.innerText(), new RegExp(`^Another Ombrix is running with this configuration directory \\(${configDir}\\); `
        + "this one keeps no interrupted search or unsent results and offers none\\. Jobs still run here"));
    assert.equal(await first.page.locator("#kept-unavailable").count(), 0, "the first holds the directory");

    await startJob(second.page, second.feed, { count: 5, seeds: SMALL });
    await second.feed.until((m) => m.type === "results" && m.present && m.submission.state === "sent", "the results sent", JOB_TIMEOUT);
    await second.page.locator("#results table").waitFor();
    assert.ok(await notice.isVisible(), "the notice stands while the job's results show");
    await shootLayouts(second.page, "kept-unavailable");
});

test("a send cut off by a kill is offered as sent with the answer unseen, and its Retry reads the site's \"already stored\" as stored", async (t) => {
    await site.reset();
    const configDir = await configDirectory(t);
    const first = await openRun(t, browser, { token: site.tokens.premium, configDir });
    // The site takes its time over the send, then stores the results: the kill comes between.
    await site.script("POST /completed", [{ delay_ms: 6000 }]);
    await startJob(first.page, first.feed, { count: 5, seeds: SMALL });
    await jobWhere(first.feed, "the send", (m) => m.state === "submitting");
    await waitFor(async () => (await site.requests()).some((r) => r.method === "POST" && r.path.endsWith("/completed")),
        "the send to reach the site");
    first.app.kill();
    await waitFor(async () => (await site.submissions()).length === 1, "the site to store the results", 30000);

    const second = await openRun(t, browser, { token: site.tokens.premium, configDir });
    const { unsent_kept: unsent } = await jobWhere(second.feed, "the kept results", (m) => m.unsent_kept?.answer_unseen);
    const card = second.page.locator("#unsent-kept");
    assert.equal(await text(second.page, "#answer-unseen"), `Sent, but the site's answer was not seen: ${fmt(unsent.count)} results `
        + `of Thunderball, Lowest Delta Total, ${longDate(unsent.request.start_date)} to ${longDate(unsent.request.end_date)}.`);
    assert.match(await card.innerText(), /Retry sends them again: results the site already has count as stored, none twice\./);
    await shootLayouts(second.page, "kept-answer-unseen");

    await card.getByRole("button", { name: "Retry" }).click();
    const { kept_receipt: receipt } = await jobWhere(second.feed, "the kept results sent", (m) => m.state === "done" && m.kept_receipt);
    assert.equal(receipt.already_stored, receipt.received);
    assert.equal(await text(second.page, "#kept-receipt .receipt-headline"), ALREADY_HAD);
    const [stored, again] = await site.submissions();
    assert.equal(again.answer.saved, 0, "the site holds them once");
    assert.equal(again.answer.rejected.length, stored.answer.saved);
    assert.equal(await second.page.locator("#unsent-kept").count(), 0);
    await shootLayouts(second.page, "kept-retry-already-stored");
    await second.page.getByRole("button", { name: "Dismiss" }).click();
    await second.page.locator("#job-end").waitFor({ state: "detached" });
});

test("kept sets go one at a time, each problem with kept work has its line, and kept results wait while a job runs", async (t) => {
    await site.reset();
    const configDir = await configDirectory(t);
    const first = await openRun(t, browser, { token: site.tokens.premium, configDir });
    await unreadableAnswers();
    await jobKeptForLater(first);
    await first.page.locator("#unsent-kept").waitFor();
    assert.equal(await first.page.locator("#unsent-more").count(), 0);
    await jobKeptForLater(first);
    await first.page.locator("#unsent-more", { hasText: "1 more set of unsent results is kept; it is offered once this one is sent or discarded." }).waitFor();
    assert.equal(await first.app.stop(), 0);

    // Beside the two sets, a restore point and a set of results that cannot be read.
    const kept = path.join(configDir, "kept");
    const [account] = (await readdir(kept)).filter((name) => name.startsWith("unsent-")).map((name) => name.split("-")[1]);
    await writeFile(path.join(kept, `search-${account}`), "not a restore point");
    await writeFile(path.join(kept, `unsent-${account}-000000000001-00000000`), "not a set of results");

    const pacing = path.join(configDir, "pacing");
    await writePacing(pacing, { hold: 0 });
    const second = await openRun(t, browser, { token: site.tokens.premium, configDir, pacing });
    const { kept_notice: notice, unsent_kept: unsent } = await jobWhere(second.feed, "the kept work", (m) => m.unsent_kept && m.kept_notice);
    assert.equal(unsent.more, 1);
    const lines = await second.page.locator("#kept-notice .kept-problem").allInnerTexts();
    assert.deepEqual(lines, notice.split("\n"));
    assert.equal(lines.length, 2, notice);
    assert.match(lines.join("\n"), /restore point .* damaged|written by another version/);
    assert.match(lines.join("\n"), /The file of unsent results .* is damaged\. It was moved aside to /);
    await shootLayouts(second.page, "kept-sets-and-problems");

    // A new job runs with the kept results offered above it: Discard works now, Retry after it.
    await unreadableAnswers();
    await startJob(second.page, second.feed, { count: 5, seeds: ENDLESS });
    await untilHeld(pacing);
    await jobWhere(second.feed, "the search under way", (m) => m.state === "running" && m.pairs_done > 0 && m.unsent_kept);
    await second.page.locator("#running").waitFor();
    const card = second.page.locator("#unsent-kept");
    assert.match(await card.innerText(), /Retry once the job in progress has ended; Discard works now\./);
    assert.ok(await card.getByRole("button", { name: "Retry" }).isDisabled());
    await shootLayouts(second.page, "kept-while-running");
    await card.getByRole("button", { name: "Discard" }).click();
    await second.page.locator("#discard-dialog").waitFor();
    await second.page.click("#discard-confirm");
    const { unsent_kept: next } = await jobWhere(second.feed, "the next set offered", (m) => m.unsent_kept && m.unsent_kept.more === 0);
    assert.notEqual(next.saved_at, undefined);
    assert.equal(await second.page.locator("#unsent-more").count(), 0);
    await second.page.click("#stop");
    await jobWhere(second.feed, "the stop", (m) => m.state === "stopped");
    await writePacing(pacing, {});
});

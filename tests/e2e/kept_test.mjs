// Work that outlives the program, with nothing faked: a stopped search survives a crash and is
// offered and finished after a restart, and results the site did not take are offered after a
// restart and sent once. The real program (on the processor), the site simulator and Chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { screenshot, shootLayouts } from "./browser.mjs";
import { untilHeld, writePacing } from "./pacing.mjs";
import { closeSiteAndBrowser, openRun, openSiteAndBrowser } from "./road_fixture.mjs";

const THUNDERBALL = 7;
const JOB_TIMEOUT = 180000;

let browser;
let site;
before(async () => ({ site, browser } = await openSiteAndBrowser()));
after(() => closeSiteAndBrowser(site, browser));

const run = (t, token, configDir, pacing) => openRun(t, browser, { token, configDir, pacing });

// Starts a job as the page would, through a socket of its own: the newest `count` drawings.
async function startJob(page, feed, { count, seedEnd, maxOffset }) {
    const send = (message) => page.evaluate(async (text) => {
        const socket = new WebSocket(`${location.origin.replace("http", "ws")}/ws`);
        await new Promise((resolve) => socket.addEventListener("open", resolve));
        socket.send(text);
        await new Promise((resolve) => setTimeout(resolve, 100));
        socket.close();
    }, JSON.stringify(message));
    await send({ type: "select_game", game_id: THUNDERBALL });
    const { drawings } = await feed.until(
        (m) => m.type === "drawings" && m.game_id === THUNDERBALL && m.drawings.length > 0, "the game's drawings");
    const dates = drawings.map((drawing) => drawing.draw_date).slice(-count);
    await send({
        type: "start", scope: "public", game_id: THUNDERBALL, algorithm: "lowest_delta_total",
        start_date: dates[0], end_date: dates.at(-1), seed_start: 0, seed_end: seedEnd, max_offset: maxOffset,
        winning_only: false,
    });
}

test("a stopped search survives a crash and is offered, resumed and sent after a restart", async (t) => {
    await site.reset();
    const configDir = await mkdtemp(path.join(tmpdir(), "ombrix-kept-"));
    t.after(() => rm(configDir, { recursive: true, force: true }));

    // The search is held at its first report, so that the Stop lands inside it on any machine.
    const pacing = path.join(configDir, "pacing");
    await writePacing(pacing, { hold: 0 });
    const first = await run(t, site.tokens.premium, configDir, pacing);
    const seedEnd = 400000;
    await startJob(first.page, first.feed, { count: 5, seedEnd, maxOffset: 100 });
    await untilHeld(pacing);
    await first.feed.until((m) => m.type === "job" && m.state === "running" && m.pairs_done > 0,
        "the search to make progress", JOB_TIMEOUT);
    await first.page.click("#stop");
    const { best_so_far: bestAtTheStop } = await first.feed.until(
        (m) => m.type === "job" && m.state === "stopped" && m.resumable, "a resumable stop", JOB_TIMEOUT);
    assert.ok(bestAtTheStop?.rows.length > 0, "the stop shows its best candidates so far");
    await first.page.locator("#resume").waitFor();
    await screenshot(first.page, "kept-stopped");
    first.app.kill();

    const second = await run(t, site.tokens.premium, configDir);
    const { interrupted } = await second.feed.until((m) => m.type === "job" && m.interrupted, "the interrupted search");
    assert.equal(interrupted.game_name, "Thunderball");
    assert.equal(interrupted.request.seed_end, seedEnd);
    assert.ok(interrupted.pairs_done > 0 && interrupted.pairs_done < interrupted.pairs_total);
    // The same best candidates as after the Stop, from the restore point, scored the same way.
    const pairs = (best) => best.rows.map((row) => [row.seed, row.offset, row.delta_total]);
    assert.deepEqual(pairs(interrupted.best), pairs(bestAtTheStop));
    assert.deepEqual(interrupted.best.columns, bestAtTheStop.columns);
    const card = second.page.locator("#interrupted");
    await card.getByText("Thunderball").waitFor();
    assert.equal(await second.page.locator("#best-so-far tbody tr").count(), bestAtTheStop.rows.length);
    await shootLayouts(second.page, "kept-interrupted");
    await card.getByRole("button", { name: "Resume" }).click();

    const results = await second.feed.until(
        (m) => m.type === "results" && m.present && m.submission.state === "sent", "results sent", JOB_TIMEOUT);
    assert.ok(results.processing_ms >= interrupted.processing_ms, "both runs' processing time");
    const stored = await site.submissions();
    assert.equal(stored.length, 1);
    assert.equal(stored[0].body.processing_ms, results.processing_ms);
    assert.equal(second.feed.last("job").interrupted, null, "nothing is left to offer");
});

test("results the site did not take are offered after a restart and sent once", async (t) => {
    await site.reset();
    const configDir = await mkdtemp(path.join(tmpdir(), "ombrix-kept-"));
    t.after(() => rm(configDir, { recursive: true, force: true }));

    const first = await run(t, site.tokens.premium, configDir);
    // An answer that cannot be read: the results may yet be sent, so they are kept.
    await site.script("POST /completed", [{ status: 200, body: "<html>gateway</html>" }]);
    await startJob(first.page, first.feed, { count: 5, seedEnd: 40, maxOffset: 60 });
    await first.feed.until((m) => m.type === "job" && m.state === "unsent", "the job to end unsent", JOB_TIMEOUT);
    assert.deepEqual(await site.submissions(), []);
    assert.equal(await first.app.stop(), 0);

    const second = await run(t, site.tokens.premium, configDir);
    const { unsent_kept: unsent } = await second.feed.until((m) => m.type === "job" && m.unsent_kept, "the unsent results");
    assert.equal(unsent.game_name, "Thunderball");
    assert.ok(unsent.count > 0);
    const card = second.page.locator("#unsent-kept");
    await card.getByText("Thunderball").waitFor();
    await screenshot(second.page, "kept-unsent");
    await card.getByRole("button", { name: "Retry" }).click();
    await second.feed.until((m) => m.type === "job" && m.state === "done", "the results to be sent", JOB_TIMEOUT);
    const stored = await site.submissions();
    assert.equal(stored.length, 1);
    assert.equal(stored[0].body.results.length, unsent.count);
    assert.equal(second.feed.last("job").unsent_kept, null);
    assert.equal(await second.app.stop(), 0);

    const third = await run(t, site.tokens.premium, configDir);
    // The games come after the account check that offers kept work.
    await third.feed.until((m) => m.type === "games" && m.games?.length > 0, "the games");
    assert.equal(await third.page.locator("#unsent-kept").count(), 0, "sent results are not offered again");
    assert.equal((await site.submissions()).length, 1);
});

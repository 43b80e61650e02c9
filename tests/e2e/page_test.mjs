// The page in Chromium against a fake app: every screen, the wizard from game to results,
// reconnection, links, the log dialog, and screenshots of each screen in light and dark.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { MONTHS } from "../../web/format.js";
import { startFakeApp, SITE_URL } from "./fake_app.mjs";
import * as data from "./fake_data.mjs";
import { launchChromium, openPage, screenshot, shootLayouts } from "./browser.mjs";

let browser;
before(async () => {
    browser = await launchChromium();
});
after(async () => {
    await browser?.close();
});

// One fake app and one page per test, both closed however the test ends.
async function session(t, messages, options) {
    const app = await startFakeApp(messages);
    const { page, context, problems, blocked } = await openPage(browser, app.url, options);
    t.after(async () => {
        await context.close();
        await app.close();
        assert.deepEqual(problems, [], "the page logged no errors");
    });
    return { app, page, blocked };
}

async function until(condition, what) {
    for (let waited = 0; waited < 15000; waited += 25) {
        if (await condition()) return;
        await new Promise((resolve) => setTimeout(resolve, 25));
    }
    assert.fail(`timed out waiting for ${what}`);
}

const text = (page, selector) => page.locator(selector).innerText();

async function chooseGame(page, search, name) {
    await page.click("#game-button");
    await page.fill("#game-search", search);
    await page.locator("#game-list li[role=option]", { hasText: name }).first().click();
}

const day = (page, calendar, date) => page.locator(`#${calendar} .day[data-date="${date}"]`);

async function showMonth(page, calendar, date) {
    const [year, month] = date.split("-").map(Number);
    const title = `${MONTHS[month - 1]} ${year}`;
    for (let step = 0; step < 24 && (await text(page, `#${calendar} .calendar-title`)) !== title; step++) {
        await page.click(`#${calendar} [aria-label="Previous month"]`);
    }
}

test("before the first auth message only the connecting text shows", async (t) => {
    const { page } = await session(t, { hello: data.hello() });
    await page.getByText("Connecting to the app…").waitFor();
    assert.equal(await page.locator("#info-button, #account-button, #conn").count(), 0);
    assert.equal(await text(page, "#version"), "v1.0.0");
});

test("the token screen hints at a bad token and sends a good one", async (t) => {
    const { app, page } = await session(t, data.firstRun());
    app.on("set_token", () => {
        app.set(data.auth(true, "page"));
        app.set(data.user({ pending: true }));
        app.set(data.user());
        app.set(data.rules("premium"));
        app.set(data.games());
    });
    await page.getByText("Your access token").waitFor();
    const field = page.locator("#token");
    const button = page.getByRole("button", { name: "Continue" });
    for (const bad of [`om_${"a".repeat(63)}`, `om_${"a".repeat(65)}`, "a".repeat(64)]) {
        await field.fill(bad);
        assert.equal(await text(page, "#token-hint"), "An access token is \"om_\" followed by 64 hex characters.");
        assert.ok(await button.isDisabled());
    }
    const upperCase = `om_${data.TOKEN.slice(3).toUpperCase()}`;
    await field.fill(`  ${upperCase}  `);
    assert.equal(await page.locator("#token-hint").count(), 0);
    await button.click();
    await page.locator("#wizard").waitFor();
    assert.deepEqual(app.commandsOf("set_token"), [{ type: "set_token", token: upperCase }]);
    assert.equal(await field.count(), 0, "the token screen is gone");
    assert.equal(await text(page, "#account-name"), "Dana Whitfield");
    assert.equal(await text(page, "#plan"), "Premium");
});

test("a token the site does not know brings back the token screen with the reason", async (t) => {
    const { app, page } = await session(t, data.signedIn());
    await page.locator("#wizard").waitFor();
    app.set(data.user({ token_status: "invalid", tier: null, error: "The site refused the token (401)." }));
    await page.getByText("The site does not know this token.", { exact: false }).waitFor();
    assert.equal(await page.locator("#account-button").count(), 0);
    app.set(data.user({ token_status: "inactive", tier: null }));
    await page.getByText("This token was deleted on the site. Generate a new one under Ombrix → Access Tokens and paste it here.").waitFor();
});

test("a closed account shows why no job can start and no wizard", async (t) => {
    const messages = data.signedIn();
    messages.user = data.user({ tier: "inactive" });
    const { page } = await session(t, messages);
    await page.getByText("This account is closed on the site, so no job can start. The token itself is fine.").waitFor();
    assert.equal(await page.locator("#wizard").count(), 0);
});

test("the game picker finds words in any order and shows at most 60 games", async (t) => {
    const { app, page } = await session(t, data.signedIn());
    await page.click("#game-button");
    await page.fill("#game-search", "usa");
    assert.equal(await page.locator("#game-list li[role=option]").count(), 60);
    assert.equal(await page.locator("#game-list .picker-note").innerText(), "15 more: keep typing to narrow the list.");
    await page.fill("#game-search", "ohio 4 pick");
    assert.equal(await page.locator("#game-list li[role=option]").count(), 1);
    await page.fill("#game-search", "atlantis");
    assert.equal(await page.locator("#game-list .picker-note").innerText(), "No game matches “atlantis”.");
    await page.fill("#game-search", "texas cash");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#game-list").count(), 0);
    assert.match(await text(page, "#game-button"), /Cash 5\s+Texas, USA/);
    const cash5 = data.gamesList().find((game) => game.name === "Cash 5" && game.location === "Texas, USA");
    await until(() => app.commandsOf("select_game").length === 1, "select_game");
    assert.deepEqual(app.commandsOf("select_game")[0], { type: "select_game", game_id: cash5.id });
});

test("the calendars pick a run of drawings within the limits", async (t) => {
    const { app, page } = await session(t, data.signedIn());
    app.on("select_game", ({ game_id }) => app.set(data.drawings(game_id)));
    await chooseGame(page, "powerball", "Powerball");
    await page.locator("#first-drawing").waitFor();
    assert.equal(await text(page, "#first-drawing .calendar-title"), "January 2026");
    await page.click("#first-drawing [aria-label=\"Previous month\"]");
    assert.equal(await text(page, "#first-drawing .calendar-title"), "December 2025");
    // A first drawing in mid-December disables the earlier December drawings of the last calendar.
    await day(page, "first-drawing", "2025-12-17").click();
    await page.getByText("Now choose the last drawing.", { exact: false }).waitFor();
    await page.click("#last-drawing [aria-label=\"Previous month\"]");
    assert.ok(await day(page, "last-drawing", "2025-12-13").isDisabled());
    assert.ok(await day(page, "last-drawing", "2025-12-20").isEnabled());
    assert.ok(await day(page, "last-drawing", "2025-12-18").isDisabled(), "not a drawing day");
    await day(page, "last-drawing", "2025-12-27").click();
    assert.equal(await text(page, "#selection"), "4 drawings from December 17, 2025 to December 27, 2025");
    // A first drawing after the last one clears the last one.
    await day(page, "first-drawing", "2025-12-31").click();
    assert.equal(await text(page, "#last-drawing .calendar-picked"), "Not chosen yet");
    await page.getByRole("button", { name: "Clear" }).click();
    assert.equal(await text(page, "#first-drawing .calendar-picked"), "Not chosen yet");
    await page.getByText("Choose the first drawing.", { exact: false }).waitFor();
    // 65 drawings are one too many.
    await page.click("#first-drawing [aria-label=\"Oldest drawing's month\"]");
    await day(page, "first-drawing", "2025-06-04").click();
    const dates = data.drawDates();
    await page.click("#last-drawing [aria-label=\"Newest drawing's month\"]");
    await showMonth(page, "last-drawing", dates[64]);
    await day(page, "last-drawing", dates[64]).click();
    assert.match(await text(page, "#selection"), /^65 drawings from June 4, 2025 to .*: a job can compare at most 64\. Pick a later first drawing or an earlier last one\.$/);
    assert.ok(await page.locator("#selection.bad").isVisible());
    assert.ok(await page.locator("#start").isDisabled());
});

test("the wizard's method and scope follow the rules the account gets", async (t) => {
    const { app, page } = await session(t, data.signedIn("premium_plus"));
    const checked = (name) => page.locator(`input[name=${name}]:checked`).getAttribute("value");
    assert.equal(await checked("method"), "lowest_delta_total");
    const holtWinters = page.locator("label.option", { hasText: "Holt-Winters" });
    await holtWinters.click();
    assert.equal(await checked("method"), "holt_winters");
    assert.equal(await checked("scope"), "private", "Holt-Winters keeps its seeds privately");
    assert.ok(await page.locator("input[name=scope][value=public]").isDisabled());
    app.set(data.user({ tier: "premium" }));
    app.set(data.rules("premium"));
    await page.getByText("Upgrade to Premium Plus").waitFor();
    assert.equal(await checked("method"), "lowest_delta_total");
    assert.equal(await checked("scope"), "public");
    await holtWinters.click({ force: true });
    assert.equal(await checked("method"), "lowest_delta_total", "a locked method cannot be chosen");
});

test("the processor banner says why no GPU is used", async (t) => {
    const tooOld = "The NVIDIA driver 535.183.01 is older than this build needs (R580 or later): update the driver";
    const { app, page } = await session(t, data.signedIn());
    for (const [devices, reason] of [
        [data.devices("cpu"), "No NVIDIA GPU was found."],
        [data.devices("failed"), "No NVIDIA GPU of this computer passed its seed test (NVIDIA GeForce RTX 4090)."],
        [{ ...data.devices("cpu"), gpu_problem: tooOld }, `${tooOld}.`],
    ]) {
        app.set(devices);
        await until(async () => (await text(page, "#cpu-banner")).startsWith(`${reason} Ombrix will run on your processor`),
            `the banner to say: ${reason}`);
    }
    app.set(data.devices());
    await page.locator("#cpu-banner").waitFor({ state: "detached" });
});

test("results that could not be sent offer a retry and discarding them", async (t) => {
    const messages = data.signedIn();
    messages.job = { ...data.idleJob(), state: "unsent", request: data.request() };
    messages.results = data.results({ rows: [], main_count: 0 }, { state: "failed", hidden: true, retry: true, error: "The Varnley site could not be reached." });
    const { app, page } = await session(t, messages);
    await page.locator("#submission .receipt-headline", { hasText: "The Varnley site could not be reached." }).waitFor();
    await page.getByText("The results are kept and will show once they have been sent.").waitFor();
    assert.equal(await page.locator("#results table").count(), 0);
    await page.getByRole("button", { name: "Retry" }).click();
    const discard = page.getByRole("button", { name: "Create a New Job (discards these results)" });
    assert.equal(await discard.getAttribute("title"), "The results and their unsent payload are discarded");
    // Unsent results go only when the user says so.
    await discard.click();
    await page.locator("#discard-dialog").getByText("once discarded, they are gone", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Keep them", exact: true }).click();
    assert.equal(app.commandsOf("new_job").length, 0);
    await discard.click();
    await page.click("#discard-confirm");
    await until(() => app.commandsOf("new_job").length === 1, "new_job");
    assert.deepEqual(app.commands.map(({ type }) => type), ["retry_submit", "new_job"]);

    await page.click("#account-button");
    await page.getByRole("button", { name: "Delete Token" }).click();
    await page.getByText("The results on the screen will be discarded.").waitFor();
    await page.locator("#delete-dialog").getByRole("button", { name: "Delete Token" }).click();
    await until(() => app.commandsOf("delete_token").length === 1, "delete_token");
    assert.equal(await page.locator("#delete-dialog").count(), 0);
});

test("a complete wizard starts a job, shows its progress, then its results", async (t) => {
    const { app, page } = await session(t, data.signedIn());
    app.on("select_game", ({ game_id }) => app.set(data.drawings(game_id)));
    app.on("start", () => app.set(data.runningJob()));
    await chooseGame(page, "powerball", "Powerball");
    await day(page, "first-drawing", "2026-01-03").click();
    await day(page, "last-drawing", "2026-01-14").click();
    await page.fill("#seed-end", "4294967296");
    assert.equal(await text(page, "#seed-check"), "Seed End must be a whole number from 0 to 4,294,967,295");
    assert.ok(await page.locator("#start").isDisabled());
    await page.fill("#seed-end", "9");
    assert.equal(await text(page, "#seed-check"), "10 seed/offset pairs to search.");
    await page.fill("#seed-start", "5");
    await page.fill("#seed-end", "5");
    assert.equal(await text(page, "#seed-check"), "1 seed/offset pair to search.");
    await page.fill("#seed-end", "1,000");
    await page.fill("#max-offset", "1_000");
    await page.getByText("Winning seeds only").click();
    await page.click("#start");
    await page.locator("#running").waitFor();
    assert.deepEqual(app.commandsOf("start"), [{
        type: "start", scope: "public", game_id: 1, algorithm: "lowest_delta_total", start_date: "2026-01-03",
        end_date: "2026-01-14", seed_start: 5, seed_end: 1000, max_offset: 1000, winning_only: true,
    }]);
    // At a glance in compact units, the exact figures on hover.
    assert.equal(await text(page, "#stat-done dd"), "39.97%\n1.72 T of 4.30 T pairs");
    assert.equal(await page.locator("#stat-done").getAttribute("title"), "1,718,741,000,000 of 4,299,262,263,296 seed/offset pairs");
    assert.match(await text(page, "#stat-rate dd"), /^61\.8 G\/s\n/);
    assert.equal(await page.locator("#stat-rate").getAttribute("title"), "61,843,200,000 pairs per second");
    assert.match(await text(page, "#stat-left dd"), /^about 42 s\nfinishes (\d\d:\d\d|[A-Z][a-z]+ \d+, \d{4} at \d\d:\d\d)$/);
    assert.equal(await text(page, "#running .fact:last-child dd"), "0:27");
    assert.equal(await page.locator(".usage-row").count(), 2);
    assert.match(await page.locator(".usage-row").nth(1).getAttribute("title"),
        /^Device 1: NVIDIA GeForce RTX 4090: 96% busy, 30,821,100,000 pairs per second \(measured by Ombrix/);
    // A temperature shows only where the driver gave one.
    assert.match(await text(page, ".usage-row:nth-child(1) .usage-rate"), /pairs\/s · 71 °C$/);
    assert.match(await page.locator(".usage-row").nth(0).getAttribute("title"), /: 98% busy, 71 °C, /);
    assert.doesNotMatch(await text(page, ".usage-row:nth-child(2) .usage-rate"), /°C/);
    await page.getByText("Running on 2 × NVIDIA GeForce RTX 4090").waitFor();
    await page.click("#info-button");
    await page.getByRole("button", { name: "Devices" }).click();
    await page.getByText("Now: 98% busy, 71 °C").waitFor();
    await page.getByText("Now: 96% busy", { exact: true }).waitFor();
    await page.keyboard.press("Escape");

    app.set(data.runningJob({ state: "submitting", message: "Sending the results…" }));
    await page.locator("#stop:disabled").waitFor();
    assert.equal(await page.locator(".usage-row").count(), 0, "meters show only while running");
    app.set(data.results({}, { state: "sending" }));
    app.set({ ...data.idleJob(), state: "done", request: data.request(), message: "Done." });
    await page.locator("#results").waitFor();
    await page.getByText("Sending the results…").waitFor();
    app.set(data.results());
    await page.locator("#results table").waitFor();
    // What the site was sent is what the table shows; the rest only on request, marked, without links.
    assert.equal(await text(page, ".table-bar .showing"), "Showing 1–100 of 200");
    await page.getByText("Also show the 50 results found but not sent").click();
    assert.equal(await text(page, ".table-bar .showing"), "Showing 1–100 of 250");
    await page.locator("th[data-key=seed] button").click();
    await shootLayouts(page, "results-not-sent-shown");
    assert.equal(await page.locator("td.view .not-sent").count() + await page.locator("td.view a").count(), 100);
    assert.ok(await page.locator("td.view .not-sent").count() > 0);
    await page.getByText("Also show the 50 results found but not sent").click();
    await page.locator("th[data-key=delta_total] button").click();
    assert.equal(await text(page, ".table-bar .showing"), "Showing 1–100 of 200");
    const [lowest] = data.resultRows().filter((row) => row.sent).sort((a, b) => a.delta_total - b.delta_total || a.seed - b.seed || a.offset - b.offset);
    assert.equal(await text(page, "tbody tr:first-child td:first-child"), lowest.seed.toLocaleString("en-US"));
    await page.locator("th[data-key=hits] button").click();
    const hitCells = await page.locator("tbody tr td:nth-child(5)").allInnerTexts();
    assert.equal(hitCells[0], "2");
    assert.ok(hitCells.every((cell, i) => i === 0 || Number(hitCells[i - 1]) >= Number(cell)));
    await page.getByRole("button", { name: "Next page" }).click();
    assert.equal(await text(page, ".table-bar .showing"), "Showing 101–200 of 200");
    const [seed, offset] = (await page.locator("tbody tr:first-child td").allInnerTexts()).map((cell) => cell.replaceAll(",", ""));
    const link = page.locator("tbody tr:first-child td.view a");
    const href = await link.getAttribute("href");
    assert.ok(href.startsWith(`${SITE_URL}?om=`));
    assert.equal(Buffer.from(decodeURIComponent(href.slice(`${SITE_URL}?om=`.length)), "base64").toString(),
        `game=1,seed=${seed},offset=${offset},start=2025-10-04,end=2026-01-14`);
    assert.equal(await link.getAttribute("aria-label"), `View seed ${seed}, offset ${offset} on the site`);
    assert.equal(await link.getAttribute("target"), "_blank");
});

test("an update that is due waits for the job, then takes over the page", async (t) => {
    const messages = data.signedIn();
    messages.job = data.runningJob();
    const { app, page } = await session(t, messages);
    await page.locator("#running").waitFor();
    app.set(data.update({ required: true, minimum_version: "1.2.0", message: "Line one.\nLine two.", url: "https://varnley.com/download" }));
    // It promises nothing the site may then refuse.
    await page.getByText("This version of Ombrix must be updated (version 1.2.0 or later is required). The job in progress finishes first. "
        + "If the site takes its results only from the new version, they are kept on this computer and offered again after the update.").waitFor();
    app.set({ ...data.idleJob(), state: "done", request: data.request() });
    app.set(data.results({}, { state: "failed", retry: true, error: "The site could not be reached." }));
    const proceed = page.getByRole("button", { name: "Continue (discards these results)" });
    await proceed.waitFor();
    assert.equal(await proceed.getAttribute("title"), "The results and their unsent payload are discarded");
    assert.equal(await page.getByRole("button", { name: /Create a New Job/ }).count(), 0);
    app.on("new_job", () => {
        app.set(data.idleJob());
        app.set(data.noResults());
    });
    await proceed.click();
    await page.click("#discard-confirm");
    await page.getByText("Update Ombrix").waitFor();
    assert.equal(await text(page, ".site-message"), "Line one.\nLine two.");
    assert.equal(await page.locator("#info-button").count(), 0);
    await page.getByText("Installed now: version 1.0.0").waitFor();
    app.on("refresh_user", () => app.set(data.user({ pending: true })));
    await page.getByRole("button", { name: "Check again" }).click();
    const checking = page.getByRole("button", { name: "Checking…" });
    assert.ok(await checking.isDisabled());
    app.set(data.user());
    await page.getByRole("button", { name: "Check again" }).waitFor();
    assert.equal(app.commandsOf("refresh_user").length, 1);
});

test("the page shows a lost app and reconnects by itself", async (t) => {
    const { app, page } = await session(t, data.signedIn());
    await page.locator("#conn.good").waitFor();
    app.disconnect(true);
    await page.locator("#conn", { hasText: "App disconnected" }).waitFor();
    assert.equal(await page.locator("#conn").getAttribute("title"), "The page lost the Ombrix app: the program may have closed. Start it again and the page reconnects by itself.");
    assert.ok(await page.locator("#wizard").isVisible(), "the last state stays on the screen");
    app.acceptConnections();
    await page.locator("#conn", { hasText: "Online" }).waitFor({ timeout: 15000 });
    assert.equal(app.connections, 1);
});

test("a lost app is retried after 0.5, 1, 2, 4, 8, 10 and 10 s, and from 0.5 s again once back", async (t) => {
    const { app, page } = await session(t, data.signedIn(), { clock: true });
    await page.locator("#conn.good").waitFor();
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    let closes = 0;
    const nextClose = async () => {
        closes += 1;
        await until(async () => (await page.evaluate(() => window.socketCloses)) >= closes, "the socket to close");
    };
    const retriesAfter = async (delay) => {
        const attempts = app.attempts;
        await page.clock.runFor(delay - 1);
        await new Promise((resolve) => setTimeout(resolve, 100));
        assert.equal(app.attempts, attempts, `no retry before ${delay} ms`);
        await page.clock.runFor(1);
        await nextClose();
        assert.equal(app.attempts, attempts + 1, `a retry after ${delay} ms`);
    };
    app.disconnect(true);
    await nextClose();
    for (const delay of [500, 1000, 2000, 4000, 8000, 10000, 10000]) await retriesAfter(delay);
    app.acceptConnections();
    await page.clock.runFor(10000);
    await page.locator("#conn.good").waitFor();
    app.disconnect(true);
    await nextClose();
    await retriesAfter(500);
});

test("in the app window, links to the site go to the app and the page stays", async (t) => {
    const messages = data.signedIn();
    messages.hello = data.hello("webview");
    const { app, page } = await session(t, messages);
    await page.getByText("Upgrade to Premium Plus").click();
    await until(() => app.commandsOf("open_link").length === 1, "open_link");
    assert.deepEqual(app.commandsOf("open_link")[0], { type: "open_link", url: `${SITE_URL}upgrade` });
    assert.equal(page.url(), app.url);
    assert.equal(page.context().pages().length, 1);
});

test("in a browser, links to the site open a new tab", async (t) => {
    const { app, page, blocked } = await session(t, data.signedIn());
    await Promise.all([page.context().waitForEvent("page"), page.getByText("Upgrade to Premium Plus").click()]);
    await until(() => blocked.includes(`${SITE_URL}upgrade`), "the new tab's request");
    assert.equal(page.url(), app.url);
    assert.equal(app.commandsOf("open_link").length, 0);
});

test("the log dialog copies its lines and follows new ones", async (t) => {
    const { app, page } = await session(t, data.signedIn());
    app.set({ type: "error", message: "\"game_id\" must be a positive whole number" });
    await page.click("#info-button");
    await page.getByRole("button", { name: "Logs" }).click();
    await page.getByText("13 lines. Copy them into a support ticket when asked.").waitFor();
    await page.click("#copy-logs");
    await page.getByRole("button", { name: "Copied" }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const lines = copied.split("\n");
    assert.equal(lines.length, 13);
    assert.equal(lines[0], "09:30:00 [info] Ombrix 1.0.0 starting");
    assert.equal(lines[12], "[error] \"game_id\" must be a positive whole number");
    // A full log keeps its length, yet the box still follows each new line.
    app.set(data.logs(2000));
    await page.getByText("2,000 lines.", { exact: false }).waitFor();
    const box = page.locator(".log-box");
    const atBottom = () => box.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 24);
    for (let n = 0; n < 30; n++) app.set(data.logLine(`step ${n}`));
    await page.locator(".log-line", { hasText: "step 29" }).waitFor();
    await page.getByText("2,000 lines.", { exact: false }).waitFor();
    await until(atBottom, "the box to follow the newest line");
    // Scrolled up, the box stays where the user put it.
    await box.evaluate((el) => new Promise((scrolled) => {
        el.addEventListener("scroll", scrolled, { once: true });
        el.scrollTop = 0;
    }));
    app.set(data.logLine("one more"));
    await page.locator(".log-line", { hasText: "one more" }).waitFor();
    assert.equal(await box.evaluate((el) => el.scrollTop), 0);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#logs-dialog").count(), 0);
});

test("quiet pings go out on focus, but not while a job is at work", async (t) => {
    const messages = data.signedIn();
    messages.job = data.runningJob();
    const { app, page } = await session(t, messages);
    await page.locator("#running").waitFor();
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await focus();
    await new Promise((resolve) => setTimeout(resolve, 200));
    app.set(data.idleJob());
    await page.locator("#wizard").waitFor();
    assert.equal(app.commandsOf("ping").length, 0, "no ping while the job ran");
    await focus();
    await until(() => app.commandsOf("ping").length === 1, "a ping on focus");
    assert.deepEqual(app.commandsOf("ping")[0], { type: "ping" });
});

// Each screen in both colour schemes, for people to look at; the test only walks them.
test("the running view tells at a glance how far, how fast, how long, and on what, and stops claiming it runs once the app is lost", async (t) => {
    const messages = data.signedIn();
    messages.job = data.runningJob({ candidates: 734 });
    const { app, page } = await session(t, messages);
    await page.locator("#progress-stats").waitFor();
    assert.equal(await page.locator("#stat-candidates dd").innerText(), "734\nkept so far, the best first");
    assert.deepEqual(await page.locator("#progress-stats dt").allInnerTexts(), ["DONE", "RATE", "CANDIDATES", "LEFT"]);
    await shootLayouts(page, "running-gpus");

    // Elapsed moves by seconds across the minute: never from "54 s" to "2 min".
    for (const [ms, shown] of [[54000, "0:54"], [63000, "1:03"], [3723000, "1:02:03"]]) {
        app.set(data.runningJob({ elapsed_ms: ms }));
        await page.locator("#running .fact:last-child dd", { hasText: shown }).waitFor();
    }
    // A processor search says how many threads search.
    app.set(data.devices("cpu"));
    app.set(data.runningJob({ devices: ["AMD Ryzen 9 7950X 16-Core Processor"], device_usage: [], pairs_per_second: 41000000 }));
    assert.equal(await page.locator("#threads").innerText(), "32 threads of the processor search.");
    assert.match(await page.locator("#stat-left dd").innerText(), /^about [\d.]+ h\nfinishes (\d\d:\d\d|[A-Z][a-z]+ \d+, \d{4} at \d\d:\d\d)$/);
    await shootLayouts(page, "running-processor");

    // A send the site does not answer says which try is under way and when the next comes.
    app.set(data.runningJob({ state: "submitting", message: "Sending the results…", device_usage: [],
        site_attempt: { number: 2, of: 4, next_at: Date.now() + 8000 } }));
    await page.locator("#site-attempt", { hasText: /^The site did not answer try 2 of 4; the next starts at \d\d:\d\d:\d\d…$/ }).waitFor();
    assert.equal(await page.locator("#conn").innerText(), "Site not answering");
    await shootLayouts(page, "running-site-waits");

    app.set(data.runningJob());
    app.disconnect(true);
    await page.locator("#running-stale").waitFor();
    assert.equal(await page.locator("#running .chip").innerText(), "not known");
    await shootLayouts(page, "running-app-lost");
});

test("a table of list scores stays inside the page and a few lines a row on a phone, and keeps Hits and View on a desktop", async (t) => {
    const messages = data.signedIn("premium_plus");
    const lists = (seed) => Array.from({ length: 12 }, (_, i) => ((seed * 7 + i * 13) % 1000) / 997.123456789);
    const rows = data.resultRows(120).map((row) => ({
        seed: row.seed, offset: row.offset, hits: row.hits, list: row.list, sent: row.sent,
        consensus_score: 0.9728372238736032 - row.seed / 1e12, window_scores: lists(row.seed), window_weights: lists(row.seed + 1),
    }));
    messages.job = { ...data.idleJob(), state: "done", request: data.request() };
    messages.results = data.results({ columns: ["consensus_score", "window_scores", "window_weights"], rows,
        request: { ...data.request(), algorithm: "multi_window_consensus", method: "Multi-Window Consensus" } });
    const { page } = await session(t, messages);
    await page.locator("#results table").waitFor();
    await shootLayouts(page, "results-consensus");
    // Twelve scores a cell wrap to a few lines, not one a line in a sliver of a column.
    await page.setViewportSize({ width: 390, height: 844 });
    const row = await page.locator("#results tbody tr:first-child").boundingBox();
    assert.ok(row.height < 160, `a row is ${row.height} px tall on a phone`);
    await page.setViewportSize({ width: 1440, height: 900 });
    // Inside the frame, not only the screen: the frame hides what it would have to scroll to.
    const frame = await page.locator("#results .table-frame").boundingBox();
    for (const selector of ["th[data-key=hits]", "#results tbody tr:first-child td.view"]) {
        const box = await page.locator(selector).boundingBox();
        assert.ok(box.x + box.width <= frame.x + frame.width, `${selector} is in view (${box.x + box.width} of ${frame.x + frame.width} px)`);
    }
});

test("screenshots of every screen in light and dark", async (t) => {
    for (const colorScheme of ["light", "dark"]) {
        const app = await startFakeApp({ hello: data.hello() });
        t.after(() => app.close());
        const { page, context } = await openPage(browser, app.url, { colorScheme });
        t.after(() => context.close());
        app.on("select_game", ({ game_id }) => app.set(data.drawings(game_id)));
        await page.getByText("Connecting to the app…").waitFor();
        await screenshot(page, "01-connecting");

        for (const [type, message] of Object.entries(data.firstRun())) if (type !== "hello") app.set(message);
        await page.locator("#token").fill("om_12345");
        await screenshot(page, "02-token-hint");
        app.set(data.user({ token_status: "invalid", tier: null, name: null, email: null }));
        await page.getByText("The site does not know this token.", { exact: false }).waitFor();
        await screenshot(page, "03-token-invalid");

        for (const message of Object.values(data.signedIn("premium"))) app.set(message);
        await page.locator("#wizard").waitFor();
        await chooseGame(page, "powerball", "Powerball");
        await day(page, "first-drawing", "2026-01-03").click();
        await day(page, "last-drawing", "2026-01-14").click();
        await page.fill("#seed-end", "99,999");
        await screenshot(page, "04-wizard");
        await page.click("#game-button");
        await page.fill("#game-search", "texas");
        await screenshot(page, "05-game-picker", { fullPage: false });
        await page.keyboard.press("Escape");

        await page.click("#account-button");
        await screenshot(page, "06-account-menu", { fullPage: false });
        await page.getByRole("button", { name: "Delete Token" }).click();
        await screenshot(page, "07-delete-dialog", { fullPage: false });
        await page.getByRole("button", { name: "Cancel" }).click();
        await page.click("#info-button");
        await page.getByRole("button", { name: "Devices" }).click();
        await screenshot(page, "08-devices-dialog", { fullPage: false });
        const tooOld = "The NVIDIA driver 535.183.01 is older than this build needs (R580 or later): update the driver";
        app.set({ ...data.devices("cpu"), gpu_problem: tooOld });
        await page.locator("#devices-dialog").getByText(tooOld).waitFor();
        await screenshot(page, "08b-driver-too-old", { fullPage: false });
        app.set(data.devices());
        await page.keyboard.press("Escape");
        await page.click("#info-button");
        await page.getByRole("button", { name: "Logs" }).click();
        await screenshot(page, "09-logs-dialog", { fullPage: false });
        await page.keyboard.press("Escape");

        app.set(data.runningJob());
        await page.locator("#running").waitFor();
        await screenshot(page, "10-running");
        app.set({ ...data.idleJob(), state: "done", request: data.request() });
        app.set(data.results());
        await page.locator("#results table").waitFor();
        await screenshot(page, "11-results", { fullPage: false });
        app.set(data.results({ rows: [] }, { state: "failed", hidden: true, retry: true, error: "The site could not be reached." }));
        app.set(data.update({ required: true, minimum_version: "1.2.0", url: "https://varnley.com/download" }));
        await page.locator("#update-banner").waitFor();
        await screenshot(page, "12-update-banner");
        app.set(data.noResults());
        app.set(data.update({ required: true, minimum_version: "1.2.0", message: "Ombrix 1.2 scores Holt-Winters faster.\nPlease update.", url: "https://varnley.com/download" }));
        await page.getByText("Update Ombrix").waitFor();
        await screenshot(page, "13-update");

        app.set(data.update());
        app.set(data.devices("failed"));
        app.set({ ...data.idleJob(), state: "failed", request: data.request(), message: "The site could not be reached, so the job did not start." });
        await page.locator("#cpu-banner").waitFor();
        await screenshot(page, "14-cpu-fallback");
        app.set(data.user({ tier: "premium_plus" }));
        app.set(data.rules("premium_plus"));
        await page.locator("#plan.premium").waitFor();
        await screenshot(page, "15-premium-plus");
        app.disconnect(true);
        await page.locator("#conn", { hasText: "App disconnected" }).waitFor();
        await page.setViewportSize({ width: 420, height: 900 });
        await screenshot(page, "16-narrow-disconnected", { fullPage: false });
    }
});

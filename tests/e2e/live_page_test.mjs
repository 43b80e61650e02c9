// The page's screens in Chromium against the real program and the site simulator: the token
// screen, the game picker, the calendars, a refused account, an update demand, a restarted
// app and the log dialog, with screenshots of each screen in light and dark. The road of a
// job from Start to the stored submission is road_test.mjs's.
// CTest runs it with -DOMBRIX_ROAD_TESTS=ON; by hand, from a ci build:
//   OMBRIX_PROGRAM=build/ci/src/entry/ombrix OMBRIX_SIMULATOR=build/ci/tools/varnley-sim/varnley-sim \
//   OMBRIX_SITE_PORT=47444 OMBRIX_SITE_DIR=build/ci/road-site node --test tests/e2e/live_page_test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { MONTHS } from "../../web/format.js";
import { inEachScheme, screenshot, shootLayouts } from "./browser.mjs";
import { startProgram, openRecordedPage } from "./road_app.mjs";
import { closeSiteAndBrowser, openSiteAndBrowser } from "./road_fixture.mjs";
import { waitFor } from "./road_wait.mjs";

let browser;
let site;
before(async () => ({ site, browser } = await openSiteAndBrowser()));
after(() => closeSiteAndBrowser(site, browser));

// A page on a running program, recorded; closed before `stop` runs, then checked.
async function openOn(t, app, stop = async () => {}) {
    const opened = await openRecordedPage(browser, app.url);
    t.after(async () => {
        await opened.context.close();
        await stop();
        assert.deepEqual(opened.problems, [], "the page logged no errors");
        assert.deepEqual(opened.blocked, [], "the page reached nothing beyond loopback");
    });
    return opened;
}

async function stopCleanly(app) {
    const code = await app.stop();
    assert.equal(code, 0, `ombrix stopped cleanly:\n${app.output()}`);
}

// A fresh site, with the games route answering `catalogue` when given, a program and a page.
async function session(t, { token = "", catalogue } = {}) {
    await site.reset();
    if (catalogue) await site.script("GET /games", [{ status: 200, json: catalogue }], "last");
    const app = await startProgram({ token });
    return { app, ...(await openOn(t, app, () => stopCleanly(app))) };
}

// Each screen as it stands, in both colour schemes.
const shoot = (page, name, options) => inEachScheme(page, () => screenshot(page, `live-${name}`, options));

const text = (page, selector) => page.locator(selector).innerText();

async function openAccountMenu(page) {
    await page.click("#account-button");
    await page.locator("#account-menu").waitFor();
}

async function refreshAccount(page) {
    await openAccountMenu(page);
    await page.getByRole("button", { name: "Refresh Token" }).click();
}

async function showMonth(page, calendar, month) {
    const [year, number] = month.split("-").map(Number);
    const wanted = year * 12 + number;
    for (let step = 0; step < 48; step++) {
        const [name, shownYear] = (await text(page, `#${calendar} .calendar-title`)).split(" ");
        const shown = Number(shownYear) * 12 + MONTHS.indexOf(name) + 1;
        if (shown === wanted) return;
        await page.click(`#${calendar} [aria-label="${shown > wanted ? "Previous month" : "Next month"}"]`);
    }
    assert.fail(`the calendar ${calendar} never showed ${month}`);
}

const TOKEN_HINT = "An access token is \"om_\" followed by 64 hex characters.";

test("the first run asks for a token, hints at a malformed one, says why the site refuses one, and takes a good one home", async (t) => {
    const { app, page } = await session(t);
    await page.getByText("Ombrix needs an access token to work with your Varnley account.", { exact: false }).waitFor();
    assert.equal(await page.locator("#account-button").count(), 0);
    await shoot(page, "token-first-run");

    const field = page.locator("#token");
    const button = page.getByRole("button", { name: "Continue" });
    const hex = site.tokens.free.slice(3);
    for (const malformed of [`om_${hex.slice(1)}`, `om_${hex}0`, hex, `om_${hex.slice(1)}g`]) {
        await field.fill(malformed);
        assert.equal(await text(page, "#token-hint"), TOKEN_HINT, malformed);
        assert.ok(await button.isDisabled(), malformed);
    }
    await shoot(page, "token-hint");

    // The site answers these with a token status. While it takes its time, the token screen
    // waits with it, and the home screen never shows in between; then it gives the reason.
    await page.evaluate(() => {
        window.homeShown = false;
        new MutationObserver(() => {
            if (document.querySelector("#account-card, #wizard")) window.homeShown = true;
        }).observe(document.body, { childList: true, subtree: true });
    });
    const reasons = [
        ["invalid", "The site does not know this token. Check that it was copied whole, or generate a new one under Ombrix → Access Tokens and paste it here."],
        ["inactive", "This token was deleted on the site. Generate a new one under Ombrix → Access Tokens and paste it here."],
    ];
    for (const [account, reason] of reasons) {
        await site.script("GET /user", [{ delay_ms: 2000 }]);
        await field.fill(site.tokens[account]);
        await button.click();
        const checking = page.getByRole("button", { name: "Checking…" });
        await checking.waitFor();
        assert.ok(await checking.isDisabled() && await field.isDisabled(), "the form waits for the check");
        await shoot(page, "token-checking");
        await page.locator(".alert-card p.bad", { hasText: reason }).waitFor();
        assert.equal(await field.inputValue(), "", "the field is emptied");
        await shoot(page, `token-refused-${account}`);
    }
    assert.equal(await page.evaluate(() => window.homeShown), false, "the home screen never showed");

    await field.fill(`  ${site.tokens.free}  `);
    await button.click();
    await page.locator("#wizard").waitFor();
    assert.equal(await text(page, "#account-name"), "Fern Abbott");
    assert.equal(await text(page, "#plan"), "Free");
    await page.locator("#conn", { hasText: "Online" }).waitFor();
    await waitFor(() => existsSync(path.join(app.configDir, "auth")), "the typed token to be saved");
    const users = (await site.requests()).filter((request) => request.path.endsWith("/user"));
    assert.equal(users.at(-1).headers.authorization, `Bearer ${site.tokens.free}`, "the token was sent trimmed");
    await shoot(page, "home");
    await openAccountMenu(page);
    await page.getByText("Saved on this computer").waitFor();
    await shoot(page, "account-menu", { fullPage: false });
});

// A catalogue larger than the picker shows: every game of three kinds in 25 states, each
// kind with a badge of its own.
const STATES = [
    "Ohio", "Texas", "Florida", "Georgia", "Maine", "Iowa", "Idaho", "Utah", "Oregon", "Nevada", "Kansas", "Vermont",
    "Alabama", "Arizona", "Colorado", "Delaware", "Indiana", "Kentucky", "Michigan", "Missouri", "Montana",
    "Nebraska", "Virginia", "Wisconsin", "Wyoming",
];
const KINDS = [["Pick 3", "#1f7a3a"], ["Pick 4", "#0b4ea2"], ["Cash 5", "#c8102e"]];
const badge = (name, colour) => `data:image/svg+xml,${encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><circle cx="32" cy="32" r="30" fill="${colour}"/>`
    + `<text x="32" y="41" font-family="sans-serif" font-size="22" font-weight="bold" text-anchor="middle" fill="white">${name.replace(/\D/g, "")}</text></svg>`)}`;
const CATALOGUE = STATES.flatMap((state, s) => KINDS.map(([name, colour], k) => ({
    id: s * KINDS.length + k + 1, name, location: `${state}, USA`, odds: 10 ** (k + 3), logo: badge(name, colour),
})));

test("the game picker finds the site's games by words in any order and shows 60 of them at most", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.premium, catalogue: CATALOGUE });
    await page.locator("#wizard").waitFor();

    await page.click("#game-button");
    await page.fill("#game-search", "usa");
    assert.equal(await page.locator("#game-list li[role=option]").count(), 60);
    assert.equal(await text(page, "#game-list .picker-note"), `${CATALOGUE.length - 60} more: keep typing to narrow the list.`);
    await shoot(page, "game-picker", { fullPage: false });
    await page.locator("#game-list .picker-note").scrollIntoViewIfNeeded();
    await shoot(page, "game-picker-more", { fullPage: false });

    await page.fill("#game-search", "atlantis");
    assert.equal(await text(page, "#game-list .picker-note"), "No game matches “atlantis”.");
    await page.fill("#game-search", "usa 4 OHIO pick");
    const found = page.locator("#game-list li[role=option]");
    assert.equal(await found.count(), 1);
    assert.match(await found.innerText(), /Pick 4\s+Ohio, USA/);
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#game-list").count(), 0);
    assert.match(await text(page, "#game-button"), /Pick 4\s+Ohio, USA/);
    // The program fetches the chosen game's drawings from the site.
    const ohio4 = CATALOGUE.find((game) => game.name === "Pick 4" && game.location === "Ohio, USA");
    await feed.until((m) => m.type === "drawings" && m.game_id === ohio4.id && !m.pending && m.drawings.length > 0, "the game's drawings");
    await page.locator("#first-drawing").waitFor();
});

test("the last drawing's calendar starts at a first drawing in mid-month, and Clear empties both", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.premium });
    await page.locator("#wizard").waitFor();
    await page.click("#game-button");
    await page.fill("#game-search", "powerball");
    await page.locator("#game-list li[role=option]", { hasText: "Powerball" }).click();
    const { drawings } = await feed.until((m) => m.type === "drawings" && m.game_id === 1 && !m.pending && m.drawings.length > 0, "Powerball's drawings");
    const dates = drawings.map((drawing) => drawing.draw_date);

    // A month before the newest, so the last calendar must move forward to reach it.
    const newestMonth = dates.at(-1).slice(0, 7);
    const month = dates.findLast((date) => date.slice(0, 7) < newestMonth).slice(0, 7);
    const inMonth = dates.filter((date) => date.startsWith(month));
    assert.ok(inMonth.length >= 5, `enough drawings in ${month}`);
    const first = inMonth[2];
    const earlierMonth = dates.findLast((date) => date.slice(0, 7) < month).slice(0, 7);
    await showMonth(page, "last-drawing", earlierMonth);
    await showMonth(page, "first-drawing", month);
    await page.locator(`#first-drawing .day[data-date="${first}"]`).click();

    const [year, number] = month.split("-").map(Number);
    assert.equal(await text(page, "#last-drawing .calendar-title"), `${MONTHS[number - 1]} ${year}`, "the last calendar moved to the first drawing's month");
    const days = await page.locator("#last-drawing .day").evaluateAll((buttons) =>
        buttons.map((button) => ({ date: button.dataset.date, enabled: !button.disabled })));
    for (const { date, enabled } of days) {
        assert.equal(enabled, inMonth.includes(date) && date >= first, `${date} pickable`);
    }
    await page.getByText("Now choose the last drawing.", { exact: false }).waitFor();

    const last = inMonth.at(-1);
    await page.locator(`#last-drawing .day[data-date="${last}"]`).click();
    const count = inMonth.length - 2;
    assert.match(await text(page, "#selection"), new RegExp(`^${count} drawings from `));
    const between = await page.locator("#first-drawing .day.between").evaluateAll((buttons) => buttons.map((button) => button.dataset.date));
    assert.deepEqual(between, days.map(({ date }) => date).filter((date) => date > first && date < last));
    await shoot(page, "calendars");

    await page.getByRole("button", { name: "Clear" }).click();
    for (const calendar of ["first-drawing", "last-drawing"]) {
        assert.equal(await text(page, `#${calendar} .calendar-picked`), "Not chosen yet");
    }
    assert.equal(await page.locator("#selection, .day.picked, .day.between").count(), 0);
    await page.getByText("Choose the first drawing.", { exact: false }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Clear" }).count(), 0);
});

test("a token the site refuses with 401 leads to the token screen with the reason, loses its games, and a new token goes home", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.premium });
    await page.locator("#wizard").waitFor();
    await site.setAccount({ token: site.tokens.premium, status: 401 });
    await refreshAccount(page);
    const reason = "The token is not usable any more. Generate a new one under Ombrix → Access Tokens and paste it here.";
    await page.locator(".alert-card p.bad", { hasText: reason }).waitFor();
    assert.equal(await page.getByText("The token is not usable any more.").count(), 1, "the site's sentence shows once");
    assert.equal(await page.locator("#wizard, #account-button").count(), 0);
    await feed.until((m) => m.type === "games" && m.games.length === 0, "the games to be emptied");
    assert.equal(await text(page, "#conn"), "Online", "the site did answer");
    await shoot(page, "token-refused-401");

    await page.locator("#token").fill(site.tokens.premium_plus);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.locator("#wizard").waitFor();
    assert.equal(await text(page, "#plan"), "Premium Plus");
});

test("an update the site demands takes the page over until the site accepts this version again", async (t) => {
    const { page, feed } = await session(t, { token: site.tokens.premium });
    await page.locator("#wizard").waitFor();
    const download = "https://varnley.example/download/ombrix";
    await site.setAccount({
        token: site.tokens.premium, update_required: true, minimum_version: "9.1.0",
        update_message: "Ombrix 9.1 reads the new drawing format.\nYour saved token keeps working.", update_url: download,
    });
    await refreshAccount(page);
    await page.getByText("Update Ombrix").waitFor();
    assert.equal(await text(page, ".alert-card p:has(strong)"), "Version 9.1.0 or later is required.");
    assert.equal(await page.locator(".site-message").evaluate((box) => box.textContent),
        "Ombrix 9.1 reads the new drawing format.\nYour saved token keeps working.");
    assert.equal(await page.getByText("Installed now: version").innerText(), `Installed now: version ${feed.last("hello").version}`);
    assert.equal(await page.getByRole("link", { name: "Download the update" }).getAttribute("href"), download);
    assert.equal(await page.locator("#info-button, #account-button").count(), 0, "no menus on the update screen");
    await shoot(page, "update");

    await site.setAccount({ token: site.tokens.premium, update_required: false });
    await page.getByRole("button", { name: "Check again" }).click();
    await page.locator("#wizard").waitFor();
    assert.equal(feed.last("update").required, false);
});

test("a stopped app shows on the page, which reconnects by itself when the app starts again on its port", async (t) => {
    await site.reset();
    const configDir = await mkdtemp(path.join(tmpdir(), "ombrix-live-"));
    let second;
    const first = await startProgram({ configDir });
    const { page, problems } = await openOn(t, first, async () => {
        try {
            await stopCleanly(second ?? first);
        } finally {
            await rm(configDir, { recursive: true, force: true });
        }
    });
    await page.locator("#token").fill(site.tokens.free);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.locator("#wizard").waitFor();
    await page.locator("#conn", { hasText: "Online" }).waitFor();
    // A game chosen before the restart: the restarted app is asked for its drawings again.
    await page.click("#game-button");
    await page.fill("#game-search", "thunderball");
    await page.locator("#game-list li[role=option]", { hasText: "Thunderball" }).first().click();
    await page.locator("#first-drawing").waitFor();
    // The page that reconnects is this same page, not a reloaded one.
    await page.evaluate(() => (window.loadedOnce = true));

    // Both wordmarks are loaded while the app can still serve them.
    await inEachScheme(page, async () => {});
    const problemsBefore = problems.length;
    await stopCleanly(first);
    const conn = page.locator("#conn", { hasText: "App disconnected" });
    await conn.waitFor();
    assert.equal(await conn.getAttribute("title"), "The page lost the Ombrix app: the program may have closed. Start it again and the page reconnects by itself.");
    assert.ok(await page.locator("#wizard").isVisible(), "the last state stays on the screen");
    await shoot(page, "disconnected");

    second = await startProgram({ port: Number(new URL(first.url).port), configDir });
    await page.locator("#conn", { hasText: "Online" }).waitFor({ timeout: 30000 });
    assert.equal(await page.evaluate(() => window.loadedOnce), true);
    // A change of colour scheme makes the browser fetch that scheme's page icon, which it
    // could not while the app was down; nothing else may have failed meanwhile.
    const whileDown = problems.splice(problemsBefore);
    assert.ok(whileDown.every((problem) => problem === "Failed to load resource: net::ERR_CONNECTION_REFUSED"), whileDown.join("\n"));
    await page.locator("#wizard").waitFor();
    await page.locator("#first-drawing").waitFor({ timeout: 30000 });
    assert.equal(await page.getByText("Fetching the drawings…").count(), 0);
    await shootLayouts(page, "live-restarted-drawings-back");
    await openAccountMenu(page);
    await page.getByText("Saved on this computer").waitFor();
});

test("the log dialog shows the program's log and copies it whole", async (t) => {
    const { page } = await session(t, { token: site.tokens.premium_plus });
    await page.locator("#wizard").waitFor();
    await page.click("#info-button");
    await page.getByRole("button", { name: "Logs" }).click();
    const lines = page.locator("#logs-dialog .log-line");
    await lines.filter({ hasText: "tier premium_plus" }).waitFor();
    const shown = await lines.evaluateAll((rows) => rows.map((row) => row.textContent));
    assert.match(await text(page, "#logs-dialog .log-bar"), new RegExp(`^${shown.length} lines\\. Copy them into a support ticket when asked\\.`));
    await shoot(page, "logs", { fullPage: false });

    await page.click("#copy-logs");
    await page.getByRole("button", { name: "Copied" }).waitFor();
    // New lines may have come in since; the copy starts with those shown, written the same way.
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(copied.startsWith(shown.join("\n")), copied);
    for (const line of shown) assert.match(line, /^\d{2}:\d{2}:\d{2} \[(trace|debug|info|warning|error|critical)\] /);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#logs-dialog").count(), 0);
});

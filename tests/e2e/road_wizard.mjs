// The wizard as a user fills it in the road tests: a token, then a job on Thunderball's
// newest drawings with seeds and offsets small enough for a processor in a sanitizer build.
import { MONTHS } from "../../web/format.js";

// A processor search in a sanitizer build takes seconds for these, minutes for nothing.
export const SMALL = { seedStart: "1", seedEnd: "40", maxOffset: "60" };
export const ENDLESS = { seedStart: "0", seedEnd: "4294967295", maxOffset: "100000" };
export const THUNDERBALL = { search: "thunderball", name: "Thunderball", id: 7 };
export const JOB_TIMEOUT = 180000;

export async function signIn(page, token) {
    await page.locator("#token").fill(token);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.locator("#wizard").waitFor();
}

async function pickDay(page, calendar, date) {
    const [year, month] = date.split("-").map(Number);
    const wanted = year * 12 + month;
    for (let step = 0; step < 48; step++) {
        const [name, shownYear] = (await page.locator(`#${calendar} .calendar-title`).innerText()).split(" ");
        const shown = Number(shownYear) * 12 + MONTHS.indexOf(name) + 1;
        if (shown === wanted) break;
        await page.click(`#${calendar} [aria-label="${shown > wanted ? "Previous month" : "Next month"}"]`);
    }
    await page.locator(`#${calendar} .day[data-date="${date}"]`).click();
}

// Fills the wizard for the newest `count` drawings of Thunderball and presses Start, unless
// `start` is false.
export async function startJob(page, feed, { method, count, seeds, start = true }) {
    await page.click("#game-button");
    await page.fill("#game-search", THUNDERBALL.search);
    await page.locator("#game-list li[role=option]", { hasText: THUNDERBALL.name }).first().click();
    const { drawings } = await feed.until(
        (m) => m.type === "drawings" && m.game_id === THUNDERBALL.id && m.drawings.length > 0, "the game's drawings");
    const dates = drawings.map((drawing) => drawing.draw_date).slice(-count);
    await pickDay(page, "first-drawing", dates[0]);
    await pickDay(page, "last-drawing", dates.at(-1));
    if (method) await page.locator("label.option", { has: page.locator(".option-name", { hasText: method }) }).click();
    await page.fill("#seed-start", seeds.seedStart);
    await page.fill("#seed-end", seeds.seedEnd);
    await page.fill("#max-offset", seeds.maxOffset);
    if (start) await page.click("#start");
    return dates;
}

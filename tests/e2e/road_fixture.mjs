// The simulator and the Chromium that a whole file of road tests shares, and one test's fresh
// program and recorded page on them.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { ARTIFACTS, launchChromium } from "./browser.mjs";
import { openRecordedPage, startProgram } from "./road_app.mjs";
import { startSite } from "./road_site.mjs";

export async function openSiteAndBrowser() {
    const site = await startSite();
    try {
        return { site, browser: await launchChromium() };
    } catch (error) {
        await site.close();
        throw error;
    }
}

export async function closeSiteAndBrowser(site, browser) {
    await browser?.close();
    await site?.close();
}

// The program's output and the messages the page received, for reading after a failure.
async function keepOutput(testName, output, messages) {
    const directory = path.join(ARTIFACTS, "..", "road");
    await mkdir(directory, { recursive: true });
    const name = testName.replace(/[^A-Za-z0-9]+/g, "-").slice(0, 60);
    const received = messages.filter((m) => m.type !== "log").map((m) => JSON.stringify(m)).join("\n");
    await writeFile(path.join(directory, `${name}.log`), `${output}\n--- page messages ---\n${received}\n`);
}

// A fresh site, program and page per test; the program must then stop cleanly. `prepare` runs
// on the fresh site before the program starts; `setup` gets the page before it opens its own
// connection to the program; `pacing` runs the paced program on that pacing file (pacing.mjs).
export async function openSession(t, site, browser, { token = "", prepare, setup, pacing } = {}) {
    await site.reset();
    await prepare?.();
    const app = await startProgram({ token, pacing });
    const opened = await openRecordedPage(browser, app.url, { setup });
    t.after(async () => {
        await opened.context.close();
        const code = await app.stop();
        await keepOutput(t.name, app.output(), opened.feed.messages);
        assert.equal(code, 0, `ombrix stopped cleanly:\n${app.output()}`);
        assert.deepEqual(opened.problems, [], "the page logged no errors");
        assert.deepEqual(opened.blocked, [], "the page reached nothing beyond loopback");
    });
    return { app, ...opened };
}

// One run of the program on a configuration directory that outlives it, with its page, both
// closed when the test ends; with `pacing`, the paced program on that pacing file.
export async function openRun(t, browser, { token, configDir, pacing }) {
    const app = await startProgram({ token, configDir, pacing });
    const opened = await openRecordedPage(browser, app.url);
    t.after(async () => {
        await opened.context.close();
        await app.stop();
    });
    await opened.page.locator("#wizard").waitFor();
    return { app, ...opened };
}

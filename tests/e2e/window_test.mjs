// The page in the program's own window (WebKitGTK) under an X server of the test's own, looked at
// as a user sees it: the wizard with its numbered steps, a job running and its results, in light
// and dark. Chromium drives the app beside the window; the window shows the same app state.
// CTest runs it with -DOMBRIX_ROAD_TESTS=ON; by hand, from a ci build:
//   OMBRIX_PROGRAM=build/ci/src/entry/ombrix OMBRIX_SIMULATOR=build/ci/tools/varnley-sim/varnley-sim \
//   OMBRIX_SITE_PORT=47444 OMBRIX_SITE_DIR=build/ci/road-site node --test tests/e2e/window_test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { ARTIFACTS } from "./browser.mjs";
import { openRecordedPage } from "./road_app.mjs";
import { closeSiteAndBrowser, openSiteAndBrowser } from "./road_fixture.mjs";
import { waitFor } from "./road_wait.mjs";
import { JOB_TIMEOUT, SMALL, startJob } from "./road_wizard.mjs";

const SNAPSHOT = path.join(path.dirname(fileURLToPath(import.meta.url)), "x11_snapshot.py");
const run = promisify(execFile);

let browser;
let site;
before(async () => ({ site, browser } = await openSiteAndBrowser()));
after(() => closeSiteAndBrowser(site, browser));

// An X server on a display number it picks itself, so that no other X server is disturbed.
async function startXvfb(t) {
    const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1440x900x24", "-nolisten", "tcp"],
        { stdio: ["ignore", "ignore", "pipe", "pipe"] });
    let number = "";
    let errors = "";
    server.stdio[3].setEncoding("utf8").on("data", (text) => (number += text));
    server.stderr.setEncoding("utf8").on("data", (text) => (errors += text));
    let exited = false;
    const ended = new Promise((resolve) => server.on("exit", () => resolve((exited = true))));
    t.after(async () => {
        server.kill("SIGTERM");
        await ended;
    });
    await waitFor(() => exited || number.includes("\n"), "Xvfb to name its display");
    if (exited) throw new Error(`Xvfb did not start: ${errors}`);
    return `:${number.trim()}`;
}

// The program in window mode on that display, with no browser to fall back to.
async function startWindow(t, display, { dark }) {
    const configDir = await mkdtemp(path.join(tmpdir(), "ombrix-window-"));
    const noPrograms = await mkdtemp(path.join(tmpdir(), "ombrix-path-"));
    const child = spawn(process.env.OMBRIX_PROGRAM, ["--port", "0", "--verbose"], {
        env: {
            ...process.env, DISPLAY: display, WAYLAND_DISPLAY: "", PATH: noPrograms, OMBRIX_FORCE_CPU: "1",
            OMBRIX_CONFIG_DIR: configDir, OMBRIX_TOKEN: site.tokens.premium_plus,
            WEBKIT_DISABLE_DMABUF_RENDERER: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1",
            GTK_THEME: dark ? "Adwaita:dark" : "Adwaita", ASAN_OPTIONS: "detect_leaks=0",
        },
        stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    child.stdout.setEncoding("utf8").on("data", (text) => (output += text));
    child.stderr.setEncoding("utf8").on("data", (text) => (output += text));
    let code;
    const ended = new Promise((resolve) => child.on("exit", (exit, signal) => resolve((code = exit ?? signal))));
    t.after(async () => {
        if (code === undefined) child.kill("SIGTERM");
        await ended;
        await rm(configDir, { recursive: true, force: true });
        await rm(noPrograms, { recursive: true, force: true });
    });
    const opened = () => output.match(/Opening the app window \(webview [^)]*\) on (http:\/\/127\.0\.0\.1:\d+\/)/);
    await waitFor(() => code !== undefined || opened(), "the app window to open", 60000);
    if (code !== undefined) throw new Error(`ombrix ended with ${code}:\n${output}`);
    return { url: opened()[1], output: () => output };
}

// The screen once a page is drawn on it and holds still, and it differs from `before`.
async function snapshot(display, name, before = null) {
    await mkdir(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, `${name}.png`);
    let last = null;
    await waitFor(async () => {
        const { stdout } = await run("python3", [SNAPSHOT, display, file]);
        const now = await readFile(file);
        const drawn = Number(stdout) > 20 && (before === null || !now.equals(before));
        const still = drawn && last !== null && now.equals(last);
        last = now;
        return still;
    }, `the window to show ${name}`, 60000);
    return last;
}

for (const dark of [false, true]) {
    const scheme = dark ? "dark" : "light";
    test(`the app window shows the numbered wizard, a running job and its results (${scheme})`, async (t) => {
        await site.reset();
        const display = await startXvfb(t);
        const app = await startWindow(t, display, { dark });
        const { page, feed, context } = await openRecordedPage(browser, app.url);
        t.after(() => context.close());
        await page.locator("#wizard").waitFor();
        const top = await snapshot(display, `window-wizard-${scheme}`);
        // Down to the steps below the fold: the drawings step must read 4 here as in Chromium.
        await run("python3", [SNAPSHOT, display, "--scroll", "12"]);
        const wizard = await snapshot(display, `window-wizard-steps-${scheme}`, top);

        await startJob(page, feed, { count: 8, seeds: SMALL });
        await feed.until((m) => m.type === "results" && m.present && m.submission.state === "sent", "the results", JOB_TIMEOUT);
        await snapshot(display, `window-results-${scheme}`, wizard);
        assert.doesNotMatch(app.output(), /could not be opened|default browser/);
    });
}

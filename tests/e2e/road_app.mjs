// The real ombrix for the road tests: host-only on a free port, on the processor, with a
// configuration directory of its own, and a page in Chromium that records every message.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { openPage } from "./browser.mjs";
import { waitFor } from "./road_wait.mjs";

export const PROGRAM = process.env.OMBRIX_PROGRAM;
// The same program with a search a test can pace or hold (pacing.mjs).
export const PACED_PROGRAM = process.env.OMBRIX_PACED_PROGRAM;

// A restart passes the port and configuration directory of the run before; a directory
// passed in outlives the run, so the caller removes it. With `pacing` (a pacing file's path)
// the paced program runs, its searches following that file.
export async function startProgram({ token = "", port = 0, configDir: kept, pacing } = {}) {
    const configDir = kept ?? (await mkdtemp(path.join(tmpdir(), "ombrix-road-")));
    const env = { ...process.env, OMBRIX_FORCE_CPU: "1", OMBRIX_CONFIG_DIR: configDir, OMBRIX_TOKEN: token };
    if (pacing) env.OMBRIX_TEST_PACING = pacing;
    // Verbose, so that the output a failed test keeps tells the whole story.
    const child = spawn(pacing ? PACED_PROGRAM : PROGRAM, ["--host", "127.0.0.1", "--port", String(port), "--verbose"], {
        env,
        stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    let exitCode;
    child.stdout.setEncoding("utf8").on("data", (text) => (output += text));
    child.stderr.setEncoding("utf8").on("data", (text) => (output += text));
    const ended = new Promise((resolve) => child.on("exit", (code, signal) => {
        exitCode = code ?? signal;
        resolve(exitCode);
    }));
    const listening = () => output.match(/Listening on (http:\/\/127\.0\.0\.1:\d+)/);
    await waitFor(() => exitCode !== undefined || listening(), "ombrix to listen", 60000);
    if (exitCode !== undefined) throw new Error(`ombrix ended with ${exitCode} before listening:\n${output}`);
    return {
        url: `${listening()[1]}/`,
        configDir,
        output: () => output,
        // A crash: the program gets no chance to tidy up.
        kill: () => child.kill("SIGKILL"),
        // Returns the exit code; a directory of its own goes whatever the program did.
        async stop() {
            if (exitCode === undefined) child.kill("SIGTERM");
            const code = await ended;
            if (!kept) await rm(configDir, { recursive: true, force: true });
            return code;
        },
    };
}

// `feed` holds every message the page received, and waits for one that matches.
export async function openRecordedPage(browser, url, { setup } = {}) {
    const opened = await openPage(browser, url);
    await setup?.(opened.page);
    const messages = [];
    opened.page.on("websocket", (socket) => socket.on("framereceived", ({ payload }) => {
        try {
            messages.push(JSON.parse(payload));
        } catch {
            // the page ignores what is not JSON, and so does the record
        }
    }));
    // openPage's socket opened before the recorder was there; a fresh one is recorded whole.
    await opened.page.reload();
    const feed = {
        messages,
        last: (type) => messages.findLast((message) => message.type === type),
        async until(match, what, timeout) {
            await waitFor(() => messages.some(match), what, timeout);
            return messages.findLast(match);
        },
    };
    return { ...opened, feed };
}

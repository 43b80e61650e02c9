// tools/varnley-sim for the road tests: started on the port and in the directory that the
// program under test was built to trust, with its control API.
import { spawn } from "node:child_process";
import { mkdir, readFile } from "node:fs/promises";
import https from "node:https";
import { waitFor } from "./road_wait.mjs";

export const SIMULATOR = process.env.OMBRIX_SIMULATOR;
export const SITE_PORT = Number(process.env.OMBRIX_SITE_PORT);
export const SITE_DIR = process.env.OMBRIX_SITE_DIR;

// The simulator ends by itself with this process, and on close().
export async function startSite() {
    await mkdir(SITE_DIR, { recursive: true });
    const child = spawn(SIMULATOR, ["--port", String(SITE_PORT), "--dir", SITE_DIR, "--quiet"], {
        stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    let exited = false;
    child.stdout.setEncoding("utf8").on("data", (text) => (out += text));
    child.stderr.setEncoding("utf8").on("data", (text) => (err += text));
    const ended = new Promise((resolve) => child.on("exit", (code) => {
        exited = true;
        resolve(code);
    }));
    await waitFor(() => exited || /^READY .*\n/m.test(out), "the site simulator's READY line", 60000);
    if (exited) throw new Error(`the site simulator did not start (is port ${SITE_PORT} in use?): ${err}`);
    const ready = JSON.parse(out.match(/^READY (.*)$/m)[1]);
    const ca = await readFile(ready.ca_file);

    const control = (method, path, body) => new Promise((resolve, reject) => {
        const request = https.request({
            host: "127.0.0.1", port: SITE_PORT, path, method, ca,
            headers: { "content-type": "application/json" },
        }, (response) => {
            let text = "";
            response.setEncoding("utf8").on("data", (chunk) => (text += chunk)).on("end", () => {
                if (response.statusCode === 200) resolve(text ? JSON.parse(text) : null);
                else reject(new Error(`${method} ${path}: HTTP ${response.statusCode} ${text}`));
            });
        });
        request.on("error", reject);
        request.end(body === undefined ? undefined : JSON.stringify(body));
    });

    return {
        origin: ready.origin,
        tokens: ready.tokens,
        reset: () => control("POST", "/_sim/reset", {}),
        script: (route, answers, then = "normal") => control("POST", "/_sim/faults", { route, answers, then }),
        setAccount: (account) => control("POST", "/_sim/account", account),
        requests: () => control("GET", "/_sim/requests"),
        submissions: () => control("GET", "/_sim/submissions"),
        async close() {
            child.kill("SIGTERM");
            await ended;
        },
    };
}

// A listener on every address as a user meets it: Chromium opens the address Ombrix printed,
// keeps the key as a cookie and drops it from the address bar, and works on from there; a
// browser without the cookie gets the page that says where the key is. Plain HTTP and TLS.
// Runs inside own_network, so nothing outside can reach the listener: Chromium reaches it
// through loopback, by 192.0.2.1 and by 127.0.0.1.
import { spawn, execFileSync } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { inEachScheme, launchChromium, shootLayouts } from "../e2e/browser.mjs";

const PROGRAM = process.env.OMBRIX_PROGRAM;
const WRITE_CERTIFICATE = process.env.OMBRIX_WRITE_CERTIFICATE;
const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../test-artifacts/access");
const WITHOUT_KEY = "403 Forbidden\nOpen the address Ombrix printed when it started.\n";
const OWN_ADDRESS = "192.0.2.1";

async function waitFor(condition, what, timeout = 30000) {
    const deadline = Date.now() + timeout;
    while (!(await condition())) {
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 25));
    }
}

// Ombrix on every address; returns the addresses it printed and a way to stop it.
async function startOmbrix(port, extraArgs = [], accessKey = "") {
    const configDir = await mkdtemp(path.join(tmpdir(), "ombrix-access-"));
    const child = spawn(PROGRAM, ["--host", "0.0.0.0", "--port", String(port), ...extraArgs], {
        env: { ...process.env, OMBRIX_FORCE_CPU: "1", OMBRIX_CONFIG_DIR: configDir, OMBRIX_TOKEN: "", OMBRIX_ACCESS_KEY: accessKey },
        stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    let exitCode;
    child.stdout.setEncoding("utf8").on("data", (text) => (out += text));
    child.stderr.setEncoding("utf8").on("data", (text) => (err += text));
    // "close", not "exit": by then everything the program wrote has been read.
    const ended = new Promise((resolve) => child.on("close", (code, signal) => resolve((exitCode = code ?? signal))));
    const printed = () => [...out.matchAll(/^Ombrix is running at (\S+)$/gm)].map((match) => match[1]);
    await waitFor(() => exitCode !== undefined || printed().length === 2, "ombrix to print its addresses", 60000);
    if (exitCode !== undefined) throw new Error(`ombrix ended with ${exitCode}:\n${out}${err}`);
    return {
        addresses: printed(),
        out: () => out,
        err: () => err,
        async stop() {
            if (exitCode === undefined) child.kill("SIGTERM");
            const code = await ended;
            await rm(configDir, { recursive: true, force: true });
            return code;
        },
    };
}

// Nothing but this machine's own two addresses may be asked for.
async function newContext(browser, options = {}) {
    const context = await browser.newContext({ viewport: { width: 1100, height: 800 }, reducedMotion: "reduce", ...options });
    const blocked = [];
    await context.route((url) => ![OWN_ADDRESS, "127.0.0.1"].includes(url.hostname), (route) => {
        blocked.push(route.request().url());
        return route.abort();
    });
    return { context, blocked };
}

// Opens the printed address and checks that the page ends up working on the cookie alone.
async function openPrinted(context, printed, scheme, port) {
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    const hellos = [];
    page.on("websocket", (socket) => socket.on("framereceived", ({ payload }) => {
        if (String(payload).includes('"type":"hello"')) hellos.push(payload);
    }));
    const response = await page.goto(printed);
    assert.equal(response.status(), 200);
    // The key is gone from the address bar, and so from the history.
    assert.equal(page.url(), `${scheme}://${OWN_ADDRESS}:${port}/`);
    const request = response.request().redirectedFrom();
    assert.ok(request, "the keyed address is answered with a redirect");
    assert.equal(request.url(), printed);
    // The page works: its WebSocket went through on the cookie, so Continue can be pressed.
    await page.locator("#token-title").waitFor();
    await page.fill("#token", `om_${"a".repeat(64)}`);
    await page.locator("button[type=submit]:not([disabled])").waitFor();
    await waitFor(() => hellos.length > 0, "the hello message");
    assert.deepEqual(problems, []);
    return page;
}

// A script's own key: taken, never printed, and enough to read a document.
test("a key given by a script is asked for and kept out of the output", async () => {
    const key = "a-script-key-0123456789-abcdefghij";
    const ombrix = await startOmbrix(6336, [], key);
    try {
        assert.deepEqual(ombrix.addresses, [`http://${OWN_ADDRESS}:6336/?key=…`, "http://127.0.0.1:6336/?key=…"]);
        assert.equal(ombrix.out().includes(key) || ombrix.err().includes(key), false);
        const health = await fetch(`http://${OWN_ADDRESS}:6336/api/health?key=${key}`);
        assert.equal(health.status, 200);
        assert.equal(await health.text(), '{"status":"ok","version":"1.0.0"}');
        const refused = await fetch(`http://${OWN_ADDRESS}:6336/api/health`);
        assert.equal(refused.status, 403);
    } finally {
        assert.equal(await ombrix.stop(), 0, ombrix.out() + ombrix.err());
    }
});

describe("a listener on every address", () => {
    let browser;
    before(async () => {
        await mkdir(ARTIFACTS, { recursive: true });
        browser = await launchChromium();
    });
    after(async () => browser?.close());

    // A restart gives a new key: the page still open says so rather than reconnecting in vain,
    // and the address printed anew brings it back.
    test("a page open when Ombrix restarts with a new key says to open the address it printed", async () => {
        const port = 6337;
        let ombrix = await startOmbrix(port);
        const keyed = await newContext(browser);
        try {
            const page = await openPrinted(keyed.context, ombrix.addresses[0], "http", port);
            // Both wordmarks are loaded while the first run still serves them.
            await inEachScheme(page, async () => {});
            assert.equal(await ombrix.stop(), 0, ombrix.out() + ombrix.err());
            ombrix = await startOmbrix(port);
            const banner = page.locator("#disconnected.refused");
            await banner.waitFor({ timeout: 30000 });
            assert.match(await banner.innerText(), /^Ombrix refuses this page's connection: the program was restarted\. .* Open the address Ombrix printed when it\s+started, with its new key/s);
            assert.match(await banner.innerText(), /The program answered: “Open the address Ombrix printed when it started\.”/);
            assert.equal(await page.locator("#conn").innerText(), "Connection refused");
            await shootLayouts(page, "access-refused-after-restart");
            await page.goto(ombrix.addresses[0]);
            await page.locator("#token-title").waitFor();
            await page.locator("#conn", { hasText: "Connection refused" }).waitFor({ state: "detached" });
            assert.deepEqual(keyed.blocked, []);
        } finally {
            await keyed.context.close();
            assert.equal(await ombrix.stop(), 0, ombrix.out() + ombrix.err());
        }
    });

    for (const scheme of ["http", "https"]) {
        test(`asks the key over ${scheme} and keeps it as a cookie`, async () => {
            const port = scheme === "http" ? 6334 : 6335;
            let tlsArgs = [];
            let certificateDir;
            if (scheme === "https") {
                certificateDir = await mkdtemp(path.join(tmpdir(), "ombrix-access-certificate-"));
                execFileSync(WRITE_CERTIFICATE, [certificateDir, `IP:${OWN_ADDRESS}`, "IP:127.0.0.1"]);
                tlsArgs = ["--certificate", path.join(certificateDir, "certificate.pem"),
                           "--private-key", path.join(certificateDir, "private-key.pem")];
            }
            const ombrix = await startOmbrix(port, tlsArgs);
            try {
                const [byOwnAddress, byLoopback] = ombrix.addresses;
                const key = new URL(byOwnAddress).searchParams.get("key");
                assert.match(key, /^[0-9a-f]{48}$/);
                assert.equal(byOwnAddress, `${scheme}://${OWN_ADDRESS}:${port}/?key=${key}`);
                assert.equal(byLoopback, `${scheme}://127.0.0.1:${port}/?key=${key}`);

                // The certificate is the test's own: the browser is told to take it.
                const options = scheme === "https" ? { ignoreHTTPSErrors: true } : {};
                const keyed = await newContext(browser, options);
                const page = await openPrinted(keyed.context, byOwnAddress, scheme, port);
                const [cookie] = await keyed.context.cookies();
                assert.equal(cookie.name, `ombrix-key-${port}`);
                assert.equal(cookie.value, key);
                assert.equal(cookie.httpOnly, true);
                assert.equal(cookie.sameSite, "Strict");
                assert.equal(cookie.path, "/");
                assert.equal(cookie.secure, scheme === "https");
                // Scripts on the page cannot read it.
                assert.equal(await page.evaluate(() => document.cookie), "");
                await page.screenshot({ path: path.join(ARTIFACTS, `opened-${scheme}.png`) });
                // A reload, and a document read by the page's own origin, go on the cookie.
                assert.equal((await page.reload()).status(), 200);
                await page.locator("#token-title").waitFor();
                assert.equal(await page.evaluate(async () => (await fetch("/api/health")).status), 200);
                assert.deepEqual(keyed.blocked, []);
                await keyed.context.close();

                // Another browser, without the cookie, by either address: the page that says
                // where the key is, and no WebSocket.
                const stranger = await newContext(browser, options);
                const other = await stranger.context.newPage();
                for (const address of [`${scheme}://${OWN_ADDRESS}:${port}/`, `${scheme}://127.0.0.1:${port}/`,
                                       `${scheme}://${OWN_ADDRESS}:${port}/?key=${"0".repeat(48)}`]) {
                    const refused = await other.goto(address);
                    assert.equal(refused.status(), 403, address);
                    assert.equal(await refused.text(), WITHOUT_KEY);
                }
                await other.screenshot({ path: path.join(ARTIFACTS, `refused-${scheme}.png`) });
                const socket = await other.evaluate((url) => new Promise((resolve) => {
                    const ws = new WebSocket(url);
                    ws.onopen = () => resolve("open");
                    ws.onerror = () => resolve("refused");
                }), `${scheme === "https" ? "wss" : "ws"}://${OWN_ADDRESS}:${port}/ws`);
                assert.equal(socket, "refused");
                assert.deepEqual(await stranger.context.cookies(), []);
                await stranger.context.close();
            } finally {
                assert.equal(await ombrix.stop(), 0, ombrix.out() + ombrix.err());
                if (certificateDir) await rm(certificateDir, { recursive: true, force: true });
            }
            // Read once the program has ended: its warning and its addresses come by two pipes,
            // in no fixed order.
            assert.equal(ombrix.err().includes("the access key and everything on the page travel in the clear"),
                         scheme === "http");
        });
    }
});

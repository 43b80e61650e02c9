// Debian's Chromium driven by playwright-core, with a fresh profile for every launch.
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const ARTIFACTS = path.join(root, "test-artifacts", "page");

// Playwright gives each launch a new temporary --user-data-dir of its own.
export function launchChromium() {
    return chromium.launch({
        executablePath: "/usr/bin/chromium",
        args: [
            "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
        ],
    });
}

// With `clock`, the page's timers are Playwright's to run, and window.socketCloses counts
// the closes of the page's WebSockets, so a test can wait for each before moving time on.
export async function openPage(browser, url, { colorScheme = "light", width = 1100, height = 900, clock = false } = {}) {
    const context = await browser.newContext({ colorScheme, viewport: { width, height }, reducedMotion: "reduce" });
    if (clock) {
        await context.clock.install();
        await context.addInitScript(() => {
            const Native = window.WebSocket;
            window.socketCloses = 0;
            window.WebSocket = class extends Native {
                constructor(...args) {
                    super(...args);
                    this.addEventListener("close", () => window.socketCloses++);
                }
            };
        });
    }
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
    // Nothing may leave the machine: requests beyond loopback are stopped and noted.
    const blocked = [];
    await context.route((target) => target.hostname !== "127.0.0.1", (route) => {
        blocked.push(route.request().url());
        return route.abort();
    });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    // The browser reports each refused WebSocket itself; tests of reconnection cause those.
    page.on("console", (message) => {
        if (message.type() === "error" && !message.text().startsWith("WebSocket connection to")) problems.push(message.text());
    });
    await page.goto(url);
    return { page, context, problems, blocked };
}

// The whole page by default; dialogs and menus sit over the viewport, so those take just it.
export async function screenshot(page, name, { fullPage = true } = {}) {
    await mkdir(ARTIFACTS, { recursive: true });
    const scheme = await page.evaluate(() => (matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light"));
    await page.screenshot({ path: path.join(ARTIFACTS, `${name}-${scheme}.png`), fullPage });
}

// The wordmark is a picture per colour scheme: each scheme's is waited for before `action`.
export async function inEachScheme(page, action) {
    for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        await page.waitForFunction(() => [...document.querySelectorAll("picture img")].every((image) => {
            const source = [...image.parentElement.querySelectorAll("source")].find((candidate) => matchMedia(candidate.media).matches);
            const wanted = source ? new URL(source.srcset, location.href).href : image.src;
            return image.currentSrc === wanted && image.complete;
        }));
        await action();
    }
    await page.emulateMedia({ colorScheme: "light" });
}

export const PHONE = { width: 390, height: 844 };
export const DESKTOP = { width: 1440, height: 900 };

// The page as a phone and a desktop show it, in light and dark: four screenshots, and in each
// the page no wider than the screen.
export async function shootLayouts(page, name) {
    const before = page.viewportSize();
    for (const [label, size] of [["390", PHONE], ["1440", DESKTOP]]) {
        await page.setViewportSize(size);
        const width = await page.evaluate(() => document.documentElement.scrollWidth);
        if (width > size.width) throw new Error(`${name}: the page is ${width} px wide on a ${size.width} px screen`);
        await inEachScheme(page, () => screenshot(page, `${name}-${label}`));
    }
    await page.setViewportSize(before);
}

// The contrast of an element's text against the first opaque background under it (WCAG 2).
export async function contrastOf(locator) {
    return locator.evaluate((element) => {
        const rgb = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
        const luminance = ([r, g, b]) => {
            const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
            return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
        };
        let opacity = 1;
        for (let node = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
        let back = [255, 255, 255];
        for (let node = element; node; node = node.parentElement) {
            const color = rgb(getComputedStyle(node).backgroundColor);
            if (color.length === 3 || (color.length === 4 && color[3] === 1)) {
                back = color.slice(0, 3);
                break;
            }
        }
        if (back.length !== 3) back = matchMedia("(prefers-color-scheme: dark)").matches ? [14, 17, 22] : [244, 246, 249];
        const [r, g, b, a = 1] = rgb(getComputedStyle(element).color);
        const alpha = a * opacity;
        const fore = [r, g, b].map((c, i) => c * alpha + back[i] * (1 - alpha));
        const [light, dark] = [luminance(fore), luminance(back)].sort((x, y) => y - x);
        return (light + 0.05) / (dark + 0.05);
    });
}

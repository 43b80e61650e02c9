// The simulator and the Chromium that a whole file of road tests shares.
import { launchChromium } from "./browser.mjs";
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

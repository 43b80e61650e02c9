// How long a job would take here, from the rate the last job of its method measured on this
// computer. Rates are kept in the browser's storage; where there is none, the page says so.
import { state } from "./feed.js";
import { duration, fmt, si } from "./format.js";

const { reactive, watch } = Vue;

const STORAGE_KEY = "ombrix.rates";
// The first seconds of a search warm up; its rate settles after them.
const SETTLED_MS = 3000;

function load() {
    try {
        return JSON.parse(localStorage.getItem(STORAGE_KEY)) ?? {};
    } catch {
        return {};
    }
}

export const rates = reactive(load());

watch(() => state.job, (job) => {
    if (job?.state !== "running" || !(job.pairs_per_second > 0) || (job.elapsed_ms ?? 0) < SETTLED_MS || !job.request) return;
    rates[job.request.algorithm] = { rate: job.pairs_per_second, drawings: job.set_size, devices: job.devices ?? [] };
    try {
        localStorage.setItem(STORAGE_KEY, JSON.stringify(rates));
    } catch {
        // A browser without storage still estimates from this page's own jobs.
    }
});

// { text, tip, long }: `pairs` a BigInt, `method` the rules' method object.
export function estimate(pairs, method, drawings, known = rates) {
    const measured = known[method.id];
    if (!measured) {
        return { text: `How long this takes is not known yet: the first ${method.name} job on this computer measures its speed.`, tip: "", long: false };
    }
    const seconds = Number(pairs) / measured.rate;
    const count = drawings && drawings !== measured.drawings ? ` with ${fmt(measured.drawings)} drawings` : "";
    return {
        text: `About ${duration(seconds)} on this computer, at the ${si(measured.rate)}/s the last ${method.name} job measured${count}.`,
        tip: `${fmt(Math.round(measured.rate))} pairs per second on ${measured.devices.join(", ") || "this computer"}`,
        long: seconds >= 3600,
    };
}

// How long a job would take here, from the rate the last search of its method measured on this
// computer. The program keeps the rates, so every browser and window estimates alike.
import { state } from "./feed.js";
import { duration, fmt, si } from "./format.js";

// { text, tip, long }: `pairs` a BigInt, `method` the rules' method object, `known` the rates
// of the job message.
export function estimate(pairs, method, drawings, known = state.job?.rates ?? {}) {
    const measured = known[method.id];
    if (!measured) {
        return { text: `How long this takes is not known yet: the first ${method.name} job on this computer measures its speed.`, tip: "", long: false };
    }
    const seconds = Number(pairs) / measured.pairs_per_second;
    const count = drawings && drawings !== measured.drawings ? ` with ${fmt(measured.drawings)} drawings` : "";
    return {
        text: `About ${duration(seconds)} on this computer, at the ${si(measured.pairs_per_second)}/s the last ${method.name} job measured${count}.`,
        tip: `${fmt(Math.round(measured.pairs_per_second))} pairs per second on ${measured.devices.join(", ") || "this computer"}`,
        long: seconds >= 3600,
    };
}

// How the page writes numbers, dates, durations and links to the site.
// Pure functions only: the Node tests import this module as it is served.

// The build replaces the placeholder with the site's web address (ending in "/").
export const SITE_URL = "@OMBRIX_SITE_URL@";
export const UPGRADE_URL = `${SITE_URL}upgrade`;

export const MONTHS = [
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December",
];

const grouped = new Intl.NumberFormat("en-US");
const compacted = new Intl.NumberFormat("en-US", { notation: "compact", maximumFractionDigits: 2 });

// Accepts numbers and BigInts (pair counts can pass 2^53).
export function fmt(n) {
    return grouped.format(n);
}

export function compact(n) {
    return compacted.format(n);
}

// Cut from the text rather than parsed as a time, so no time zone can move the day.
export function longDate(date) {
    if (!date) return "";
    const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
    if (!parts) return String(date);
    const [, year, month, day] = parts;
    return `${MONTHS[Number(month) - 1]} ${Number(day)}, ${year}`;
}

export function viewLink({ game, seed, offset, start, end }) {
    const text = `game=${game},seed=${seed},offset=${offset},start=${start},end=${end}`;
    return `${SITE_URL}?om=${encodeURIComponent(btoa(text))}`;
}

export function duration(seconds) {
    if (!Number.isFinite(seconds) || seconds < 0) return "";
    if (seconds < 60) return `${Math.ceil(seconds)} s`;
    if (seconds < 3600) return `${Math.ceil(seconds / 60)} min`;
    if (seconds < 172800) return `${(seconds / 3600).toFixed(1)} h`;
    return `${(seconds / 86400).toFixed(1)} days`;
}

export function deviceSummary(names) {
    const counts = new Map();
    for (const name of names) counts.set(name, (counts.get(name) ?? 0) + 1);
    return [...counts]
        .map(([name, count]) => (count > 1 ? `${count} × ${name}` : name))
        .join(", ");
}

export function parseWhole(text) {
    const digits = String(text ?? "").trim().replace(/[,\s_]/g, "");
    return /^\d+$/.test(digits) ? Number(digits) : NaN;
}

// Rates and counts at a glance: three significant figures and an SI prefix ("14.0 G"), for
// numbers and BigInts alike; the exact number goes in the tooltip beside it.
const PREFIXES = ["", " k", " M", " G", " T", " P", " E", " Z"];
export function si(n) {
    let value = Number(n);
    if (!Number.isFinite(value)) return "";
    let step = 0;
    while (Math.abs(value) >= 999.5 && step < PREFIXES.length - 1) {
        value /= 1000;
        step++;
    }
    if (step === 0) return String(Math.round(value));
    const digits = Math.abs(value) >= 99.95 ? 0 : Math.abs(value) >= 9.995 ? 1 : 2;
    return `${value.toFixed(digits)}${PREFIXES[step]}`;
}

// One way to write a share everywhere: floored, so nothing unfinished reads as 100%.
export function percent(done, total, digits = 2) {
    if (!total) return `${(0).toFixed(digits)}%`;
    const scale = 10n ** BigInt(digits);
    const units = (BigInt(done) * 100n * scale) / BigInt(total);
    const whole = units / scale;
    return digits ? `${whole}.${String(units % scale).padStart(digits, "0")}%` : `${whole}%`;
}

// Elapsed time as a clock that only ever moves forward by seconds: "0:54", "1:03", "2:01:03".
export function clock(seconds) {
    if (!Number.isFinite(seconds) || seconds < 0) return "";
    const total = Math.floor(seconds);
    const pad = (n) => String(n).padStart(2, "0");
    const days = Math.floor(total / 86400);
    const hours = Math.floor((total % 86400) / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const rest = `${pad(minutes)}:${pad(total % 60)}`;
    if (days) return `${days} d ${pad(hours)}:${rest}`;
    if (hours) return `${hours}:${rest}`;
    return `${minutes}:${pad(total % 60)}`;
}

// A moment on this computer's clock, written like longDate: "January 4, 2027 at 20:27"; only
// the time when it is today (relative to `now`).
export function moment(when, now = new Date()) {
    const date = when instanceof Date ? when : new Date(when);
    if (Number.isNaN(date.getTime())) return "";
    const pad = (n) => String(n).padStart(2, "0");
    const time = `${pad(date.getHours())}:${pad(date.getMinutes())}`;
    if (date.toDateString() === now.toDateString()) return time;
    const day = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
    return `${longDate(day)} at ${time}`;
}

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

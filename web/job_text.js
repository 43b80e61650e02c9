// What the job views say, in words: the receipt of a submission, the chosen run of drawings,
// the seed range's check, the progress bar, a job's facts and the site's tries. Pure functions, for the page
// and for Node's tests.

import { fmt, longDate, parseWhole } from "./format.js";

export const MAX_SET = 64;
export const MAX_SEED = 4294967295;
export const MAX_OFFSET = 100000000;

// What became of the results sent to the site: a plain headline, what follows from it, and the
// site's own words and codes in small print under them ({ tone, headline, lines, detail }).
export const ALREADY_HAD = "The site already had these results: they were stored by an earlier send.";

function siteWords(submission) {
    const code = [submission.status ? `HTTP ${submission.status}` : "", submission.code ?? ""].filter(Boolean).join(" ");
    const said = submission.site_said ? `The site said: ${submission.site_said}` : "";
    if (said && code) return `${said} (${code})`;
    return said || (code ? `The site answered ${code}.` : "");
}

function sentReceipt(submission) {
    const { received = 0, saved = 0, rejected = 0 } = submission;
    const already = submission.already_stored ?? 0;
    const others = rejected - already;
    const lines = [];
    let headline;
    if (received > 0 && already === received) {
        headline = ALREADY_HAD;
    } else {
        headline = saved === received ? `The site saved all ${fmt(received)} results.` : `The site saved ${fmt(saved)} of ${fmt(received)} results.`;
        if (already > 0) lines.push(`${fmt(already)} it already had: they were stored by an earlier send.`);
    }
    if (others > 0) {
        const counts = new Map();
        for (const reason of submission.rejected_reasons ?? []) {
            if (!reason.startsWith("already stored")) counts.set(reason, (counts.get(reason) ?? 0) + 1);
        }
        const listed = [...counts].map(([reason, count]) => (count > 1 ? `${reason} (${count})` : reason)).join("; ");
        lines.push(`${fmt(others)} not stored${listed ? `. The site's reasons: ${listed}.` : "."}`);
    }
    return { tone: others > 0 ? "warn" : "good", headline, lines, detail: storedIn(submission.stored_in) };
}

// The site names the table it stored the results in; the user knows them as public or private.
function storedIn(table) {
    if (!table) return "";
    if (["public", "public_results"].includes(table)) return "Stored on the site among the public results.";
    if (["private", "private_results"].includes(table)) return "Stored on the site among your private results.";
    return `Stored on the site in “${table}”.`;
}

export function receipt(submission) {
    switch (submission.state) {
        case "sending":
            return { tone: "muted", headline: "Sending the results…", lines: [], detail: "" };
        case "sent":
            return sentReceipt(submission);
        case "refused": {
            const lines = [];
            if (submission.kept_for_update) lines.push("These results are kept on this computer: once Ombrix is updated, it offers to send them again.");
            else if (submission.retry) lines.push("The results are kept: Retry sends them again.");
            else lines.push("Nothing was stored on the site, so these results have no page there. Export them to keep a copy.");
            return { tone: "bad", headline: submission.reason || "The site refused these results.", lines, detail: siteWords(submission) };
        }
        case "failed": {
            const lines = [submission.reason].filter(Boolean);
            if (submission.hidden) lines.push("The results are kept and will show once they have been sent.");
            return { tone: "bad", headline: submission.error || "Your results could not be sent.", lines, detail: siteWords(submission) };
        }
        default:
            return { tone: "muted", headline: submission.error ?? "", lines: [], detail: "" };
    }
}

// The chosen run of drawings: null, a partial run (first date only) or a complete one.
export function selection(dates, range, minDrawings = 1) {
    if (!range.first) return null;
    const i = dates.indexOf(range.first);
    if (i < 0) return null;
    if (!range.last) return { partial: true, first: range.first, count: 1 };
    const j = dates.indexOf(range.last);
    if (j < i) return null;
    const count = j - i + 1;
    return {
        partial: false,
        first: range.first,
        last: range.last,
        count,
        tooLong: count > MAX_SET,
        tooShort: count < minDrawings,
    };
}

export function selectionSummary(chosen, method) {
    const run = `${chosen.count} ${chosen.count === 1 ? "drawing" : "drawings"} from ${longDate(chosen.first)} to ${longDate(chosen.last)}`;
    if (chosen.tooLong) return `${run}: a job can compare at most ${MAX_SET}. Pick a later first drawing or an earlier last one.`;
    if (chosen.tooShort) return `${run}: ${method.name} needs at least ${method.min_drawings}.`;
    return run;
}

// The first failure wins; without one, the number of pairs to search.
export function seedCheck({ start, end, offset }) {
    const first = parseWhole(start);
    const last = parseWhole(end);
    const depth = parseWhole(offset);
    const fail = (text) => ({ ok: false, text });
    if (!(first <= MAX_SEED)) return fail(`Seed Start must be a whole number from 0 to ${fmt(MAX_SEED)}`);
    if (!(last <= MAX_SEED)) return fail(`Seed End must be a whole number from 0 to ${fmt(MAX_SEED)}`);
    if (first > last) return fail("Seed Start is above Seed End");
    if (Number.isNaN(depth)) return fail("Max Offset must be a whole number");
    if (depth > MAX_OFFSET) return fail(`Max Offset is above ${fmt(MAX_OFFSET)}`);
    // Up to 2^32 seeds times 10^8 offsets: beyond what a double holds exactly.
    const pairs = BigInt(last - first + 1) * BigInt(depth + 1);
    return {
        ok: true,
        values: { seed_start: first, seed_end: last, max_offset: depth },
        pairs,
        text: `${fmt(pairs)} ${pairs === 1n ? "seed/offset pair" : "seed/offset pairs"} to search.`,
    };
}

export function progress(job) {
    const none = { fraction: 0, text: "" };
    if (job.state === "recomputing") {
        const total = job.recompute_total;
        if (!total) return none;
        return { fraction: job.recompute_done / total, text: `${fmt(job.recompute_done)} of ${fmt(total)} seeds checked` };
    }
    if (job.state === "submitting") return { fraction: 1, text: "" };
    if (job.state !== "running" || !job.pairs_total) return none;
    // The running view's figures say the rest (runningStats); the bar needs only the share.
    const { pairs_done: done, pairs_total: total } = job;
    const finished = BigInt(done) >= BigInt(total);
    const fraction = finished ? 1 : Number((BigInt(done) * 1000000n) / BigInt(total)) / 1000000;
    return { fraction, text: "" };
}

export function jobFacts(message, last) {
    const request = message.request ?? {};
    return [
        { label: "Method", value: request.method },
        { label: "Game", value: message.game_name },
        {
            label: "Drawings",
            value: fmt(message.set_size ?? 0),
            note: `${longDate(request.start_date)} – ${longDate(request.end_date)}`,
        },
        {
            label: "Seeds",
            value: `${fmt(request.seed_start ?? 0)} – ${fmt(request.seed_end ?? 0)}`,
            note: request.winning_only ? "Winning seeds only" : "",
        },
        { label: "Max offset", value: fmt(request.max_offset ?? 0) },
        last,
    ];
}

// A try of an exchange with the site past the first, in words: which try, and when the next.
// The next try's time is on the clock, so the text holds true while nothing new arrives.
export function attemptText(attempt) {
    if (!attempt) return "";
    const tries = `try ${attempt.number} of ${attempt.of}`;
    if (attempt.next_at === null || attempt.next_at === undefined) return `The site has not answered yet: ${tries} is under way…`;
    const next = new Date(Number(attempt.next_at));
    const pad = (n) => String(n).padStart(2, "0");
    return `The site did not answer ${tries}; the next starts at ${pad(next.getHours())}:${pad(next.getMinutes())}:${pad(next.getSeconds())}…`;
}

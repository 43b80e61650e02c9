// What the job views say, in words: the receipt of a submission, the chosen run of drawings,
// the seed range's check, the progress line and a job's facts. Pure functions, for the page
// and for Node's tests.

import { fmt, longDate, duration, parseWhole } from "./format.js";

export const MAX_SET = 64;
export const MAX_SEED = 4294967295;
export const MAX_OFFSET = 100000000;

// What became of the results sent to the site, in words: { tone, lines }.
export function receipt(submission) {
    const reasons = submission.rejected_reasons ?? [];
    const error = submission.error && submission.hidden
        ? `${submission.error} The results are kept and will show once they have been sent.` : submission.error;
    switch (submission.state) {
        case "sending":
            return { tone: "muted", lines: ["Sending the results…"] };
        case "sent": {
            const lines = [`Sent: the site saved ${fmt(submission.saved)} of ${fmt(submission.received)} results in ${submission.stored_in ?? "its store"}.`];
            if (submission.rejected > 0) {
                const counts = new Map();
                for (const reason of reasons) counts.set(reason, (counts.get(reason) ?? 0) + 1);
                const listed = [...counts].map(([reason, count]) => (count > 1 ? `${reason} (${count})` : reason)).join("; ");
                const scope = reasons.length < submission.rejected ? `, for the first ${fmt(reasons.length)}` : "";
                lines.push(`${fmt(submission.rejected)} not stored. The site's reasons${scope}: ${listed}.`);
                // A send whose answer was lost, sent again: the site already holds them.
                if (submission.saved === 0) lines.push("The site kept none of them as new; it gave the reasons above for each.");
            }
            return { tone: submission.rejected > 0 ? "warn" : "good", lines };
        }
        case "refused":
            return {
                tone: "bad",
                lines: [
                    "The site refused these results.",
                    submission.reason,
                    submission.retry ? error : "Nothing was stored on the site, so these results have no page there.",
                ].filter(Boolean),
            };
        case "failed":
            return { tone: "bad", lines: [error, submission.reason].filter(Boolean) };
        default:
            return { tone: "muted", lines: submission.error ? [submission.error] : [] };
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
        text: `${fmt(pairs)} ${pairs === 1n ? "seed/offset pair" : "seed/offset pairs"} to search.`,
    };
}

// Whole pairs in BigInt: totals pass 2^53, and an unfinished search never reads 100.00%.
export function percentFloor(done, total) {
    const hundredths = (BigInt(done) * 10000n) / BigInt(total);
    return `${hundredths / 100n}.${String(hundredths % 100n).padStart(2, "0")}`;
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
    const { pairs_done: done, pairs_total: total, pairs_per_second: rate } = job;
    const finished = BigInt(done) >= BigInt(total);
    let text = `${finished ? "100" : percentFloor(done, total)}% of ${fmt(total)} seed/offset pairs`;
    if (rate > 0) text += `, ${fmt(Math.round(rate))} per second`;
    if (rate > 0 && !finished) text += `, about ${duration(Number(BigInt(total) - BigInt(done)) / rate)} left`;
    const fraction = finished ? 1 : Number((BigInt(done) * 1000000n) / BigInt(total)) / 1000000;
    return { fraction, text };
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

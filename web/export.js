// The results as files to take away: CSV for spreadsheets, JSON for programs. Pure functions,
// so the Node tests import this module as it is served.

const PARAMETERS = [
    ["game", (results) => results.game_name],
    ["game_id", (results) => results.request.game_id],
    ["method", (results) => results.request.method],
    ["algorithm", (results) => results.request.algorithm],
    ["scope", (results) => results.request.scope],
    ["start_date", (results) => results.request.start_date],
    ["end_date", (results) => results.request.end_date],
    ["seed_start", (results) => results.request.seed_start],
    ["seed_end", (results) => results.request.seed_end],
    ["max_offset", (results) => results.request.max_offset],
    ["winning_only", (results) => results.request.winning_only],
];

// Every member any row has, the pair and its list first, then the method's fields in order.
export function rowKeys(results) {
    const keys = ["seed", "offset", "list", "hits", ...results.columns];
    for (const row of results.rows) for (const key of Object.keys(row)) if (!keys.includes(key)) keys.push(key);
    return keys;
}

function csvCell(value) {
    if (value === null || value === undefined) return "";
    const text = Array.isArray(value) ? value.join(";") : String(value);
    return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

// One table: each row carries the job's parameters, so a row read alone still says what it is.
export function csvText(results) {
    const keys = rowKeys(results);
    const fixed = PARAMETERS.map(([, value]) => csvCell(value(results)));
    const lines = [[...PARAMETERS.map(([name]) => name), ...keys].join(",")];
    for (const row of results.rows) lines.push([...fixed, ...keys.map((key) => csvCell(row[key]))].join(","));
    return `${lines.join("\r\n")}\r\n`;
}

export function jsonText(results) {
    const { type, present, ...kept } = results;
    return `${JSON.stringify(kept, null, 2)}\n`;
}

// "ombrix-thunderball-2026-12-13.csv": the game, then the day of the export.
export function exportName(results, extension, day) {
    const game = String(results.game_name ?? "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
    return `ombrix-${game || "results"}-${day}.${extension}`;
}

export function today(now = new Date()) {
    const pad = (n) => String(n).padStart(2, "0");
    return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function download(name, text, type) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
}

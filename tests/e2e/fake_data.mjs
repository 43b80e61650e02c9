// Messages a real app would send, built for the page tests: an account of each tier,
// a long games list, drawing histories, a running job and its results.

export const TOKEN = `om_${"0123456789abcdef".repeat(4)}`;

const METHODS = [
    ["lowest_delta_total", "Lowest Delta Total", 1,
        "Adds up how far each generated value lands from its drawing; the smallest total wins."],
    ["sliding_window_mae", "Sliding Window MAE", 6,
        "Forecasts each drawing from the average of the generated values before it, with the window size that errs least."],
    ["window_correlation", "Window Correlation", 2,
        "Ranks seeds by how closely the shape of their values follows the drawings, whatever the scale."],
    ["trend_direction", "Trend Direction", 2,
        "Counts how often the generated values move up or down together with the drawings."],
    ["multi_window_consensus", "Multi-Window Consensus", 5,
        "Scores the first 5, 10, 15, 20, 25 and 30 drawings separately and blends the results, the short runs weighing most."],
    ["delta_pattern", "Delta Pattern", 2,
        "Compares the step from one drawing to the next with the step between the generated values."],
    ["holt_winters", "Holt-Winters", 3,
        "Fits a level-and-trend smoothing to the generated values and measures how well it forecasts the drawings."],
];

function scopesFor(tier, id) {
    if (tier === "premium_plus") return id === "lowest_delta_total" ? ["public", "private"] : ["private"];
    if (tier === "premium" || tier === "free") return id === "lowest_delta_total" ? ["public"] : [];
    return [];
}

function reasonFor(tier, name) {
    if (!["free", "premium", "premium_plus"].includes(tier)) return "No job can start until the token and the account are both active.";
    return `${name} needs Premium Plus.`;
}

export function rules(tier) {
    return {
        type: "rules",
        tier: tier ?? null,
        premium_plus: tier === "premium_plus",
        methods: METHODS.map(([id, name, min, description]) => {
            const scopes = scopesFor(tier, id);
            return {
                id, name, description, min_drawings: min, allowed: scopes.length > 0, scopes,
                reason: scopes.length ? null : reasonFor(tier, name),
            };
        }),
    };
}

export const hello = (mode = "host") => ({ type: "hello", name: "ombrix", version: "1.0.0", mode });

export const auth = (present = true, source = "file") => ({
    type: "auth", present, source: present ? source : "none", masked: present ? "…cdef" : "",
});

export function user(fields = {}) {
    return {
        type: "user", pending: false, token_status: "active", tier: "premium",
        name: "Dana Whitfield", email: "dana@example.com", checked_at: "2026-01-16T09:30:00Z",
        error: null, online: true, ...fields,
    };
}

export const noUser = () => ({
    type: "user", pending: false, token_status: null, tier: null, name: null, email: null,
    checked_at: null, error: null, online: null,
});

export const update = (fields = {}) => ({
    type: "update", required: false, minimum_version: null, message: null, url: null, ...fields,
});

const rtx = (index, compatible = true) => ({
    kind: "gpu", index, name: "NVIDIA GeForce RTX 4090", total_memory: 25757220864,
    multiprocessor_count: 128, capability_major: 8, capability_minor: 9, total_cores: 16384,
    compatible, status: compatible ? "Ready: the seed test passed." : "The seed test failed: the results differ from the processor's.",
    capabilities: [
        { label: "Compute capability", value: "8.9" },
        { label: "Memory", value: "24.0 GiB" },
        { label: "Multiprocessors", value: "128" },
        { label: "CUDA cores", value: "16,384" },
    ],
});

const cpu = {
    kind: "cpu", name: "AMD Ryzen 9 7950X 16-Core Processor", total_memory: 67108864000,
    total_cores: 32, compatible: true, status: "Ready.",
    capabilities: [
        { label: "Hardware Threads", value: "32" },
        { label: "Memory", value: "62.5 GiB" },
    ],
};

export const devices = (kind = "gpu") => {
    if (kind === "cpu") return { type: "devices", backend: "Processor (32 threads)", cpu_fallback: true, devices: [cpu] };
    if (kind === "failed") {
        return { type: "devices", backend: "Processor (32 threads)", cpu_fallback: true, devices: [rtx(0, false), cpu] };
    }
    return { type: "devices", backend: "CUDA (2 GPUs)", cpu_fallback: false, devices: [rtx(0), rtx(1)] };
};

const STATES = [
    ["Texas", "TX"], ["California", "CA"], ["Florida", "FL"], ["New York", "NY"], ["Ohio", "OH"],
    ["Georgia", "GA"], ["Michigan", "MI"], ["Illinois", "IL"], ["Virginia", "VA"], ["Arizona", "AZ"],
    ["Oregon", "OR"], ["Kentucky", "KY"], ["Maryland", "MD"], ["Missouri", "MO"], ["Indiana", "IN"],
];
const STATE_GAMES = ["Pick 3", "Pick 4", "Cash 5"];

// 3 multi-state games, 15 states × 3 games and 4 from elsewhere; 75 games lie in the "USA".
export function gamesList() {
    const games = [
        { name: "Powerball", location: "Multi-state, USA", odds: 26 },
        { name: "Mega Millions", location: "Multi-state, USA", odds: 24 },
        { name: "Cash4Life", location: "Multi-state, USA", odds: 4 },
    ];
    for (const [state] of STATES) {
        for (const game of STATE_GAMES) games.push({ name: game, location: `${state}, USA`, odds: game === "Cash 5" ? 35 : 10 });
    }
    for (let n = 1; n <= 27; n++) games.push({ name: `Daily Draw ${n}`, location: "Texas, USA", odds: 10 });
    games.push(
        { name: "Lotto", location: "United Kingdom", odds: 59 },
        { name: "EuroMillions", location: "Europe", odds: 50 },
        { name: "Lotto Max", location: "Ontario, Canada", odds: 50 },
        { name: "Oz Lotto", location: "Australia", odds: 47 },
    );
    return games.map((game, i) => ({ id: i + 1, logo: "", ...game }));
}

export const games = (list = gamesList(), fields = {}) => ({ type: "games", pending: false, games: list, error: null, ...fields });

const pad = (n) => String(n).padStart(2, "0");
const isoDay = (date) => `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;

// Wednesdays and Saturdays between two dates, oldest first.
export function drawDates(from = "2025-06-04", to = "2026-01-14") {
    const dates = [];
    for (let day = new Date(`${from}T00:00:00Z`); isoDay(day) <= to; day.setUTCDate(day.getUTCDate() + 1)) {
        if ([3, 6].includes(day.getUTCDay())) dates.push(isoDay(day));
    }
    return dates;
}

export function drawings(gameId, dates = drawDates(), fields = {}) {
    return {
        type: "drawings", pending: false, game_id: gameId,
        drawings: dates.map((draw_date, i) => ({ draw_date, position: ((i * 7919) % 26) + 1 })),
        error: null, ...fields,
    };
}

export const request = (fields = {}) => ({
    scope: "public", game_id: 1, algorithm: "lowest_delta_total", method: "Lowest Delta Total",
    start_date: "2025-10-04", end_date: "2026-01-14", seed_start: 0, seed_end: 4294967295,
    max_offset: 1000, winning_only: false, ...fields,
});

export const idleJob = () => ({
    type: "job", state: "idle", request: null, game_name: "", set_size: 0, pairs_done: 0, pairs_total: 0,
    pairs_per_second: 0, elapsed_ms: 0, recompute_done: 0, recompute_total: 0, devices: [], device_usage: [],
    message: "",
});

export function runningJob(fields = {}) {
    return {
        ...idleJob(), state: "running", request: request(), game_name: "Powerball", set_size: 30,
        pairs_done: 1718741000000, pairs_total: 4299262263296, pairs_per_second: 61843200000,
        elapsed_ms: 27790, devices: ["NVIDIA GeForce RTX 4090", "NVIDIA GeForce RTX 4090"],
        device_usage: [
            { index: 0, name: "NVIDIA GeForce RTX 4090", utilization: 98, measured_by_app: false, pairs_per_second: 31022100000, temperature: 71 },
            { index: 1, name: "NVIDIA GeForce RTX 4090", utilization: 96, measured_by_app: true, pairs_per_second: 30821100000, temperature: null },
        ],
        message: "Searching…",
        ...fields,
    };
}

export function resultRows(count = 250) {
    const rows = [];
    for (let i = 0; i < count; i++) {
        const seed = (i * 2654435761) % 4294967296;
        rows.push({
            seed, offset: (i * 37) % 1001, hits: i % 7 === 0 ? 2 : i % 3 === 0 ? 1 : 0, list: i < 200 ? 0 : 1, sent: i < 200,
            delta_total: 180 + ((i * 13) % 97), lowest_delta: (i * 5) % 11,
        });
    }
    return rows;
}

export function results(fields = {}, submission = {}) {
    return {
        type: "results", present: true, request: request(), game_name: "Powerball", set_size: 30,
        processing_ms: 71250, devices: ["NVIDIA GeForce RTX 4090", "NVIDIA GeForce RTX 4090"],
        columns: ["delta_total", "lowest_delta"], rows: resultRows(), main_count: 200, kept: 1000,
        submission: {
            state: "sent", sent: 200, hidden: false, retry: false, error: null, stored_in: "public",
            received: 200, saved: 200, rejected: 0, already_stored: 0, rejected_reasons: [], ...submission,
        },
        ...fields,
    };
}

export const noResults = () => ({ type: "results", present: false });

export const logLine = (message, level = "info", time = "09:30:00") => ({ type: "log", level, message, time });

export function logs(count = 12) {
    const sample = [
        ["info", "Ombrix 1.0.0 starting"],
        ["info", "Device 0: NVIDIA GeForce RTX 4090"],
        ["info", "Device 1: NVIDIA GeForce RTX 4090"],
        ["debug", "Seed test passed on device 0 in 212 ms"],
        ["info", "Listening on http://127.0.0.1:8123/"],
        ["warning", "NVML gave no utilization for device 1; measuring it in the app"],
        ["info", "Account checked: premium"],
        ["error", "The Varnley site could not be reached: connection refused"],
    ];
    const entries = [];
    for (let i = 0; i < count; i++) {
        const [level, message] = sample[i % sample.length];
        entries.push({ level, message, time: `09:${pad(30 + Math.floor(i / 60))}:${pad(i % 60)}` });
    }
    return { type: "logs", entries };
}

// What a healthy, signed-in app sends first.
export function signedIn(tier = "premium") {
    return {
        hello: hello(), devices: devices(), update: update(), auth: auth(), user: user({ tier }),
        rules: rules(tier), games: games(), drawings: drawings(0, []), job: idleJob(), results: noResults(),
        logs: logs(),
    };
}

export function firstRun() {
    return {
        hello: hello(), devices: devices(), update: update(), auth: auth(false), user: noUser(),
        rules: rules(null), games: games([]), drawings: drawings(0, []), job: idleJob(), results: noResults(),
        logs: logs(4),
    };
}

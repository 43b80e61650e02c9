// Holding a search of ombrix-paced under way (see tests/support/paced_backend.h): a pacing file
// the program reads while it searches, and the markers it leaves while held.
import { readdir, readFile, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import { waitFor } from "./road_wait.mjs";

// `pace`: at most this many pairs per second; `hold`: the search waits once it has done this
// many pairs (0: at its first report). Either may be left out. Written through a rename, so the
// program reads the old file or the new, never half of one.
export async function writePacing(file, { pace, hold } = {}) {
    const lines = [];
    if (pace !== undefined) lines.push(`pace ${pace}`);
    if (hold !== undefined) lines.push(`hold ${hold}`);
    const writing = `${file}.writing`;
    await writeFile(writing, lines.map((line) => `${line}\n`).join(""));
    await rename(writing, file);
}

// The pairs each held process of the file stands at.
export async function heldAt(file) {
    const prefix = `${path.basename(file)}.held.`;
    const names = (await readdir(path.dirname(file))).filter((name) => name.startsWith(prefix));
    const held = [];
    for (const name of names) {
        try {
            held.push(Number((await readFile(path.join(path.dirname(file), name), "utf8")).trim()));
        } catch {
            // released between the listing and the reading
        }
    }
    return held;
}

// Waits until a process reading `file` is held, and answers the pairs it stands at.
export async function untilHeld(file, timeout = 60000) {
    await waitFor(async () => (await heldAt(file)).length > 0, "the search to be held", timeout);
    return (await heldAt(file))[0];
}

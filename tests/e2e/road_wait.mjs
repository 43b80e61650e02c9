// Waiting for a condition rather than for a fixed time: the machine may be slow.
export async function waitFor(condition, what, timeout = 30000) {
    const deadline = Date.now() + timeout;
    while (!(await condition())) {
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 25));
    }
}

// A stand-in for the Ombrix app in page tests: serves web/ on 127.0.0.1 the way the
// program's asset table does, and speaks the page protocol over /ws with scripted messages.
// Tests change what it sends with `set` and read what the page sent from `commands`.
import http from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { WebSocketServer } from "ws";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const WEB = path.join(root, "web");
const VUE = path.join(root, "node_modules/vue/dist/vue.global.prod.js");
export const SITE_URL = "https://varnley.com/app/";

const KEPT = ["hello", "devices", "update", "auth", "user", "rules", "games", "drawings", "job", "results"];

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".ico": "image/x-icon",
};

async function asset(urlPath) {
    const name = urlPath.endsWith("/") ? `${urlPath}index.html` : urlPath;
    if (name === "/vendor/vue.global.prod.js") return readFile(VUE);
    const file = path.join(WEB, path.normalize(name));
    if (!file.startsWith(WEB + path.sep)) return null;
    const bytes = await readFile(file);
    // The build writes the site's address into the served format.js in the same way.
    return name === "/format.js" ? Buffer.from(bytes.toString().replace("@OMBRIX_SITE_URL@", SITE_URL)) : bytes;
}

export async function startFakeApp(messages) {
    const kept = { ...messages };
    const commands = [];
    const handlers = new Map();
    const sockets = new Set();
    let refuseConnections = false;
    let attempts = 0;

    const server = http.createServer(async (req, res) => {
        try {
            const urlPath = new URL(req.url, "http://127.0.0.1").pathname;
            // The page asks it when its connection is turned away, as the program answers it.
            if (urlPath === "/api/health") {
                res.writeHead(200, { "Content-Type": "application/json; charset=utf-8" });
                res.end(JSON.stringify({ status: "ok", version: "1.0.0" }));
                return;
            }
            const bytes = await asset(urlPath);
            if (!bytes) throw new Error("outside web/");
            res.writeHead(200, { "Content-Type": TYPES[path.extname(urlPath) || ".html"] ?? "application/octet-stream" });
            res.end(bytes);
        } catch {
            res.writeHead(404).end();
        }
    });
    const wss = new WebSocketServer({ noServer: true });
    server.on("upgrade", (req, socket, head) => {
        attempts += 1;
        if (refuseConnections || new URL(req.url, "http://127.0.0.1").pathname !== "/ws") {
            socket.destroy();
            return;
        }
        wss.handleUpgrade(req, socket, head, (ws) => {
            sockets.add(ws);
            ws.on("close", () => sockets.delete(ws));
            ws.on("message", (data) => {
                const message = JSON.parse(data.toString());
                commands.push(message);
                handlers.get(message.type)?.(message, app);
            });
            for (const type of KEPT) if (kept[type]) ws.send(JSON.stringify(kept[type]));
            ws.send(JSON.stringify(kept.logs ?? { type: "logs", entries: [] }));
        });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

    const broadcast = (message) => {
        for (const ws of sockets) ws.send(JSON.stringify(message));
    };
    const app = {
        url: `http://127.0.0.1:${server.address().port}/`,
        commands,
        // Keeps and sends a kept message, or just sends a log or error message.
        set(message) {
            if (KEPT.includes(message.type)) kept[message.type] = message;
            broadcast(message);
        },
        on(type, handler) {
            handlers.set(type, handler);
        },
        commandsOf(type) {
            return commands.filter((message) => message.type === type);
        },
        clearCommands() {
            commands.length = 0;
        },
        // Drops every page and, while `refuse` is true, turns reconnections away.
        disconnect(refuse = false) {
            refuseConnections = refuse;
            for (const ws of sockets) ws.terminate();
        },
        acceptConnections() {
            refuseConnections = false;
        },
        get connections() {
            return sockets.size;
        },
        // WebSocket upgrade requests so far, turned away or not.
        get attempts() {
            return attempts;
        },
        async close() {
            for (const ws of sockets) ws.terminate();
            await new Promise((resolve) => wss.close(resolve));
            server.closeAllConnections();
            await new Promise((resolve) => server.close(resolve));
        },
    };
    return app;
}

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { inflateSync } from "node:zlib";

const BRAND = "web/brand";
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// A PNG's rows, whatever zlib build compressed them.
function pngRows(png) {
    const chunks = [];
    for (let at = 8; at < png.length; at += 12 + png.readUInt32BE(at)) {
        if (png.toString("latin1", at + 4, at + 8) === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + png.readUInt32BE(at)));
    }
    return inflateSync(Buffer.concat(chunks));
}

function iconImages(file) {
    const bytes = readFileSync(file);
    assert.deepEqual([bytes.readUInt16LE(0), bytes.readUInt16LE(2)], [0, 1], "an icon file");
    return Array.from({ length: bytes.readUInt16LE(4) }, (_, i) => {
        const entry = 6 + 16 * i;
        const size = bytes[entry] || 256;
        const offset = bytes.readUInt32LE(entry + 12);
        const data = bytes.subarray(offset, offset + bytes.readUInt32LE(entry + 8));
        if (data.subarray(0, 8).equals(PNG_SIGNATURE)) return { size, kind: "png", side: data.readUInt32BE(16), pixels: pngRows(data) };
        // BITMAPINFOHEADER: width, height (twice, with the mask), bit count, compression.
        return {
            size, kind: "bmp", side: data.readInt32LE(4), height: data.readInt32LE(8),
            bits: data.readUInt16LE(14), compression: data.readUInt32LE(16), pixels: data,
        };
    });
}

test("the icons hold 32-bit uncompressed images of 16, 32 and 64 and PNGs of 128 and 256", () => {
    for (const variant of ["light", "dark"]) {
        const images = iconImages(path.join(BRAND, `ombrix-mark-${variant}.ico`));
        assert.deepEqual(images.map(({ size, kind, side }) => [size, kind, side]),
            [[16, "bmp", 16], [32, "bmp", 32], [64, "bmp", 64], [128, "png", 128], [256, "png", 256]], variant);
        for (const image of images.filter(({ kind }) => kind === "bmp")) {
            assert.deepEqual([image.height, image.bits, image.compression], [image.side * 2, 32, 0]);
        }
    }
});

test("the committed brand images are what the drawing script makes", () => {
    const fresh = mkdtempSync(path.join(tmpdir(), "ombrix-brand-"));
    try {
        execFileSync("python3", ["scripts/render-brand.py", fresh]);
        const names = readdirSync(fresh).sort();
        assert.deepEqual(names, readdirSync(BRAND).sort());
        for (const name of names) {
            const [made, committed] = [fresh, BRAND].map((folder) => path.join(folder, name));
            if (name.endsWith(".ico")) {
                const pixels = (file) => iconImages(file).map((image) => image.pixels);
                assert.deepEqual(pixels(made), pixels(committed), `${name} is up to date`);
            } else {
                assert.ok(readFileSync(made).equals(readFileSync(committed)), `${name} is up to date`);
            }
        }
    } finally {
        rmSync(fresh, { recursive: true, force: true });
    }
});

// SPDX-License-Identifier: MIT
// What the browser tests and the benchmark share: a static server for the site, the system's
// chromium driven by playwright-core, and a reader of the screen from the canvas's pixels.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { inflateSync } from "node:zlib";

import { chromium } from "playwright-core";

export const VGA = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];

// The upper half of code page 437, for reading the screen back as text.
const CP437_HIGH =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌" +
  "█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

export function charOf(byte) {
  if (byte >= 0x80) return CP437_HIGH[byte - 0x80];
  return byte >= 32 && byte < 127 ? String.fromCharCode(byte) : " ";
}

// The glyphs as the build made them (vga_font.cpp): 256 arrays of 16 rows.
export function readFont(fontSource) {
  const rows = [...readFileSync(fontSource, "utf8").matchAll(/\{((?:0x[0-9A-F]{2}, ){15}0x[0-9A-F]{2})\}/g)];
  if (rows.length !== 256) throw new Error(`${fontSource}: ${rows.length} glyphs, not 256`);
  return rows.map((m) => m[1].split(", ").map((v) => parseInt(v, 16)));
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };

// A plain static server on the loopback interface, as any static host would serve the site.
export async function serve(siteDir) {
  const server = createServer((request, response) => {
    let path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    if (path.endsWith("/")) path += "index.html";
    let body;
    try {
      body = readFileSync(join(siteDir, path));
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": TYPES[extname(path)] || "application/octet-stream" });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

export function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error("no chromium on PATH");
}

// The system's chromium on a fresh profile, with nothing of its own going on in the background.
export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "velmo-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args, viewport: { width: 800, height: 480 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Reads the screen from the canvas, cell by cell: each cell's two colours and the glyph its
// pixels show. A cell with the text cursor over it is matched on the rows above the cursor.
export async function readScreen(page, font) {
  return page.evaluate(({ font, vga }) => {
    const canvas = document.getElementById("screen");
    const pixels = canvas.getContext("2d").getImageData(0, 0, 720, 400).data;
    const colourAt = (x, y) => {
      const i = (y * 720 + x) * 4;
      return vga.indexOf((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
    };
    const byBitmap = new Map();
    font.forEach((rows, byte) => { const k = rows.join(","); if (!byBitmap.has(k)) byBitmap.set(k, byte); });
    const cells = [];
    for (let row = 0; row < 25; row++) {
      const line = [];
      for (let column = 0; column < 80; column++) {
        const x0 = column * 9, y0 = row * 16;
        const bg = colourAt(x0 + 8, y0);  // a letter's ninth column is background
        let fg = bg;
        const rows = [];
        for (let y = 0; y < 16; y++) {
          let bits = 0;
          for (let x = 0; x < 8; x++) {
            const c = colourAt(x0 + x, y0 + y);
            if (c !== bg) { fg = c; bits |= 0x80 >> x; }
          }
          rows.push(bits);
        }
        let byte = byBitmap.get(rows.join(","));
        let cursor = false;
        if (byte === undefined) {
          // The underline cursor: rows 13 and 14 in the typing colour.
          const top = rows.slice(0, 13).join(",");
          for (const [k, b] of byBitmap) {
            if (k.split(",").slice(0, 13).join(",") === top) { byte = b; cursor = true; break; }
          }
        }
        line.push({ byte: byte === undefined ? -1 : byte, fg, bg, cursor });
      }
      cells.push(line);
    }
    return cells;
  }, { font, vga: VGA });
}

export function rowsOf(cells) {
  return cells.map((line) => line.map((c) => charOf(c.byte < 0 ? 0x3f : c.byte)).join("").trimEnd());
}

// Polls the screen until check(rows, cells) holds; fails with the screen when it never does.
export async function waitForScreen(page, font, check, what, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  let cells;
  for (;;) {
    cells = await readScreen(page, font);
    if (check(rowsOf(cells), cells)) return cells;
    if (Date.now() > until) {
      throw new Error(`never showed: ${what}; the screen was:\n${rowsOf(cells).join("\n")}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The pixels of a PNG that chromium wrote (8-bit RGB or RGBA, not interlaced), as 0xRRGGBB.
export function decodePng(png) {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  const depth = png[24], type = png[25];
  if (depth !== 8 || (type !== 2 && type !== 6) || png[28] !== 0) throw new Error("unexpected PNG form");
  const channels = type === 6 ? 4 : 3;
  const idat = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at), kind = png.toString("latin1", at + 4, at + 8);
    if (kind === "IDAT") idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = new Uint32Array(width * height);
  let previous = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Uint8Array.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0, b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      line[i] = (line[i] + predictor) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      out[y * width + x] = (line[x * channels] << 16) | (line[x * channels + 1] << 8) | line[x * channels + 2];
    }
    previous = line;
  }
  return { width, height, pixels: out };
}

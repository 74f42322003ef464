// SPDX-License-Identifier: MIT
// What the browser tests and the benchmark share: a static server for the site, the system's
// chromium driven by playwright-core, and a reader of the screen from the canvas's pixels.
import {spawnSync} from "node:child_process";
import {mkdtempSync, readFileSync, rmSync} from "node:fs";
import {createServer} from "node:http";
import {tmpdir} from "node:os";
import {extname, join, normalize} from "node:path";
import {inflateSync} from "node:zlib";

import {chromium} from "playwright-core";

export const VGA = [
  0x000000,
  0x0000aa,
  0x00aa00,
  0x00aaaa,
  0xaa0000,
  0xaa00aa,
  0xaa5500,
  0xaaaaaa,
  0x555555,
  0x5555ff,
  0x55ff55,
  0x55ffff,
  0xff5555,
  0xff55ff,
  0xffff55,
  0xffffff,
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
  const rows =
    [...readFileSync(fontSource, "utf8").matchAll(/\{((?:0x[0-9A-F]{2}, ){15}0x[0-9A-F]{2})\}/g)];
  if (rows.length !== 256) throw new Error(`${fontSource}: ${rows.length} glyphs, not 256`);
  return rows.map((m) => m[1].split(", ").map((v) => parseInt(v, 16)));
}

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".wasm": "application/wasm",
  ".svg": "image/svg+xml",
  ".webmanifest": "application/manifest+json"
};

// What a test sets before the page's own scripts run, in any browser: the page's hooks (the
// clock), a record of the page's uncaught errors, and the page's AudioContext (velmoTest.audio),
// for the audio clock.
function testHooks(hooks) {
  return `globalThis.velmoTest = ${JSON.stringify(hooks)}; velmoTest.errors = [];
addEventListener("error", (e) => velmoTest.errors.push(String(e.message)));
addEventListener("unhandledrejection", (e) => velmoTest.errors.push(String(e.reason)));
if (window.AudioContext) {
  window.AudioContext = class extends window.AudioContext {
    constructor(...args) { super(...args); velmoTest.audio = this; }
  };
}
`;
}

// The address of the page with hooks set for a test: see serve.
export const withHooks = (url, hooks) =>
  `${url}?velmoTest=${encodeURIComponent(JSON.stringify(hooks))}`;

// A plain static server on the loopback interface, as any static host would serve the site.
// For a test, the page asked for with ?velmoTest=JSON gets a first script that sets those hooks.
export async function serve(siteDir) {
  const server = createServer((request, response) => {
    const address = new URL(request.url, "http://x");
    let path = normalize(decodeURIComponent(address.pathname));
    if (path.endsWith("/")) path += "index.html";
    const hooks = address.searchParams.get("velmoTest");
    if (path === "/velmo_test_hooks.js" && hooks !== null) {
      response.writeHead(200, { "Content-Type": TYPES[".js"] });
      response.end(testHooks(JSON.parse(hooks)));
      return;
    }
    let body;
    try {
      body = readFileSync(join(siteDir, path));
    } catch {
      response.writeHead(404).end();
      return;
    }
    if (path === "/index.html" && hooks !== null) {
      const first =
        `<script src="velmo_test_hooks.js?velmoTest=${encodeURIComponent(hooks)}"></script>`;
      body = body.toString("utf8").replace("<script", `${first}\n<script`);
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
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args,
    viewport: { width: 800, height: 480 },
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
// pixels show, and whether the page's text cursor (a box over the canvas) stands over it. The
// page keeps the glyphs' index from the first read on, and hands back a string of four characters
// a cell, since a test polls the screen many times a second in many pages at once.
export async function readScreen(page, font) {
  const read = (glyphFont) => page.evaluate(({ glyphFont, vga }) => {
    if (!globalThis.velmoTestGlyphs) {
      if (glyphFont === null) return null;
      const whole = new Map();
      glyphFont.forEach((rows, byte) => {
        const key = String.fromCharCode(...rows);
        if (!whole.has(key)) whole.set(key, byte);
      });
      globalThis.velmoTestGlyphs = { whole };
    }
    const { whole } = globalThis.velmoTestGlyphs;
    const canvas = document.getElementById("screen");
    const pixels =
      new Uint32Array(canvas.getContext("2d").getImageData(0, 0, 720, 400).data.buffer);
    const colourOf = (p) => vga.indexOf(((p & 0xff) << 16) | (p & 0xff00) | ((p >>> 16) & 0xff));
    const mark = document.getElementById("cursor");
    const shown =
      mark !== null && mark.style.display === "block" && mark.style.visibility !== "hidden";
    const cursorRow = shown ? Math.floor(parseFloat(mark.style.top) / 100 * 25) : -1;
    const cursorColumn = shown ? Math.round(parseFloat(mark.style.left) / 100 * 80) : -1;
    const out = new Array(80 * 25 * 4);
    const rows = new Array(16);
    for (let row = 0, at = 0; row < 25; row++) {
      for (let column = 0; column < 80; column++) {
        const x0 = column * 9, y0 = row * 16;
        const bg = pixels[y0 * 720 + x0 + 8];  // a letter's ninth column is background
        let fg = bg;
        for (let y = 0; y < 16; y++) {
          let bits = 0;
          for (let x = 0, i = (y0 + y) * 720 + x0; x < 8; x++, i++) {
            if (pixels[i] !== bg) {
              fg = pixels[i];
              bits |= 0x80 >> x;
            }
          }
          rows[y] = bits;
        }
        const key = String.fromCharCode(...rows);
        const byte = whole.get(key);
        const cursor = row === cursorRow && column === cursorColumn ? 1 : 0;
        // Each number as the character 48 above it: -1 (no glyph, no PC colour) is one too, and
        // no NUL, which WebKit's driver cannot hand back.
        out[at++] = 48 + (byte === undefined ? -1 : byte);
        out[at++] = 48 + colourOf(fg);
        out[at++] = 48 + colourOf(bg);
        out[at++] = 48 + cursor;
      }
    }
    return String.fromCharCode(...out);
  }, { glyphFont, vga: VGA });
  const packed = (await read(null)) || (await read(font));
  const cells = [];
  for (let row = 0, at = 0; row < 25; row++) {
    const line = [];
    for (let column = 0; column < 80; column++, at += 4) {
      const [byte, fg, bg, cursor] = [0, 1, 2, 3].map((i) => packed.charCodeAt(at + i));
      line.push({ byte: byte - 48, fg: fg - 48, bg: bg - 48, cursor: cursor === 49 });
    }
    cells.push(line);
  }
  return cells;
}

export function rowsOf(cells) {
  return cells.map(
    (line) => line.map((c) => charOf(c.byte < 0 ? 0x3f : c.byte)).join("").trimEnd());
}

// Polls the screen until check(rows, cells) holds; fails with the screen when it never does.
// The polls come further apart the longer the wait (up to 300 ms), so that a long wait, as for
// the 100 bells, costs the machine little.
export async function waitForScreen(page, font, check, what, timeoutMs = 10000) {
  const start = Date.now();
  let cells;
  for (;;) {
    cells = await readScreen(page, font);
    if (check(rowsOf(cells), cells)) return cells;
    const waited = Date.now() - start;
    if (waited > timeoutMs) {
      throw new Error(`never showed: ${what}; the screen was:\n${rowsOf(cells).join("\n")}`);
    }
    await new Promise((r) => setTimeout(r, Math.min(300, 30 + waited / 10)));
  }
}

// The pixels of a PNG that chromium wrote (8-bit RGB or RGBA, not interlaced), as 0xRRGGBB.
export function decodePng(png) {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  const depth = png[24], type = png[25];
  if (depth !== 8 || (type !== 2 && type !== 6) || png[28] !== 0)
    throw new Error("unexpected PNG form");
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
      const predictor =
        [0, a, b, (a + b) >> 1,
          pa <= pb && pa <= pc ? a :
            pb <= pc           ? b :
                                 c][filter];
      line[i] = (line[i] + predictor) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      out[y * width + x] =
        (line[x * channels] << 16) | (line[x * channels + 1] << 8) | line[x * channels + 2];
    }
    previous = line;
  }
  return { width, height, pixels: out };
}

// What differs between what a browser shows over the screen and text being composed as the page
// shows it from the cell at (row, column) on, wrapping at the right margin: each character's
// glyph in fg on bg over the cell's first 15 pixel rows (for a character code page 437 lacks,
// ink of some form), its last row underlining it, and, with cursor, the overwrite cursor (pixel
// rows 13 and 14) in the cell behind the text, which is not underlined. pixelAt(x, y) gives the
// colour (0xRRGGBB, or -1 where nothing is drawn) of the screen's pixel x, y. An empty list: it
// shows so.
export function compositionFaults(pixelAt, font, {row, column, text, fg, bg, cursor = true}) {
  const faults = [];
  const hex = (p) => (p < 0 ? "nothing" : p.toString(16).padStart(6, "0"));
  let at = (row - 1) * 80 + column - 1;
  const cellPixel = (x, y) => pixelAt(at % 80 * 9 + x, Math.floor(at / 80) * 16 + y);
  const where = () => `row ${Math.floor(at / 80) + 1} column ${at % 80 + 1}`;
  for (const ch of text) {
    let byte = -1;
    for (let b = 32; b < 256 && byte < 0; b++) {
      if (charOf(b) === ch) byte = b;
    }
    let ink = 0;
    cell: for (let y = 0; y < 16; y++) {
      for (let x = 0; x < 9; x++) {
        const p = cellPixel(x, y);
        let on;
        if (y === 15) {
          on = true;
        } else if (byte >= 0) {
          const bits = font[byte][y];
          on =
            x < 8 ? (bits >> (7 - x) & 1) === 1 : byte >= 0xc0 && byte <= 0xdf && (bits & 1) === 1;
        } else if (p === VGA[fg] || p === VGA[bg]) {
          ink += p === VGA[fg] ? 1 : 0;
          continue;
        }
        if (p !== (on ? VGA[fg] : VGA[bg])) {
          faults.push(
            `"${ch}" at ${where()}: pixel ${x},${y} ${hex(p)}, not ${hex(on ? VGA[fg] : VGA[bg])}`);
          break cell;
        }
      }
    }
    if (byte < 0 && ink === 0) faults.push(`"${ch}" at ${where()}: no ink`);
    at++;
  }
  // Nothing composed before goes on behind the text (a letter taken back is gone).
  if (Array.from({ length: 9 }, (_, x) => cellPixel(x, 15)).every((p) => p === VGA[fg])) {
    faults.push(`the cell behind the text, at ${where()}, underlined`);
  }
  for (const y of cursor ? [13, 14] : []) {
    for (let x = 0; x < 9; x++) {
      if (cellPixel(x, y) !== VGA[fg]) {
        faults.push(
          `no cursor behind the text at ${where()}: pixel ${x},${y} ${hex(cellPixel(x, y))}`);
        return faults;
      }
    }
  }
  return faults;
}

// The pixel reader of compositionFaults for a screenshot of the screen (decodePng's), at a whole
// number of device pixels to the screen's pixel.
export function pixelsOfShot(shot) {
  const k = shot.width / 720;
  if (k !== Math.round(k) || shot.height !== 400 * k) {
    throw new Error(`a shot of ${shot.width}x${shot.height}, not a whole multiple of the screen`);
  }
  return (x, y) => shot.pixels[(y * k) * shot.width + x * k];
}

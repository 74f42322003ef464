// SPDX-License-Identifier: MIT
// The page as phones, screen readers and a flaky network meet it, in the system's chromium: its
// mobile emulation with touch, soft-keyboard text sent as a soft keyboard sends it (CDP
// Input.insertText and Input.imeSetComposition), the accessibility tree as a screen reader reads
// it, the fit of the screen at phone and desktop sizes, the page offline, and long pastes.
// Usage: node mobile.mjs SITE_DIR FONT_SOURCE (vga_font.cpp of the same build)
import assert from "node:assert/strict";
import {cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from "node:fs";
import {tmpdir} from "node:os";
import {join} from "node:path";
import {after, before, describe, test} from "node:test";

import {chromium} from "playwright-core";

import {VGA, compositionFaults, decodePng, findChromium, readFont, readScreen, rowsOf, serve, waitForScreen} from "./page.mjs";

const [siteDir, fontSource] = process.argv.slice(2);
const font = readFont(fontSource);
const MENU_PROMPT = "Numero de opcion: ";
const NOON = {
  hour: 12,
  minute: 0,
  second: 0,
  hundredth: 0
};
const PHONES = [
  { name: "a phone upright", width: 390, height: 844, ratio: 3 },
  { name: "a small phone", width: 320, height: 568, ratio: 2, smooth: true },
  { name: "a phone on its side", width: 844, height: 390, ratio: 3 },
];

let server, browser;
before(async () => {
  server = await serve(siteDir);
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
});
after(async () => {
  await browser.close();
  server.close();
});

// A page in a context of its own: a phone (touch, mobile viewport) or a desktop window.
async function open({ phone, desktop, clock, url } = {}) {
  const device = phone || desktop || { width: 800, height: 480, ratio: 1 };
  const context = await browser.newContext({
    viewport: { width: device.width, height: device.height },
    deviceScaleFactor: device.ratio,
    isMobile: Boolean(phone),
    hasTouch: Boolean(phone),
  });
  const page = await context.newPage();
  if (clock)
    await page.addInitScript((c) => {
      globalThis.velmoTest = { clock: c };
    }, clock);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url || server.url);
  await showing(page, "Bienvenidos a Velmo");
  const cdp = await context.newCDPSession(page);
  return { page, context, errors, cdp, close: () => context.close() };
}

const showing = (page, text, timeoutMs) => waitForScreen(
  page, font, (rows) => rows.some((r) => r.includes(text.trimEnd())), `"${text}"`, timeoutMs);
const rowShows = (page, row, text, timeoutMs) => waitForScreen(
  page, font, (rows) => rows[row - 1] === text.trimEnd(), `row ${row} "${text}"`, timeoutMs);

// Text as a soft keyboard commits it: no key events, only the text.
const softType = (cdp, text) => cdp.send("Input.insertText", { text });
// A tap on an on-screen key, by its accessible name.
const tapKey = (page, name) => page.getByRole("button", { name, exact: true }).tap();
const focusedId = (page) => page.evaluate(() => document.activeElement.id);

// The text a screen reader finds: the lines in the page's live log, and all the text there is.
async function accessible(cdp) {
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const textUnder = (node) => {
    if (node.role && node.role.value === "StaticText") return [node.name.value];
    return (node.childIds || []).flatMap((id) => (byId.has(id) ? textUnder(byId.get(id)) : []));
  };
  const logs = nodes.filter((n) => !n.ignored && n.role && n.role.value === "log");
  const live = (n) => (n.properties || []).find((p) => p.name === "live");
  return {
    logs: logs.map((n) => ({ lines: textUnder(n), live: live(n) && live(n).value.value })),
    text: nodes.filter((n) => !n.ignored && n.role && n.role.value === "StaticText")
            .map((n) => n.name.value),
    roles: nodes.filter((n) => !n.ignored && n.role).map((n) => n.role.value),
  };
}

describe("the page on phones and for every visitor", { concurrency: true }, () => {
  const sizes = [
    ...PHONES.map((phone) => ({...phone, phone })),
    { name: "a desktop window", width: 1600, height: 1000, ratio: 1, crisp: true },
    { name: "a narrow desktop window", width: 600, height: 700, ratio: 1, smooth: true },
    { name: "a desktop window on a dense screen", width: 1000, height: 700, ratio: 2, crisp: true },
  ];
  for (const size of sizes) {
    test(`the whole screen fits ${size.name} (${size.width}x${size.height}@${size.ratio})`,
      async () => {
        const { page, errors, close } =
          size.phone ? await open({ phone: size }) : await open({ desktop: size });
        const box = await page.locator("#screen").boundingBox();
        assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width + 0.5 &&
            box.y + box.height <= size.height + 0.5,
          `the screen at ${JSON.stringify(box)}`);
        assert.ok(Math.abs(box.width / box.height - 720 / 400) < 0.01, "the screen's proportions");
        const devicePixels = box.width * size.ratio / 720;
        if (size.crisp) {
          assert.ok(devicePixels >= 1 && Math.abs(devicePixels - Math.round(devicePixels)) < 0.01,
            `a whole multiple of the screen's pixels, not ${devicePixels}`);
        }
        // Below one device pixel a pixel, pixelated drawing drops whole rows of the glyphs:
        // smoothed there; crisp (pixelated) elsewhere. The view of a composition alike.
        for (const id of ["screen", "preedit"]) {
          const rendering = await page.evaluate(
            (id) => getComputedStyle(document.getElementById(id)).imageRendering, id);
          if (size.smooth)
            assert.equal(rendering, "auto", `the ${id} canvas drawn smoothed`);
          else
            assert.notEqual(rendering, "auto", `the ${id} canvas drawn crisp`);
        }
        const buttons = page.locator("#keys button");
        if (size.phone) {
          // The screen as wide as the phone allows, and the keys a phone lacks under it.
          assert.ok(box.width >= size.width * 0.98 || box.height >= (size.height - 200) * 0.9,
            `the screen ${box.width}x${box.height} leaves room unused`);
          assert.equal(await buttons.count(), 11);
          for (const b of await buttons.all()) {
            const k = await b.boundingBox();
            assert.ok(k && k.width >= 44 && k.height >= 44, `a key of ${JSON.stringify(k)}`);
            // Its whole label in it: "Ctrl+Inter" cut to "Ctrl+In" names no key.
            const label = await b.evaluate((e) => [e.textContent, e.scrollWidth, e.clientWidth]);
            assert.ok(
              label[1] <= label[2], `the label "${label[0]}" ${label[1]} px in ${label[2]}`);
            assert.ok(k.y >= box.y + box.height - 0.5 && k.y + k.height <= size.height + 0.5 &&
                k.x >= 0 && k.x + k.width <= size.width + 0.5,
              "the keys under the screen, in view");
          }
        } else {
          assert.equal(await buttons.first().isVisible(), false, "no on-screen keys with a mouse");
        }
        assert.deepEqual(errors, []);
        await close();
      });
  }

  test("below one device pixel a pixel, the glyphs keep every row (a small phone)", async () => {
    const { page, close } = await open({ phone: PHONES[1] });
    const cells = await readScreen(page, font);
    const row = rowsOf(cells).findIndex((r) => r.includes("Bienvenidos"));
    const column = rowsOf(cells)[row].indexOf("Bienvenidos");
    const { byte, fg } = cells[row][column];
    // The whole page in device pixels, the screen where its box lies (perhaps between them).
    const shot = decodePng(await page.screenshot());
    const box = await page.locator("#screen").boundingBox();
    const ratio = PHONES[1].ratio, k = box.width * ratio / 720;
    assert.ok(k < 1, `the screen at ${k} device pixels a pixel`);
    // Each lit pixel of the "B" with dark ones above and below it (the bars), seen at its centre:
    // drawn pixelated, a whole row of the glyph is dropped and the "B" reads as a "D".
    const lit = (x, y) => y >= 0 && y < 16 && (font[byte][y] & (0x80 >> x)) !== 0;
    const level = (rgb) => (rgb >> 16) + ((rgb >> 8) & 255) + (rgb & 255);
    const faint = [];
    for (let y = 0; y < 16; y++) {
      for (let x = 0; x < 8; x++) {
        if (!lit(x, y) || lit(x, y - 1) || lit(x, y + 1)) continue;
        const px = Math.floor(box.x * ratio + (column * 9 + x + 0.5) * k);
        const py = Math.floor(box.y * ratio + (row * 16 + y + 0.5) * k);
        if (level(shot.pixels[py * shot.width + px]) < level(VGA[fg]) * 0.3) faint.push([x, y]);
      }
    }
    assert.deepEqual(faint, [], "pixels of the B that do not show");
    await close();
  });

  test(
    "the screen fits again when the window turns, shrinks or changes its pixel ratio", async () => {
      const { page, close } = await open({ phone: PHONES[0] });
      const fits = async (width, height) => {
        await page.waitForFunction(([w, h]) => {
          const b = document.getElementById("screen").getBoundingClientRect();
          return b.right <= w + 0.5 && b.bottom <= h + 0.5 &&
            (b.width >= w * 0.98 || b.height > h * 0.5);
        }, [width, height]);
      };
      // Turned on its side, then the height a soft keyboard leaves.
      await page.setViewportSize({ width: 844, height: 390 });
      await fits(844, 390);
      await page.setViewportSize({ width: 390, height: 420 });
      await fits(390, 420);
      const row = await page.evaluate(() => {
        const b = document.getElementById("screen").getBoundingClientRect();
        return b.top + (b.height / 25) * 24;  // the foot of the last row of output
      });
      assert.ok(row <= 420, "the last row above the soft keyboard's edge");
      // A desktop window moved to a screen of another density: whole multiples of its pixels.
      // (This chromium tells no media-query listener of an emulated ratio, so the window's size
      // changes with it.)
      const desk = await open({ desktop: { width: 1000, height: 700, ratio: 1 } });
      await desk.cdp.send("Emulation.setDeviceMetricsOverride",
        { width: 1001, height: 700, deviceScaleFactor: 2.5, mobile: false });
      await desk.page.waitForFunction(() => devicePixelRatio === 2.5);
      await desk.page.waitForFunction(() => {
        const w = document.getElementById("screen").getBoundingClientRect().width * 2.5 / 720;
        return Math.abs(w - Math.round(w)) < 0.01 && w >= 1;
      });
      assert.equal(await desk.page.evaluate(() => VelmoPage.stats.scale), 3);
      await desk.close();
      await close();
    });

  test("a tap raises the keyboard; soft-keyboard text and the on-screen keys edit a line",
    async () => {
      const { page, cdp, errors, close } = await open({ phone: PHONES[0] });
      await page.evaluate(() => document.activeElement.blur());
      await page.locator("#frame").tap();
      assert.equal(await focusedId(page), "input", "the tap gave the text a place to go");
      await softType(cdp, "x");
      await rowShows(page, 8, MENU_PROMPT);
      await softType(cdp, "abcd");
      await rowShows(page, 8, MENU_PROMPT + "abcd");
      // Each key a phone lacks, tapped, does what the keyboard's key does, and the soft keyboard
      // stays up (the focus stays in the text element).
      const steps = [
        [["Inicio"], "xy", "xycd"],
        [["Insertar"], "1", "xy1cd"],
        [["Flecha izquierda"], "2", "xy2cd"],  // the cursor keys end the insert mode
        [["Flecha derecha"], "3", "xy2c3"],
        [["Flecha derecha"], "4", "xy2c3 4"],  // behind the end it types a blank
        [["Inicio", "Suprimir"], "", "y2c3 4"],
        [["Fin"], "9", "y2c3 49"],
        [["Escape"], "7", "7"],
      ];
      for (const [keys, typed, line] of steps) {
        for (const key of keys) await tapKey(page, key);
        if (typed) await softType(cdp, typed);
        await rowShows(page, 8, MENU_PROMPT + line);
        assert.equal(await focusedId(page), "input", `the focus after ${keys}`);
      }
      // Up and down have no place in a line: each rings the bell.
      const bells = await page.evaluate(() => VelmoPage.stats.bellCount);
      await tapKey(page, "Flecha arriba");
      await tapKey(page, "Flecha abajo");
      await page.waitForFunction((b) => VelmoPage.stats.bellCount === b + 2, bells);
      await tapKey(page, "Control e Interrumpir");
      await rowShows(page, 8, MENU_PROMPT + "7*Break*");
      assert.deepEqual(errors, []);
      await close();
    });

  test(
    "on a phone, a whole consultation: soft keyboard, an input method and the keys", async () => {
      const { page, cdp, errors, close } = await open({ phone: PHONES[1], clock: NOON });
      await page.locator("#frame").tap();
      await softType(cdp, "x");
      await rowShows(page, 8, MENU_PROMPT);
      await softType(cdp, "1");
      await tapKey(page, "Intro");
      await showing(page, "para continuar");
      await softType(cdp, " ");
      await showing(page, "Ingrese la pregunta: ");
      // An input method composes a word, then commits it; only the committed text is typed.
      await cdp.send(
        "Input.imeSetComposition", { text: "¿ho", selectionStart: 3, selectionEnd: 3 });
      await cdp.send(
        "Input.imeSetComposition", { text: "¿hoy", selectionStart: 4, selectionEnd: 4 });
      await softType(cdp, "¿hoy");
      await softType(cdp, "?");
      await showing(page, "Ingrese la pregunta: ¿hoy?");
      await tapKey(page, "Intro");
      await showing(page, "La respuesta es no", 45000);
      assert.equal(await page.evaluate(() => VelmoPage.stats.bellCount), 100);
      await softType(cdp, " ");
      await rowShows(page, 8, MENU_PROMPT);
      assert.deepEqual(errors, []);
      await close();
    });

  test("on a phone, a word being composed shows at the cursor, follows it, and is typed once",
    async () => {
      const { page, cdp, errors, close } = await open({ phone: PHONES[0] });
      await page.locator("#frame").tap();
      await softType(cdp, "x");
      await rowShows(page, 8, MENU_PROMPT);
      await softType(cdp, "12");
      await rowShows(page, 8, MENU_PROMPT + "12");
      const compose = (text) => cdp.send("Input.imeSetComposition",
        { text, selectionStart: text.length, selectionEnd: text.length });
      // The view as the page shows it: whether it is shown, lies over the screen exactly, and its
      // pixels (as PC colours), as compositionFaults reads them.
      const view = async () => {
        const { shown, over, colours } = await page.evaluate((vga) => {
          const view = document.getElementById("preedit");
          const a = view.getBoundingClientRect();
          const b = document.getElementById("screen").getBoundingClientRect();
          const style = getComputedStyle(view);
          const pixels =
            new Uint32Array(view.getContext("2d").getImageData(0, 0, 720, 400).data.buffer);
          let colours = "";
          for (const p of pixels) {
            const i = p >>> 24 === 255 ?
              vga.indexOf(((p & 0xff) << 16) | (p & 0xff00) | ((p >>> 16) & 0xff)) :
              -1;
            colours += String.fromCharCode(66 + i);
          }
          return {
            shown: style.display !== "none" && style.visibility !== "hidden",
            over: [a.x - b.x, a.y - b.y, a.width - b.width, a.height - b.height].every(
              (d) => Math.abs(d) < 0.01),
            colours,
          };
        }, VGA);
        const pixelAt = (x, y) => {
          const i = colours.charCodeAt(y * 720 + x) - 66;
          return i < 0 ? -1 : VGA[i];
        };
        return { shown, over, pixelAt };
      };
      // where: the cell and the typing colour (the menu's light blue unless told).
      const faultsAt = async (where, text) => {
        const { shown, over, pixelAt } = await view();
        if (!shown || !over) return [`the view ${shown ? "not over the screen" : "not shown"}`];
        return compositionFaults(pixelAt, font, { fg: 9, bg: 0, ...where, text });
      };
      const showsAt = async (where, text) => {
        const end = Date.now() + 10000;
        for (;;) {
          const faults = await faultsAt(where, text);
          if (faults.length === 0) return;
          assert.ok(
            Date.now() < end, `"${text}" at ${JSON.stringify(where)}: ${faults.join("; ")}`);
          await page.waitForTimeout(50);
        }
      };
      const lineText = () => page.evaluate(() => document.getElementById("line").textContent);
      // The keyboard composes a word letter by letter: each step shows at the cursor, in the
      // line a screen reader reads, and nowhere on the screen's canvas.
      for (const text of ["h", "ho", "hol", "hola"]) {
        await compose(text);
        await showsAt({ row: 8, column: 21 }, text);
        assert.equal(await lineText(), MENU_PROMPT + "12" + text);
        assert.equal(rowsOf(await readScreen(page, font))[7], MENU_PROMPT + "12");
      }
      // A screen reader finds the word in the line being typed, and no other trace of the view.
      const tree = await accessible(cdp);
      assert.ok(tree.text.includes(MENU_PROMPT + "12hola"), tree.text.join("|"));
      assert.ok(!tree.logs[0].lines.some((l) => l.includes("hola")), "the word in the log");
      assert.deepEqual(tree.roles.filter((r) => /canvas|image|img/i.test(r)), [], "the view");
      // An on-screen key tapped while a word is composed: the word as shown is typed first, where
      // the cursor was, and once; then the key moves the cursor; the view goes, the focus stays.
      await tapKey(page, "Inicio");
      await rowShows(page, 8, MENU_PROMPT + "12hola");
      assert.equal((await view()).shown, false, "the view after the key");
      assert.equal(await focusedId(page), "input");
      await softType(cdp, "9");
      await rowShows(page, 8, MENU_PROMPT + "92hola");
      assert.equal(await lineText(), MENU_PROMPT + "92hola");
      // Composed "1" then Intro at the menu chooses option 1.
      await tapKey(page, "Escape");
      await compose("1");
      await showsAt({ row: 8, column: 19 }, "1");
      await tapKey(page, "Intro");
      // A composition while the program waits for a key shows at its unseen cursor; the screen
      // cleared, the view goes with what was there, and comes back at the new screen's cursor.
      const cells = await showing(page, "para continuar");
      // The unseen cursor stands under the message, in its colour.
      const message = rowsOf(cells).findIndex((r) => r.includes("para continuar"));
      await compose("z");
      await showsAt({ row: message + 2, column: 1, fg: cells[message][1].fg, cursor: false }, "z");
      // Tapped Escape: the "z" is the key that goes on, and Escape empties the question's line.
      await tapKey(page, "Escape");
      const question = await showing(page, "Ingrese la pregunta:");
      assert.equal((await view()).shown, false, "the view after the screen was cleared");
      await compose("zy");
      await showsAt({ row: 2, column: 22, fg: question[1][0].fg }, "zy");
      await softType(cdp, "zy");
      await rowShows(page, 2, "Ingrese la pregunta: zy");
      assert.equal((await view()).shown, false);
      // The focus leaving ends a composition: what it had is typed, once, and the view goes.
      await compose("w");
      await showsAt({ row: 2, column: 24, fg: question[1][0].fg }, "w");
      await page.evaluate(() => document.getElementById("input").blur());
      await rowShows(page, 2, "Ingrese la pregunta: zyw");
      assert.equal((await view()).shown, false, "the view after the focus left");
      assert.deepEqual(errors, []);
      await close();
    });

  test("text comes once, whichever way the browser brings it", async () => {
    const { page, cdp, close } = await open();
    await page.keyboard.press("x");
    await rowShows(page, 8, MENU_PROMPT);
    // Keys of a hardware keyboard, into the focused text element: each typed once.
    await page.keyboard.type("ab");
    await rowShows(page, 8, MENU_PROMPT + "ab");
    // Linux dead keys: the dead key starts a composition, the letter's keydown belongs to it,
    // and the composed character is typed when it ends.
    await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", key: "Dead", code: "Quote" });
    await cdp.send("Input.imeSetComposition", { text: "´", selectionStart: 1, selectionEnd: 1 });
    await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: "Dead", code: "Quote" });
    await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", key: "a", code: "KeyA" });
    await softType(cdp, "á");
    await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: "a", code: "KeyA" });
    await rowShows(page, 8, MENU_PROMPT + "abá");
    // A soft keyboard's key: keydown 229, then its text.
    await cdp.send("Input.dispatchKeyEvent",
      { type: "rawKeyDown", key: "Unidentified", windowsVirtualKeyCode: 229 });
    await softType(cdp, "ñ");
    await rowShows(page, 8, MENU_PROMPT + "abáñ");
    // The editing a soft keyboard asks for by input type alone, and a paste whose text comes
    // only with the input event (as Firefox's do).
    const edits = [
      ["deleteContentBackward", null, MENU_PROMPT + "abá"],
      ["insertFromPaste", "pegó", MENU_PROMPT + "abápegó"],
      ["insertText", "!", MENU_PROMPT + "abápegó!"],
      ["insertLineBreak", null, "Redo from start"],
    ];
    for (const [inputType, data, expected] of edits) {
      await page.evaluate(([inputType, data]) => {
        const input = document.getElementById("input");
        input.dispatchEvent(
          new InputEvent("beforeinput", { inputType, data, cancelable: true, bubbles: true }));
      }, [inputType, data]);
      await showing(page, expected);
    }
    await close();
  });

  test("a screen reader reads the welcome, the menu, the line typed and an answer", async () => {
    const { page, cdp, close } = await open({ clock: NOON });
    let tree = await accessible(cdp);
    assert.equal(tree.logs.length, 1, "one log");
    assert.equal(tree.logs[0].live, "polite");
    assert.ok(tree.logs[0].lines.some((l) => l.startsWith("Bienvenidos a Velmo")),
      tree.logs[0].lines.join("|"));
    assert.ok(
      !tree.roles.includes("Canvas") && !tree.roles.includes("canvas"), "the canvas is hidden");
    await page.keyboard.press("x");
    await rowShows(page, 8, MENU_PROMPT);
    tree = await accessible(cdp);
    // The cleared screen started afresh: the menu, without the welcome.
    assert.deepEqual(tree.logs[0].lines, [
      "Velmo", "1. Preguntar por si o no", "2. Preguntar por bien o mal", "3. Preguntar por tiempo",
      "4. Preguntar por nombres", "5. Salir", MENU_PROMPT.trimEnd()
    ]);
    await page.keyboard.type("1");
    await page.waitForFunction(() => document.getElementById("line").textContent.endsWith("1"));
    tree = await accessible(cdp);
    assert.ok(tree.text.includes(MENU_PROMPT + "1"), "the line being typed");
    await page.keyboard.press("Enter");
    await showing(page, "para continuar");
    await page.keyboard.press("x");
    await showing(page, "Ingrese la pregunta: ");
    await page.keyboard.type("¿Qué?");
    await page.keyboard.press("Enter");
    await showing(page, "La respuesta es no", 45000);
    tree = await accessible(cdp);
    const lines = tree.logs[0].lines;
    for (const expected of ["Ingrese la pregunta: ¿Qué?", "Pensando...", "La respuesta es no"]) {
      assert.ok(lines.includes(expected), `"${expected}" in ${lines.join("|")}`);
    }
    assert.equal(lines.filter((l) => l === "La respuesta es no").length, 1, "each line once");
    // Tab leaves the screen for the browser, as on any page; nothing is typed.
    await page.keyboard.press("x");
    await rowShows(page, 8, MENU_PROMPT);
    assert.equal(await focusedId(page), "input");
    await page.keyboard.press("Tab");
    assert.notEqual(await focusedId(page), "input");
    await page.waitForTimeout(100);
    assert.equal(rowsOf(await waitForScreen(page, font, () => true, ""))[7], MENU_PROMPT.trimEnd());
    await close();
  });

  test(
    "a long paste is typed in batches, the page stays responsive, one tone at a time", async () => {
      const { page, close } = await open();
      await page.keyboard.press("x");  // a key: it unlocks the audio
      await rowShows(page, 8, MENU_PROMPT);
      // A megabyte into a line that takes 255 characters: the rest is refused, each with a bell.
      const since = await page.evaluate(() => {
        globalThis.frameTimes = [];
        const frame = () => {
          frameTimes.push(performance.now());
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        const data = new DataTransfer();
        data.setData("text/plain", "9".repeat(1 << 20));
        const at = performance.now();
        document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data }));
        return at;
      });
      await waitForScreen(page, font,
        (rows) => rows[7] === MENU_PROMPT + "9".repeat(62) && rows[8] === "9".repeat(80) &&
          rows[9] === "9".repeat(80) && rows[10] === "9".repeat(33),
        "the line full", 30000);
      // Done when no more bells come.
      let bells;
      for (let last = -1;; last = bells.length) {
        await page.waitForTimeout(400);
        bells = (await page.evaluate(() => VelmoPage.stats.bells)).filter((t) => t >= since);
        if (bells.length === last) break;
      }
      const { frameTimes, toneSpans } =
        await page.evaluate(() => ({ frameTimes, ...VelmoPage.stats }));
      // The refusals rang at the end of each batch, and frames were painted between the batches.
      assert.ok(bells.length >= 2, `${bells.length} batches`);
      assert.ok(frameTimes.some((t) => t > bells[0] && t < bells[bells.length - 1]),
        "no frame while the paste was typed");
      for (let i = 1; i < toneSpans.length; i++) {
        assert.ok(toneSpans[i][0] >= toneSpans[i - 1][1] - 1e-6, `tones ${i - 1} and ${i} overlap`);
      }
      await close();
    });

  test("the text cursor blinks over its cell, shown again by a key, only when seen and for a while",
    async () => {
      const { page, close } = await open();
      // The welcome waits for a key with no cursor: no blink runs.
      assert.equal(await page.evaluate(() => VelmoPage.stats.cursorBlinking), false, "welcome");
      await page.keyboard.press("x");
      await rowShows(page, 8, MENU_PROMPT);
      await page.keyboard.type("12");
      const box = await page.locator("#screen").boundingBox();
      const scale = box.width / 720;
      // The cell behind "12": its underline rows in the menu's light blue, then black.
      const clip = {
        x: box.x + (20 * 9 + 2) * scale,
        y: box.y + (7 * 16 + 13) * scale,
        width: 2,
        height: 1
      };
      const seen = new Set();
      for (let i = 0; i < 40 && seen.size < 2; i++) {
        seen.add(decodePng(await page.screenshot({ clip })).pixels[0]);
        await page.waitForTimeout(90);
      }
      assert.deepEqual([...seen].sort(), [0x000000, 0x5555ff], "both phases of the cursor");

      // In its hidden phase, a key shows it at once, whatever it does (Shift alone does nothing
      // in the editor); the page's key handler runs within the dispatch, so it is seen here.
      const afterKey = await page.evaluate(async () => {
        const cursor = document.getElementById("cursor");
        while (getComputedStyle(cursor).opacity !== "0") {
          await new Promise((r) => setTimeout(r, 10));
        }
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "Shift", code: "ShiftLeft" }));
        return getComputedStyle(cursor).opacity;
      });
      assert.equal(afterKey, "1", "the cursor's opacity just after a key");

      // A page out of sight blinks nothing; seen again, it blinks from the shown phase.
      const blinking = (hidden) => page.evaluate((hidden) => {
        if (hidden)
          Object.defineProperty(document, "hidden", { get: () => true, configurable: true });
        else
          delete document.hidden;
        document.dispatchEvent(new Event("visibilitychange"));
        return [
          VelmoPage.stats.cursorBlinking,
          getComputedStyle(document.getElementById("cursor")).opacity
        ];
      }, hidden);
      assert.deepEqual(await blinking(true), [false, "1"], "hidden");
      assert.deepEqual(await blinking(false), [true, "1"], "seen again");

      // Left waiting, it stops blinking, shown, some seconds after the last key; a key starts it
      // again.
      const settled = await page.evaluate(async () => {
        const cursor = document.getElementById("cursor");
        const start = performance.now();
        while (VelmoPage.stats.cursorBlinking && performance.now() - start < 30000) {
          await new Promise((r) => setTimeout(r, 100));
        }
        return [VelmoPage.stats.cursorBlinking, getComputedStyle(cursor).opacity];
      });
      assert.deepEqual(settled, [false, "1"], "a cursor left waiting");
      await page.keyboard.press("End");
      assert.equal(await page.evaluate(() => VelmoPage.stats.cursorBlinking), true, "after a key");
      await close();
    });

  test("installable, and it plays offline from the cache of its version", async () => {
    const manifest = JSON.parse(readFileSync(join(siteDir, "manifest.webmanifest"), "utf8"));
    assert.equal(manifest.display, "standalone");
    assert.equal(manifest.background_color, "#000000");
    assert.ok(manifest.name && manifest.short_name);
    assert.ok(manifest.icons.some((i) => i.src === "velmo.svg" && i.type === "image/svg+xml"));
    // A copy of the site, so that a new version can be put in its place.
    const copy = mkdtempSync(join(tmpdir(), "velmo-site-"));
    cpSync(siteDir, copy, { recursive: true });
    const site = await serve(copy);
    try {
      const { page, context, close } = await open({ url: site.url });
      assert.equal(await page.evaluate(() => document.querySelector("link[rel=manifest]").href),
        site.url + "manifest.webmanifest");
      await page.evaluate(() => navigator.serviceWorker.ready);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
      const first = await page.evaluate(() => caches.keys());
      assert.equal(first.length, 1);
      await context.setOffline(true);
      await page.reload();
      await showing(page, "Bienvenidos a Velmo");
      await page.keyboard.press("x");
      await rowShows(page, 8, MENU_PROMPT);
      // A new version: its worker takes over and its cache replaces the old one.
      await context.setOffline(false);
      const worker = join(copy, "sw.js");
      writeFileSync(worker,
        readFileSync(worker, "utf8")
          .replace(/const CACHE = "velmo-[^"]*"/, "const CACHE = \"velmo-next\""));
      await page.reload();
      await showing(page, "Bienvenidos a Velmo");
      await page.waitForFunction(async () => {
        const names = await caches.keys();
        return names.length === 1 && names[0] === "velmo-next";
      }, null, { timeout: 10000 });
      await close();
    } finally {
      site.close();
      rmSync(copy, { recursive: true, force: true });
    }
  });
});

// SPDX-License-Identifier: MIT
// The page in a real browser: the system's chromium, headless, against a loopback server. Every
// check reads the screen back from the canvas's pixels, cell by cell.
// Usage: node e2e.mjs SITE_DIR FONT_SOURCE (vga_font.cpp of the same build)
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { VGA, decodePng, launch, readFont, rowsOf, serve, waitForScreen } from "./page.mjs";

const [siteDir, fontSource] = process.argv.slice(2);
const font = readFont(fontSource);
const MENU_PROMPT = "Numero de opcion: ";
// The clock the consultations read: 12:00:00.00 reseeds to 0x58E500, whose first draw gives the
// last answer of every mode.
const NOON = { hour: 12, minute: 0, second: 0, hundredth: 0 };

let server, browser;
before(async () => {
  server = await serve(siteDir);
  browser = await launch();
});
after(async () => {
  await browser.close();
  server.close();
});

async function open({ clock } = {}) {
  const page = await browser.context.newPage();
  if (clock) await page.addInitScript((c) => { globalThis.velmoTest = { clock: c }; }, clock);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(server.url);
  await showing(page, "Bienvenidos a Velmo");
  return { page, errors, cdp: await browser.context.newCDPSession(page) };
}

const showing = (page, text, timeoutMs) =>
  waitForScreen(page, font, (rows) => rows.some((r) => r.includes(text.trimEnd())), `"${text}"`,
                timeoutMs);
const rowShows = (page, row, text, timeoutMs) =>
  waitForScreen(page, font, (rows) => rows[row - 1] === text.trimEnd(), `row ${row} "${text}"`,
                timeoutMs);

// The cells of a row that show a glyph (a blank shows only its background).
const inked = (line) => line.filter((c) => c.byte > 32 && c.byte !== 255);

async function toMenu(page) {
  await page.keyboard.press("x");
  return rowShows(page, 8, MENU_PROMPT);
}

// A key as a Spanish layout delivers it: the character the layout typed, after a dead key where
// the layout composes it (´ then a gives á).
async function typeSpanish(cdp, text) {
  const composed = { á: "KeyA", é: "KeyE", í: "KeyI", ó: "KeyO", ú: "KeyU", ü: "KeyU" };
  const keys = { ñ: "Semicolon", Ñ: "Semicolon", "¿": "Equal", "¡": "Equal", " ": "Space" };
  for (const ch of text) {
    if (composed[ch]) {
      await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", key: "Dead", code: "Quote" });
      await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: "Dead", code: "Quote" });
    }
    const code = composed[ch] || keys[ch] || `Key${ch.toUpperCase()}`;
    await cdp.send("Input.dispatchKeyEvent", { type: "keyDown", key: ch, code, text: ch });
    await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch, code });
  }
}

async function running(page) {
  return page.evaluate(() => VelmoPage.stats.running);
}

describe("the page", { concurrency: true }, () => {
  test("welcome, the menu in light blue, editing keys and a refusal", async () => {
    const { page, errors } = await open();
    let cells = await toMenu(page);
    const menuRow = cells[2];
    assert.deepEqual(rowsOf(cells).slice(0, 8), ["Velmo", "", "1. Preguntar por si o no",
      "2. Preguntar por bien o mal", "3. Preguntar por tiempo", "4. Preguntar por nombres",
      "5. Salir", MENU_PROMPT.trimEnd()]);
    assert.ok(inked(menuRow).length > 10 && inked(menuRow).every((c) => c.fg === 9 && c.bg === 0),
              "menu letters in 9 on 0");

    await page.keyboard.type("abcd");
    await page.keyboard.press("Home");
    await page.keyboard.type("xy");
    await rowShows(page, 8, MENU_PROMPT + "xycd");
    await page.keyboard.press("Home");
    await page.keyboard.press("Insert");
    await page.keyboard.type("12");
    await rowShows(page, 8, MENU_PROMPT + "12xycd");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Delete");
    await rowShows(page, 8, MENU_PROMPT + "1ycd");
    await page.keyboard.press("Escape");
    await rowShows(page, 8, MENU_PROMPT);
    await page.keyboard.type("12abc");
    await page.keyboard.press("Enter");
    cells = await rowShows(page, 11, MENU_PROMPT);
    assert.deepEqual(rowsOf(cells).slice(7, 11), [MENU_PROMPT + "12abc", "", "Redo from start", MENU_PROMPT.trimEnd()]);
    // The editing cursor: an underline under the first cell of the new entry.
    await waitForScreen(page, font, (_, c) => c[10][MENU_PROMPT.length].cursor, "the cursor");

    // A screenshot of the canvas as the browser shows it holds only the PC colours.
    const shot = decodePng(await page.locator("#screen").screenshot());
    const seen = new Set(shot.pixels);
    assert.ok([...seen].every((p) => VGA.includes(p)), `colours not of the PC: ${[...seen].map((p) => p.toString(16))}`);
    assert.ok(seen.has(VGA[9]) && seen.has(VGA[0]), "light blue text on black");
    assert.deepEqual(errors, []);
  });

  const consultations = [
    { option: "1", names: [], thinking: "Pensando...", answer: "La respuesta es no" },
    { option: "2", names: [], thinking: "Pensando...", answer: "La respuesta es mal" },
    { option: "3", names: [], thinking: "pensando...", answer: "Nunca va a pasar eso que preguntas" },
    { option: "4", names: ["Ana", "Luis", "Eva"], thinking: "Pensando...",
      answer: "No es ninguno de los nombres que ingresaste..." },
  ];
  for (const { option, names, thinking, answer } of consultations) {
    test(`option ${option}: 100 bells, then the answer of the set clock`, async () => {
      const { page, errors } = await open({ clock: NOON });
      await toMenu(page);
      await page.keyboard.type(option);
      await page.keyboard.press("Enter");
      await showing(page, "para continuar");
      await page.keyboard.press("x");
      const prompts = ["primer nombre", "segundo nombre", "tercer nombre"];
      for (const [i, name] of names.entries()) {
        await showing(page, prompts[i]);
        await page.keyboard.type(name);
        await page.keyboard.press("Enter");
      }
      await showing(page, "Ingrese la pregunta: ");
      const before = await page.evaluate(() => VelmoPage.stats.bellCount);
      const tonesBefore = await page.evaluate(() => VelmoPage.stats.tones);
      await page.keyboard.type("hoy?");
      await page.keyboard.press("Enter");
      const cells = await showing(page, answer, 45000);
      assert.ok(rowsOf(cells).includes(thinking));
      const { bellCount, bells, tones } = await page.evaluate(() => VelmoPage.stats);
      assert.equal(bellCount - before, 100);
      assert.equal(tones - tonesBefore, 100, "each bell a tone: the first key unlocked the audio");
      bells.splice(0, bells.length - 100);
      // One burst: each bell its own tone, spaced as on the terminal, none merged.
      const gaps = bells.slice(1).map((t, i) => t - bells[i]);
      assert.ok(Math.min(...gaps) >= 235, `bells ${Math.min(...gaps)} ms apart`);
      // Everything after the option number is green.
      const answerRow = cells.find((line) => rowsOf([line])[0] === answer);
      const letters = inked(answerRow);
      assert.ok(letters.length > 10 && letters.every((c) => c.fg === 2 && c.bg === 0));
      await page.keyboard.press("x");
      await rowShows(page, 8, MENU_PROMPT);
      assert.deepEqual(errors, []);
    });
  }

  test("keys typed during the thinking wait their turn", async () => {
    const { page } = await open();
    await toMenu(page);
    await page.keyboard.type("1");
    await page.keyboard.press("Enter");
    await showing(page, "para continuar");
    await page.keyboard.press("x");
    await showing(page, "Ingrese la pregunta: ");
    await page.keyboard.press("Enter");
    await showing(page, "Pensando...");
    // While the bells ring: a key for the answer's wait, then option 5 for the menu.
    await page.keyboard.press("x");
    await page.keyboard.type("5");
    await page.keyboard.press("Enter");
    assert.ok(await running(page));
    await showing(page, "gracias por utilizar Velmo", 45000);
    assert.equal(await page.evaluate(() => VelmoPage.stats.bellCount), 100);
  });

  test("Ctrl+C breaks a line: *Break* behind its text; a key ends, another starts afresh", async () => {
    const { page } = await open();
    await toMenu(page);
    await page.keyboard.type("abc");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Control+c");
    const cells = await rowShows(page, 9, "Hit any key to return to system");
    assert.equal(rowsOf(cells)[7], MENU_PROMPT + "abc*Break*");
    await page.waitForTimeout(400);  // the short pause before the key is awaited
    await page.keyboard.press("x");
    await page.waitForFunction(() => !VelmoPage.stats.running);
    assert.equal(rowsOf(await waitForScreen(page, font, () => true, ""))[8], "Hit any key to return to system");
    await page.keyboard.press("x");
    await showing(page, "Bienvenidos a Velmo");
  });

  test("Ctrl+Break does nothing in a key wait and breaks a line", async () => {
    const { page } = await open();
    await page.keyboard.press("Control+Pause");
    await page.waitForTimeout(300);
    await showing(page, "Bienvenidos a Velmo");
    await page.keyboard.press("x");
    await rowShows(page, 8, MENU_PROMPT);
    await page.keyboard.type("7");
    await page.keyboard.press("Control+Pause");
    await rowShows(page, 8, MENU_PROMPT + "7*Break*");
  });

  test("Shift alone ends the farewell pause; a key typed before it does not", async () => {
    const { page } = await open();
    await page.evaluate(() => {
      window.addEventListener("keydown", (e) => {
        if (e.key === "Shift") globalThis.shiftAt = e.timeStamp;
      });
    });
    const pauseMs = () => page.evaluate(() => VelmoPage.stats.endedMs - VelmoPage.stats.pauseSinceMs);
    // A loaded machine may deliver the Shift only after the pause has run out; then the program
    // is started again and the Shift tried once more, pressed from inside the page as soon as the
    // pause has begun, since the round trips of a browser-level key press are what come late.
    for (let attempt = 1; ; attempt++) {
      await toMenu(page);
      await page.evaluate(() => { globalThis.shiftAt = Infinity; VelmoPage.stats.pauseSinceMs = 0; });
      if (attempt > 1) {
        await page.evaluate(() => {
          const watch = setInterval(() => {
            if (VelmoPage.stats.pauseSinceMs === 0) return;
            clearInterval(watch);
            window.dispatchEvent(new KeyboardEvent("keydown",
              { key: "Shift", code: "ShiftLeft", shiftKey: true, cancelable: true }));
          }, 5);
        });
      }
      await page.keyboard.type("5");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => VelmoPage.stats.pauseSinceMs > 0);
      if (attempt === 1) await page.keyboard.press("Shift");
      await page.waitForFunction(() => !VelmoPage.stats.running);
      const { shiftAt, pauseSince, ended } = await page.evaluate(() => ({
        shiftAt: globalThis.shiftAt,
        pauseSince: VelmoPage.stats.pauseSinceMs,
        ended: VelmoPage.stats.endedMs,
      }));
      if (shiftAt < pauseSince + 900) {
        assert.ok(ended - shiftAt < 100, `the pause went on ${ended - shiftAt} ms after the Shift`);
        assert.ok(ended - pauseSince < 950, `the pause lasted ${ended - pauseSince} ms`);
        break;
      }
      assert.ok(attempt < 3, "the Shift came after the pause three times");
      await page.keyboard.press("x");
    }

    // Again, with a key typed behind the Enter, before the program goes on: it waits in the
    // type-ahead, so the pause runs its full time.
    await page.keyboard.press("x");
    await toMenu(page);
    await page.keyboard.type("5");
    await page.evaluate(() => {
      for (const [key, code] of [["Enter", "Enter"], ["z", "KeyZ"]]) {
        window.dispatchEvent(new KeyboardEvent("keydown", { key, code, cancelable: true }));
      }
    });
    await showing(page, "gracias por utilizar Velmo");
    await page.waitForFunction(() => !VelmoPage.stats.running);
    const full = await pauseMs();
    assert.ok(full > 980 && full < 2500, `the pause lasted ${full} ms`);
  });

  test("Spanish letters, composed with dead keys, and pasted text", async () => {
    const { page, cdp } = await open();
    await toMenu(page);
    await page.keyboard.type("1");
    await page.keyboard.press("Enter");
    await showing(page, "para continuar");
    await page.keyboard.press("x");
    await showing(page, "Ingrese la pregunta: ");
    await typeSpanish(cdp, "¿Qué año vendrá? ¡Sí, ñandú! ü");
    let cells = await showing(page, "Ingrese la pregunta: ¿Qué año vendrá? ¡Sí, ñandú! ü");
    const row = cells.find((line) => rowsOf([line])[0].startsWith("Ingrese la pregunta"));
    assert.equal(row[21].byte, 0xa8);  // ¿ as its code-page-437 byte
    await page.keyboard.press("Escape");
    // A paste types its characters; one with no code-page-437 byte is refused with a bell.
    const bells = await page.evaluate(() => VelmoPage.stats.bellCount);
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/plain", "pegó €");
      document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data }));
    });
    cells = await rowShows(page, 2, "Ingrese la pregunta: pegó");
    assert.equal(await page.evaluate(() => VelmoPage.stats.bellCount), bells + 1);
  });
});

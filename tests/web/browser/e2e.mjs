// SPDX-License-Identifier: MIT
// The page in real browsers: chromium, Firefox ESR and WebKitGTK, each test the same in each
// (engines.mjs drives them), against a loopback server. Every check reads the screen back from
// the canvas's pixels, cell by cell.
// Usage: node e2e.mjs SITE_DIR FONT_SOURCE [ENGINE...] (vga_font.cpp of the same build; the
// engines chromium, firefox and webkit, all of them when none is named)
import assert from "node:assert/strict";
import {after, before, describe, test} from "node:test";

import {ENGINES, startEngine} from "./engines.mjs";
import {VGA, compositionFaults, decodePng, pixelsOfShot, readFont, readScreen, rowsOf, serve, waitForScreen, withHooks} from "./page.mjs";

const [siteDir, fontSource, ...engineNames] = process.argv.slice(2);
const font = readFont(fontSource);
const MENU_PROMPT = "Numero de opcion: ";
// The clock the consultations read: 12:00:00.00 reseeds to 0x58E500, whose first draw gives the
// last answer of every mode.
const NOON = {
  hour: 12,
  minute: 0,
  second: 0,
  hundredth: 0
};

let server;
before(async () => {
  server = await serve(siteDir);
});
after(() => server.close());

// The 100 bells take 24 s; on a loaded machine the page's timers come late, and each bell still
// keeps its spacing from the one before, so the answer may come much later.
const BELLS_MS = 150000;
// Any other wait: a ceiling that only a fault reaches, with the machine as loaded as it may be.
const WAIT_MS = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls the page until fn(arg) is true there.
async function until(page, fn, arg, what, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  while (!(await page.evaluate(fn, arg))) {
    if (Date.now() > end) {
      const rows = rowsOf(await readScreen(page, font));
      throw new Error(`never came: ${what}; the screen was:\n${rows.join("\n")}`);
    }
    await sleep(25);
  }
}

const showing = (page, text, timeoutMs = WAIT_MS) => waitForScreen(
  page, font, (rows) => rows.some((r) => r.includes(text.trimEnd())), `"${text}"`, timeoutMs);
const rowShows = (page, row, text, timeoutMs = WAIT_MS) => waitForScreen(
  page, font, (rows) => rows[row - 1] === text.trimEnd(), `row ${row} "${text}"`, timeoutMs);

// The cells of a row that show a glyph (a blank shows only its background).
const inked = (line) => line.filter((c) => c.byte > 32 && c.byte !== 255);

async function toMenu(page) {
  await page.press("x");
  return rowShows(page, 8, MENU_PROMPT);
}

const stats = (page) => page.evaluate(() => VelmoPage.stats);
const pageErrors = (page) => page.evaluate(() => velmoTest.errors);

// A paste as a visitor makes one, in every browser (Firefox hands a script's paste event no
// data): the text selected in a field and copied with Ctrl+C, then Ctrl+V on the page. The field
// keeps its keys from the page, and goes before the paste.
async function paste(page, text) {
  await page.evaluate((text) => {
    const field = document.createElement("textarea");
    field.id = "test-clipboard";
    field.value = text;
    field.addEventListener("keydown", (e) => e.stopPropagation());
    document.body.append(field);
    field.focus();
    field.select();
  }, text);
  await page.press("Control+c");
  await page.evaluate(() => document.getElementById("test-clipboard").remove());
  await page.press("Control+v");
}

for (const name of engineNames.length > 0 ? engineNames : ENGINES) {
  describe(name, { concurrency: true }, () => {
    let engine;
    before(async () => {
      engine = await startEngine(name);
    });
    after(() => engine.close());

    // No service worker: once one is in charge, it would answer every page after the first from
    // its cache, without the hooks the server adds.
    async function open({ clock } = {}) {
      const page = await engine.open(
        withHooks(server.url, { noServiceWorker: true, ...(clock && { clock }) }));
      await showing(page, "Bienvenidos a Velmo");
      // What the program waits for now: its last wait's deadline and what may end it, and when
      // it last asked for a pause, of what length.
      await page.evaluate(() => {
        const wait = VelmoPage.wait;
        VelmoPage.wait = (deadlineMs, waitFor) => {
          velmoTest.lastWait = { deadlineMs, waitFor };
          return wait(deadlineMs, waitFor);
        };
        const pause = VelmoPage.pause;
        VelmoPage.pause = (lengthMs) => {
          velmoTest.lastPause = { askedMs: performance.now(), lengthMs };
          return pause(lengthMs);
        };
      });
      return page;
    }

    test(`${name}: welcome, the menu in light blue, editing keys and a refusal`, async () => {
      const page = await open();
      let cells = await toMenu(page);
      const menuRow = cells[2];
      assert.deepEqual(rowsOf(cells).slice(0, 8), [
        "Velmo", "", "1. Preguntar por si o no", "2. Preguntar por bien o mal",
        "3. Preguntar por tiempo", "4. Preguntar por nombres", "5. Salir", MENU_PROMPT.trimEnd()
      ]);
      assert.ok(inked(menuRow).length > 10 && inked(menuRow).every((c) => c.fg === 9 && c.bg === 0),
        "menu letters in 9 on 0");

      await page.type("abcd");
      await page.press("Home");
      await page.type("xy");
      await rowShows(page, 8, MENU_PROMPT + "xycd");
      // Inserting, the cursor is a block that hides its cell's letter half the time, and a loaded
      // machine may read the screen in that half every time: End takes it past the text first.
      await page.press("Home");
      await page.press("Insert");
      await page.type("12");
      await page.press("End");
      await rowShows(page, 8, MENU_PROMPT + "12xycd");
      await page.press("Home");
      await page.press("ArrowRight");
      await page.press("ArrowRight");
      await page.press("Backspace");
      await page.press("Delete");
      await page.press("End");
      await rowShows(page, 8, MENU_PROMPT + "1ycd");
      await page.press("Escape");
      await rowShows(page, 8, MENU_PROMPT);
      await page.type("12abc");
      await page.press("Enter");
      cells = await rowShows(page, 11, MENU_PROMPT);
      assert.deepEqual(rowsOf(cells).slice(7, 11),
        [MENU_PROMPT + "12abc", "", "Redo from start", MENU_PROMPT.trimEnd()]);
      // The editing cursor: an underline under the first cell of the new entry.
      await waitForScreen(
        page, font, (_, c) => c[10][MENU_PROMPT.length].cursor, "the cursor", WAIT_MS);

      // A screenshot of the canvas as the browser shows it holds only the PC colours.
      const shot = decodePng(await page.shotOfScreen());
      const seen = new Set(shot.pixels);
      assert.ok([...seen].every((p) => VGA.includes(p)),
        `colours not of the PC: ${[...seen].map((p) => p.toString(16))}`);
      assert.ok(seen.has(VGA[9]) && seen.has(VGA[0]), "light blue text on black");
      assert.deepEqual(await pageErrors(page), []);
      await page.close();
    });

    const consultations = [
      { option: "1", names: [], thinking: "Pensando...", answer: "La respuesta es no" },
      { option: "2", names: [], thinking: "Pensando...", answer: "La respuesta es mal" },
      {
        option: "3",
        names: [],
        thinking: "pensando...",
        answer: "Nunca va a pasar eso que preguntas"
      },
      {
        option: "4",
        names: ["Ana", "Luis", "Eva"],
        thinking: "Pensando...",
        answer: "No es ninguno de los nombres que ingresaste..."
      },
    ];
    for (const { option, names, thinking, answer } of consultations) {
      test(`${name}: option ${option}: 100 bells, then the answer of the set clock`, async () => {
        const page = await open({ clock: NOON });
        await toMenu(page);
        await page.type(option);
        await page.press("Enter");
        await showing(page, "para continuar");
        await page.press("x");
        const prompts = ["primer nombre", "segundo nombre", "tercer nombre"];
        for (const [i, name] of names.entries()) {
          await showing(page, prompts[i]);
          await page.type(name);
          await page.press("Enter");
        }
        await showing(page, "Ingrese la pregunta: ");
        const before = await stats(page);
        // Where on the audio clock each bell rang, and whether it started a tone.
        await page.evaluate(() => {
          const beep = VelmoPage.beep;
          velmoTest.bellsHeard = [];
          VelmoPage.beep = () => {
            const at = velmoTest.audio ? velmoTest.audio.currentTime : null;
            const tones = VelmoPage.stats.tones;
            beep();
            velmoTest.bellsHeard.push({ at, ownTone: VelmoPage.stats.tones > tones });
          };
        });
        await page.type("hoy?");
        await page.press("Enter");
        const cells = await showing(page, answer, BELLS_MS);
        assert.ok(rowsOf(cells).includes(thinking));
        const { bellCount, bells, tones, toneSpans } = await stats(page);
        assert.equal(bellCount - before.bellCount, 100);
        // The first key unlocked the audio, and every bell is heard: it starts a tone, or rings
        // while one sounds (or is about to), and no two tones sound at once. A machine that runs
        // the audio clock late may let a bell fall within the tone before.
        const heard = await page.evaluate(() => velmoTest.bellsHeard);
        assert.ok(tones > before.tones && heard.every((b) => b.at !== null), "the audio never ran");
        const spans = toneSpans.slice(-(tones - before.tones));
        spans.forEach(([start], i) => assert.ok(i === 0 || start >= spans[i - 1][1] - 1e-6,
                        `tones ${i - 1} and ${i} overlap`));
        const unheard = heard.filter(({ at, ownTone }) => !ownTone &&
            !spans.some(([start, end]) => at >= start - 0.05 - 1e-6 && at < end));
        assert.deepEqual(unheard, [], "bells with no tone of their own and none sounding");
        bells.splice(0, bells.length - 100);
        // One burst: each bell its own tone, spaced as on the terminal, none merged.
        const gaps = bells.slice(1).map((t, i) => t - bells[i]);
        assert.ok(Math.min(...gaps) >= 235, `bells ${Math.min(...gaps)} ms apart`);
        // Everything after the option number is green.
        const answerRow = cells.find((line) => rowsOf([line])[0] === answer);
        const letters = inked(answerRow);
        assert.ok(letters.length > 10 && letters.every((c) => c.fg === 2 && c.bg === 0));
        await page.press("x");
        await rowShows(page, 8, MENU_PROMPT);
        assert.deepEqual(await pageErrors(page), []);
        await page.close();
      });
    }

    test(`${name}: keys typed during the thinking wait their turn`, async () => {
      const page = await open();
      await toMenu(page);
      await page.type("1");
      await page.press("Enter");
      await showing(page, "para continuar");
      await page.press("x");
      await showing(page, "Ingrese la pregunta: ");
      await page.press("Enter");
      await showing(page, "Pensando...");
      // While the bells ring: a key for the answer's wait, then option 5 for the menu.
      await page.press("x");
      await page.type("5");
      await page.press("Enter");
      assert.ok((await stats(page)).running);
      await showing(page, "gracias por utilizar Velmo", BELLS_MS);
      assert.equal((await stats(page)).bellCount, 100);
      await page.close();
    });

    test(
      `${name}: Ctrl+C breaks a line: *Break* behind its text; a key ends, another starts afresh`,
      async () => {
        const page = await open();
        await toMenu(page);
        await page.type("abc");
        await page.press("ArrowLeft");
        await page.press("ArrowLeft");
        await page.press("Control+c");
        const cells = await rowShows(page, 9, "Hit any key to return to system");
        assert.equal(rowsOf(cells)[7], MENU_PROMPT + "abc*Break*");
        // The short pause before the key is awaited takes no key.
        await until(page,
          () => velmoTest.lastWait && velmoTest.lastWait.waitFor !== 0 &&
            velmoTest.lastWait.deadlineMs < 0,
          undefined, "the wait for a key");
        await page.press("x");
        await until(page, () => !VelmoPage.stats.running, undefined, "the end");
        assert.equal(rowsOf(await waitForScreen(page, font, () => true, ""))[8],
          "Hit any key to return to system");
        await page.press("x");
        await showing(page, "Bienvenidos a Velmo");
        await page.close();
      });

    test(`${name}: Ctrl+Break does nothing in a key wait and breaks a line`, async () => {
      const page = await open();
      await page.press("Control+Pause");
      await sleep(300);
      await showing(page, "Bienvenidos a Velmo");
      await page.press("x");
      await rowShows(page, 8, MENU_PROMPT);
      await page.type("7");
      await page.press("Control+Pause");
      await rowShows(page, 8, MENU_PROMPT + "7*Break*");
      await page.close();
    });

    test(
      `${name}: Shift alone ends the farewell pause; a key typed before it does not`, async () => {
        const page = await open();
        await page.evaluate(() => {
          window.addEventListener("keydown", (e) => {
            if (e.key === "Shift") globalThis.shiftAt = e.timeStamp;
          });
        });
        // The pause's own time (18 ticks, about 989 ms) counts from the page's frame after the
        // program asked for it, whatever the way there cost; the program ending before its
        // deadline shows the Shift ended it. A loaded machine may deliver the Shift late: then the
        // program is started again and the Shift tried once more, pressed from inside the page as
        // soon as the pause has begun, since the round trips of a browser-level key press are what
        // come late.
        const tries = [];
        for (let attempt = 1;; attempt++) {
          await toMenu(page);
          await page.evaluate(() => {
            globalThis.shiftAt = Infinity;
            VelmoPage.stats.pauseSinceMs = 0;
          });
          if (attempt > 1) {
            await page.evaluate(() => {
              globalThis.shiftWatch = setInterval(() => {
                if (VelmoPage.stats.pauseSinceMs === 0) return;
                clearInterval(globalThis.shiftWatch);
                window.dispatchEvent(new KeyboardEvent("keydown",
                  { key: "Shift", code: "ShiftLeft", shiftKey: true, cancelable: true }));
              }, 5);
            });
          }
          await page.type("5");
          await page.press("Enter");
          await until(page, () => VelmoPage.stats.pauseSinceMs > 0 || !VelmoPage.stats.running,
            undefined, "the pause or the end");
          assert.ok(await page.evaluate(() => VelmoPage.stats.pauseSinceMs > 0),
            "the program ended with no pause begun on the page");
          if (attempt === 1) await page.press("Shift");
          await until(page, () => !VelmoPage.stats.running, undefined, "the end");
          const { shiftAt, pauseSince, deadline, ended } = await page.evaluate(() => ({
            shiftAt: globalThis.shiftAt === Infinity ? null : globalThis.shiftAt,
            pauseSince: VelmoPage.stats.pauseSinceMs,
            deadline: VelmoPage.stats.pauseDeadlineMs,
            ended: VelmoPage.stats.endedMs,
          }));
          const shiftIn =
            shiftAt === null ? "no Shift" : `the Shift at ${Math.round(shiftAt - pauseSince)} ms`;
          tries.push(`${shiftIn}, the end at ${Math.round(ended - pauseSince)} ms`);
          if (shiftAt !== null && shiftAt < deadline && ended < deadline) break;
          assert.ok(attempt < 3,
            `the Shift never ended the pause before its time; into the pause: ${tries.join("; ")}`);
          await page.press("x");
        }

        // Again, with a key typed behind the Enter, before the program goes on: it waits in the
        // type-ahead, so the pause runs to its deadline.
        await page.press("x");
        await toMenu(page);
        await page.type("5");
        await page.evaluate(() => {
          for (const [key, code] of [["Enter", "Enter"], ["z", "KeyZ"]]) {
            window.dispatchEvent(new KeyboardEvent("keydown", { key, code, cancelable: true }));
          }
        });
        await showing(page, "gracias por utilizar Velmo");
        await until(page, () => !VelmoPage.stats.running, undefined, "the end");
        // Its whole time passes after the program's wait reached the page, however long the way
        // there took (an engine's first run of it). (A browser's clock may be coarsened to a
        // millisecond.)
        const { endedMs, pauseDeadlineMs } = await stats(page);
        const asked = await page.evaluate(() => velmoTest.lastPause);
        assert.ok(asked.lengthMs > 500, "a pause of about a second");
        assert.ok(endedMs >= pauseDeadlineMs - 1,
          `the pause ended ${pauseDeadlineMs - endedMs} ms before its time`);
        assert.ok(endedMs - asked.askedMs >= asked.lengthMs - 1,
          `the pause lasted ${endedMs - asked.askedMs} ms of its ${asked.lengthMs}`);
        await page.close();
      });

    test(`${name}: Spanish letters as the layout types them, and pasted text`, async () => {
      const page = await open();
      await toMenu(page);
      await page.type("1");
      await page.press("Enter");
      await showing(page, "para continuar");
      await page.press("x");
      await showing(page, "Ingrese la pregunta: ");
      await page.typeLayout("¿Qué año vendrá? ¡Sí, ñandú! ü");
      let cells = await showing(page, "Ingrese la pregunta: ¿Qué año vendrá? ¡Sí, ñandú! ü");
      const row = cells.find((line) => rowsOf([line])[0].startsWith("Ingrese la pregunta"));
      assert.equal(row[21].byte, 0xa8);  // ¿ as its code-page-437 byte
      await page.press("Escape");
      // A paste types its characters; one with no code-page-437 byte is refused with a bell.
      const { bellCount } = await stats(page);
      await paste(page, "pegó €");
      cells = await rowShows(page, 2, "Ingrese la pregunta: pegó");
      assert.equal((await stats(page)).bellCount, bellCount + 1);
      assert.deepEqual(await pageErrors(page), []);
      await page.close();
    });

    // Text being composed is seen as it is composed, as a phone's keyboard composes a word and a
    // Linux dead key its letter, and typed when it is committed. (chromium composes through its
    // input method; Firefox and WebKit get the events one brings, see engines.mjs.)
    test(`${name}: text being composed shows at the cursor, and is typed once at its end`,
      async () => {
        const page = await open();
        await toMenu(page);
        const cases = [
          // A word letter by letter, a letter taken back, the word again.
          { before: "12", composing: ["h", "ho", "hol", "hola", "hol", "hola"], commit: "hola" },
          { before: "", composing: ["´"], commit: "á" },
          { before: "x".repeat(53), composing: ["hol", "hola"], commit: "hola" },  // to column 79
        ];
        const lineRows = (line) => Array.from(
          { length: Math.ceil(line.length / 80) }, (_, i) => line.slice(i * 80, i * 80 + 80));
        const canvasRows = async () => rowsOf(await readScreen(page, font)).slice(7, 9);
        const shot = async () => pixelsOfShot(decodePng(await page.shotOfScreen()));
        let typed = MENU_PROMPT;
        for (const { before, composing, commit } of cases) {
          await page.type(before);
          typed += before;
          await waitForScreen(page, font, (rows) => rows[7] === lineRows(typed)[0].trimEnd(),
            `row 8 "${typed}"`, WAIT_MS);
          const where = { row: 8 + Math.floor(typed.length / 80), column: typed.length % 80 + 1 };
          const screen = await canvasRows();
          for (const text of composing) {
            await page.compose(text);
            const end = Date.now() + WAIT_MS;
            let faults;
            while ((faults = compositionFaults(await shot(), font, {...where, text, fg: 9, bg: 0 }))
                     .length > 0) {
              assert.ok(Date.now() < end, `"${text}" never shown: ${faults.join("; ")}`);
              await sleep(50);
            }
            assert.deepEqual(await canvasRows(), screen, `"${text}" typed before its end`);
          }
          await page.commit(commit);
          typed += commit;
          const expected = lineRows(typed);
          const cells = await waitForScreen(page, font,
            (rows) => expected.every((r, i) => rows[7 + i] === r.trimEnd()), `the line "${typed}"`,
            WAIT_MS);
          assert.equal(rowsOf(cells)[7 + expected.length], "", `"${commit}" typed once`);
          // The view is gone: no cell of it is underlined any more. (A screenshot can show the
          // canvas a frame ahead of the layers over it, so the view is given its frame.)
          const underlined = (after) => {
            for (let i = 0; i < commit.length; i++) {
              const at = (where.row - 1) * 80 + where.column - 1 + i;
              const x0 = (at % 80) * 9, y = Math.floor(at / 80) * 16 + 15;
              if (after(x0, y) !== VGA[0]) return at;
            }
            return -1;
          };
          const end = Date.now() + WAIT_MS;
          for (let at; (at = underlined(await shot())) >= 0; await sleep(50)) {
            assert.ok(Date.now() < end, `"${commit}" still composed at cell ${at}`);
          }
        }
        assert.deepEqual(await pageErrors(page), []);
        await page.close();
      });
  });
}

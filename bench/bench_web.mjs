// SPDX-License-Identifier: MIT
// The page's budgets, measured in the system's chromium (headless, as the browser tests run it),
// each beside a reference measured in the same run:
//   first screen: navigation start to the welcome screen on the canvas, against a minimal page
//     that puts one frame on a canvas of the same size;
//   key echo: a key dispatched to the browser (its event's time stamp) until the echo is on the
//     canvas, and until the frame after it, against the browser's own frame interval;
//   composition: each step of a word an input method composes (its compositionupdate's time
//     stamp) until the page has drawn it over the screen, and until the frame after it;
//   size: the whole site gzip-compressed, against the budget;
//   idle: CPU of the page's main thread (the browser's TaskDuration) and the timers it keeps while
//     the program waits for a key, against a still canvas page and one that runs an animation
//     frame loop;
//   a long paste: a megabyte pasted into a line, until its last key is handled, the longest task
//     it held the page with and the tones its refusals sounded;
//   idle, the whole browser: the CPU of every process of the browser (read from /proc) while the
//     menu's editor waits with its cursor blinking, and once its blink has stopped, against a
//     still canvas page, the pages taken
//     by turns in the same browser, in chromium and in Firefox; in Firefox also the editor's page
//     hidden behind another tab.
// Usage: node bench/bench_web.mjs SITE_DIR [--quick]
import {mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from "node:fs";
import {tmpdir} from "node:os";
import {join} from "node:path";
import {gzipSync} from "node:zlib";

import {startEngine} from "../tests/web/browser/engines.mjs";
import {launch, serve} from "../tests/web/browser/page.mjs";

const siteDir = process.argv[2];
const quick = process.argv.includes("--quick");
const loads = quick ? 2 : 15, keys = quick ? 10 : 200, idleMs = quick ? 1000 : 5000;
const treeMs = quick ? 2000 : 10000, treeRounds = quick ? 1 : 3, settleMs = quick ? 1000 : 5000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const fmt = (x) => x.toFixed(1);

// Counts the timers and animation frames a page has going, and stamps every keydown.
function instrument() {
  const live = new Set();
  const wrap = (set, clear, once) => {
    const original = window[set], originalClear = window[clear];
    window[set] = (f, ...rest) => {
      const id = original((...a) => {
        if (once) live.delete(set + id);
        f(...a);
      }, ...rest);
      live.add(set + id);
      return id;
    };
    window[clear] = (id) => {
      live.delete(set + id);
      originalClear(id);
    };
  };
  wrap("setTimeout", "clearTimeout", true);
  wrap("setInterval", "clearInterval", false);
  wrap("requestAnimationFrame", "cancelAnimationFrame", true);
  globalThis.benchLive = () => [...live].map((k) => k.replace(/\d+$/, ""));
  globalThis.benchKeys = [];
  window.addEventListener("keydown", (e) => benchKeys.push(e.timeStamp), true);
}

const reference = mkdtempSync(join(tmpdir(), "velmo-bench-ref-"));
writeFileSync(
  join(reference, "index.html"), `<!doctype html><canvas id="c" width="720" height="400"></canvas>
<script>
  const frame = new ImageData(720, 400);
  for (let i = 3; i < frame.data.length; i += 4) frame.data[i] = 255;
  document.getElementById("c").getContext("2d").putImageData(frame, 0, 0);
  globalThis.shownAt = performance.now();
  if (location.hash === "#spin") (function loop() { requestAnimationFrame(loop); })();
</script>`);

const site = await serve(siteDir);
const referenceSite = await serve(reference);
const browser = await launch();
const context = browser.context;
await context.addInitScript(instrument);

async function cpuMs(page, ms) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const taskMs = async () => (await cdp.send("Performance.getMetrics"))
                               .metrics.find((m) => m.name === "TaskDuration")
                               .value *
    1000;
  const before = await taskMs();
  await page.waitForTimeout(ms);
  return (await taskMs()) - before;
}

try {
  // 1. First screen.
  const firsts = [], refs = [];
  for (let i = 0; i < loads; i++) {
    const page = await context.newPage();
    await page.goto(site.url);
    await page.waitForFunction(() => VelmoPage.stats.firstKeyWaitMs > 0);
    firsts.push(await page.evaluate(() => VelmoPage.stats.firstKeyWaitMs));
    await page.close();
    const ref = await context.newPage();
    await ref.goto(referenceSite.url);
    refs.push(await ref.evaluate(() => globalThis.shownAt));
    await ref.close();
  }
  console.log(
    `first screen (drawn, the program waiting for a key): median ${
      fmt(median(firsts))} ms after navigation start (worst ${fmt(Math.max(...firsts))}), ` +
    `minimal canvas page ${fmt(median(refs))} ms, ratio ${
      fmt(median(firsts) / median(refs))}x; budget 500 ms`);

  // 2. Key echo, in the menu's line editor: letters, and Esc before the line fills.
  const page = await context.newPage();
  await page.goto(site.url);
  await page.waitForFunction(() => VelmoPage.stats.firstKeyWaitMs > 0);
  await page.keyboard.press("x");
  await page.waitForTimeout(300);
  // Every frame handed to the canvas, stamped; the first after a key's event is its echo (the
  // program runs on from the key event itself, before any timer can).
  await page.evaluate(() => {
    const present = VelmoPage.present;
    globalThis.benchPresents = [];
    VelmoPage.present = (...args) => {
      present(...args);
      benchPresents.push(performance.now());
    };
  });
  const toCanvas = [], toFrame = [];
  for (let i = 0; i < keys; i++) {
    const key = i % 50 === 49 ? "Escape" : "a";
    const typed = await page.evaluate(() => benchKeys.length);
    await page.keyboard.press(key);
    const { stamp, shown, frame } = await page.evaluate(async (typed) => {
      while (benchKeys.length === typed) await new Promise((r) => setTimeout(r, 1));
      const stamp = benchKeys[typed];
      let shown;
      while ((shown = benchPresents.find((t) => t >= stamp)) === undefined) {
        await new Promise((r) => setTimeout(r, 1));
      }
      const frame = await new Promise((r) => requestAnimationFrame(r));
      benchPresents.length = 0;
      return { stamp, shown, frame };
    }, typed);
    toCanvas.push(shown - stamp);
    toFrame.push(frame - stamp);
  }
  const frames = await page.evaluate(async () => {
    const times = [];
    for (let i = 0; i < 61; i++) times.push(await new Promise((r) => requestAnimationFrame(r)));
    return times.slice(1).map((t, i) => t - times[i]);
  });
  const frameMs = median(frames);
  console.log(
    `key echo: ${keys} keys, key event to echo on the canvas median ${fmt(median(toCanvas))} ms ` +
    `(90th ${
      fmt([...toCanvas].sort((a, b) => a - b)[Math.floor(keys * 0.9)])}), to the frame after it ` +
    `median ${fmt(median(toFrame))} ms; the browser's frame ${fmt(frameMs)} ms; ` +
    `echo/frame ${fmt(median(toFrame) / frameMs)}x; budget one frame (16.7 ms)`);

  // 2b. Composition: words composed letter by letter at the editor's cursor, then dropped. The
  // page's own listener draws the view; one registered after it sees the view drawn.
  await page.keyboard.press("Escape");
  const composer = await context.newCDPSession(page);
  await page.evaluate(() => {
    globalThis.benchComposed = [];
    document.getElementById("input").addEventListener("compositionupdate", (e) => {
      benchComposed.push([e.timeStamp, performance.now()]);
    });
  });
  const toView = [], toViewFrame = [];
  for (let i = 0; i < keys; i++) {
    const text = "compuesto".slice(0, i % 9 + 1);
    await page.evaluate(() => {
      benchComposed.length = 0;
    });
    await composer.send(
      "Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length });
    const [stamp, drawn, frame] = await page.evaluate(async () => {
      while (benchComposed.length === 0) await new Promise((r) => setTimeout(r, 1));
      const frame = await new Promise((r) => requestAnimationFrame(r));
      return [...benchComposed[0], frame];
    });
    toView.push(drawn - stamp);
    toViewFrame.push(frame - stamp);
    if (i % 9 === 8 || i === keys - 1)
      await composer.send(
        "Input.imeSetComposition", { text: "", selectionStart: 0, selectionEnd: 0 });
  }
  console.log(
    `composition: ${keys} steps, event to the view drawn median ${fmt(median(toView))} ms (90th ${
      fmt([...toView].sort((a, b) => a - b)[Math.floor(keys * 0.9)])}), to the frame after it ` +
    `median ${fmt(median(toViewFrame))} ms; budget one frame (16.7 ms)`);

  // 3. Idle: the welcome screen waits for a key with the cursor hidden, the menu's editor with
  // the cursor blinking.
  const welcome = await context.newPage();
  await welcome.goto(site.url);
  await welcome.waitForFunction(() => VelmoPage.stats.firstKeyWaitMs > 0);
  await welcome.waitForTimeout(1000);  // past the start-up work (compiling, collecting)
  const welcomeCpu = await cpuMs(welcome, idleMs);
  const welcomeLive = await welcome.evaluate(() => benchLive());
  // A key first: the cursor blinks for 10 s after the last one, then stays still.
  await page.keyboard.press("End");
  await page.waitForTimeout(300);
  const menuCpu = await cpuMs(page, idleMs);
  const menuLive = await page.evaluate(() => benchLive());
  const still = await context.newPage();
  await still.goto(referenceSite.url);
  await still.waitForTimeout(300);
  const stillCpu = await cpuMs(still, idleMs);
  const spin = await context.newPage();
  await spin.goto(referenceSite.url + "#spin");
  const spinCpu = await cpuMs(spin, idleMs);
  console.log(`idle ${idleMs / 1000} s: welcome (key wait) ${fmt(welcomeCpu)} ms CPU, timers [${
                welcomeLive}]; ` +
    `menu (line editor, cursor blinking) ${fmt(menuCpu)} ms CPU, timers [${menuLive}]; ` +
    `references: a still canvas page ${fmt(stillCpu)} ms, an animation frame loop ${
      fmt(spinCpu)} ms`);

  // 5. A long paste into the menu's line: 255 characters fit, the rest is refused.
  const paster = await context.newPage();
  await paster.goto(site.url);
  await paster.waitForFunction(() => VelmoPage.stats.firstKeyWaitMs > 0);
  await paster.keyboard.press("x");  // the menu, and the audio unlocked
  await paster.waitForTimeout(300);
  const pasteBytes = quick ? 1 << 16 : 1 << 20;
  const paste = await paster.evaluate(async (bytes) => {
    const tasks = [];
    new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => e.duration)))
      .observe({ type: "longtask" });
    const before = { bells: VelmoPage.stats.bellCount, tones: VelmoPage.stats.tones };
    const data = new DataTransfer();
    data.setData("text/plain", "9".repeat(bytes));
    const start = performance.now();
    document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data }));
    // Each batch of refused keys ends with one bell; the paste is done when they stop.
    for (let seen = -1; seen !== VelmoPage.stats.bellCount;) {
      seen = VelmoPage.stats.bellCount;
      await new Promise((r) => setTimeout(r, 500));
    }
    const spans = VelmoPage.stats.toneSpans.slice(-(VelmoPage.stats.tones - before.tones));
    return {
      ms: VelmoPage.stats.bells[VelmoPage.stats.bells.length - 1] - start,
      batches: VelmoPage.stats.bellCount - before.bells,
      tones: VelmoPage.stats.tones - before.tones,
      overlaps: spans.filter((t, i) => i > 0 && t[0] < spans[i - 1][1]).length,
      longest: Math.max(0, ...tasks),
      longTasks: tasks.length,
    };
  }, pasteBytes);
  console.log(`long paste: ${pasteBytes / 1024} KiB into a line, typed in ${fmt(paste.ms)} ms ` +
    `(${paste.batches} batches); longest task ${fmt(paste.longest)} ms (${paste.longTasks} over ` +
    `50 ms); ${paste.tones} tones, ${paste.overlaps} overlapping; budgets 2000 ms and 200 ms`);
} finally {
  await browser.close();
  site.close();
  referenceSite.close();
}

// 6. Idle, the whole browser: every process the browser runs is a descendant of this one.
function processes() {
  const all = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      all.set(Number(name),
        { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return all;
}
const TICK_MS = 10;  // USER_HZ is 100 on Linux
function treeCpuMs(before, after) {
  const children = new Map();
  for (const [pid, p] of after) {
    if (!children.has(p.parent)) children.set(p.parent, []);
    children.get(p.parent).push(pid);
  }
  let ticks = 0;
  for (const stack = [process.pid]; stack.length;) {
    for (const pid of children.get(stack.pop()) || []) {
      ticks += after.get(pid).ticks - (before.has(pid) ? before.get(pid).ticks : 0);
      stack.push(pid);
    }
  }
  return ticks * TICK_MS;
}

const treeSite = await serve(siteDir);
const treeReference = await serve(reference);
try {
  for (const name of ["chromium", "firefox"]) {
    let engine;
    try {
      engine = await startEngine(name);
    } catch (e) {
      console.log(`idle, the whole browser, ${name}: not measured (${e.message})`);
      continue;
    }
    const taken = { still: [], editor: [], settled: [], hidden: [] };
    // Whether the cursor's blink timer ran as each page's measure began: so it should in the
    // editor, and not once it settled nor in a hidden page.
    const timer = { editor: new Set(), settled: new Set(), hidden: new Set() };
    try {
      const openEditor = async () => {
        const page = await engine.open(treeSite.url);
        await page.evaluate(async () => {
          while (!(typeof VelmoPage !== "undefined" && VelmoPage.stats.firstKeyWaitMs > 0)) {
            await new Promise((r) => setTimeout(r, 20));
          }
        });
        await page.press("x");
        return page;
      };
      // A browser just started keeps working for some seconds, and starts its audio service at
      // the first key (the audio unlocked): a page first, not measured.
      const first = await openEditor();
      await new Promise((r) => setTimeout(r, settleMs));
      await first.close();
      for (let round = 0; round < treeRounds; round++) {
        for (const which of ["still", "editor", "settled", "hidden"]) {
          const page =
            which === "still" ? await engine.open(treeReference.url) : await openEditor();
          if (which === "hidden" && !page.cover) {
            await page.close();
            continue;
          }
          const uncover = which === "hidden" ? await page.cover() : null;
          await new Promise((r) => setTimeout(r, settleMs));  // past the load and the audio's stop
          // The editor is measured while its cursor blinks: a key starts the blink anew (End
          // moves nothing). Settled, it is measured once the blink has stopped.
          if (which === "editor") await page.press("End");
          if (which === "settled") {
            await page.evaluate(async () => {
              while (VelmoPage.stats.cursorBlinking) await new Promise((r) => setTimeout(r, 100));
            });
          }
          if (which !== "still") {
            timer[which].add(await page.evaluate(() => VelmoPage.stats.cursorBlinking));
          }
          const before = processes();
          await new Promise((r) => setTimeout(r, treeMs));
          taken[which].push(treeCpuMs(before, processes()));
          if (uncover) await uncover();
          await page.close();
        }
      }
    } finally { await engine.close(); }
    const still = median(taken.still), editor = median(taken.editor);
    const settled = median(taken.settled);
    // The ratio of each round's pair, taken one after the other, and of the medians.
    const ratio = (ms, stillMs) => fmt(ms / Math.max(stillMs, TICK_MS)) + "x";
    const rounds = taken.editor.map((ms, i) => ratio(ms, taken.still[i]));
    const timerRan = (which) => `blink timer ${[...timer[which]].join("/")}`;
    console.log(`idle, the whole browser, ${name}, ${treeMs / 1000} s: the menu's editor waiting ` +
      `(cursor blinking, ${timerRan("editor")}) ${fmt(editor)} ms CPU [${
        taken.editor}], a still canvas page ${fmt(still)} ms [${taken.still}]; ratio ${
        ratio(
          editor, still)} (rounds ${rounds.join(", ")}; budget 2x); the editor once its blink ` +
      `stopped (${timerRan("settled")}) ${fmt(settled)} ms [${taken.settled}], ${
        ratio(settled, still)}; the editor's page hidden ${
        taken.hidden.length ? `(${timerRan("hidden")}) ${fmt(median(taken.hidden))} ms [${
                                taken.hidden}], ${ratio(median(taken.hidden), still)}` :
                              "not measured (headless chromium shows every page)"}`);
  }
} finally {
  treeSite.close();
  treeReference.close();
  rmSync(reference, { recursive: true, force: true });
}

// 4. Size of the whole site as a server would send it compressed.
let total = 0;
const parts = [];
for (const name of readdirSync(siteDir).sort()) {
  const bytes = readFileSync(join(siteDir, name));
  const packed = gzipSync(bytes, { level: 9 }).length;
  total += packed;
  parts.push(`${name} ${(bytes.length / 1024).toFixed(1)} KiB -> ${(packed / 1024).toFixed(1)}`);
}
console.log(
  `size: ${(total / 1024).toFixed(1)} KiB gzip-compressed (${parts.join(", ")}); budget 250 KB, ` +
  `${fmt(total / 250000 * 100)}% of it`);

// SPDX-License-Identifier: MIT
// The browser engines the page tests run in, behind one small interface, so that each test is
// written once: Debian's chromium through playwright-core (CDP), Debian's Firefox ESR through
// puppeteer-core (WebDriver BiDi) and WebKitGTK's MiniBrowser through WebKitWebDriver (W3C
// WebDriver, under an Xvfb display of its own). No browser is ever downloaded.
//
// An engine: { name, open(url) -> page, close() }. A page: evaluate(fn, arg) as playwright's,
// press("Control+c"), type(text), typeLayout(text), compose(text) and commit(text) as an input
// method composes and commits text, shotOfScreen() -> PNG, close(); in Firefox also cover()
// (headless chromium shows every page, whatever is over it).
import {spawn, spawnSync} from "node:child_process";
import {existsSync, mkdtempSync, rmSync} from "node:fs";
import {createServer} from "node:net";
import {tmpdir} from "node:os";
import {join} from "node:path";

import {launch} from "./page.mjs";

export const ENGINES = ["chromium", "firefox", "webkit"];

export async function startEngine(name) {
  if (name === "chromium") return startChromium();
  if (name === "firefox") return startFirefox();
  if (name === "webkit") return startWebKit();
  throw new Error(`no engine ${name}; there are ${ENGINES.join(", ")}`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function onPath(name) {
  const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
  if (found.status !== 0) throw new Error(`no ${name} on PATH`);
  return found.stdout.trim();
}

// "Control+Shift+x" -> { modifiers: ["Control", "Shift"], key: "x" }; a lone "+" is a key.
function splitCombo(combo) {
  const parts = combo.length > 1 ? combo.split("+") : [combo];
  return { modifiers: parts.slice(0, -1), key: parts[parts.length - 1] };
}

// A Spanish layout on Linux sends a dead key before the vowel it composes (´ then a gives á);
// only chromium's protocol can send that form, the others type the composed letter as one key,
// as the layout delivers it on Windows.
const COMPOSED = {
  á: "KeyA",
  é: "KeyE",
  í: "KeyI",
  ó: "KeyO",
  ú: "KeyU",
  ü: "KeyU"
};
const LAYOUT_CODES = {
  ñ: "Semicolon",
  Ñ: "Semicolon",
  "¿": "Equal",
  "¡": "Equal",
  " ": "Space"
};

// Only chromium's protocol can drive an input method (CDP Input.imeSetComposition); WebDriver
// BiDi and W3C WebDriver have no composition, so in Firefox and WebKit a test's composition is
// the events an input method would bring, sent from the page's own script.
const SYNTHETIC_COMPOSITION = {
  compose: (text) => {
    const input = document.getElementById("input");
    if (!globalThis.velmoTestComposing) {
      globalThis.velmoTestComposing = true;
      input.dispatchEvent(new CompositionEvent("compositionstart", { data: "", bubbles: true }));
    }
    input.dispatchEvent(new CompositionEvent("compositionupdate", { data: text, bubbles: true }));
  },
  commit: (text) => {
    globalThis.velmoTestComposing = false;
    document.getElementById("input").dispatchEvent(
      new CompositionEvent("compositionend", { data: text, bubbles: true }));
  },
};

async function startChromium() {
  const browser = await launch();
  return {
    name: "chromium",
    async open(url) {
      const page = await browser.context.newPage();
      await page.goto(url);
      const cdp = await browser.context.newCDPSession(page);
      return {
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        press: (combo) => page.keyboard.press(combo),
        type: (text) => page.keyboard.type(text),
        async typeLayout(text) {
          for (const ch of text) {
            if (COMPOSED[ch]) {
              await cdp.send(
                "Input.dispatchKeyEvent", { type: "rawKeyDown", key: "Dead", code: "Quote" });
              await cdp.send(
                "Input.dispatchKeyEvent", { type: "keyUp", key: "Dead", code: "Quote" });
            }
            const code = COMPOSED[ch] || LAYOUT_CODES[ch] || `Key${ch.toUpperCase()}`;
            await cdp.send("Input.dispatchKeyEvent", { type: "keyDown", key: ch, code, text: ch });
            await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch, code });
          }
        },
        compose: (text) => cdp.send("Input.imeSetComposition",
          { text, selectionStart: text.length, selectionEnd: text.length }),
        commit: (text) => cdp.send("Input.insertText", { text }),
        // The shot of the screen's box, without the element shot's wait for two animation frames
        // that show it in one place, which a loaded machine can keep from coming for 30 s.
        shotOfScreen: async () =>
          page.screenshot({ clip: await page.locator("#screen").boundingBox() }),
        close: () => page.close(),
      };
    },
    close: () => browser.close(),
  };
}

async function startFirefox() {
  const { default: puppeteer } = await import("puppeteer-core");
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: onPath("firefox-esr"),
    headless: true,
    // A test machine has no sound device, and with none Firefox never lets an AudioContext
    // run; its stand-in device plays the page's tones in time.
    extraPrefsFirefox: { "media.cubeb.force_mock_context": true },
  });
  return {
    name: "firefox",
    async open(url) {
      // A window of its own, not a tab: Firefox slows the timers of background tabs to one a
      // second, which would stretch the bells' pacing.
      const page = await browser.newPage({ type: "window" });
      await page.goto(url);
      const press = async (combo) => {
        const { modifiers, key } = splitCombo(combo);
        for (const m of modifiers) await page.keyboard.down(m);
        await page.keyboard.press(key);
        for (const m of modifiers.reverse()) await page.keyboard.up(m);
      };
      return {
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        press,
        type: (text) => page.keyboard.type(text),
        typeLayout: (text) => page.keyboard.type(text),
        compose: (text) => page.evaluate(SYNTHETIC_COMPOSITION.compose, text),
        commit: (text) => page.evaluate(SYNTHETIC_COMPOSITION.commit, text),
        shotOfScreen: async () => Buffer.from(await (await page.$("#screen")).screenshot()),
        // Another tab over the page, which hides it (document.hidden); returns its closing.
        async cover() {
          const tab = await browser.newPage();
          return () => tab.close();
        },
        close: () => page.close(),
      };
    },
    close: () => browser.close(),
  };
}

// The code points W3C WebDriver gives the keys that have no character.
const WEBDRIVER_KEYS = {
  Backspace: "\uE003",
  Tab: "\uE004",
  Enter: "\uE007",
  Shift: "\uE008",
  Control: "\uE009",
  Alt: "\uE00A",
  Pause: "\uE00B",
  Escape: "\uE00C",
  End: "\uE010",
  Home: "\uE011",
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  Insert: "\uE016",
  Delete: "\uE017",
};

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// An X display of our own among :40 to :89, chosen at random among those nobody holds; Xvfb
// itself refuses one taken meanwhile, and then another is tried.
async function startXvfb() {
  const candidates = Array.from({ length: 50 }, (_, i) => 40 + i).sort(() => Math.random() - 0.5);
  for (const n of candidates) {
    if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const xvfb = spawn(onPath("Xvfb"),
      [`:${n}`, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"], { stdio: "ignore" });
    let exited = false;
    xvfb.on("exit", () => {
      exited = true;
    });
    for (let i = 0; i < 100 && !exited && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(20);
    if (!exited && existsSync(`/tmp/.X11-unix/X${n}`)) return { display: `:${n}`, process: xvfb };
    xvfb.kill();
  }
  throw new Error("no free X display among :40 to :89");
}

function findMiniBrowser() {
  for (const dir of ["/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"]) {
    for (const api of ["webkit2gtk-4.1", "webkit2gtk-4.0", "webkitgtk-6.0"]) {
      const path = `${dir}/${api}/MiniBrowser`;
      if (existsSync(path)) return path;
    }
  }
  throw new Error("no WebKitGTK MiniBrowser (Debian's webkit2gtk-driver brings it)");
}

// One WebKitWebDriver with a session on a new MiniBrowser. Opening it is the harness's start-up,
// not a test: a driver that is not listening yet is asked again, and one that answers the new
// session with no answer at all (a loaded machine makes it do so now and then) is replaced by a
// fresh driver, at most three times.
async function openSession(env, miniBrowser) {
  for (let attempt = 1;; attempt++) {
    const port = await freePort();
    const driver = spawn(onPath("WebKitWebDriver"), [`--port=${port}`], { env, stdio: "ignore" });
    const call = webDriverCaller(`http://127.0.0.1:${port}`);
    try {
      const session = await call("POST", "/session", {
        capabilities: {
          alwaysMatch:
            { "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] } }
        }
      },
        { notListening: 10000 });
      return { driver, call, session };
    } catch (e) {
      driver.kill();
      if (attempt === 3) throw e;
    }
  }
}

// The calls to one driver, each answered with a JSON body; notListening: how long to keep asking
// a driver whose port is not open yet.
function webDriverCaller(base) {
  return async (method, path, body, { notListening = 0 } = {}) => {
    const end = Date.now() + notListening;
    let response;
    for (;;) {
      try {
        response = await fetch(base + path, {
          method,
          headers: { "content-type": "application/json; charset=utf-8" },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
        break;
      } catch (e) {
        if (e.cause?.code !== "ECONNREFUSED" || Date.now() > end) throw e;
        await sleep(50);
      }
    }
    const text = await response.text();
    let value;
    try {
      ({ value } = JSON.parse(text));
    } catch {
      throw new Error(`WebDriver ${path}: HTTP ${response.status} with no JSON: "${text}"`);
    }
    if (value && value.error)
      throw new Error(`WebDriver ${path}: ${value.error}: ${value.message}`);
    return value;
  };
}

// A WebDriver session drives one MiniBrowser and takes one command at a time, so each page gets
// a session (and a driver) of its own: pages polling their screens would otherwise queue behind
// each other. All of them show on one Xvfb display.
async function startWebKit() {
  const xvfb = await startXvfb();
  const home = mkdtempSync(join(tmpdir(), "velmo-webkit-"));
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: home,
    XDG_RUNTIME_DIR: home,
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_DATA_HOME: join(home, "data")
  };
  const miniBrowser = findMiniBrowser();
  const sessions = new Set();  // the closers of the pages still open
  return {
    name: "webkit",
    async open(url) {
      const { driver, call, session } = await openSession(env, miniBrowser);
      const root = `/session/${session.sessionId}`;
      const end = async () => {
        sessions.delete(end);
        await call("DELETE", root).catch(() => {});
        driver.kill();
      };
      sessions.add(end);
      await call("POST", `${root}/url`, { url });
      const keys = (actions) =>
        call("POST", `${root}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
      const type = (text) => keys([...text].flatMap(
        (key) => [{ type: "keyDown", value: key }, { type: "keyUp", value: key }]));
      return {
        async evaluate(fn, arg) {
          const script = `const done = arguments[1];
            Promise.resolve(arguments[0]).then(${fn.toString()})
              .then((v) => done({ value: v === undefined ? null : v }), (e) => done({ error: String(e) }));`;
          const result = await call(
            "POST", `${root}/execute/async`, { script, args: [arg === undefined ? null : arg] });
          if (result.error) throw new Error(result.error);
          return result.value;
        },
        press(combo) {
          const { modifiers, key } = splitCombo(combo);
          const values = [...modifiers, key].map((k) => WEBDRIVER_KEYS[k] || k);
          return keys([
            ...values.map((value) => ({ type: "keyDown", value })),
            ...values.reverse().map((value) => ({ type: "keyUp", value }))
          ]);
        },
        type,
        typeLayout: type,
        compose(text) { return this.evaluate(SYNTHETIC_COMPOSITION.compose, text); },
        commit(text) { return this.evaluate(SYNTHETIC_COMPOSITION.commit, text); },
        async shotOfScreen() {
          const element =
            await call("POST", `${root}/element`, { using: "css selector", value: "#screen" });
          return Buffer.from(
            await call("GET", `${root}/element/${Object.values(element)[0]}/screenshot`), "base64");
        },
        close: end,
      };
    },
    async close() {
      await Promise.all([...sessions].map((end) => end()));
      xvfb.process.kill();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

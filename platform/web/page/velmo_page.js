// SPDX-License-Identifier: MIT
"use strict";
// The page around Velmo: it puts the program's frames on the canvas, fitted to the window, hands
// it the keyboard's keys and the text of soft keyboards, input methods and pastes, sounds its
// bells, runs the blink clock and keeps a text mirror of the screen for screen readers. The
// program (velmo.js, velmo.wasm) calls in through VelmoPage; it calls the program through Module.

const VelmoPage = (() => {
  const WIDTH = 720, HEIGHT = 400, COLUMNS = 80, ROWS = 25;
  // Blinking cells change phase every 16 frames at 70 Hz, every other tick of this clock.
  const BLINK_TICK_MS = 114;
  // The text cursor's phases, shown then hidden: a second each, slower than a PC's cursor (about
  // 0.11 s) or a text terminal's (about 0.5 s), since each change of what a page shows costs a
  // browser some milliseconds of CPU across its processes, and a page waiting for a key should
  // cost little more than a still one.
  const CURSOR_PHASE_MS = 1000;
  // Left waiting, the cursor stops blinking, shown, this long after the last key or move, as a
  // desktop's text fields do: a page nobody types on then draws nothing at all.
  const CURSOR_BLINKS_FOR_MS = 10000;
  const VGA = [
    0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa, 0x555555,
    0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff
  ];
  // A bell: a tone of most of the 240 ms the program spaces its bells by.
  const BELL_HZ = 880, BELL_SECONDS = 0.2;
  // How long the audio runs on after the last tone before it is stopped.
  const AUDIO_IDLE_MS = 1000;
  // A test may set the time of day ({hour, minute, second, hundredth}) before the page loads.
  const hooks = globalThis.velmoTest || {};

  const canvas = document.getElementById("screen");
  // The frames are made whole in the program's memory and only copied in: a canvas kept in the
  // CPU's memory takes them as a plain copy and reads back what it holds, where WebKitGTK's
  // accelerated one, read back often on a loaded machine, was once seen holding an older frame.
  const context = canvas.getContext("2d", { alpha: false, willReadFrequently: true });
  const frameBox = document.getElementById("frame");
  const stage = document.getElementById("stage");
  const input = document.getElementById("input");
  const below = document.getElementById("below");
  const help = document.getElementById("help");
  const log = document.getElementById("log");
  const line = document.getElementById("line");
  const cursor = document.getElementById("cursor");
  const coarse = window.matchMedia("(pointer: coarse)");
  let image = null;
  let waiter = null;  // the program's pending wait: {waitFor, resolve, timer, frame, begin}
  let blinkTimer = 0;
  let audio = null;
  let toneEnd = 0;  // on the audio clock: a tone starts no sooner, so never two sound at once
  let lastToneMs = -Infinity;
  let ready = false;      // the program's runtime is up and can take calls
  let composing = false;  // an input method or a dead key is composing a character
  let composed = "";      // the composition's text so far
  let taken = "";         // what of it an on-screen key already typed
  // What the tests and the benchmark read: the bells rung, the times of the latest and how many
  // sounded (the audio unlocked) with the spans of the latest tones, the frames handed over,
  // when the program first waited for a key (its first screen drawn), when its last pause began
  // to count and when that pause's time runs out, whether it runs and when it last ended, and
  // whether the cursor's blink timer runs.
  const KEPT_TIMES = 200;
  const stats = {
    bellCount: 0,
    bells: [],
    tones: 0,
    toneSpans: [],
    presented: 0,
    lastPresentMs: 0,
    firstKeyWaitMs: 0,
    pauseSinceMs: 0,
    pauseDeadlineMs: 0,
    running: false,
    endedMs: 0,
    cursorBlinking: false
  };
  const keep = (list, item) => {
    list.push(item);
    if (list.length > KEPT_TIMES) list.shift();
  };

  // --- Fitting the screen to the window ---

  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const view = window.visualViewport;
    const width = view ? view.width : window.innerWidth;
    const height = view ? view.height : window.innerHeight;
    // The stage is what is visible: with a soft keyboard up, the part above it.
    stage.style.top = (view ? view.offsetTop : 0) + "px";
    stage.style.left = (view ? view.offsetLeft : 0) + "px";
    stage.style.width = width + "px";
    stage.style.height = height + "px";
    // A short window (a phone on its side, a soft keyboard up) keeps its height for the screen.
    help.hidden = height < 480;
    const room =
      Math.min(width * ratio / WIDTH, (height - below.offsetHeight - 8) * ratio / HEIGHT);
    // Whole multiples of the device's pixels keep every glyph crisp; where not even one device
    // pixel a pixel fits, and on a phone, whose narrow screen the whole width serves best, the
    // scale is what fits.
    const scale = room < 1 || coarse.matches ? room : Math.floor(room);
    // Below one device pixel a pixel, a pixelated drawing drops whole rows and columns of the
    // glyphs ("B" read as "D"); smoothed, every letter reads. Whole multiples stay crisp.
    frameBox.classList.toggle("smooth", scale < 1);
    frameBox.style.width = (WIDTH * scale / ratio) + "px";
    frameBox.style.height = (HEIGHT * scale / ratio) + "px";
    stats.scale = scale;
  }

  // A change of the device pixel ratio alone (another monitor, the browser's zoom) fires no
  // resize; a media query on the current ratio does, once, and is set again for the new one.
  function watchRatio() {
    const query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener("change", () => {
      fit();
      watchRatio();
    }, { once: true });
  }

  // --- What the program calls ---

  function present(heap, frame, x, y, width, height) {
    if (image === null || image.data.buffer !== heap.buffer) {
      image =
        new ImageData(new Uint8ClampedArray(heap.buffer, frame, WIDTH * HEIGHT * 4), WIDTH, HEIGHT);
    }
    context.putImageData(image, 0, 0, x, y, width, height);
    stats.presented++;
    stats.lastPresentMs = performance.now();
  }

  function beep() {
    stats.bellCount++;
    const now = performance.now();
    keep(stats.bells, now);
    if (audio === null || audio.state === "closed") return;
    // Bells that come together (a paste's refusals) are one tone; the program spaces its own.
    if (now - lastToneMs < BELL_SECONDS * 1000) return;
    lastToneMs = now;
    stats.tones++;
    if (audio.state === "running")
      sound();
    else
      audio.resume().then(sound, () => {});
  }

  // A square wave, as a PC speaker's, with a short fade so it does not click; then, once all is
  // quiet, the audio stops running, as an audio context renders silence at a cost.
  function sound() {
    const start = Math.max(audio.currentTime, toneEnd);
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    tone.type = "square";
    tone.frequency.value = BELL_HZ;
    gain.gain.setValueAtTime(0.08, start);
    gain.gain.setValueAtTime(0.08, start + BELL_SECONDS - 0.01);
    gain.gain.linearRampToValueAtTime(0, start + BELL_SECONDS);
    tone.connect(gain).connect(audio.destination);
    tone.start(start);
    tone.stop(start + BELL_SECONDS);
    toneEnd = start + BELL_SECONDS;
    keep(stats.toneSpans, [start, toneEnd]);
    quietLater();
  }

  let quietTimer = 0;
  function quietLater() {
    clearTimeout(quietTimer);
    const ms = Math.max(0, (toneEnd - audio.currentTime) * 1000) + AUDIO_IDLE_MS;
    quietTimer = setTimeout(() => {
      if (audio.currentTime >= toneEnd)
        audio.suspend();
      else
        quietLater();
    }, ms);
  }

  // Browsers let a page sound only after the user did something; the first key or tap is that.
  function unlockAudio() {
    if (audio !== null || !window.AudioContext) return;
    audio = new AudioContext();
    if (audio.state === "suspended") audio.resume();
    quietLater();
  }

  // The text cursor: a box over its cell, on a compositing layer of its own, whose opacity a timer
  // flips every phase, so that a blink only composes the page again. The timer runs only while
  // the cursor shows, the page is seen and the last key or move is recent; a key or a move starts
  // the blink again, shown.
  let cursorPlaced = false;
  let cursorLit = true;
  let cursorTimer = 0;
  let cursorBlinksUntil = 0;

  function blinkCursor() {
    cursorLit = !cursorLit;
    cursor.style.opacity = cursorLit ? "" : "0";
    if (cursorLit && performance.now() >= cursorBlinksUntil) {
      cursorTimer = 0;
      stats.cursorBlinking = false;
      return;
    }
    cursorTimer = setTimeout(blinkCursor, CURSOR_PHASE_MS);
  }

  function restartBlink() {
    clearTimeout(cursorTimer);
    cursorTimer = 0;
    if (!cursorLit) {
      cursorLit = true;
      cursor.style.opacity = "";
    }
    // A composition hides the cursor (it is drawn still behind the composed text).
    if (cursorPlaced && !document.hidden && cursor.style.visibility !== "hidden") {
      cursorBlinksUntil = performance.now() + CURSOR_BLINKS_FOR_MS;
      cursorTimer = setTimeout(blinkCursor, CURSOR_PHASE_MS);
    }
    stats.cursorBlinking = cursorTimer !== 0;
  }

  const cssColour = (rgb) => "#" + rgb.toString(16).padStart(6, "0");

  // The text cursor over the cell at (row, column), pixel rows top to top + height - 1, in the
  // foreground of the PC attribute (foreground, then background, four bits each); height 0
  // hides it. Its place is in hundredths of the screen, so any fit keeps it.
  function placeCursor(row, column, top, height, attribute) {
    preedit.follow({ row, column, top, height, attribute });
    cursorPlaced = height !== 0;
    if (!cursorPlaced) {
      cursor.style.display = "none";
      restartBlink();
      return;
    }
    const style = cursor.style;
    style.backgroundColor = cssColour(VGA[attribute & 15]);
    style.left = ((column - 1) * 9 / WIDTH * 100) + "%";
    style.top = (((row - 1) * 16 + top) / HEIGHT * 100) + "%";
    style.width = (9 / WIDTH * 100) + "%";
    style.height = (height / HEIGHT * 100) + "%";
    style.display = "block";
    restartBlink();
  }

  function setBlinking(needed) {
    stats.blinkClock = needed !== 0;
    if (needed && blinkTimer === 0) {
      blinkTimer = setInterval(() => Module._velmo_blink(), BLINK_TICK_MS);
    } else if (!needed && blinkTimer !== 0) {
      clearInterval(blinkTimer);
      blinkTimer = 0;
    }
  }

  function setRunning(running) {
    stats.running = running !== 0;
    if (!stats.running) stats.endedMs = performance.now();
  }

  // The program waits: for the time deadlineMs (performance.now; negative: none), and for a key
  // (waitFor 1) or any key press (2) if it comes first.
  function wait(deadlineMs, waitFor) {
    if (waitFor === 1 && stats.firstKeyWaitMs === 0) stats.firstKeyWaitMs = performance.now();
    if (waitFor !== 0) mirror.waiting();
    return new Promise((resolve) => {
      waiter = { waitFor, resolve, timer: 0, frame: 0, begin: null };
      if (deadlineMs >= 0) {
        // Whole milliseconds, rounded up: a timer never fires before the deadline it was given.
        waiter.timer = setTimeout(wake, Math.max(0, Math.ceil(deadlineMs - performance.now())));
      }
    });
  }

  // The program pauses for lengthMs, or until any key press. The time counts from the page's next
  // frame, the one that paints what the program drew before the pause, not from the call: the
  // program's way into this wait (an engine's first run of it has taken half a second on a loaded
  // machine) and a late frame take none of it. A hidden page paints nothing: it counts at once.
  // Resolves to when the count began, or -1 when a press came first.
  function pause(lengthMs) {
    mirror.waiting();
    return new Promise((resolve) => {
      let since = -1;
      const w = { waitFor: 2, resolve: () => resolve(since), timer: 0, frame: 0, begin: null };
      w.begin = () => {
        w.frame = 0;
        w.begin = null;
        since = performance.now();
        stats.pauseSinceMs = since;
        stats.pauseDeadlineMs = since + lengthMs;
        w.timer = setTimeout(wake, Math.ceil(lengthMs));
      };
      waiter = w;
      if (document.hidden)
        w.begin();
      else
        w.frame = requestAnimationFrame(w.begin);
    });
  }

  function wake() {
    const w = waiter;
    if (w === null) return;
    waiter = null;
    clearTimeout(w.timer);
    cancelAnimationFrame(w.frame);
    w.resolve();
  }

  // A page hidden before its next frame paints none: a pause waiting for that frame counts now.
  document.addEventListener("visibilitychange", () => {
    if (document.hidden && waiter !== null && waiter.begin !== null) {
      cancelAnimationFrame(waiter.frame);
      waiter.begin();
    }
  });

  function localTime() {
    const now = new Date();
    if (hooks.clock) {
      const c = hooks.clock;
      now.setHours(c.hour, c.minute, c.second, c.hundredth * 10);
    }
    return now;
  }

  // --- The text mirror for screen readers ---

  // Code page 437, for the screen's bytes as text.
  const CP437 = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼" +
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~⌂" +
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌" +
    "█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ";
  const KEPT_LINES = 200;

  // Each row of the screen goes to the log once it is complete: when it stands above the
  // cursor, or, as a prompt, when the program waits for a key on it. A row is told again only
  // when its text changed; a scroll moves what was told with the rows, a clear starts afresh.
  const mirror = (() => {
    let told = new Array(ROWS).fill("");
    let rows = new Array(ROWS).fill("");
    let cursorRow = 0;
    const tell = (row) => {
      if (rows[row] === told[row]) return;
      told[row] = rows[row];
      if (rows[row] === "") return;
      const p = document.createElement("p");
      p.textContent = rows[row];
      log.append(p);
      if (log.childElementCount > KEPT_LINES) log.firstElementChild.remove();
    };
    return {
      update(heap, chars, cursor, scrolled, cleared) {
        if (cleared) {
          log.replaceChildren();
          told.fill("");
        } else if (scrolled > 0) {
          told = told.slice(Math.min(scrolled, ROWS - 1), ROWS - 1);
          while (told.length < ROWS) told.push("");
        }
        for (let r = 0; r < ROWS; r++) {
          let text = "";
          for (let c = 0; c < COLUMNS; c++) text += CP437[heap[chars + r * COLUMNS + c]];
          rows[r] = text.trimEnd();
        }
        cursorRow = cursor - 1;
        for (let r = 0; r < cursorRow; r++) tell(r);
        line.textContent = rows[cursorRow];
      },
      // A prompt is told once, when the program first waits on its row; what is typed after it
      // is told with the row when it is complete.
      waiting() {
        if (told[cursorRow] === "") tell(cursorRow);
      },
      // The line being typed reads with the text being composed at column (from 1); "" ends it.
      composing(text, column) {
        const row = rows[cursorRow] || "";
        line.textContent = text === "" ?
          row :
          row.slice(0, column - 1).padEnd(column - 1) + text + row.slice(column - 1);
      },
    };
  })();

  function showText(heap, chars, cursorRow, scrolled, cleared) {
    mirror.update(heap, chars, cursorRow, scrolled, cleared);
    if (cleared) preedit.show("");
  }

  // --- Text being composed ---

  // While an input method, a phone's keyboard or a dead key composes text, the text shows over
  // the screen from the cursor's cell on, in the screen's cells, glyphs and typing colours,
  // underlined as a text field underlines it, with the cursor behind it; it is typed only when
  // the composition ends. It wraps at the right margin as a typed line does, and what would fall
  // below the screen is left out. Screen readers hear it in the line being typed.
  const preedit = (() => {
    const view = document.getElementById("preedit");
    const paint = view.getContext("2d");
    let glyphs = null;  // the screen's, 16 rows a glyph, from the program
    const byteOf = new Map();
    for (let b = 1; b < 256; b++) {
      if (!byteOf.has(CP437[b])) byteOf.set(CP437[b], b);
    }
    // Characters without a byte (a dead key's ´ or ¨, other scripts) are drawn once in the
    // browser's own monospace font, to the screen's two colours.
    const drawnGlyphs = new Map();
    let scratch = null;
    function drawnGlyph(ch) {
      if (!drawnGlyphs.has(ch)) {
        if (scratch === null) {
          const c = document.createElement("canvas");
          c.width = 8;
          c.height = 16;
          scratch = c.getContext("2d", { willReadFrequently: true });
          scratch.font = "14px monospace";
          scratch.textAlign = "center";
          scratch.fillStyle = "#fff";
        }
        scratch.clearRect(0, 0, 8, 16);
        scratch.fillText(ch, 4, 12, 8);
        const alpha = scratch.getImageData(0, 0, 8, 16).data;
        const rows = new Uint8Array(16);
        for (let i = 0; i < 8 * 16; i++) {
          if (alpha[i * 4 + 3] >= 96) rows[i >> 3] |= 0x80 >> (i & 7);
        }
        drawnGlyphs.set(ch, rows);
      }
      return drawnGlyphs.get(ch);
    }
    const cell = new ImageData(9, 16);
    const cellWords = new Uint32Array(cell.data.buffer);
    // A PC colour as the RGBA word of little-endian ImageData.
    const word = (rgb) => 0xff000000 | (rgb & 255) << 16 | (rgb & 0xff00) | rgb >> 16;

    let text = "";
    let place = null;  // the cursor's: {row, column, top, height, attribute}
    function draw() {
      paint.clearRect(0, 0, WIDTH, HEIGHT);
      const on = text !== "" && place !== null && glyphs !== null;
      view.style.display = on ? "block" : "none";
      cursor.style.visibility = on ? "hidden" : "";
      restartBlink();
      mirror.composing(on ? text : "", on ? place.column : 0);
      if (!on) return;
      const fg = word(VGA[place.attribute & 15]), bg = word(VGA[place.attribute >> 4 & 7]);
      let at = (place.row - 1) * COLUMNS + place.column - 1;
      for (const ch of text) {
        if (at >= ROWS * COLUMNS) break;
        const byte = byteOf.get(ch);
        const rows =
          byte === undefined ? drawnGlyph(ch) : glyphs.subarray(byte * 16, byte * 16 + 16);
        const ninth = byte >= 0xc0 && byte <= 0xdf;  // line drawing goes on into the ninth column
        for (let y = 0; y < 16; y++) {
          // The last row of pixels underlines the composing text.
          const bits = y === 15 ? 0x1ff : rows[y] << 1 | (ninth ? rows[y] & 1 : 0);
          for (let x = 0; x < 9; x++) cellWords[y * 9 + x] = bits >> (8 - x) & 1 ? fg : bg;
        }
        paint.putImageData(cell, at % COLUMNS * 9, Math.floor(at / COLUMNS) * 16);
        at++;
      }
      // The cursor, shown or not as the program has it, stands behind the text, still.
      if (place.height > 0 && at < ROWS * COLUMNS) {
        paint.fillStyle = cssColour(VGA[place.attribute & 15]);
        paint.fillRect(
          at % COLUMNS * 9, Math.floor(at / COLUMNS) * 16 + place.top, 9, place.height);
      }
    }
    return {
      takeGlyphs(g) { glyphs = g; },
      // The composition's text now; "" removes the view.
      show(composed) {
        if (composed === text) return;
        text = composed;
        draw();
      },
      // The cursor moved (the screen scrolled, the program wrote): the view goes with it.
      follow(cursorPlace) {
        place = cursorPlace;
        if (text !== "") draw();
      },
    };
  })();

  // --- Keys and text ---

  // A key by its KeyboardEvent names; modifiers are bits (1 Shift, 2 Ctrl, 4 Alt, 8 Meta).
  // Returns what it meant: 1 it typed a key, 2 the page takes it from the browser.
  function press(key, code, modifiers) {
    const text = Module._velmo_event_text();
    Module.stringToUTF8(key.slice(0, 16), text, 64);
    Module.stringToUTF8(code.slice(0, 16), text + 64, 64);
    const meaning = Module._velmo_key_down(modifiers);
    if (cursorPlaced) restartBlink();
    if (waiter !== null && (waiter.waitFor === 2 || (waiter.waitFor === 1 && (meaning & 1))))
      wake();
    return meaning;
  }

  // Text the browser composed, inserted or pasted: its characters are typed in order. A long
  // text is handed over in pieces, a task each, so that no task holds the page long.
  const PIECE = 16384;
  const pieces = [];
  let typing = false;  // pieces are being handed over
  function typeText(text) {
    if (!text || !ready) return;
    for (let at = 0; at < text.length;) {
      let end = Math.min(at + PIECE, text.length);
      const last = text.charCodeAt(end - 1);
      if (last >= 0xd800 && last < 0xdc00) end++;  // not between the halves of a character
      if (last === 13 && text.charCodeAt(end) === 10) end++;  // nor of a CR LF
      pieces.push(text.slice(at, end));
      at = end;
    }
    if (!typing) {
      typing = true;
      typeNextPiece();
    }
  }

  function typeNextPiece() {
    const text = pieces.shift();
    const length = Module.lengthBytesUTF8(text);
    const buffer = Module._malloc(length + 1);
    Module.stringToUTF8(text, buffer, length + 1);
    Module._velmo_paste(buffer, length);
    Module._free(buffer);
    if (cursorPlaced) restartBlink();
    if (waiter !== null && waiter.waitFor !== 0) wake();
    if (pieces.length > 0)
      setTimeout(typeNextPiece, 0);
    else
      typing = false;
  }

  const modifiersOf = (e) =>
    (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0);

  function onKeyDown(event) {
    unlockAudio();
    if (!ready) return;
    // While a character is being composed (a dead key, an input method) and for a soft
    // keyboard's keys (229), the text comes with the input events; taking the key here too
    // would type it twice.
    if (composing || event.isComposing || event.keyCode === 229) return;
    if (document.activeElement === document.body && event.key !== "Tab") input.focus();
    if (press(event.key, event.code, modifiersOf(event)) & 2) event.preventDefault();
  }

  // The editing a soft keyboard asks for with no key of its own.
  const EDITS = {
    deleteContentBackward: "Backspace",
    deleteContentForward: "Delete",
    insertLineBreak: "Enter",
    insertParagraph: "Enter"
  };
  let typedBefore = false;  // beforeinput typed it but could not stop the browser inserting it

  function onBeforeInput(event) {
    unlockAudio();
    if (!ready || composing || event.isComposing || event.inputType === "insertCompositionText") {
      return;  // a composition is typed when it ends
    }
    const edit = EDITS[event.inputType];
    if (edit) {
      press(edit, edit, 0);
    } else if (event.inputType.startsWith("insert")) {
      const text =
        event.data ?? (event.dataTransfer ? event.dataTransfer.getData("text/plain") : null);
      if (text === null) return;  // the input event reads it from the element
      typeText(text);
    } else {
      return;
    }
    if (event.cancelable)
      event.preventDefault();
    else
      typedBefore = true;
  }

  function onInput(event) {
    if (composing || event.isComposing) return;
    if (!typedBefore && ready) typeText(input.value);
    typedBefore = false;
    input.value = "";
  }

  // Of the composition's text, what is not typed yet: an on-screen key typed what was shown.
  const untaken = (text) => (text.startsWith(taken) ? text.slice(taken.length) : text);

  function onCompositionStart() {
    composing = true;
    composed = "";
    taken = "";
  }

  function onCompositionUpdate(event) {
    composing = true;
    composed = event.data || "";
    preedit.show(untaken(composed));
  }

  function onCompositionEnd(event) {
    composing = false;
    preedit.show("");
    typeText(untaken(event.data || ""));
    composed = "";
    taken = "";
    input.value = "";
  }

  // What a visitor sees composed goes before a key tapped on the page, as a phone keyboard's own
  // enter commits it: typed now, once, the view gone, the focus and the soft keyboard left where
  // they are. Emptying the field ends the composition (chromium sends no compositionend then);
  // an end or a further change that does come types only what follows the text taken.
  function commitComposition() {
    if (!composing) return;
    composing = false;
    const text = untaken(composed);
    taken += text;
    preedit.show("");
    typeText(text);
    input.value = "";
  }

  function onPaste(event) {
    const text = event.clipboardData ? event.clipboardData.getData("text/plain") : "";
    if (!text || !ready) return;  // with no data here, the input events bring the text
    event.preventDefault();
    typeText(text);
  }

  // The keys a phone lacks. A tap keeps the focus (and so the soft keyboard) where it is.
  function onKeyButton(event) {
    const button = event.target.closest("button[data-key]");
    if (!button) return;
    unlockAudio();
    if (!ready) return;
    commitComposition();
    press(button.dataset.key, button.dataset.key, button.dataset.ctrl ? 2 : 0);
  }

  window.addEventListener("keydown", onKeyDown);
  document.addEventListener("paste", onPaste);
  input.addEventListener("beforeinput", onBeforeInput);
  input.addEventListener("input", onInput);
  input.addEventListener("compositionstart", onCompositionStart);
  input.addEventListener("compositionupdate", onCompositionUpdate);
  input.addEventListener("compositionend", onCompositionEnd);
  // With the focus gone the view goes; the composition's end, which browsers send then, types.
  input.addEventListener("blur", () => preedit.show(""));
  const keys = document.getElementById("keys");
  keys.addEventListener("pointerdown", (e) => e.preventDefault());
  keys.addEventListener("mousedown", (e) => e.preventDefault());
  keys.addEventListener("click", onKeyButton);
  // A tap or click anywhere gives the keyboard's text a place to go (and raises a phone's).
  document.addEventListener("click", (e) => {
    unlockAudio();
    if (!e.target.closest("#keys")) input.focus({ preventScroll: true });
  });
  document.addEventListener("visibilitychange", restartBlink);
  window.addEventListener("resize", fit);
  window.addEventListener("orientationchange", fit);
  coarse.addEventListener("change", fit);
  if (window.visualViewport) {
    window.visualViewport.addEventListener("resize", fit);
    window.visualViewport.addEventListener("scroll", fit);
  }
  watchRatio();
  fit();
  input.focus({ preventScroll: true });

  // Installed or offline, the page's files come from the cache of its version.
  if ("serviceWorker" in navigator && window.isSecureContext && !hooks.noServiceWorker) {
    window.addEventListener(
      "load", () => navigator.serviceWorker.register("sw.js").catch(() => {}));
  }

  function runtimeReady() { ready = true; }

  return {
    present,
    beep,
    placeCursor,
    setBlinking,
    setRunning,
    wait,
    pause,
    localTime,
    showText,
    takeGlyphs: preedit.takeGlyphs,
    runtimeReady,
    stats
  };
})();

var Module = { onRuntimeInitialized: VelmoPage.runtimeReady };

// SPDX-License-Identifier: MIT
"use strict";
// The page around Velmo: it puts the program's frames on the canvas, scaled by whole multiples,
// hands it the keyboard and pasted text, sounds its bells and runs the blink clock. The program
// (velmo.js, velmo.wasm) calls in through VelmoPage; it calls the program through Module.

const VelmoPage = (() => {
  const WIDTH = 720, HEIGHT = 400;
  // The VGA cursor changes phase every 8 frames at 70 Hz; blinking cells every 16.
  const BLINK_TICK_MS = 114;
  // A bell: a tone of most of the 240 ms the program spaces its bells by.
  const BELL_HZ = 880, BELL_SECONDS = 0.2;
  // A test may set the time of day ({hour, minute, second, hundredth}) before the page loads.
  const hooks = globalThis.velmoTest || {};

  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d", { alpha: false });
  let image = null;
  let waiter = null;  // the program's pending wait: {waitFor, resolve, timer}
  let pauseDeadline = null;  // a pause may wait more than once until the same deadline
  let blinkTimer = 0;
  let audio = null;
  let ready = false;  // the program's runtime is up and can take calls
  // What the tests and the benchmark read: the bells rung, the times of the latest and how many
  // sounded (the audio unlocked), the frames handed over, when the program first waited for a key
  // (its first screen drawn), when it last began a pause, whether it runs and when it last ended.
  const KEPT_BELL_TIMES = 200;
  const stats = { bellCount: 0, bells: [], tones: 0, presented: 0, lastPresentMs: 0,
                  firstKeyWaitMs: 0, pauseSinceMs: 0, running: false, endedMs: 0 };

  function fit() {
    // Whole multiples of the device's pixels keep every glyph crisp.
    const ratio = window.devicePixelRatio || 1;
    const help = document.getElementById("help").offsetHeight + 16;
    const scale = Math.max(1, Math.floor(Math.min(
        window.innerWidth * ratio / WIDTH, (window.innerHeight - help) * ratio / HEIGHT)));
    canvas.style.width = (WIDTH * scale / ratio) + "px";
    canvas.style.height = (HEIGHT * scale / ratio) + "px";
  }

  function present(heap, frame, x, y, width, height) {
    if (image === null || image.data.buffer !== heap.buffer) {
      image = new ImageData(new Uint8ClampedArray(heap.buffer, frame, WIDTH * HEIGHT * 4), WIDTH, HEIGHT);
    }
    context.putImageData(image, 0, 0, x, y, width, height);
    stats.presented++;
    stats.lastPresentMs = performance.now();
  }

  function beep() {
    stats.bellCount++;
    stats.bells.push(performance.now());
    if (stats.bells.length > KEPT_BELL_TIMES) stats.bells.shift();
    if (audio === null || audio.state !== "running") return;
    // A square wave, as a PC speaker's, with a short fade so it does not click.
    const start = audio.currentTime;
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
    stats.tones++;
  }

  // Browsers let a page sound only after the user did something; the first key is that.
  function unlockAudio() {
    if (audio === null && window.AudioContext) audio = new AudioContext();
    if (audio !== null && audio.state === "suspended") audio.resume();
  }

  function setBlinking(needed) {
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
    if (waitFor === 2 && deadlineMs !== pauseDeadline) stats.pauseSinceMs = performance.now();
    if (waitFor === 2) pauseDeadline = deadlineMs;
    return new Promise((resolve) => {
      waiter = { waitFor, resolve, timer: 0 };
      if (deadlineMs >= 0) {
        // Whole milliseconds, rounded up: a timer never fires before the deadline it was given.
        waiter.timer = setTimeout(wake, Math.max(0, Math.ceil(deadlineMs - performance.now())));
      }
    });
  }

  function wake() {
    const w = waiter;
    if (w === null) return;
    waiter = null;
    clearTimeout(w.timer);
    w.resolve();
  }

  function localTime() {
    const now = new Date();
    if (hooks.clock) {
      const c = hooks.clock;
      now.setHours(c.hour, c.minute, c.second, c.hundredth * 10);
    }
    return now;
  }

  function onKeyDown(event) {
    unlockAudio();
    if (!ready) return;
    const text = Module._velmo_event_text();
    Module.stringToUTF8(event.key.slice(0, 16), text, 64);
    Module.stringToUTF8(event.code.slice(0, 16), text + 64, 64);
    const modifiers = (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) |
                      (event.altKey ? 4 : 0) | (event.metaKey ? 8 : 0);
    const meaning = Module._velmo_key_down(modifiers);
    if (meaning & 2) event.preventDefault();
    if (waiter !== null && (waiter.waitFor === 2 || (waiter.waitFor === 1 && (meaning & 1)))) wake();
  }

  function onPaste(event) {
    const text = event.clipboardData ? event.clipboardData.getData("text/plain") : "";
    if (!text || !ready) return;
    event.preventDefault();
    const length = Module.lengthBytesUTF8(text);
    const buffer = Module._malloc(length + 1);
    Module.stringToUTF8(text, buffer, length + 1);
    Module._velmo_paste(buffer, length);
    Module._free(buffer);
    if (waiter !== null && waiter.waitFor !== 0) wake();
  }

  window.addEventListener("keydown", onKeyDown);
  document.addEventListener("paste", onPaste);
  window.addEventListener("resize", fit);
  fit();

  function runtimeReady() { ready = true; }

  return { present, beep, setBlinking, setRunning, wait, localTime, runtimeReady, stats };
})();

var Module = { onRuntimeInitialized: VelmoPage.runtimeReady };

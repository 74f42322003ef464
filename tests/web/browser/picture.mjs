// SPDX-License-Identifier: MIT
// Takes the pictures of the page for the docs: real screenshots of chromium showing the menu with
// an option being typed; on a desktop, the canvas at twice its size; with --phone, chromium's
// emulation of a phone (390x844 CSS pixels at 2 device pixels each, touch), its text typed as a
// soft keyboard sends it, with the row of PC keys under the screen.
// Usage: node picture.mjs SITE_DIR OUT.png [--phone]
import {writeFileSync} from "node:fs";

import {chromium} from "playwright-core";

import {decodePng, findChromium, launch, serve} from "./page.mjs";

const [siteDir, out] = process.argv.slice(2);
const phone = process.argv.includes("--phone");
const server = await serve(siteDir);
const browser = phone ? null : await launch();
const phoneBrowser = phone ? await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  args: ["--headless", "--disable-gpu", ...(process.getuid() === 0 ? ["--no-sandbox"] : [])]
}) :
                             null;
try {
  const page = phone ? await (await phoneBrowser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true
  })).newPage() :
                       await browser.context.newPage();
  if (!phone) await page.setViewportSize({ width: 1480, height: 880 });
  await page.goto(server.url);
  await page.waitForFunction(() => VelmoPage.stats.firstKeyWaitMs > 0);
  const cdp = phone ? await page.context().newCDPSession(page) : null;
  const type = (text) => phone ? cdp.send("Input.insertText", { text }) : page.keyboard.type(text);
  await type("x");
  await type("12abc");
  if (phone)
    await page.getByRole("button", { name: "Intro", exact: true }).tap();
  else
    await page.keyboard.press("Enter");
  await type("1");
  // A shot with the cursor (an underline behind the "1") in its shown phase.
  await page.waitForTimeout(300);
  const box = await page.locator("#screen").boundingBox();
  const scale = box.width / 720;
  const ratio = phone ? 2 : 1;
  for (let attempt = 0;; attempt++) {
    const png = await page.screenshot();
    const shot = decodePng(png);
    const x = Math.round((box.x + (19 * 9 + 4) * scale) * ratio),
          y = Math.round((box.y + (10 * 16 + 13.5) * scale) * ratio);
    if (shot.pixels[y * shot.width + x] === 0x5555ff || attempt === 50) {
      writeFileSync(out, png);
      break;
    }
    await page.waitForTimeout(50);
  }
} finally {
  if (browser) await browser.close();
  if (phoneBrowser) await phoneBrowser.close();
  server.close();
}

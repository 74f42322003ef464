// SPDX-License-Identifier: MIT
// Takes the README's picture of the page: a real screenshot of chromium showing the menu with an
// option being typed, the canvas at twice its size. Usage: node picture.mjs SITE_DIR OUT.png
import {writeFileSync} from "node:fs";

import {decodePng, launch, serve} from "./page.mjs";

const [siteDir, out] = process.argv.slice(2);
const server = await serve(siteDir);
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1480, height: 880 });
  await page.goto(server.url);
  await page.waitForFunction(() => VelmoPage.stats.firstKeyWaitMs > 0);
  await page.keyboard.press("x");
  await page.keyboard.type("12abc");
  await page.keyboard.press("Enter");
  await page.keyboard.type("1");
  // A shot with the cursor (an underline behind the "1") in its shown phase.
  await page.waitForTimeout(300);
  const box = await page.locator("#screen").boundingBox();
  const scale = box.width / 720;
  for (let attempt = 0;; attempt++) {
    const png = await page.screenshot();
    const shot = decodePng(png);
    const x = Math.round(box.x + (19 * 9 + 4) * scale),
          y = Math.round(box.y + (10 * 16 + 13.5) * scale);
    if (shot.pixels[y * shot.width + x] === 0x5555ff || attempt === 50) {
      writeFileSync(out, png);
      break;
    }
  }
} finally {
  await browser.close();
  server.close();
}

// SPDX-License-Identifier: MIT
#include "entry.h"

#include <emscripten.h>

#include <cstdint>
#include <string_view>

#include "canvas_display.h"
#include "key_sources.h"
#include "program_end.h"
#include "system_clock.h"
#include "vga_font.h"

namespace velmo {

namespace {

EM_JS(void, velmo_present, (const std::uint8_t* frame, int x, int y, int width, int height),
      { VelmoPage.present(HEAPU8, frame, x, y, width, height); });
EM_JS(void, velmo_beep, (), { VelmoPage.beep(); });
EM_JS(void, velmo_set_blinking, (int needed), { VelmoPage.setBlinking(needed); });
EM_JS(void, velmo_show_text, (const std::uint8_t* chars, int cursorRow, int scrolled, int cleared),
      { VelmoPage.showText(HEAPU8, chars, cursorRow, scrolled, cleared); });
EM_JS(void, velmo_place_cursor, (int row, int column, int top, int height, int attribute),
      { VelmoPage.placeCursor(row, column, top, height, attribute); });
EM_JS(void, velmo_set_running, (int running), { VelmoPage.setRunning(running); });
// The screen's 256 glyphs of 16 rows, a copy for the page, which draws text being composed in
// them over the screen.
EM_JS(void, velmo_give_glyphs, (const std::uint8_t* glyphs),
      { VelmoPage.takeGlyphs(HEAPU8.slice(glyphs, glyphs + 256 * 16)); });

class PageCanvas : public Canvas {
 public:
  void Present(const std::uint8_t* frame, int x, int y, int width, int height) override {
    velmo_present(frame, x, y, width, height);
  }
  void Beep() override { velmo_beep(); }
  void SetBlinking(bool needed) override { velmo_set_blinking(needed ? 1 : 0); }
  void PlaceCursor(int row, int column, int top, int height, int attribute) override {
    velmo_place_cursor(row, column, top, height, attribute);
  }
  void ShowText(const std::uint8_t* chars, int cursorRow, int scrolled, bool cleared) override {
    velmo_show_text(chars, cursorRow, scrolled, cleared ? 1 : 0);
  }
};

// The page calls in while the program waits; these are what it reaches.
WebKeySource* pageKeys = nullptr;
CanvasDisplay* pageDisplay = nullptr;

// The page's key events come through this buffer: the event's key at 0 and its code at
// kCodeOffset, each NUL-ended UTF-8.
constexpr std::size_t kCodeOffset = 64;
char eventText[2 * kCodeOffset];

}  // namespace

void RunOnPlatformConsole(const std::function<void(Console&)>& program) {
  WebKeySource keys;
  SystemClock clock;
  PageCanvas canvas;
  pageKeys = &keys;
  velmo_give_glyphs(&kVgaFont[0][0]);
  for (;;) {
    Screen screen;
    CanvasDisplay display(
        screen, kVgaFont, canvas, [] { return MonotonicMs(); },
        [&keys](std::int64_t deadline) { keys.IdleUntil(deadline); });
    pageDisplay = &display;
    velmo_set_running(1);
    try {
      // The page is the console: a break asks for a key before it ends, as on a PC.
      Console console(screen, display, keys, clock, Attachments{true, true});
      program(console);
    } catch (const ProgramEnd&) {
      // The farewell, a break or a fatal error: the screen stays as the program left it.
    }
    display.Leave();
    velmo_set_running(0);
    // The key that ended the farewell pause is no request to start again.
    keys.Discard();
    while (!keys.Take()) keys.AwaitKey();
  }
}

}  // namespace velmo

extern "C" {

EMSCRIPTEN_KEEPALIVE char* velmo_event_text() { return velmo::eventText; }

// A keydown: the key and code are in the event buffer; modifiers are bits (1 Shift, 2 Ctrl,
// 4 Alt, 8 Meta). Returns bits too: 1 it typed a key, 2 the page takes it from the browser.
EMSCRIPTEN_KEEPALIVE int velmo_key_down(int modifiers) {
  if (velmo::pageKeys == nullptr) return 0;
  const std::string_view key(velmo::eventText);
  const std::string_view code(velmo::eventText + velmo::kCodeOffset);
  const velmo::KeyMeaning meaning = velmo::pageKeys->Press(
      velmo::KeyboardEventFields{key, code, (modifiers & 1) != 0, (modifiers & 2) != 0,
                                 (modifiers & 4) != 0, (modifiers & 8) != 0});
  return (meaning.key ? 1 : 0) | (meaning.taken ? 2 : 0);
}

EMSCRIPTEN_KEEPALIVE void velmo_paste(const char* utf8, int length) {
  if (velmo::pageKeys != nullptr) {
    velmo::pageKeys->Paste(std::string_view(utf8, static_cast<std::size_t>(length)));
  }
}

EMSCRIPTEN_KEEPALIVE void velmo_blink() {
  if (velmo::pageDisplay != nullptr) velmo::pageDisplay->BlinkTick();
}

}  // extern "C"

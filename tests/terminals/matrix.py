# SPDX-License-Identifier: MIT
"""The terminal matrix: Velmo in real terminal emulators under Xvfb, checked from outside.

Each terminal starts at 80 x 25 with its default settings and runs session.sh as its shell.
Before Velmo starts, the session shows the terminal's own colours and cell grid and a set of
reference pages: the screens Velmo should draw, printed with 24-bit colours. The driver then types
its way through Velmo with xdotool (welcome, menu, an edited question in the time mode, the bells
and the answer, option 5) and compares every screen with its reference page cell by cell: the
glyph shapes must match, and the pixels must be the exact PC colours (on rxvt-unicode the nearest
of the 256-colour palette, which is what Velmo can rely on there). It also reads the cursor
(shape and colour while editing, and its look before and after Velmo), counts the X bell events,
and checks what the shell finds after the exit: its terminal settings, the key that ended the
farewell pause, and a typed line.

Usage: matrix.py --velmo PATH [--keep DIR] [TERMINAL ...]   (default: every terminal)
"""

import argparse
import collections
import concurrent.futures
import glob
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import x11

HERE = os.path.dirname(os.path.abspath(__file__))
DISPLAYS = [":%d" % n for n in range(92, 100)]
COLUMNS, ROWS = 80, 25

# The PC (VGA) colours the program uses.
BLACK = (0x00, 0x00, 0x00)
GREEN = (0x00, 0xAA, 0x00)  # PC 2: everything after the menu
LIGHT_GREY = (0xAA, 0xAA, 0xAA)  # PC 7: the welcome screen
LIGHT_BLUE = (0x55, 0x55, 0xFF)  # PC 9: the menu
DEFAULT = "default"  # the terminal's own colour, read from its grid cells

GL = {"LIBGL_ALWAYS_SOFTWARE": "1"}

# Every terminal draws with one font that the matrix installs (fonts-dejavu-core), named on its
# command line where it takes a font there and made the only font fontconfig knows (see
# font_config), so that no row depends on what else the machine has: a terminal's default font
# missing, or another font installed that a default name falls back to (a thin one whose
# antialiased strokes never reach the colour they are drawn in).
FONT = "DejaVu Sans Mono"
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

# fmt: off
KITTY = ["kitty", "--config", "NONE", "-o", "initial_window_width=80c",
         "-o", "initial_window_height=25c", "-o", "remember_window_size=no",
         "-o", "font_family=" + FONT, "-o", "font_size=9"]
LIGHT_KITTY = ["-o", "foreground=#000000", "-o", "background=#ffffff", "-o", "cursor=#000000"]

# name: (the command that runs a program in a new window, its Debian package, extra environment)
TERMINALS = collections.OrderedDict([
    ("xterm", (["xterm", "-geometry", "80x25", "-fa", FONT, "-fs", "9", "-e"], "xterm", {})),
    ("rxvt-unicode", (["urxvt", "-geometry", "80x25", "-fn", "xft:%s:pixelsize=12" % FONT, "-e"],
                      "rxvt-unicode", {})),
    ("st", (["st", "-g", "80x25", "-f", FONT + ":pixelsize=12:antialias=true:autohint=true",
             "-e"], "stterm", {})),
    ("kitty", (KITTY, "kitty", GL)),
    ("kitty-light", (KITTY[:3] + LIGHT_KITTY + KITTY[3:], "kitty", GL)),
    ("alacritty", (["alacritty", "-o", "window.dimensions.columns=80",
                    "-o", "window.dimensions.lines=25", "-o", "font.normal.family=" + FONT,
                    "-o", "font.size=9", "-e"], "alacritty", GL)),
    ("xfce4-terminal", (["dbus-run-session", "--", "xfce4-terminal", "--disable-server",
                         "--geometry", "80x25", "--font", FONT + " 9", "-x"],
                        "xfce4-terminal", {})),
    # gnome-terminal takes no font on its command line: its default monospace font is the only
    # font there is.
    ("gnome-terminal", (["dbus-run-session", "--", "gnome-terminal", "--wait",
                         "--geometry", "80x25", "--"], "gnome-terminal", {})),
    ("konsole", (["dbus-run-session", "--", "konsole", "--nofork", "-p", "TerminalColumns=80",
                  "-p", "TerminalRows=25", "-p", "Font=%s,9" % FONT, "-e"], "konsole",
                 {"QT_QPA_PLATFORM": "xcb"})),
])
# fmt: on

# Terminals whose cells get the nearest colours of the fixed 256-colour palette rather than the
# exact PC colours: rxvt-unicode says only "256 colours" in its TERM and sets no COLORTERM, and
# only its newest versions know 24-bit colour, so Velmo cannot rely on it there.
PALETTE_256 = {"rxvt-unicode"}


def nearest_256(rgb):
    """The colour of the xterm 256-colour palette (its 6 x 6 x 6 cube and 24 greys) nearest to
    `rgb`."""
    levels = [0, 95, 135, 175, 215, 255]
    palette = [(r, g, b) for r in levels for g in levels for b in levels]
    palette += [(8 + 10 * i,) * 3 for i in range(24)]
    return min(palette, key=lambda p: sum((a - b) ** 2 for a, b in zip(p, rgb)))


# Terminals that ring no X bell at their default settings, so bells cannot be counted there.
NO_X_BELL = {
    "st": "its bell volume is 0 by default",
    "kitty": "it plays its bell through libcanberra",
    "kitty-light": "it plays its bell through libcanberra",
    "alacritty": "it has no audible bell by default",
    "xfce4-terminal": "its audible bell is off by default",
    "konsole": "its default bell is a desktop notification",
}

# The walk. The question is typed with its first letter missing and a stray letter at its end,
# then mended with the editing keys; it ends exactly in column 80.
QUESTION = "Voy a tener suerte en el viaje que empiezo el proximo lunes"
PROMPT = "Ingrese la pregunta: "
assert len(PROMPT) + len(QUESTION) == COLUMNS
# With the time of day frozen here, the first time-mode answer is the third: "años".
FROZEN_TIME = "2026-12-20 07:30:00"

WELCOME = [
    "",
    "Bienvenidos a Velmo, un programa que adivina supuestas",
    "respuestas. ",
    "Por favor no se tome ninguna de las respuestas en serio, tomelo",
    "mas como un simple juego.",
    "Para el mejor funcionamiento del programa, escriba correcta y",
    "coherentemente las",
    "preguntas. No haga dos veces la misma pregunta al programa.",
    "(the credit line, read from the program: it names the build's version)",
    "Programa libre: uselo, copielo y compartalo con quien quiera.",
]
MENU = [
    "Velmo",
    "",
    "1. Preguntar por si o no",
    "2. Preguntar por bien o mal",
    "3. Preguntar por tiempo",
    "4. Preguntar por nombres",
    "5. Salir",
    "Numero de opcion: ",
]
INSTRUCTIONS = [
    "La opcion de preguntar por tiempo nos permite preguntar sobre ",
    "cuanto tiempo falta para que algo suceda. Si las preguntas estan",
    "mal redactadas o son o directamente no son preguntas, el programa",
    "responderá igual, ya que ha sido programado para que así lo haga.",
    "Ej: Cuando llovera?",
    "",
    "(presione cualquier tecla para continuar)",
]
# The question ends in column 80, so the line goes on from column 1 of the next row: one empty
# row lies between it and "pensando...".
ANSWER = ["", PROMPT + QUESTION, "", "pensando...", "", "vas a tener que esperar años"]
FAREWELL = ["gracias por utilizar Velmo"]
GLYPHS = ["áaíiñn"]
# The time mode's letters outside ASCII: (page, row, column, letter, the plain letter).
ACCENTS = [
    ("instructions", 4, 10, "á", "a"),
    ("instructions", 4, 56, "í", "i"),
    ("answer", 6, 26, "ñ", "n"),
]
SHELL_LINE = "echo hola"


class Page:
    """A screen as Velmo should draw it: each cell's character, foreground and background."""

    def __init__(self, name, rows, fg, extra=()):
        self.name = name
        self.cells = [[(" ", fg, BLACK) for _ in range(COLUMNS)] for _ in range(ROWS)]
        for r, text in enumerate(rows, 1):
            for c, ch in enumerate(text, 1):
                self.cells[r - 1][c - 1] = (ch, fg, BLACK)
        for r, c, text, cfg, cbg in extra:
            for i, ch in enumerate(text):
                self.cells[r - 1][c - 1 + i] = (ch, cfg, cbg)

    def bytes(self, colour):
        """The page as the session prints it: every cell written, in 24-bit colours, each PC colour
        shown as `colour` makes it."""
        out, pen = [], None
        for r in range(1, ROWS + 1):
            out.append("\033[%d;1H" % r)
            for ch, fg, bg in self.cells[r - 1]:
                fg, bg = colour(fg), colour(bg)
                if (fg, bg) != pen:
                    out.append(_sgr(fg, bg))
                    pen = (fg, bg)
                out.append(ch)
        out.append("\033[0m")
        return "".join(out).encode("utf-8")


def _sgr(fg, bg):
    parts = ["0"]
    if fg != DEFAULT:
        parts.append("38;2;%d;%d;%d" % fg)
    if bg != DEFAULT:
        parts.append("48;2;%d;%d;%d" % bg)
    return "\033[" + ";".join(parts) + "m"


PAGES = collections.OrderedDict(
    (p.name, p)
    for p in [
        Page("welcome", WELCOME, LIGHT_GREY),
        Page("menu", MENU, LIGHT_BLUE),
        Page("instructions", INSTRUCTIONS, GREEN),
        Page("question", ["", PROMPT], GREEN),
        Page("edited", ["", PROMPT + QUESTION[1:] + "Z"], GREEN),
        Page("answer", ANSWER, GREEN),
        Page("farewell", FAREWELL, GREEN),
        Page("glyphs", GLYPHS, GREEN),
        Page("shell", FAREWELL, GREEN, [(2, 1, SHELL_LINE, DEFAULT, DEFAULT)]),
    ]
)

CHECKS = ["size", "text", "colours", "glyphs", "cursor", "bells", "exit", "look", "key", "shell"]


class Failure(Exception):
    """A step that cannot go on; the checks not reached are reported as not run."""


# ---------------------------------------------------------------------------------------------
# Pixels


def _mode(pixels):
    return collections.Counter(pixels).most_common(1)[0][0]


def _distance(a, b):
    return max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2]))


def _hex(c):
    return "#%02X%02X%02X" % c


class Grid:
    """Where the 80 x 25 cells lie on the screen, and the terminal's own colours."""

    def __init__(self, x, y, w, h, fg, bg):
        self.x, self.y, self.w, self.h = x, y, w, h
        self.default_fg, self.default_bg = fg, bg

    def cell_origin(self, r, c):
        return self.x + (c - 1) * self.w, self.y + (r - 1) * self.h

    def cell_pixels(self, img, r, c):
        x0, y0 = self.cell_origin(r, c)
        return [img.pixel(x, y) for y in range(y0, y0 + self.h) for x in range(x0, x0 + self.w)]

    def cell_bytes(self, img, r, c):
        x0, y0 = self.cell_origin(r, c)
        return b"".join(img.row_bytes(x0, y, self.w) for y in range(y0, y0 + self.h))

    def band_bytes(self, img, r, c_from, c_to):
        """Rows of pixels of cells c_from..c_to of row r, as one byte string."""
        x0, y0 = self.cell_origin(r, c_from)
        return b"".join(
            img.row_bytes(x0, y, (c_to - c_from + 1) * self.w) for y in range(y0, y0 + self.h)
        )


def ink_mask(pixels):
    """Which pixels of a cell belong to its glyph: those well away from the cell's background,
    relative to the strongest ink, so that the same glyph gives the same mask in any colours."""
    bg = _mode(pixels)
    dist = [_distance(p, bg) for p in pixels]
    strongest = max(dist)
    if strongest < 24:
        return bg, None, frozenset()
    fg = pixels[dist.index(strongest)]
    limit = max(12, strongest * 3 // 10)
    return bg, fg, frozenset(i for i, d in enumerate(dist) if d >= limit)


class CursorLook:
    def __init__(self, shape, blinks, colour, detail=""):
        self.shape, self.blinks, self.colour, self.detail = shape, blinks, colour, detail

    def __eq__(self, other):
        return (self.shape, self.blinks, self.colour) == (other.shape, other.blinks, other.colour)

    def __str__(self):
        if self.shape == "none":
            return "no cursor"
        return "%s %s %s" % ("blinking" if self.blinks else "steady", self.shape, _hex(self.colour))


def classify_cursor(w, h, plain, shots):
    """The cursor's look from shots of its cell and the cell as it shows without the cursor."""
    masks = []
    for shot in shots:
        masks.append([i for i, (p, q) in enumerate(zip(shot, plain)) if _distance(p, q) > 24])
    counts = [len(m) for m in masks]
    best = max(range(len(shots)), key=lambda i: counts[i])
    if counts[best] == 0:
        return CursorLook("none", False, None)
    on = set(masks[best])
    blinks = min(counts) * 2 < counts[best]
    rows = [sum(1 for x in range(w) if y * w + x in on) for y in range(h)]
    cols = [sum(1 for y in range(h) if y * w + x in on) for x in range(w)]
    full_rows = [y for y in range(h) if rows[y] >= 0.6 * w]
    full_cols = [x for x in range(w) if cols[x] >= 0.6 * h]
    if len(full_rows) >= 0.8 * h:
        shape = "block"
    elif (
        full_rows
        and len(full_rows) <= 0.4 * h
        and min(full_rows) >= h // 2
        and all(rows[y] == 0 for y in range(h // 2))
    ):
        shape = "underline"
    elif (
        full_cols
        and len(full_cols) <= 0.4 * w
        and max(full_cols) < w // 2
        and all(cols[x] == 0 for x in range(w // 2, w))
    ):
        shape = "bar"
    elif len(full_rows) >= 2 and len(full_cols) >= 2 and len(on) < 0.6 * w * h:
        shape = "hollow box"
    else:
        shape = "other"
    colour = _mode([shots[best][i] for i in on])
    return CursorLook(shape, blinks, colour, "%d of %d pixels" % (len(on), w * h))


# ---------------------------------------------------------------------------------------------
# One terminal


class Run:
    def __init__(self, name, velmo, faketime_lib, display, keep, velmo_niceness):
        self.name = name
        self.velmo_niceness = velmo_niceness
        self.command, _, self.extra_env = TERMINALS[name]
        self.velmo, self.faketime_lib, self.display = velmo, faketime_lib, display
        self.keep = keep
        self.results = collections.OrderedDict((c, None) for c in CHECKS)
        self.notes = []
        self.bells_seen = None
        self.refs = {}

    def cell_colour(self, colour):
        """How this terminal should show a PC colour in a cell."""
        if colour == DEFAULT or self.name not in PALETTE_256:
            return colour
        return nearest_256(colour)

    # -- results
    def ok(self, check, value="ok"):
        if self.results[check] is None:
            self.results[check] = (True, value)

    def fail(self, check, why, value="FAIL"):
        self.notes.append("%s: %s" % (check, why))
        self.results[check] = (False, value)

    # -- processes
    def start(self):
        self.dir = tempfile.mkdtemp(prefix="velmo-terminal-%s-" % self.name)
        for sub in ("home", "config", "cache", "data", "runtime"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700)
        for i, page in enumerate(PAGES.values(), 1):
            with open(os.path.join(self.dir, "page-%02d-%s" % (i, page.name)), "wb") as f:
                f.write(page.bytes(self.cell_colour))
        self.xvfb = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.dir, "xvfb.log"), "w"),
        )
        deadline = time.monotonic() + 20
        while True:
            try:
                self.x = x11.Display(self.display)
                break
            except RuntimeError:
                if time.monotonic() > deadline or self.xvfb.poll() is not None:
                    raise Failure("Xvfb %s did not start" % self.display)
                time.sleep(0.1)
        self.bells = x11.BellCounter(self.display)
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": os.path.join(self.dir, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "USER": os.environ.get("USER", "root"),
            "SHELL": "/bin/bash",
            "NO_AT_BRIDGE": "1",
            "FONTCONFIG_FILE": font_config(self.dir),
        }
        env.update(self.extra_env)
        self.env = env
        velmo_env = ["TZ=UTC"]
        if self.faketime_lib:
            velmo_env += [
                "LD_PRELOAD=" + self.faketime_lib,
                "FAKETIME=" + FROZEN_TIME,
                "DONT_FAKE_MONOTONIC=1",
                "FAKETIME_NO_CACHE=1",
            ]
        argv = (
            self.command
            + ["/bin/bash", os.path.join(HERE, "session.sh"), self.dir, self.velmo]
            + [str(self.velmo_niceness)]
            + velmo_env
        )
        self.terminal = subprocess.Popen(
            argv,
            env=env,
            cwd=env["HOME"],
            start_new_session=True,
            stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.dir, "terminal.log"), "w"),
            stderr=subprocess.STDOUT,
        )

    def stop(self):
        for proc in (getattr(self, "terminal", None),):
            if proc and proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        if hasattr(self, "bells"):
            self.bells.close()
        if hasattr(self, "x"):
            self.x.close()
        if hasattr(self, "xvfb"):
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        if hasattr(self, "terminal"):
            try:
                self.terminal.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.terminal.pid, signal.SIGKILL)
        if hasattr(self, "dir"):
            if self.keep:
                dest = os.path.join(self.keep, self.name)
                shutil.rmtree(dest, ignore_errors=True)
                shutil.copytree(self.dir, dest, ignore=shutil.ignore_patterns("runtime"))
            shutil.rmtree(self.dir, ignore_errors=True)

    # -- the session's steps
    def path(self, name):
        return os.path.join(self.dir, name)

    def wait_step(self, step, timeout=30):
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.path("at-" + step)):
            if time.monotonic() > deadline:
                raise Failure("the session never reached step %s" % step)
            if self.terminal.poll() is not None and not os.path.exists(self.path("at-" + step)):
                raise Failure(
                    "the terminal ended before step %s (status %s)"
                    % (step, self.terminal.returncode)
                )
            time.sleep(0.02)

    def go(self, step):
        open(self.path("go-" + step), "w").close()

    def read(self, name):
        with open(self.path(name), encoding="utf-8", errors="replace") as f:
            return f.read()

    # -- input
    def xdotool(self, *args):
        subprocess.run(
            ["xdotool"] + list(args), env=self.env, check=True, stdout=subprocess.DEVNULL
        )

    def keys(self, *names):
        self.xdotool("key", "--delay", "40", *names)

    def type(self, text):
        self.xdotool("type", "--delay", "15", text)

    # -- screen
    def shot(self):
        return self.x.grab(self.win[0], self.win[1], self.win[2], self.win[3])

    def find_window(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            windows = self.x.top_windows()
            if windows:
                wid, x, y, w, h = max(windows, key=lambda t: t[3] * t[4])
                self.win = (x, y, w, h)
                self.wid = wid
                return
            time.sleep(0.1)
        raise Failure("no terminal window on the display")

    def focus(self):
        self.x.focus(self.wid)
        # The pointer off the window, so no mouse cursor or hover state lands in a shot.
        self.xdotool("mousemove", "1020", "764")

    def settle(self):
        """Waits until two shots 0.15 s apart are the same (a blinking cursor aside) and
        returns the last."""
        last = self.shot()
        for _ in range(20):
            time.sleep(0.15)
            img = self.shot()
            if img.data == last.data:
                return img
            last = img
        return last

    def find_grid(self):
        self.wait_step("blank")
        self.find_window()
        self.focus()
        time.sleep(0.5)
        blank = self.settle()
        self.go("blank")
        self.wait_step("grid")
        time.sleep(0.3)
        marked = self.settle()
        xs, ys = [], []
        for y in range(blank.y, blank.y + blank.height):
            a, b = blank.row_bytes(blank.x, y, blank.width), marked.row_bytes(
                blank.x, y, blank.width
            )
            if a == b:
                continue
            for i in range(blank.width):
                if a[4 * i : 4 * i + 3] != b[4 * i : 4 * i + 3]:
                    xs.append(blank.x + i)
                    ys.append(y)
        if not xs:
            raise Failure("reverse video shows nothing: no cell grid found")
        x0, y0, x1, y1 = min(xs), min(ys), max(xs), max(ys)
        # The first cell: the run of changed pixels from its top-left corner.
        w = 0
        while marked.pixel(x0 + w, y0) != blank.pixel(x0 + w, y0):
            w += 1
        h = 0
        while marked.pixel(x0, y0 + h) != blank.pixel(x0, y0 + h):
            h += 1
        if (x1 - x0 + 1, y1 - y0 + 1) != (COLUMNS * w, ROWS * h):
            raise Failure(
                "cells of %dx%d from (%d,%d) do not span (%d,%d): no 80x25 grid"
                % (w, h, x0, y0, x1, y1)
            )
        self.grid = Grid(x0, y0, w, h, marked.pixel(x0, y0), blank.pixel(x0, y0))
        self.blank = blank
        self.go("grid")

    def expected(self, page, r, c):
        ch, fg, bg = page.cells[r - 1][c - 1]
        fg = self.grid.default_fg if fg == DEFAULT else self.cell_colour(fg)
        bg = self.grid.default_bg if bg == DEFAULT else self.cell_colour(bg)
        return ch, fg, bg

    def take_references(self):
        for i, page in enumerate(PAGES.values(), 1):
            step = "page-%02d-%s" % (i, page.name)
            self.wait_step(step)
            time.sleep(0.2)
            self.refs[page.name] = self.settle()
            self.go(step)
        # Two renderings of a glyph in other colours may differ where anti-aliasing meets the
        # ink limit; allow less than half of what tells an accented letter from the plain one.
        g, glyphs = self.grid, self.refs["glyphs"]
        self.glyph_masks = {
            ch: ink_mask(g.cell_pixels(glyphs, 1, i + 1))[2] for i, ch in enumerate(GLYPHS[0])
        }
        apart = min(
            len(self.glyph_masks[a] ^ self.glyph_masks[b])
            for a, b in (("á", "a"), ("í", "i"), ("ñ", "n"))
        )
        self.slack = max(0, (apart - 1) // 2)
        # The references themselves: a terminal that cannot show the exact colours when told
        # them in 24 bits cannot show them for Velmo either.
        for name, page in PAGES.items():
            if name not in ("shell", "glyphs"):
                for fault in self.reference_faults(self.refs[name], page):
                    self.fail("colours", "the %s page in 24-bit colour: %s" % (name, fault))

    def reference_faults(self, img, page):
        """What is wrong with a reference page as the terminal drew it: its backgrounds, and each
        text colour as the text's cells show it. Antialiasing blends a glyph's edges (and a thin
        glyph, a dot or an accent, all of it) into the background, so a colour is judged by the
        most saturated pixel of each cell, the one farthest from the background: most cells of
        text in a colour must show that colour there exactly."""
        g = self.grid
        faults = []
        strongest = collections.defaultdict(collections.Counter)
        for r in range(1, ROWS + 1):
            for c in range(1, COLUMNS + 1):
                ch, fg, bg = self.expected(page, r, c)
                got_bg, got_fg, _ = ink_mask(g.cell_pixels(img, r, c))
                if got_bg != bg and len(faults) < 2:
                    faults.append("background %s at %d,%d, not %s" % (_hex(got_bg), r, c, _hex(bg)))
                if ch != " ":
                    strongest[fg][got_fg] += 1  # None: no ink at all
        for fg, seen in strongest.items():
            cells = sum(seen.values())
            if seen[fg] * 2 <= cells:
                common = ", ".join(
                    "%s in %d" % (_hex(p) if p else "no ink", n) for p, n in seen.most_common(3)
                )
                faults.append(
                    "its text in %s reaches that colour in %d of %d cells (the most saturated "
                    "pixels: %s)" % (_hex(fg), seen[fg], cells, common)
                )
        return faults

    def compare(self, img, page, exclude=()):
        """Cells that differ from the reference page: ([(row, col)] whose glyph differs,
        [(row, col)] with the same glyph in other colours)."""
        ref = self.refs[page.name]
        g = self.grid
        text, colour = [], []
        for r in range(1, ROWS + 1):
            cut = sorted(c for (er, c) in exclude if er == r)
            spans, start = [], 1
            for c in cut:
                if c > start:
                    spans.append((start, c - 1))
                start = c + 1
            if start <= COLUMNS:
                spans.append((start, COLUMNS))
            for a, b in spans:
                if g.band_bytes(img, r, a, b) == g.band_bytes(ref, r, a, b):
                    continue
                for c in range(a, b + 1):
                    if g.cell_bytes(img, r, c) == g.cell_bytes(ref, r, c):
                        continue
                    if self.same_glyph(img, ref, (r, c), (r, c)):
                        colour.append((r, c))
                    else:
                        text.append((r, c))
        return text, colour

    def same_glyph(self, img, ref, at, ref_at):
        m1 = ink_mask(self.grid.cell_pixels(img, *at))[2]
        m2 = ink_mask(self.grid.cell_pixels(ref, *ref_at))[2]
        return len(m1 ^ m2) <= self.slack

    def describe_colour(self, img, page, r, c):
        ch, _, _ = page.cells[r - 1][c - 1]
        _, fg, bg = self.expected(page, r, c)
        got_bg, got_fg, mask = ink_mask(self.grid.cell_pixels(img, r, c))
        if got_bg != bg:
            return "background %s at %d,%d, not %s" % (_hex(got_bg), r, c, _hex(bg))
        _, ref_fg, _ = ink_mask(self.grid.cell_pixels(self.refs[page.name], r, c))
        return "'%s' at %d,%d in %s, not %s" % (ch, r, c, _hex(got_fg), _hex(ref_fg))

    def wait_page(self, page_name, exclude=(), timeout=10, ready=None):
        """Waits until the screen shows the page's glyphs, then checks its colours. A screen that
        settles otherwise (or, given `ready`, once that holds) is a text fault; the walk goes on."""
        page = PAGES[page_name]
        deadline = time.monotonic() + timeout
        last, still_since = None, time.monotonic()
        while True:
            img = self.shot()
            text, colour = self.compare(img, page, exclude)
            if not text:
                time.sleep(0.1)
                img = self.shot()
                text, colour = self.compare(img, page, exclude)
                if not text:
                    break
            now = time.monotonic()
            if last is None or img.data != last.data:
                last, still_since = img, now
            settled = now - still_since > 2.0 and (ready() if ready else True)
            if settled or now > deadline:
                self.save(img, page_name)
                where = ", ".join("%d,%d" % rc for rc in text[:6])
                self.fail(
                    "text",
                    "the %s screen: %d cells differ from the reference (%s%s)"
                    % (page_name, len(text), where, "..." if len(text) > 6 else ""),
                )
                break
            time.sleep(0.1)
        if colour:
            self.fail(
                "colours",
                "%s screen: %s%s"
                % (
                    page_name,
                    "; ".join(self.describe_colour(img, page, r, c) for r, c in colour[:3]),
                    " and %d more cells" % (len(colour) - 3) if len(colour) > 3 else "",
                ),
            )
        return img

    def save(self, img, name):
        """With --keep, the shot that failed and its reference, as PPM pictures."""
        if not self.keep:
            return
        for picture, suffix in ((img, "shot"), (self.refs.get(name), "reference")):
            if picture is None:
                continue
            with open(self.path("%s-%s.ppm" % (name, suffix)), "wb") as f:
                f.write(b"P6 %d %d 255\n" % (picture.width, picture.height))
                for y in range(picture.height):
                    row = picture.row_bytes(picture.x, picture.y + y, picture.width)
                    f.write(
                        bytes(
                            b
                            for i in range(0, len(row), 4)
                            for b in (row[i + 2], row[i + 1], row[i])
                        )
                    )

    def cursor_look(self, r, c, plain_img, shots=16, spacing=0.125):
        g = self.grid
        plain = g.cell_pixels(plain_img, r, c)
        x0, y0 = g.cell_origin(r, c)
        seen = []
        for _ in range(shots):
            img = self.x.grab(x0, y0, g.w, g.h)
            seen.append([img.pixel(x, y) for y in range(y0, y0 + g.h) for x in range(x0, x0 + g.w)])
            time.sleep(spacing)
        return classify_cursor(g.w, g.h, plain, seen)

    def check_edit_cursor(self, where, r, c, shape, colour):
        # The cursor in the colour of the text being typed, as that terminal shows the text.
        colour = self.cell_colour(colour)
        look = self.cursor_look(r, c, self.refs[where])
        if look.shape != shape or look.colour != colour:
            self.fail(
                "cursor", "%s: %s at %d,%d, not %s %s" % (where, look, r, c, shape, _hex(colour))
            )

    # -- the walk
    def walk(self):
        self.wait_step("blank")
        size = self.read("size").split()
        if size != ["25", "80"]:
            self.fail("size", "the terminal is %s rows by %s columns" % tuple(size))
            raise Failure("not 80 x 25")
        self.ok("size")
        self.find_grid()
        self.take_references()
        self.look_before = self.look("before")
        self.notes.append(
            "cursor at start: %s (%s); TERM=%s COLORTERM=%s"
            % (self.look_before, self.look_before.detail, *self.read("term").split("\n")[:2])
        )
        self.go("look-before")

        self.wait_page("welcome")
        self.keys("space")
        self.wait_page("menu", exclude=[(8, 19)])
        self.check_edit_cursor("menu", 8, 19, "underline", LIGHT_BLUE)
        self.type("3")
        self.keys("Return")
        instructions = self.wait_page("instructions")
        self.check_glyphs("instructions", instructions)
        self.keys("space")
        self.wait_page("question", exclude=[(2, 22)])
        self.check_edit_cursor("question", 2, 22, "underline", GREEN)
        self.type(QUESTION[1:] + "Z")
        self.keys("Insert")
        self.wait_page("edited", exclude=[(3, 1)])
        self.check_edit_cursor("edited", 3, 1, "block", GREEN)
        # Left onto the stray letter and Del; Home, Right, Left back to the start; Ins and the
        # missing first letter; End; Enter.
        bells_before = self.bells.count()
        self.keys("Left", "Delete", "Home", "Right", "Left", "Insert")
        self.type(QUESTION[0])
        self.keys("End", "Return")
        asked = time.monotonic()
        answer = self.wait_page("answer", timeout=90, ready=lambda: self.bells_quiet(asked))
        time.sleep(1.0)  # a late bell would still be counted
        self.bells_seen = self.bells.count() - bells_before
        self.check_glyphs("answer", answer)
        self.check_bells()
        self.ok("text")
        self.keys("space")
        self.wait_page("menu", exclude=[(8, 19)])
        self.type("5")
        entered = time.time()  # before the key goes out, so the pause cannot seem shorter
        self.keys("Return")
        time.sleep(0.35)
        self.keys("z")  # during the farewell pause
        self.wait_step("exited", timeout=10)
        self.check_exit(entered)
        # The screen stays as Velmo left it, the cursor at 2,1 (where the typed line will show).
        self.wait_page("farewell", exclude=[(2, 1)], timeout=5)
        self.go("exited")
        self.wait_step("key", timeout=10)
        self.go("key")
        self.type(SHELL_LINE)
        self.keys("Return")
        self.wait_step("line", timeout=10)
        self.check_shell()
        self.go("line")
        after = self.look("after")
        if after != self.look_before:
            self.fail("look", "after Velmo: %s; before: %s" % (after, self.look_before))
        else:
            self.ok("look")
        self.ok("colours")
        self.ok("cursor")

    def bells_quiet(self, since):
        """No bell for 3 s, or none at all in 40 s."""
        times, now = self.bells.times, time.monotonic()
        return now - times[-1] > 3 if times and times[-1] > since else now - since > 40

    def look(self, when):
        """The cursor in the first cell of a cleared screen, right after the window gets the
        focus and a key: some terminals stop blinking a while after either, so both looks are
        taken as a user who comes back to the window sees them."""
        self.wait_step("key-" + when)
        self.x.unfocus()
        time.sleep(0.2)
        self.x.focus(self.wid)
        time.sleep(0.2)
        self.go("key-" + when)
        self.type("x")
        self.wait_step("look-" + when)
        time.sleep(0.1)
        return self.cursor_look(1, 1, self.blank)

    def check_glyphs(self, page_name, img):
        """The accented letters, found on their line even if the line stands a row off."""
        ref = self.refs[page_name]
        for name, r, c, letter, plain in ACCENTS:
            if name != page_name:
                continue
            row = next(
                (
                    rr
                    for rr in (r, r - 1, r + 1, r + 2)
                    if 1 <= rr <= ROWS
                    and all(
                        self.same_glyph(img, ref, (rr, cc), (r, cc)) or cc == c
                        for cc in range(1, COLUMNS + 1)
                    )
                ),
                None,
            )
            if row is None:
                self.fail("glyphs", "no line like row %d of the %s page" % (r, page_name))
                continue
            mask = ink_mask(self.grid.cell_pixels(img, row, c))[2]
            d_letter = len(mask ^ self.glyph_masks[letter])
            d_plain = len(mask ^ self.glyph_masks[plain])
            if d_letter > self.slack or d_plain <= self.slack:
                self.fail(
                    "glyphs",
                    "%s at %d,%d: %d pixels off it, %d off '%s'"
                    % (letter, row, c, d_letter, d_plain, plain),
                )
        if page_name == "answer":
            self.ok("glyphs")

    def check_bells(self):
        n = self.bells_seen
        times = self.bells.times[-n:] if n else []
        gaps = [b - a for a, b in zip(times, times[1:])]
        if gaps:
            gaps.sort()
            self.notes.append(
                "bells: %d, %.1f s, gaps %d-%d ms (median %d)"
                % (
                    n,
                    times[-1] - times[0],
                    gaps[0] * 1000,
                    gaps[-1] * 1000,
                    gaps[len(gaps) // 2] * 1000,
                )
            )
        if self.name in NO_X_BELL:
            if n == 0:
                self.notes.append(
                    "bells: no X bell event for the 100 bells (%s), so none to count"
                    % NO_X_BELL[self.name]
                )
                self.ok("bells", "n/a")
            else:
                self.fail("bells", "%d X bell events where none were expected" % n, str(n))
        elif n == 100:
            self.ok("bells", "100")
        else:
            self.fail("bells", "%d X bell events, not 100" % n, str(n))

    def check_exit(self, entered):
        status = self.read("status").strip()
        before, after = self.read("stty-before").strip(), self.read("stty-after").strip()
        if status != "0":
            self.fail("exit", "exit status %s" % status)
        elif before != after:
            diff = [f"{a}->{b}" for a, b in zip(before.split(":"), after.split(":")) if a != b]
            self.fail("exit", "stty -g differs: %s" % " ".join(diff))
        else:
            self.ok("exit")
        self.pause_ended = float(self.read("velmo-end")) - entered

    def check_shell(self):
        key = self.read("farewell-key")
        line = self.read("line").rstrip("\n")
        # The pause lasts 18 ticks (0.99 s); ended well before that, it was the key that ended it.
        if self.pause_ended > 0.95:
            self.fail("key", "the pause ran %.2f s: the key did not end it" % self.pause_ended)
        elif key != "z":
            self.fail("key", "the shell read %r after the farewell, not 'z'" % key)
        else:
            self.ok("key")
        if line != SHELL_LINE:
            self.fail("shell", "the shell read %r, not %r" % (line, SHELL_LINE))
            return
        # The typed line's cells, echoed by the terminal after Velmo: the terminal's own colours.
        img = self.settle()
        page, ref = PAGES["shell"], self.refs["shell"]
        wrong = []
        for c in range(1, len(SHELL_LINE) + 1):
            if self.grid.cell_bytes(img, 2, c) == self.grid.cell_bytes(ref, 2, c):
                continue
            if self.same_glyph(img, ref, (2, c), (2, c)):
                wrong.append(self.describe_colour(img, page, 2, c))
            else:
                wrong.append("'%s' at 2,%d not as typed" % (SHELL_LINE[c - 1], c))
        if wrong:
            self.fail("shell", "the typed line: %s" % "; ".join(wrong[:3]))
        else:
            self.ok("shell")

    def execute(self):
        try:
            self.start()
            self.walk()
        except Failure as e:
            self.notes.append("stopped: %s" % e)
        except Exception as e:  # a fault of the matrix itself, reported on the terminal's row
            self.notes.append("stopped: %s: %s" % (type(e).__name__, e))
        finally:
            try:
                self.stop()
            except Exception as e:
                self.notes.append("cleanup: %s" % e)
        return self

    def passed(self):
        return all(r is not None and r[0] for r in self.results.values())


# ---------------------------------------------------------------------------------------------


# The X servers, the terminals and this driver are the instruments: on a loaded machine a
# starved terminal reads two of Velmo's bells late and together, or its X server acknowledges a
# bell late, and xterm drops the second (it rings no bell within 200 ms of the last, nor before the
# server has acknowledged the last), though Velmo sent them 240 ms apart. Where the system allows
# it (root, or CAP_SYS_NICE) they run this much ahead of everything else, and Velmo, started
# through nice(1), at the priority the matrix was given, so that it meets the load as a user's
# program does.
INSTRUMENTS_AHEAD = 10


def put_instruments_ahead():
    """Raises this process's priority (and so its children's) by INSTRUMENTS_AHEAD; says
    whether it could."""
    try:
        os.nice(-INSTRUMENTS_AHEAD)
        return True
    except PermissionError:
        return False


def font_config(directory):
    """A fontconfig file in `directory` under which FONT is the only font and every family asked
    for is FONT; returns its path."""
    if not os.path.exists(os.path.join(FONT_DIR, FONT.replace(" ", "") + ".ttf")):
        raise Failure("%s is missing from %s (Debian package fonts-dejavu-core)" % (FONT, FONT_DIR))
    path = os.path.join(directory, "fonts.conf")
    with open(path, "w") as f:
        f.write(
            '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
            "  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n"
            '  <match target="pattern"><edit name="family" mode="prepend" binding="strong">'
            "<string>%s</string></edit></match>\n</fontconfig>\n"
            % (FONT_DIR, os.path.join(directory, "fontconfig"), FONT)
        )
    return path


def faketime_library():
    for pattern in (
        "/usr/lib/*/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1",
        "/usr/local/lib/faketime/libfaketime.so.1",
    ):
        found = glob.glob(pattern)
        if found:
            return found[0]
    return ""


def credit_line(velmo):
    """The welcome screen's credit line as this build writes it, from its plain transcript."""
    out = subprocess.run([velmo], input=b" 5\r", stdout=subprocess.PIPE, timeout=30).stdout
    for line in out.decode("utf-8", "replace").replace("\f", "\n").splitlines():
        if line.startswith("Velmo, version "):
            return line
    sys.exit("the welcome screen of %s has no credit line" % velmo)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--velmo", help="the program under test")
    parser.add_argument("--keep", help="keep each terminal's session directory here")
    parser.add_argument(
        "--packages",
        action="store_true",
        help="print the Debian packages the run needs, and nothing else",
    )
    parser.add_argument("terminals", nargs="*", default=list(TERMINALS))
    args = parser.parse_args()
    for t in args.terminals:
        if t not in TERMINALS:
            parser.error("unknown terminal %s (known: %s)" % (t, " ".join(TERMINALS)))
    if args.packages:
        # The tools and the font come in scripts/deps' group "terminals".
        needed = [TERMINALS[t][1] for t in args.terminals]
        if any(TERMINALS[t][0][0] == "dbus-run-session" for t in args.terminals):
            needed.append("dbus-daemon")
        print(" ".join(dict.fromkeys(needed)))
        return 0
    if not args.velmo:
        parser.error("--velmo is required")
    velmo = os.path.abspath(args.velmo)
    WELCOME[8] = credit_line(velmo)
    PAGES["welcome"] = Page("welcome", WELCOME, LIGHT_GREY)
    lib = faketime_library()
    if not lib:
        sys.exit("libfaketime is missing (Debian package faketime)")
    velmo_niceness = INSTRUMENTS_AHEAD if put_instruments_ahead() else 0
    if not velmo_niceness:
        print(
            "note: not allowed to run the terminals and their X servers ahead of other programs;"
            " on a loaded machine xterm may drop a bell that a starved terminal read late"
        )
    free = queue.Queue()
    for d in DISPLAYS:
        if not os.path.exists("/tmp/.X11-unix/X" + d[1:]) and not os.path.exists(
            "/tmp/.X%s-lock" % d[1:]
        ):
            free.put(d)
    if free.empty():
        sys.exit("no free X display among %s" % " ".join(DISPLAYS))

    def one(name):
        display = free.get()
        try:
            return Run(name, velmo, lib, display, args.keep, velmo_niceness).execute()
        finally:
            free.put(display)

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(DISPLAYS)) as pool:
        runs = list(pool.map(one, args.terminals))

    width = max(len(n) for n in args.terminals + ["terminal"]) + 2
    print("terminal".ljust(width) + " ".join(c.ljust(7) for c in CHECKS) + " result")
    for run in runs:
        cells = []
        for c in CHECKS:
            r = run.results[c]
            cells.append(("-" if r is None else r[1]).ljust(7))
        print(run.name.ljust(width) + " ".join(cells) + " " + ("PASS" if run.passed() else "FAIL"))
    for run in runs:
        for note in run.notes:
            print("  %s: %s" % (run.name, note))
    passed = sum(1 for r in runs if r.passed())
    print("%d passed, %d failed" % (passed, len(runs) - passed))
    return 0 if passed == len(runs) else 1


if __name__ == "__main__":
    sys.exit(main())

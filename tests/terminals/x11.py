# SPDX-License-Identifier: MIT
"""The few X11 calls the terminal matrix needs, through ctypes on libX11 (no build step, no
development headers): screen grabs, the top-level windows, input focus, and XKB bell events."""

import ctypes
import ctypes.util
import select
import threading
import time

_lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

_lib.XOpenDisplay.restype = ctypes.c_void_p
_lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_lib.XDefaultRootWindow.restype = ctypes.c_ulong
_lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_lib.XGetImage.restype = ctypes.c_void_p
_lib.XGetImage.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.c_int,
    ctypes.c_int,
    ctypes.c_uint,
    ctypes.c_uint,
    ctypes.c_ulong,
    ctypes.c_int,
]
_lib.XDestroyImage.argtypes = [ctypes.c_void_p]
_lib.XQueryTree.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
    ctypes.POINTER(ctypes.c_uint),
]
_lib.XFree.argtypes = [ctypes.c_void_p]
_lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
_lib.XPending.argtypes = [ctypes.c_void_p]
_lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_lib.XkbQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 5
_lib.XkbSelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong),
        ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


_lib.XGetWindowAttributes.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.POINTER(_WindowAttributes),
]

_Z_PIXMAP = 2
_IS_VIEWABLE = 2
_REVERT_TO_PARENT = 2
_POINTER_ROOT = 1
_XKB_USE_CORE_KBD = 0x100
_XKB_BELL_NOTIFY = 8
_XKB_BELL_NOTIFY_MASK = 1 << 8


class Image:
    """A grabbed area: 32-bit pixels in the server's byte order (B, G, R, pad on x86)."""

    def __init__(self, x, y, width, height, data, stride):
        self.x, self.y, self.width, self.height = x, y, width, height
        self.data, self.stride = data, stride

    def pixel(self, px, py):
        """(r, g, b) at screen coordinates."""
        o = (py - self.y) * self.stride + (px - self.x) * 4
        return self.data[o + 2], self.data[o + 1], self.data[o]

    def row_bytes(self, px, py, count):
        o = (py - self.y) * self.stride + (px - self.x) * 4
        return self.data[o : o + count * 4]


class Display:
    def __init__(self, name):
        self.name = name
        self._dpy = _lib.XOpenDisplay(name.encode())
        if not self._dpy:
            raise RuntimeError("cannot open display " + name)
        self.root = _lib.XDefaultRootWindow(self._dpy)

    def close(self):
        if self._dpy:
            _lib.XCloseDisplay(self._dpy)
            self._dpy = None

    def grab(self, x, y, width, height):
        img = _lib.XGetImage(self._dpy, self.root, x, y, width, height, 0xFFFFFFFF, _Z_PIXMAP)
        if not img:
            raise RuntimeError("XGetImage failed")
        try:
            data_ptr = ctypes.c_void_p.from_address(img + 16).value
            stride = ctypes.c_int.from_address(img + 44).value
            bpp = ctypes.c_int.from_address(img + 48).value
            if bpp != 32:
                raise RuntimeError("expected 32 bits a pixel, the server gives %d" % bpp)
            data = ctypes.string_at(data_ptr, stride * height)
        finally:
            _lib.XDestroyImage(img)
        return Image(x, y, width, height, data, stride)

    def top_windows(self):
        """The viewable children of the root: (window, x, y, width, height)."""
        root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not _lib.XQueryTree(
            self._dpy,
            self.root,
            ctypes.byref(root_ret),
            ctypes.byref(parent),
            ctypes.byref(children),
            ctypes.byref(count),
        ):
            return []
        found = []
        for i in range(count.value):
            attrs = _WindowAttributes()
            if (
                _lib.XGetWindowAttributes(self._dpy, children[i], ctypes.byref(attrs))
                and attrs.map_state == _IS_VIEWABLE
                and attrs.width > 50
                and attrs.height > 50
            ):
                found.append((children[i], attrs.x, attrs.y, attrs.width, attrs.height))
        if children:
            _lib.XFree(children)
        return found

    def focus(self, window):
        _lib.XSetInputFocus(self._dpy, window, _REVERT_TO_PARENT, 0)
        _lib.XSync(self._dpy, 0)

    def unfocus(self):
        _lib.XSetInputFocus(self._dpy, _POINTER_ROOT, _POINTER_ROOT, 0)
        _lib.XSync(self._dpy, 0)


class BellCounter:
    """Counts XKB bell notifications on a display, from its own connection and thread."""

    def __init__(self, name):
        self.times = []  # monotonic seconds of each bell, as this process saw it
        self._dpy = _lib.XOpenDisplay(name.encode())
        if not self._dpy:
            raise RuntimeError("cannot open display " + name)
        opcode, event_base, error_base = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        major, minor = ctypes.c_int(1), ctypes.c_int(0)
        if not _lib.XkbQueryExtension(
            self._dpy,
            ctypes.byref(opcode),
            ctypes.byref(event_base),
            ctypes.byref(error_base),
            ctypes.byref(major),
            ctypes.byref(minor),
        ):
            raise RuntimeError("the X server has no XKB")
        self._event_base = event_base.value
        _lib.XkbSelectEvents(
            self._dpy, _XKB_USE_CORE_KBD, _XKB_BELL_NOTIFY_MASK, _XKB_BELL_NOTIFY_MASK
        )
        _lib.XSync(self._dpy, 0)
        self._stop = False
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        fd = _lib.XConnectionNumber(self._dpy)
        event = ctypes.create_string_buffer(192)
        while not self._stop:
            while _lib.XPending(self._dpy):
                _lib.XNextEvent(self._dpy, event)
                kind = ctypes.c_int.from_buffer(event, 0).value
                xkb_type = ctypes.c_int.from_buffer(event, 40).value
                if kind == self._event_base and xkb_type == _XKB_BELL_NOTIFY:
                    with self._lock:
                        self.times.append(time.monotonic())
            select.select([fd], [], [], 0.1)

    def count(self):
        with self._lock:
            return len(self.times)

    def close(self):
        self._stop = True
        self._thread.join()
        _lib.XCloseDisplay(self._dpy)

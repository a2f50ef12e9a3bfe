"""Real X input for end-to-end tests (python's ctypes and libXtst): pointer
moves, button presses and key presses reach the X server as if a person
made them, so GTK sees them too (dialogs, window moves)."""

import ctypes
import time

_x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
_xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class XInput:
    def __init__(self):
        self.dpy = _x11.XOpenDisplay(None)
        if not self.dpy:
            raise OSError("cannot open the X display")

    def close(self):
        _x11.XCloseDisplay(self.dpy)

    def _sync(self, pause=0.05):
        _x11.XSync(self.dpy, 0)
        time.sleep(pause)

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self._sync()

    def button(self, press, button=1):
        _xtst.XTestFakeButtonEvent(self.dpy, button, 1 if press else 0, 0)
        self._sync()

    def drag(self, x0, y0, x1, y1, steps=10):
        """Presses the primary button at (x0, y0), moves to (x1, y1), releases."""
        self.move(x0, y0)
        self.button(True)
        time.sleep(0.2)  # the page hands the press to the window first
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
        self.button(False)

    def focus(self, window_id):
        _x11.XSetInputFocus(self.dpy, int(window_id, 0), 2, 0)
        self._sync()

    def key(self, name):
        code = _x11.XKeysymToKeycode(self.dpy, _x11.XStringToKeysym(name.encode()))
        _xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self._sync()


def answer_dialog(app, title, key="Return", timeout=30):
    """Waits for the dialog window `title` of the launcher `app` and presses
    `key` in it, as a person would."""
    x = XInput()
    try:
        x.focus(app.find_window(title, timeout=timeout))
        x.key(key)
    finally:
        x.close()

"""Drives the real launcher window through WebKitWebDriver, for end-to-end tests.

Python's standard library only. Run the test under a virtual display
(``xvfb-run -a python3 my_test.py ...``); the program must be an automation
build (``-DMORVI_AUTOMATION=ON``), which understands ``--automation``.

Typical use::

    import sys
    sys.path.insert(0, "<source>/shell/e2e")
    from driver import Launcher

    with Launcher("/path/to/build/morvi", workdir="/path/to/build/e2e-mine") as app:
        app.wait_for("return document.readyState === 'complete'")
        print(app.call("Version"))                # a bound method, by name
        app.click("#some-button")                  # a CSS selector
        app.wait_for("return !!document.querySelector('.done')")
        app.screenshot("/path/to/build/mine.png")  # the window, as PNG

``Launcher`` gives the program (and WebKitWebDriver) fresh HOME,
XDG_CACHE_HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR folders
under ``workdir`` (kept after the run for inspection; ``env`` adds more
variables, e.g. ``MORVI_TEST_BACKEND_URL`` points the backend client at a fake
backend on 127.0.0.1).
The program's own output goes to ``workdir/program.log``. Sanitizer builds run
with ubsan.supp beside this file (a false report inside JavaScriptCore).

Helpers:
  execute(script, *args)        run a function body in the page, returns its value
  execute_async(script, *args)  same, the body calls ``arguments[arguments.length-1](v)``
  evaluate_promise(expr)        awaits a JS expression; returns {"ok": v} or {"error": text}
  call(name, *args)             calls a bound method by name; raises CallRejected
  wait_for(script, timeout)     polls until the body returns a truthy value
  find(css) / click(css)        WebDriver element look-up and click
  screenshot(path)              ImageMagick ``import`` of the launcher window (WebDriver's
                                own screenshot hangs with hardware acceleration off)
  window_geometry()             (width, height) of the launcher's X window, via xwininfo
  window_position()             (x, y) of its top-left corner; find_window(title) any window
Real pointer and key input (for GTK dialogs, window moves): xinput.XInput.
  window_decorated()            False when the window asks the WM for no decorations
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


# Resolves once the page's boot has run to its end. The application module
# publishes its boot as window.morviBooted once it has run; importing the
# module before that can give a namespace whose exports are still
# uninitialised (the page's own load of the module graph is still awaiting),
# so the import waits for it.
BOOTED = ("new Promise((ran) => {"
          " const look = () => (window.morviBooted ? ran() : setTimeout(look, 20)); look(); })"
          ".then(() => import('/js/app.js')).then((m) => m.booted)")


def text_of(css):
    """An expression for the text of the element `css`."""
    return "(document.querySelector(%r)?.textContent || '')" % css


def parse_test_args(*programs):
    """The arguments of an end-to-end test: --workdir and one option per
    program name ("binary" is --binary), each made absolute; returns them and
    the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    for name in programs:
        parser.add_argument("--" + name.replace("_", "-"), required=True)
    parser.add_argument("--workdir", required=True)
    args, rest = parser.parse_known_args()
    for name in programs:
        setattr(args, name, os.path.abspath(getattr(args, name)))
    return args, rest


class WebDriverError(Exception):
    pass


class CallRejected(Exception):
    """A bound method's promise was rejected; str() is the rejection text."""


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Launcher:
    def __init__(self, binary, workdir, args=(), env=None, driver="/usr/bin/WebKitWebDriver",
                 start_timeout=60):
        self.binary = os.path.abspath(binary)
        self.workdir = os.path.abspath(workdir)
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.driver_path = driver
        self.start_timeout = start_timeout
        self.session = None
        self.proc = None
        self.port = None
        self.window_id = None

    # ---- life cycle ----
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def environment(self):
        env = dict(os.environ)
        for name in ("home", "cache", "data", "config", "run"):
            os.makedirs(os.path.join(self.workdir, name), exist_ok=True)
        os.chmod(os.path.join(self.workdir, "run"), 0o700)
        env.update(HOME=os.path.join(self.workdir, "home"),
                   XDG_CACHE_HOME=os.path.join(self.workdir, "cache"),
                   XDG_DATA_HOME=os.path.join(self.workdir, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.workdir, "config"),
                   XDG_RUNTIME_DIR=os.path.join(self.workdir, "run"))
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        env.setdefault("GSETTINGS_BACKEND", "memory")  # GTK dialogs keep no state
        ubsan = env.get("UBSAN_OPTIONS", "")
        if "suppressions=" not in ubsan:
            supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ubsan.supp")
            env["UBSAN_OPTIONS"] = (ubsan + ":" if ubsan else "") + "suppressions=" + supp
        env.update(self.extra_env)
        # The launcher update check never leaves the machine in a test: it
        # asks the fake backend when there is one, else a closed port.
        if "MORVI_TEST_UPDATE_MANIFEST_URL" not in env:
            base = env.get("MORVI_TEST_BACKEND_URL") or "http://127.0.0.1:9"
            env["MORVI_TEST_UPDATE_MANIFEST_URL"] = base + "/launcher/manifest.json"
        return env

    def start(self):
        if os.path.isdir(self.workdir):
            shutil.rmtree(self.workdir)
        os.makedirs(self.workdir)
        self.port = _free_port()
        # The program inherits the driver's output: a file, never a pipe.
        self.log = open(os.path.join(self.workdir, "program.log"), "wb")
        self.proc = subprocess.Popen([self.driver_path, "--port=%d" % self.port],
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     env=self.environment(), start_new_session=True)
        deadline = time.time() + 20
        while True:
            try:
                self._request("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.time() > deadline or self.proc.poll() is not None:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.binary, "args": ["--automation"] + self.args}}}}
        value = self._request("POST", "/session", caps, timeout=self.start_timeout)
        self.session = value["sessionId"]

    def stop(self):
        if self.session:
            try:
                self._request("DELETE", "/session/%s/window" % self.session, timeout=10)
            except (OSError, WebDriverError):
                pass
            try:
                self._request("DELETE", "/session/" + self.session, timeout=10)
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.proc:
            try:
                os.killpg(self.proc.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()
            self.proc = None
            self.log.close()

    # ---- protocol ----
    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                payload = json.loads(res.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                payload = json.loads(e.read())
            except ValueError:
                raise WebDriverError("%s %s: HTTP %d" % (method, path, e.code))
            v = payload.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, v.get("error"), v.get("message")))
        return payload.get("value")

    def _session(self, method, path, body=None, timeout=30):
        return self._request(method, "/session/%s%s" % (self.session, path), body, timeout)

    # ---- page ----
    def execute(self, script, *args, timeout=30):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)},
                             timeout)

    def execute_async(self, script, *args, timeout=30):
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)},
                             timeout)

    def evaluate_promise(self, expression, timeout=30):
        """Awaits `expression` (JS) in the page: {"ok": value} or {"error": text}."""
        script = ("const done = arguments[arguments.length - 1];"
                  "Promise.resolve().then(() => (" + expression + ")).then("
                  "(v) => done({ok: v === undefined ? null : v}),"
                  "(e) => done({error: String(e && e.message !== undefined ? e.message : e)}));")
        return self.execute_async(script, timeout=timeout)

    def call(self, name, *args, timeout=30):
        """Calls a bound method by name through window.__morviCall."""
        expr = ("window.__morviCall(window.__morviMethods.indexOf(%s), %s)"
                % (json.dumps(name), json.dumps(list(args))))
        r = self.evaluate_promise(expr, timeout)
        if "error" in r:
            raise CallRejected(r["error"])
        return r["ok"]

    def wait_for(self, script, timeout=30, *args):
        deadline = time.time() + timeout
        while True:
            try:
                value = self.execute(script, *args)
                if value:
                    return value
            except WebDriverError:
                if time.time() > deadline:
                    raise
            if time.time() > deadline:
                raise TimeoutError("page never satisfied: " + script)
            time.sleep(0.05)

    def find(self, css):
        value = self._session("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT_KEY]

    def click(self, css):
        self._session("POST", "/element/%s/click" % self.find(css), {})

    # ---- X window ----
    def _window(self):
        if self.window_id is None:
            title = self.execute("return document.title") or ""
            deadline = time.time() + 10
            while self.window_id is None:
                out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                     text=True).stdout
                for line in out.splitlines():
                    m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
                    if m and m.group(2) in ("Morvi Launcher", title) and "1x1" not in line:
                        self.window_id = m.group(1)
                        break
                if self.window_id is None:
                    if time.time() > deadline:
                        raise WebDriverError("launcher window not found")
                    time.sleep(0.1)
        return self.window_id

    def find_window(self, title, timeout=10):
        """The id of a mapped X window with exactly this title (e.g. a dialog)."""
        deadline = time.time() + timeout
        while True:
            out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                 text=True).stdout
            for line in out.splitlines():
                m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
                if m and m.group(2) == title and "1x1" not in line:
                    info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True,
                                          text=True).stdout
                    if "IsViewable" in info:
                        return m.group(1)
            if time.time() > deadline:
                raise WebDriverError("no window titled %r" % title)
            time.sleep(0.1)

    def window_position(self):
        """(x, y) of the launcher window's top-left corner on the display."""
        out = subprocess.run(["xwininfo", "-id", self._window()], capture_output=True,
                             text=True).stdout
        return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1)),
                int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1)))

    def window_geometry(self):
        out = subprocess.run(["xwininfo", "-id", self._window()], capture_output=True,
                             text=True).stdout
        w = int(re.search(r"Width:\s+(\d+)", out).group(1))
        h = int(re.search(r"Height:\s+(\d+)", out).group(1))
        return w, h

    def window_decorated(self):
        """Reads _MOTIF_WM_HINTS: GTK sets decorations to 0 for a frameless window."""
        out = subprocess.run(["xprop", "-id", self._window(), "_MOTIF_WM_HINTS"],
                             capture_output=True, text=True).stdout
        m = re.search(r"=\s*(.*)", out)
        if not m:
            return True
        fields = [int(x, 0) for x in m.group(1).split(",")]
        flags, decorations = fields[0], fields[2]
        return not (flags & 2 and decorations == 0)

    def screenshot(self, path, whole_display=False):
        """The launcher window (or the whole display) as a PNG file."""
        target = "root" if whole_display else self._window()
        subprocess.run(["import", "-window", target, path], check=True, timeout=30)
        return path


def sign_in_with_password(app, email, password, timeout=30):
    """Waits for the page to boot, passes the human check and signs in with
    email and password; returns once the dashboard shows. A page that boots
    straight to the dashboard (a kept session still valid) is left as it is."""
    app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
    r = app.evaluate_promise(BOOTED, timeout=60)
    if "ok" not in r:
        raise AssertionError("the page did not boot: %r" % (r,))
    pane = app.wait_for("const p = document.body.dataset.pane;"
                        "return (p === 'login' || p === 'dashboard') && p", timeout=timeout)
    if pane == "dashboard":
        return
    app.click("#turnstileSlot")
    app.wait_for("return document.getElementById('turnstileText').textContent === 'Verified'",
                 timeout=timeout)
    app.execute("document.getElementById('loginEmail').value = arguments[0];"
                "document.getElementById('loginPass').value = arguments[1];", email, password)
    app.click("#signinBtn")
    app.wait_for("return document.body.dataset.pane === 'dashboard'", timeout=timeout)

"""End-to-end test of the interface frame in the real launcher window.

    xvfb-run -a python3 frontend/tests/frame_e2e.py --binary build/x/morvi --workdir build/x/e2e-frame

Needs an automation build (-DMORVI_AUTOMATION=ON). A window manager
(openbox) is started on the display when one is installed, so that minimise
and maximise have something to act on. Screenshots of each pane are written
to the work folder.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "shell", "e2e"))
from driver import Launcher  # noqa: E402
from xinput import XInput  # noqa: E402

ARGS = None

# Collects what the page reports as wrong from now on.
WATCH_ERRORS = """
window.__frameErrors = [];
for (const level of ['error', 'warn']) {
  const orig = console[level].bind(console);
  console[level] = (...a) => { window.__frameErrors.push(level + ': ' + a.map(String).join(' ')); orig(...a); };
}
window.addEventListener('error', (e) => window.__frameErrors.push('error event: ' + e.message));
window.addEventListener('unhandledrejection', (e) => window.__frameErrors.push('rejection: ' + e.reason));
return true;
"""

# Everything the boot loaded, checked after the fact: every image decoded,
# every style sheet applied, and no failure screen.
BOOT_HEALTH = """
const broken = [...document.images].filter((i) => i.complete && i.naturalWidth === 0)
  .map((i) => i.getAttribute('src'));
const sheets = document.querySelectorAll('link[rel="stylesheet"]').length;
return {
  pane: document.body.dataset.pane,
  title: document.getElementById('updatingTitle')?.textContent ?? null,
  brokenImages: broken,
  sheets, applied: document.styleSheets.length,
  views: document.querySelectorAll('main.main > section.view').length,
  titlebarHeight: document.querySelector('.titlebar').getBoundingClientRect().height,
  titlebarBg: getComputedStyle(document.querySelector('.titlebar')).backgroundColor,
  bodyBg: getComputedStyle(document.body).backgroundColor,
};
"""


def net_wm_state(window_id):
    out = subprocess.run(["xprop", "-id", window_id, "_NET_WM_STATE", "WM_STATE"],
                         capture_output=True, text=True).stdout
    return out


class FrameE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wm = None
        if shutil.which("openbox"):
            cls.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(0.5)
        cls.app = Launcher(ARGS.binary, os.path.join(ARGS.workdir, "session"))
        cls.app.start()
        cls.app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
        r = cls.app.evaluate_promise("import('/js/app.js').then((m) => m.booted)", timeout=60)
        assert "ok" in r, r
        cls.app.execute(WATCH_ERRORS)

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        if cls.wm:
            os.killpg(cls.wm.pid, 15)
            cls.wm.wait(10)

    def shot(self, name):
        path = os.path.join(ARGS.workdir, name + ".png")
        time.sleep(0.3)
        self.app.screenshot(path)
        return path

    def set_pane(self, name):
        self.app.evaluate_promise("import('/js/app.js').then((m) => m.setPane(%r))" % name)

    def test_1_boot_reaches_sign_in_cleanly(self):
        h = self.app.execute(BOOT_HEALTH)
        self.assertEqual(h["pane"], "login", h)
        self.assertNotEqual(h["title"], "Launcher startup failed")
        self.assertEqual(h["brokenImages"], [])
        self.assertEqual(h["applied"], h["sheets"], "every style sheet is applied under the policy")
        # The views join the page with the dashboard, not before the first pane.
        self.assertEqual(h["views"], 0)
        self.assertEqual(h["titlebarHeight"], 34)
        self.assertEqual(h["titlebarBg"], "rgb(11, 12, 14)")
        self.assertEqual(h["bodyBg"], "rgb(13, 10, 20)")
        self.assertEqual(self.app.execute("return document.getElementById('titlebarVer').textContent"),
                         "v3.04")
        self.shot("pane-login")

    def test_2_each_pane_looks_finished(self):
        self.set_pane("updating")
        self.shot("pane-updating")
        self.app.evaluate_promise(
            "import('/js/app.js').then((m) => { m.applyAuthority({id: 1, name: 'Ada', "
            "permissions: ['view-admin', 'game.cachemanager'], roles: []}); "
            "m.setPane('dashboard'); m.showView('home'); })")
        self.assertEqual(self.app.execute(
            "return document.querySelectorAll('main.main > section.view').length"), 22)
        self.shot("pane-dashboard")
        self.app.evaluate_promise("import('/js/app.js').then((m) => m.showView('settings'))")
        self.shot("pane-settings")
        self.app.execute("window.openModal(4532); return true")
        self.shot("modal")
        self.app.execute("window.closeModal(); return true")
        self.app.evaluate_promise("import('/js/app.js').then((m) => { m.showView('home'); "
                                  "m.setPane('login'); })")
        self.assertEqual(self.app.execute("return window.__frameErrors"), [])

    def press(self, css):
        """A person's click on the element, through the X server. WebDriver's
        own click waits for the page to draw again, which a window that the
        click minimises may never do."""
        box = self.app.execute(
            "const b = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [b.left + b.width / 2, b.top + b.height / 2];", css)
        x0, y0 = self.app.window_position()
        x = XInput()
        try:
            x.move(x0 + box[0], y0 + box[1])
            x.button(True)
            x.button(False)
        finally:
            x.close()

    def test_3_title_bar_buttons_minimise_and_maximise(self):
        if not self.wm:
            self.skipTest("no window manager on this display")
        win = self.app._window()
        w0, h0 = self.app.window_geometry()
        self.app.click('[data-win="max"]')
        deadline = time.time() + 5
        while time.time() < deadline and "MAXIMIZED" not in net_wm_state(win):
            time.sleep(0.1)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", net_wm_state(win))
        w1, h1 = self.app.window_geometry()
        self.assertGreater(w1 * h1, w0 * h0)
        self.shot("maximised")
        self.app.click('[data-win="max"]')
        deadline = time.time() + 5
        while time.time() < deadline and "MAXIMIZED" in net_wm_state(win):
            time.sleep(0.1)
        self.assertNotIn("MAXIMIZED", net_wm_state(win))
        # The pointer goes where the button is once the window has its old
        # size back and the page has laid itself out for it.
        deadline = time.time() + 5
        while time.time() < deadline and (
                self.app.window_geometry() != (w0, h0) or
                self.app.execute("return [window.innerWidth, window.innerHeight]") != [w0, h0]):
            time.sleep(0.1)

        self.press('[data-win="min"]')
        deadline = time.time() + 5
        while time.time() < deadline and not re.search(r"Iconic|HIDDEN", net_wm_state(win)):
            time.sleep(0.1)
        self.assertRegex(net_wm_state(win), r"Iconic|_NET_WM_STATE_HIDDEN")
        # The launcher brings itself back.
        self.app.call("ShowWindow")
        deadline = time.time() + 5
        while time.time() < deadline and re.search(r"Iconic|HIDDEN", net_wm_state(win)):
            time.sleep(0.1)
        self.assertNotRegex(net_wm_state(win), r"Iconic|_NET_WM_STATE_HIDDEN")
        self.assertEqual(self.app.execute("return window.__frameErrors"), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--workdir", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.workdir, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()

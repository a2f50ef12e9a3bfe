"""The server panel in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/admin_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-admin

A signed-in administrator kicks a player and sees them leave the list, tails
the game server's log and sees a new line arrive, and turns maintenance on
and sees the dashboard's maintenance notice. What the fake backend recorded
is checked as well. The page's dialogs answer from a script. Needs an
automation build.
"""

import argparse
import os
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, BOOTED, text_of  # noqa: E402
from fake_services import FakeWorldProcess, write_stubs  # noqa: E402

ARGS = None
EMAIL = "admin@morvi.test"
PASSWORD = "correct horse battery staple"
PERMISSIONS = ["view-admin", "game.command.kick", "game.live-sync", "view client logs",
               "view server logs"]
ROWS = "return [...document.querySelectorAll('#server-players .server-row')].map((r) => r.dataset.player)"
LINES = "return Number((%s.match(/(\\d+) lines/) || [0, -1])[1])" % text_of("#logs-status")


class AdminE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        os.makedirs(work)
        cls.work = work
        home = os.path.join(work, "home")
        stubs = os.path.join(work, "stubs")
        os.makedirs(home)
        write_stubs(stubs)
        args = ["--email", EMAIL, "--password", PASSWORD]
        for p in PERMISSIONS:
            args += ["--permission", p]
        cls.backend = FakeWorldProcess(ARGS.fake_backend, work, "backend", args)
        cls.env = dict(cls.backend.env, HOME=home, PATH=stubs + ":/usr/bin:/bin")

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def test_kick_tail_and_maintenance(self):
        app = Launcher(ARGS.binary, os.path.join(self.work, "run"), env=self.env)
        app.start()
        try:
            app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
            r = app.evaluate_promise(BOOTED, timeout=60)
            self.assertIn("ok", r, r)
            app.wait_for("return document.body.dataset.pane === 'login'", timeout=30)
            app.execute("document.getElementById('loginEmail').value = arguments[0];"
                        "document.getElementById('loginPass').value = arguments[1];",
                        EMAIL, PASSWORD)
            app.click("#signinBtn")
            app.wait_for("return document.body.dataset.pane === 'dashboard'", timeout=30)
            app.execute("window.confirm = () => true;"
                        "window.prompt = () => 'Patching the world';"
                        "window.alerts = []; window.alert = (t) => window.alerts.push(t);")

            # Kick: the player leaves the list.
            app.click('.sidebar [data-view="server"]')
            app.wait_for(ROWS + ".includes('Zezima')", timeout=30)
            app.click('#server-players .server-row[data-player="Zezima"] button')
            app.wait_for("return !(%s).includes('Zezima')" % ROWS.replace("return ", ""),
                         timeout=30)
            self.assertEqual(app.execute("return window.alerts"), [])
            self.assertEqual(self.backend.bodies("POST", "/api/launcher/admin/server/kick"),
                             [{"username": "Zezima"}])

            # The game server's log grows by a line a second.
            app.click('.sidebar [data-view="client-logs"]')
            app.click('[data-log-view="server"]')
            app.wait_for("return %s.startsWith('Game server · ')" % text_of("#logs-title"),
                         timeout=30)
            app.wait_for("return (() => { %s })() > 0" % LINES, timeout=30)
            first = app.execute(LINES)
            app.wait_for("return (() => { %s })() > arguments[0]" % LINES, 30, first)
            served = self.backend.served("/api/launcher/admin/server/logs/")
            self.assertGreaterEqual(len(served), 2, served)
            self.assertTrue(all(s[2] == 200 for s in served), served)

            # Maintenance on: the next status read shows the notice.
            app.click('.sidebar [data-view="server"]')
            app.wait_for("return !!document.querySelector('#server-live:not(.hide)')", timeout=30)
            app.click("#server-maintenance")
            self.wait_for_body("POST", "/api/launcher/admin/server/maintenance")
            self.assertEqual(self.backend.bodies("POST", "/api/launcher/admin/server/maintenance"),
                             [{"enabled": True, "message": "Patching the world"}])
            app.evaluate_promise(
                "import('/js/frame/launcher-status.js').then((m) => m.refreshLauncherStatus())"
                ".then(() => 'ok')", timeout=30)
            app.wait_for("return document.body.dataset.pane === 'updating'", timeout=30)
            self.assertEqual(app.execute("return " + text_of("#updatingTitle")),
                             "Server maintenance")
            self.assertEqual(app.execute("return " + text_of("#updatingDetail")),
                             "Patching the world")
            app.screenshot(os.path.join(self.work, "maintenance.png"))
        finally:
            app.stop()

    def wait_for_body(self, method, path, timeout=30):
        deadline = time.time() + timeout
        while not self.backend.bodies(method, path):
            if time.time() > deadline:
                self.fail("no %s %s reached the fake backend" % (method, path))
            time.sleep(0.1)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-backend", required=True)
    parser.add_argument("--workdir", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    ARGS.fake_backend = os.path.abspath(ARGS.fake_backend)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

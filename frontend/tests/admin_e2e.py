"""The server panel in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/admin_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-admin

A signed-in administrator kicks a player and sees them leave the list, tails
the game server's log and sees a new line arrive, and turns maintenance on
and sees the dashboard's maintenance notice. What the fake backend recorded
is checked as well. The page's dialogs answer from a script. Needs an
automation build.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

PERMISSIONS = ["view-admin", "game.command.kick", "game.live-sync", "view client logs",
               "view server logs"]
ROWS = "return [...document.querySelectorAll('#server-players .server-row')].map((r) => r.dataset.player)"
LINES = "return Number((%s.match(/(\\d+) lines/) || [0, -1])[1])" % text_of("#logs-status")


class AdminE2ETest(StaffWorldTest):
    EMAIL = "admin@morvi.test"
    PERMISSIONS = PERMISSIONS

    def test_kick_tail_and_maintenance(self):
        with self.signed_in() as app:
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

    def wait_for_body(self, method, path, timeout=30):
        deadline = time.time() + timeout
        while not self.backend.bodies(method, path):
            if time.time() > deadline:
                self.fail("no %s %s reached the fake backend" % (method, path))
            time.sleep(0.1)


if __name__ == "__main__":
    run()

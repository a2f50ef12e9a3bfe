"""A new player's whole road in the real launcher window, against the
stand-alone fake backend's world.

    xvfb-run -a python3 frontend/tests/road_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-road

The fake backend serves everything a player meets: sign-in with a human
check, status and news, the stand-in Java runtime archive on the runtime
host, a stand-in game client signed at start with a throwaway release key
on the release host, the support desk and the abnormal-exit reports. The
launcher starts with an empty home folder, and only the page is driven:
sign in; the preparation downloads and unpacks the runtime, installs and
verifies the client and makes the cache folder; Play; the client's log
lines in the log workspace; Stop; a crash of the client is reported; a
support report becomes a ticket; sign out. Then the same road once the
game's servers are gone after the first install: only the sign-in service
answers, the client row says offline, and Play starts the installed
client. Needs an automation build.
"""

import json
import os
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, parse_test_args, BOOTED, text_of  # noqa: E402
from fake_services import FakeWorldProcess, write_stubs  # noqa: E402
from xinput import answer_dialog  # noqa: E402

ARGS = None
EMAIL = "player@morvi.test"
PASSWORD = "correct horse battery staple"
VERSION = "1.0.4"
CRASH_TEXT = "SIGSEGV in the stand-in renderer"
PRIVACY_NOTICE = "Morvi Launcher and your privacy"
LOADERS = ("launcher", "jre", "client", "cache")


def play_label_is(text):
    return ("const b = document.getElementById('playBtn');"
            "return (b.querySelector('.play-label') || b).textContent === %r && !b.disabled" % text)


ROWS = """
const out = {};
for (const row of document.querySelectorAll('.loader-row')) {
  out[row.dataset.loader] = {
    state: row.querySelector('.loader-state')?.textContent || '',
    pct: row.querySelector('.loader-pct')?.textContent || '',
    done: row.classList.contains('loader-done'),
  };
}
return out;
"""


class RoadE2ETest(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(os.path.abspath(ARGS.workdir), self._testMethodName)
        if os.path.isdir(self.work):
            shutil.rmtree(self.work)
        self.home = os.path.join(self.work, "home")
        self.data = os.path.join(self.home, "Morvi")
        self.stubs = os.path.join(self.work, "stubs")
        os.makedirs(self.home)
        write_stubs(self.stubs)
        self.fakes = []
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        for fake in self.fakes:
            fake.stop()

    def fake(self, name, *args):
        account = ["--email", EMAIL, "--password", PASSWORD, "--require-human-check",
                   "--verify-after-ms", "500", "--permission", "view client logs"]
        fake = FakeWorldProcess(ARGS.fake_backend, self.work, name, account + list(args))
        self.fakes.append(fake)
        return fake

    def launcher(self, name, env):
        # One launcher folder for every start: HOME is the test's own.
        app = Launcher(ARGS.binary, os.path.join(self.work, name),
                       env=dict(env, HOME=self.home, PATH=self.stubs + ":/usr/bin:/bin"))
        self.apps.append(app)
        app.start()
        app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
        r = app.evaluate_promise(BOOTED, timeout=60)
        self.assertIn("ok", r, r)
        return app

    def sign_in(self, app, first=True):
        app.wait_for("return document.body.dataset.pane === 'login'", timeout=30)
        app.click("#turnstileSlot")
        app.wait_for("return %s === 'Verified'" % text_of("#turnstileText"), timeout=30)
        app.execute("document.getElementById('loginEmail').value = arguments[0];"
                    "document.getElementById('loginPass').value = arguments[1];", EMAIL, PASSWORD)
        app.click("#signinBtn")
        app.wait_for("return document.body.dataset.pane === 'dashboard'", timeout=30)
        if first:
            # The first sign-in's privacy notice waits for the player; the
            # preparation starts once it is read.
            answer_dialog(app, PRIVACY_NOTICE)

    def rows_when_done(self, app, timeout=120):
        app.wait_for("const r = (() => {%s})(); return %s.every((n) => r[n] && r[n].done)"
                     % (ROWS, json.dumps(list(LOADERS))), timeout=timeout)
        return app.execute(ROWS)

    def show(self, app, view):
        app.click('.sidebar [data-view="%s"]' % view)
        app.wait_for("return document.querySelector('section.view.active')?.dataset.view === %r"
                     % view, timeout=30)

    def log_rows(self, app):
        return app.execute("return [...document.querySelectorAll('#logs-viewport .vlist-row')]"
                           ".map((r) => r.textContent)")

    def control_client(self, control):
        path = os.path.join(self.data, "jre", "stand-in.json")
        with open(path + ".tmp", "w") as f:
            json.dump(control, f)
        os.replace(path + ".tmp", path)

    def clients_started(self):
        runtime = os.path.join(self.data, "jre")
        return sorted(n for n in os.listdir(runtime) if n.startswith("record-"))

    def wait_for_backend(self, fake, path, matches, timeout=30):
        """The records of the list at `path` that match, once there are any."""
        deadline = time.time() + timeout
        while True:
            found = [r for r in fake.get(path) if matches(r)]
            if found or time.time() > deadline:
                return found
            time.sleep(0.2)

    def test_the_whole_road(self):
        world = self.fake("world", "--world", os.path.join(self.work, "world"),
                          "--client-mib", "4", "--runtime-mib", "12", "--tick-ms", "300")
        app = self.launcher("run", world.env)
        self.sign_in(app)

        # The preparation: every row ends ready.
        rows = self.rows_when_done(app)
        for name in LOADERS:
            self.assertNotIn("Error", rows[name]["state"], rows)
            self.assertEqual(rows[name]["pct"], "100%", rows)
        self.assertTrue(rows["client"]["state"].endswith(VERSION), rows)
        app.screenshot(os.path.join(self.work, "prepared.png"))
        # The runtime came from the runtime host and was unpacked in place;
        # the client set came from the release host and passed verification
        # (a set that fails it is not swapped in).
        self.assertIn(("GET", "/runtime/jre-linux-x64.zip", 200), world.served("/runtime/"))
        self.assertTrue(os.access(os.path.join(self.data, "jre", "bin", "java"), os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(self.data, "jre", "lib", "modules")))
        fetched = world.served("/client/")
        for name in ("client-manifest.json", "client-manifest.json.sig", "Morvi.jar",
                     "Morvi.jar.sig"):
            self.assertIn(("GET", "/client/%s/%s" % (VERSION, name), 200), fetched)
            self.assertTrue(os.path.isfile(os.path.join(self.data, name)), name)
        self.assertTrue(os.path.isdir(os.path.join(self.data, "game")))
        # Nothing of the downloads is left over.
        leftovers = [n for n in os.listdir(self.data) if n.startswith(("jdk-", "client-download"))]
        self.assertEqual(leftovers, [])

        # Play: the client says hello on the bridge and writes its lines,
        # which the log workspace shows as they come.
        app.click("#playBtn")
        app.wait_for(play_label_is("Stop"), timeout=60)
        self.show(app, "client-logs")
        app.wait_for("return [...document.querySelectorAll('#logs-viewport .vlist-row')]"
                     ".some((r) => r.textContent.includes('stand-in client tick 3'))", timeout=30)
        lines = self.log_rows(app)
        self.assertTrue(any("stand-in client ready" in t for t in lines), lines)
        app.screenshot(os.path.join(self.work, "client-logs.png"))

        # Stop, once the new Stop takes a click.
        self.show(app, "home")
        app.wait_for("return !document.getElementById('playBtn').hasAttribute('aria-disabled')")
        app.click("#playBtn")
        app.wait_for(play_label_is("Play"), timeout=30)
        self.assertFalse(app.call("IsGameRunning"))
        self.assertEqual(len(self.clients_started()), 1)
        # Its bridge lines went to the backend when it disconnected.
        sent = self.wait_for_backend(world, "/_fake/client-logs",
                                     lambda e: e["msg"] == "stand-in client ready")
        self.assertEqual(sent[0]["level"], "INFO")

        # A crash: the stand-in client is told to crash; the report with its
        # crash file reaches the backend.
        self.control_client({"mode": "wait"})
        app.click("#playBtn")
        app.wait_for(play_label_is("Stop"), timeout=60)
        self.control_client({"mode": "crash", "crash_text": CRASH_TEXT})
        app.wait_for(play_label_is("Play"), timeout=30)
        # The player's Stop was reported too (with exit code -1 and no crash
        # file); the crash is the one report that carries its crash file.
        reports = self.wait_for_backend(world, "/_fake/crash-reports", lambda r: True)
        self.assertTrue(any(r["vm_crash_log"] == "" for r in reports), reports)
        crashes = self.wait_for_backend(world, "/_fake/crash-reports",
                                        lambda r: r["vm_crash_log"] != "")
        self.assertEqual(len(crashes), 1, crashes)
        self.assertIn(CRASH_TEXT, crashes[0]["vm_crash_log"])
        self.assertEqual(crashes[0]["client_version"], VERSION)
        self.assertIn("stand-in client ready", crashes[0]["tail"])
        self.assertEqual(len(self.clients_started()), 2)

        # A support report becomes a ticket beside the player's earlier one.
        self.show(app, "support")
        app.wait_for("return %s.includes('Lag spikes')" % text_of("#support-tickets"), timeout=30)
        app.execute("""
          document.getElementById('support-subject').value = 'The client crashed';
          document.getElementById('support-category').value = 'bug';
          document.getElementById('support-text').value = 'It crashed after the second Play.';
          document.getElementById('support-diagnostics').checked = true;
        """)
        # The diagnostics are collected and shown before anything is sent.
        app.click("#support-preview")
        app.wait_for("return %s.startsWith('Review')" % text_of("#support-preview-hint"),
                     timeout=30)
        app.click("#support-submit")
        app.wait_for("return %s.includes('is ready')" % text_of("#support-report-status"),
                     timeout=30)
        # Its diagnostics probed the stand-in, not the game's hosts.
        reports = world.bodies("POST", "/api/launcher/support/diagnostics")
        self.assertEqual(len(reports), 1)
        for probe in ("ping_game", "ping_cache_cdn", "ping_web"):
            self.assertRegex(reports[0][probe], r"^\d+ms$", reports[0])
        reference = app.execute("return " + text_of("#support-report-status")).split()[1]
        app.wait_for("return %s.includes(arguments[0])" % text_of("#support-tickets"), 30,
                     reference)
        tickets = app.execute("return [...document.querySelectorAll('#support-tickets li')]"
                              ".map((l) => l.textContent)")
        self.assertEqual(len(tickets), 2, tickets)
        app.screenshot(os.path.join(self.work, "support.png"))

        # Sign out: back to the sign-in pane, the session ended on the backend.
        app.click("#logoutBtn")
        app.wait_for("return document.body.dataset.pane === 'login'", timeout=30)
        self.assertIn(("POST", "/api/launcher/auth/logout", 204),
                      world.served("/api/launcher/auth/logout"))

    def test_the_road_once_the_servers_are_gone(self):
        world = self.fake("world", "--world", os.path.join(self.work, "world"),
                          "--client-mib", "4", "--runtime-mib", "12")
        app = self.launcher("first", world.env)
        self.sign_in(app)
        self.rows_when_done(app)
        app.stop()
        world.stop()

        # With nothing answering, a start ends in the sign-in pane: the
        # remembered session cannot be confirmed, and nobody can sign in.
        app = self.launcher("nothing", world.env)
        app.wait_for("return document.body.dataset.pane === 'login'", timeout=60)
        app.stop()

        # Only the sign-in service answers now; the status service, the
        # release host and the runtime host are gone (the host mappings
        # still point at the stopped world).
        accounts = self.fake("accounts", "--fault", "status=down")
        env = dict(world.env, MORVI_TEST_BACKEND_URL=accounts.url,
                   MORVI_TEST_UPDATE_MANIFEST_URL=accounts.url + "/launcher/manifest.json")
        env.pop("MORVI_TEST_CA_FILE")
        app = self.launcher("offline", env)
        self.sign_in(app, first=False)
        rows = self.rows_when_done(app, timeout=60)
        self.assertEqual(rows["client"]["state"], "Error — offline", rows)
        self.assertTrue(rows["launcher"]["state"].startswith("Error — "), rows)
        for name in ("jre", "cache"):
            self.assertNotIn("Error", rows[name]["state"], rows)
        app.screenshot(os.path.join(self.work, "offline.png"))

        app.click("#playBtn")
        app.wait_for(play_label_is("Stop"), timeout=60)
        # The client is up once it has said hello on the bridge.
        deadline = time.time() + 30
        while not self.clients_started() and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(self.clients_started()), 1)
        # A Stop that has just appeared takes no click for a moment.
        app.wait_for("return !document.getElementById('playBtn').hasAttribute('aria-disabled')")
        app.click("#playBtn")
        app.wait_for(play_label_is("Play"), timeout=30)


def main():
    global ARGS
    ARGS, rest = parse_test_args("binary", "fake_backend")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

"""End-to-end Play in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/play_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend \
        --sign-release build/x/tools/sign_release --workdir build/x/e2e-play

A user signs in and the home view's loader rows follow the preparation to
its end; the user presses Play, the stand-in game client starts from a signed
client set with the stand-in runtime, its log lines arrive through the
bridge, Stop ends it and the button returns to Play. Then the purges of the
home view empty the game cache and delete the client archive, each with its
status line. The release key is a throwaway one made for the run. Needs an
automation build.
"""

import json
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, parse_test_args, sign_in_with_password  # noqa: E402
from fake_services import FakeBackendProcess, write_stubs  # noqa: E402

ARGS = None
EMAIL = "player@morvi.test"
PASSWORD = "correct horse battery staple"
LINES = ["e2e client line one", "e2e client line two"]
LISTEN = """
window.__ipcLines = [];
window.runtime.EventsOn('ipc:log', (p) => window.__ipcLines.push(p && p.msg));
"""

ROW_STATES = """
const rows = {};
for (const r of document.querySelectorAll('.loader-row')) {
  rows[r.dataset.loader] = [r.querySelector('.loader-state').textContent,
                            r.querySelector('.loader-pct').textContent];
}
return rows;
"""


def play_label_is(text):
    return ("const b = document.getElementById('playBtn');"
            "return (b.querySelector('.play-label') || b).textContent === %r && !b.disabled" % text)


class PlayE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        cls.work = work
        home = os.path.join(work, "home")
        data = os.path.join(home, "Morvi")
        cls.data = data
        stubs = os.path.join(work, "stubs")
        os.makedirs(data)
        write_stubs(stubs)
        # The first sign-in's privacy notice, a modal dialog, was seen before:
        # the preparation starts once it is out of the way.
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"privacy_notice_seen": True}, f)

        # A signed client set in the launcher folder.
        key = os.path.join(work, "release-key.pem")
        public = subprocess.run([ARGS.sign_release, "--generate-key", key], check=True,
                                capture_output=True, text=True).stdout.strip()
        jar = os.path.join(work, "Morvi.jar")
        with zipfile.ZipFile(jar, "w") as z:
            z.writestr("META-INF/MANIFEST.MF",
                       "Manifest-Version: 1.0\r\nImplementation-Version: 1.0.0\r\n")
            z.writestr("morvi/Client.class", "c" * 4096)
        subprocess.run([ARGS.sign_release, "--key", key, "--key-id", "e2e", "--archive", jar,
                        "--version", "1.0.0", "--out", data], check=True)
        # The stand-in runtime, told to run until it is stopped.
        runtime = os.path.join(data, "jre")
        os.makedirs(os.path.join(runtime, "bin"))
        os.makedirs(os.path.join(runtime, "lib"))
        with open(os.path.join(runtime, "lib", "jvm.cfg"), "w") as f:
            f.write("-server KNOWN\n")
        shutil.copy(os.path.join(SOURCE, "testdata", "stand_in_runtime", "java"),
                    os.path.join(runtime, "bin", "java"))
        with open(os.path.join(runtime, "stand-in.json"), "w") as f:
            json.dump({"mode": "wait", "log_lines": LINES}, f)
        cls.runtime = runtime

        cls.backend = FakeBackendProcess(
            ARGS.fake_backend,
            ["--email", EMAIL, "--password", PASSWORD, "--require-human-check"],
            os.path.join(work, "backend.log"))
        cls.env = {
            "HOME": home,
            "PATH": stubs + ":/usr/bin:/bin",
            "MORVI_TEST_BACKEND_URL": cls.backend.url,
            "MORVI_TEST_RELEASE_KEY": public,
            "MORVI_TEST_RELEASE_KEY_ID": "e2e",
        }

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def sign_in(self, app):
        sign_in_with_password(app, EMAIL, PASSWORD)
        app.wait_for(play_label_is("Play"), timeout=30)

    def wait_for_loader_rows(self, app):
        """Waits until every row of the home view has had its last event and
        returns the rows' states by loader."""
        try:
            app.wait_for("return [...document.querySelectorAll('.loader-row')]"
                         ".every((r) => r.classList.contains('loader-done'))", timeout=60)
        except TimeoutError:
            raise AssertionError("the rows never all ended: %r" % app.execute(ROW_STATES))
        return app.execute(ROW_STATES)

    def test_loader_rows_reach_their_end_after_sign_in(self):
        app = Launcher(ARGS.binary, os.path.join(self.work, "window-loaders"), env=self.env)
        app.start()
        try:
            self.sign_in(app)
            rows = self.wait_for_loader_rows(app)
            app.screenshot(os.path.join(self.work, "loaders.png"))
            self.assertEqual(sorted(rows), ["cache", "client", "jre", "launcher"])
            for loader, (state, pct) in rows.items():
                self.assertFalse(state.startswith("Error"), (loader, state))
                self.assertEqual(pct, "100%", (loader, state))
            # The launcher row ends with the launcher's own version.
            self.assertTrue(rows["launcher"][0].endswith("3.04"), rows["launcher"])
        finally:
            app.stop()

    def test_play_log_lines_and_stop(self):
        app = Launcher(ARGS.binary, os.path.join(self.work, "window"), env=self.env)
        app.start()
        try:
            self.sign_in(app)
            app.execute(LISTEN)
            # The log workspace is loaded, then left for the home view.
            app.execute("import('/js/app.js').then((m) => m.showView('client-logs'))")
            app.wait_for("return !!document.querySelector('#logs-viewport .vlist-spacer')", timeout=30)
            app.execute("import('/js/app.js').then((m) => m.showView('home'))")
            app.wait_for("return document.querySelector('section.view.active')?.dataset.view === 'home'")

            app.click("#playBtn")
            app.wait_for(play_label_is("Stop"), timeout=30)
            self.assertEqual(app.execute("return document.getElementById('playMeta').textContent"),
                             "Game running · click Stop to quit")
            app.wait_for("return window.__ipcLines.length >= 2", timeout=30)
            self.assertEqual(app.execute("return window.__ipcLines"), LINES)
            # The same lines are in the log workspace's combined tab.
            app.execute("import('/js/app.js').then((m) => m.showView('client-logs'))")
            rows = ("return [...document.querySelectorAll('#logs-viewport .vlist-row')]"
                    ".map((r) => r.textContent)")
            app.wait_for(rows + ".filter((t) => t.includes('e2e client line')).length === 2", timeout=10)
            self.assertTrue(app.execute(rows)[-1].endswith(LINES[1]), app.execute(rows))
            app.screenshot(os.path.join(self.work, "logs-view.png"))
            # The client tab tails the client's own log: a line it writes
            # while the tab is shown appears within one poll (2 s).
            app.click('[data-log-view="client"]')
            app.wait_for(rows + ".some((t) => t.endsWith(%r))" % LINES[1], timeout=10)
            with open(os.path.join(self.data, "logs", "session-latest.txt"), "a") as log:
                log.write("e2e line written later\n")
            app.wait_for(rows + ".some((t) => t.endsWith('e2e line written later'))", timeout=6)
            app.execute("import('/js/app.js').then((m) => m.showView('home'))")
            self.assertTrue(app.call("IsGameRunning"))
            app.screenshot(os.path.join(self.work, "playing.png"))

            app.click("#playBtn")
            app.wait_for(play_label_is("Play"), timeout=30)
            self.assertEqual(app.execute("return document.getElementById('playMeta').textContent"),
                             "Ready · click to launch")
            self.assertFalse(app.call("IsGameRunning"))
            records = [n for n in os.listdir(self.runtime) if n.startswith("record-")]
            self.assertEqual(len(records), 1, "one client was started")
        finally:
            app.stop()

    def test_purges_report_on_the_status_line(self):
        data = os.path.join(self.env["HOME"], "Morvi")
        cache = os.path.join(data, "game")
        os.makedirs(os.path.join(cache, "sub"), exist_ok=True)
        for name, size in (("a", 10), ("b", 20)):
            with open(os.path.join(cache, "sub", name), "wb") as f:
                f.write(b"x" * size)
        jar = os.path.join(data, "Morvi.jar")
        jar_kb = "%.1f KB" % (os.path.getsize(jar) / 1024)
        status = ("const s = document.getElementById('purgeStatus');"
                  "return s.textContent === arguments[0] && s.classList.contains(arguments[1]) && "
                  "!document.getElementById('purgeJarBtn').disabled && "
                  "!document.getElementById('purgeCacheBtn').disabled")
        app = Launcher(ARGS.binary, os.path.join(self.work, "window-purge"), env=self.env)
        app.start()
        try:
            self.sign_in(app)
            # The preparation of the sign-in has ended before anything is purged.
            self.wait_for_loader_rows(app)
            app.click("#purgeCacheBtn")
            app.wait_for(status, 30, "Purged game cache: 3 files (30 B).", "ok")
            self.assertEqual(os.listdir(cache), [], "the cache root stays, empty")
            app.click("#purgeJarBtn")
            app.wait_for(status, 30, "Purged Morvi.jar: 1 file (%s)." % jar_kb, "ok")
            self.assertFalse(os.path.exists(jar))
            for name in ("Morvi.jar.sig", "client-manifest.json", "client-manifest.json.sig"):
                self.assertTrue(os.path.exists(os.path.join(data, name)), name)
            app.click("#purgeJarBtn")
            app.wait_for(status, 30, "Nothing to purge — Morvi.jar not present at %s." % jar, "info")
            app.screenshot(os.path.join(self.work, "purged.png"))
        finally:
            app.stop()


def main():
    global ARGS
    ARGS, rest = parse_test_args("binary", "fake_backend", "sign_release")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

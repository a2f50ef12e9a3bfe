"""The cache hub in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/cache_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-cache

A signed-in cache editor opens the cache hub, sees the source and the counts
of the fake's cache, starts a full repack and follows it through its phases
until the verified build offers its ZIP. What the fake backend recorded is
checked as well. Needs an automation build.
"""

import argparse
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, BOOTED, text_of  # noqa: E402
from fake_services import FakeWorldProcess, write_stubs  # noqa: E402

ARGS = None
EMAIL = "cache@morvi.test"
PASSWORD = "correct horse battery staple"
BASE = "/api/launcher/cache/repack"


class CacheE2ETest(unittest.TestCase):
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
        args = ["--email", EMAIL, "--password", PASSWORD, "--permission", "game.cachemanager",
                "--repack-phase-ms", "400"]
        cls.backend = FakeWorldProcess(ARGS.fake_backend, work, "backend", args)
        cls.env = dict(cls.backend.env, HOME=home, PATH=stubs + ":/usr/bin:/bin")

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def test_source_counts_and_a_repack(self):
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

            app.click('.sidebar [data-view="cache"]')
            app.wait_for("return %s.endsWith(' · APK + JAR')" % text_of("#cache-source-pill"),
                         timeout=30)
            app.wait_for("return %s === '240'" % text_of("#cache-tile-items"), timeout=30)
            self.assertEqual(app.execute("return " + text_of("#cache-count-npcs")), "40")
            app.wait_for("return %s === 'Ready to repack the complete cache and both sprite "
                         "formats.'" % text_of("#repack-message"), timeout=30)
            self.assertTrue(app.execute("return document.querySelector('#repack-save').disabled"))

            # The build runs through its phases; the panel follows it every
            # 5 s until it is verified and offers its ZIP.
            app.click("#repack-start")
            app.wait_for("return %s.includes(' / ')" % text_of("#repack-message"), timeout=30)
            app.wait_for("return %s.startsWith('Verified: ')" % text_of("#repack-message"),
                         timeout=60)
            self.assertFalse(app.execute("return document.querySelector('#repack-save').disabled"))
            self.assertTrue(app.execute("return document.querySelector('#repack-start').disabled"
                                        " === false"))
            app.screenshot(os.path.join(self.work, "cache.png"))

            served = self.backend.served(BASE)
            starts = [s for s in served if s[0] == "POST" and s[1] == BASE]
            self.assertEqual(len(starts), 1, served)
            self.assertTrue(all(s[2] == 200 for s in served), served)
            polls = [s for s in served if s[0] == "GET" and s[1].startswith(BASE + "/")]
            self.assertGreaterEqual(len(polls), 1, served)
            self.assertEqual(len({s[1] for s in polls}), 1, polls)
        finally:
            app.stop()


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

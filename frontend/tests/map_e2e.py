"""The world map view in the real launcher window against the fake's stand-in map.

    xvfb-run -a python3 frontend/tests/map_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-map

The map address setting points at the fake's stand-in map page, on a
loopback origin of its own. A signed-in member of staff opens the world map
and sees it load and become ready. The stand-in page tries to reach the
launcher (its own __morviCall, the page's, the shell's call and window
handlers) and reports what it got: nothing. The page of a third origin that
the map frames never loads, and its statuses change nothing. Needs an
automation build.
"""

import argparse
import json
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
EMAIL = "staff@morvi.test"
PASSWORD = "correct horse battery staple"
STATUS = "return " + text_of("#mapStatus")
READY = "Explore terrain, objects and NPCs"


class MapE2ETest(unittest.TestCase):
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
        cls.backend = FakeWorldProcess(ARGS.fake_backend, work, "backend",
                                       ["--email", EMAIL, "--password", PASSWORD,
                                        "--permission", "game.cachemanager"])
        cls.map_url = cls.backend.env["MORVI_FAKE_MAP_URL"]
        os.makedirs(os.path.join(home, "Morvi"))
        with open(os.path.join(home, "Morvi", "config.json"), "w") as f:
            json.dump({"username": "", "map_url": cls.map_url}, f)
        cls.env = dict(cls.backend.env, HOME=home, PATH=stubs + ":/usr/bin:/bin")

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def wait_for_report(self, timeout=30):
        deadline = time.time() + timeout
        while True:
            answer = self.backend.get("/_fake/map/reports")
            if answer["reports"]:
                return answer
            if time.time() > deadline:
                self.fail("the stand-in map sent no report")
            time.sleep(0.2)

    def test_map_loads_and_cannot_reach_the_launcher(self):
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
            app.click('.sidebar [data-view="map"]')
            app.wait_for(STATUS + " === arguments[0]", 30, READY)
            self.assertEqual(app.execute("return document.getElementById('mapFrame').src"),
                             self.map_url)

            answer = self.wait_for_report()
            report = answer["reports"][0]
            probes = report["probes"]
            self.assertEqual(probes["ownCall"], "undefined", report)
            self.assertEqual(probes["runtime"], "undefined", report)
            self.assertEqual(probes["parentCall"], "blocked", report)
            if probes["callHandler"]:
                self.assertEqual(report["outcomes"], ["refused: refused: not the launcher's page"],
                                 report)
            else:
                self.assertEqual(report["outcomes"], [], report)

            # The third origin's page never loads, and nothing it could say counts.
            time.sleep(1.5)
            self.assertEqual(app.execute(STATUS), READY)
            self.assertEqual(answer["foreign_requests"], 0)
            self.assertEqual(self.backend.get("/_fake/map/reports")["foreign_requests"], 0)
            # The window is still there for the page (the frame's "hide" was refused).
            self.assertEqual(app.execute("return document.visibilityState"), "visible")
            self.assertEqual(app.call("LastTab"), "map")
            app.screenshot(os.path.join(self.work, "map.png"))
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

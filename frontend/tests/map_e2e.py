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

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

STATUS = "return " + text_of("#mapStatus")
READY = "Explore terrain, objects and NPCs"


class MapE2ETest(StaffWorldTest):
    EMAIL = "staff@morvi.test"
    PERMISSIONS = ["game.cachemanager"]

    @classmethod
    def prepare(cls):
        cls.map_url = cls.backend.env["MORVI_FAKE_MAP_URL"]
        os.makedirs(os.path.join(cls.home, "Morvi"))
        with open(os.path.join(cls.home, "Morvi", "config.json"), "w") as f:
            json.dump({"username": "", "map_url": cls.map_url}, f)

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
        with self.signed_in() as app:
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


if __name__ == "__main__":
    run()

"""The cache hub in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/cache_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-cache

A signed-in cache editor opens the cache hub, sees the source and the counts
of the fake's cache, starts a full repack and follows it through its phases
until the verified build offers its ZIP. What the fake backend recorded is
checked as well. Needs an automation build.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

BASE = "/api/launcher/cache/repack"
# The hub's own repack panel (the sprite editor holds another).
MESSAGE = text_of("#cache-repack .repack-message")
START = "#cache-repack .repack-start"
SAVE = "#cache-repack .repack-save"


class CacheE2ETest(StaffWorldTest):
    EMAIL = "cache@morvi.test"
    PERMISSIONS = ["game.cachemanager"]
    FAKE_ARGS = ["--repack-phase-ms", "400"]

    def test_source_counts_and_a_repack(self):
        with self.signed_in() as app:
            app.click('.sidebar [data-view="cache"]')
            app.wait_for("return %s.endsWith(' · APK + JAR')" % text_of("#cache-source-pill"),
                         timeout=30)
            app.wait_for("return %s === '240'" % text_of("#cache-tile-items"), timeout=30)
            self.assertEqual(app.execute("return " + text_of("#cache-count-npcs")), "40")
            app.wait_for("return %s === 'Ready to repack the complete cache and both sprite "
                         "formats.'" % MESSAGE, timeout=30)
            self.assertTrue(app.execute("return document.querySelector(arguments[0]).disabled", SAVE))

            # The build runs through its phases; the panel follows it every
            # 5 s until it is verified and offers its ZIP.
            app.click(START)
            app.wait_for("return %s.includes(' / ')" % MESSAGE, timeout=30)
            app.wait_for("return %s.startsWith('Verified: ')" % MESSAGE,
                         timeout=60)
            self.assertFalse(app.execute("return document.querySelector(arguments[0]).disabled", SAVE))
            self.assertTrue(app.execute("return document.querySelector(arguments[0]).disabled"
                                        " === false", START))
            app.screenshot(os.path.join(self.work, "cache.png"))

            served = self.backend.served(BASE)
            starts = [s for s in served if s[0] == "POST" and s[1] == BASE]
            self.assertEqual(len(starts), 1, served)
            self.assertTrue(all(s[2] == 200 for s in served), served)
            polls = [s for s in served if s[0] == "GET" and s[1].startswith(BASE + "/")]
            self.assertGreaterEqual(len(polls), 1, served)
            self.assertEqual(len({s[1] for s in polls}), 1, polls)


if __name__ == "__main__":
    run()

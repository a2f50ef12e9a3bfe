"""The sprite group editor in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/sprite-group_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-sprite-group

A signed-in cache editor opens a group from the browser, paints one pixel
with a palette colour, saves the project, and reads it back from the fake
backend: the saved body and the group's detail both hold the pixel. Needs an
automation build.
"""

import base64
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

KEY = "5_479_0"
GROUP_PATH = "/api/launcher/cache/sprite-groups/" + KEY
# The cell (x, y) painted, of the group's 16 x 12 first frame.
X, Y = 3, 2
PRESS = """
const board = document.getElementById('sg-board');
const rect = board.getBoundingClientRect();
const zoom = rect.width / 16;
const at = { clientX: rect.left + (arguments[0] + 0.5) * zoom, clientY: rect.top + (arguments[1] + 0.5) * zoom,
  button: 0, pointerId: 1, bubbles: true };
board.dispatchEvent(new PointerEvent('pointerdown', at));
board.dispatchEvent(new PointerEvent('pointerup', at));
"""


def pixel(document, x, y):
    frame = document["frames"][0]
    return base64.b64decode(frame["indices"])[y * frame["width"] + x]


class SpriteGroupE2ETest(StaffWorldTest):
    EMAIL = "artist@morvi.test"
    PERMISSIONS = ["game.cachemanager"]

    def test_paint_save_and_read_back(self):
        with self.signed_in() as app:
            app.click('.sidebar [data-view="sprite-group"]')
            # The first page holds 50 of the fake's 60 groups; the search finds the one.
            app.wait_for("return document.querySelectorAll('.sg-cell').length === 50", timeout=30)
            self.assertEqual(app.execute("return " + text_of("#sg-page")), "1/2 · 60")
            app.execute("const s = document.getElementById('sg-search'); s.value = '479';"
                        "s.dispatchEvent(new Event('input'));")
            cell = '.sg-cell[data-key="%s"]' % KEY
            app.wait_for("return !!document.querySelector(arguments[0])", 30, cell)
            # Its preview is the fake's PNG of the first frame.
            app.wait_for("return (document.querySelector(arguments[0] + ' img').src || '')"
                         ".startsWith('data:image/png;base64,')", 30, cell)
            app.click(cell)
            app.wait_for("return %s === '5_479_0 · source group · 4 frames'" % text_of("#sg-title"),
                         timeout=30)
            app.wait_for("return %s.startsWith('Matching live texture(s): 479.')"
                         % text_of("#sg-targets"), timeout=30)
            app.click('.sg-swatch[data-index="2"]')
            app.execute(PRESS, X, Y)
            app.click("#sg-save")
            app.wait_for("return %s === 'Project saved. Reopen it from the sprite browser at any time.'"
                         % text_of("#sg-status"), timeout=30)

            saved = self.backend.bodies("PUT", GROUP_PATH)
            self.assertEqual(len(saved), 1, saved)
            self.assertEqual(saved[0]["revision"], "new")
            self.assertEqual(pixel(saved[0]["document"], X, Y), 2)

            detail = app.call("CacheGetSpriteGroup", KEY)
            self.assertEqual(detail["status"], "draft")
            self.assertTrue(detail["revision"].startswith("rev-"), detail["revision"])
            self.assertEqual(pixel(detail["document"], X, Y), 2)
            app.wait_for("return %s.endsWith(' · draft')" % text_of(cell + " span"), timeout=30)
            app.screenshot(os.path.join(self.work, "sprite-group.png"))


if __name__ == "__main__":
    run()

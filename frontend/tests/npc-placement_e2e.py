"""The NPC placement editor in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/npc-placement_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-npc-placement

A signed-in editor moves a placement by editing its World X, stages the
change, ticks it in the review queue, verifies it, publishes the plan, and
sees the new position in the list that follows. What the fake backend
recorded (the staged placement, the plan token published once) is checked
as well. Needs an automation build.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

PERMISSIONS = ["game.cachemanager", "game.cache-deploy"]
API = "/api/launcher/admin/npc-placements"
ROW = "document.querySelector('#npList .np-row[data-key=\"%s\"] .np-row-pos')"


class PlacementE2ETest(StaffWorldTest):
    EMAIL = "mapper@morvi.test"
    PERMISSIONS = PERMISSIONS

    def test_move_stage_verify_publish(self):
        with self.signed_in() as app:
            app.execute("window.confirm = () => true;")
            app.evaluate_promise("import('/js/app.js').then((m) => m.showView('npc-placement'))"
                                 ".then(() => 'ok')", timeout=30)

            # The first row is selected once the list, map and terrain are in.
            app.wait_for("return document.querySelectorAll('#npList .np-row').length === 100",
                         timeout=30)
            app.wait_for("return !!document.querySelector('#npField-x')", timeout=30)
            app.wait_for("return %s.startsWith('Live map · plane 0')" % text_of("#npTerrainStatus"),
                         timeout=30)
            key = app.execute("return document.querySelector('#npList .np-row.active').dataset.key")
            x = int(app.execute("return document.querySelector('#npField-x').value"))
            y = int(app.execute("return document.querySelector('#npField-y').value"))
            tiles = self.backend.served(API + "/underlay/")
            self.assertTrue(tiles and all(s[2] == 200 for s in tiles), tiles)

            # Move it seven tiles east and stage the change.
            app.execute("const f = document.querySelector('#npField-x');"
                        "f.value = String(arguments[0]);"
                        "f.dispatchEvent(new Event('input', {bubbles: true}));", x + 7)
            app.wait_for("return %s.includes('→ Proposed')" % text_of("#npMovePreview"), timeout=30)
            app.wait_for("return %s === 'No blocking issues detected.'" % text_of("#npIssues"),
                         timeout=30)
            app.click("#npStage")
            app.wait_for("return %s === arguments[0]" % text_of("#npStatus"), 30,
                         "Staged %s. Review it in the queue." % key)
            staged = self.backend.bodies("POST", API + "/staging")
            self.assertEqual(len(staged), 1, staged)
            self.assertEqual(staged[0]["operation"], "update")
            self.assertEqual(staged[0]["source_key"], key)
            self.assertEqual(staged[0]["placement"]["x"], x + 7)

            # The placement is selected again, now with its draft.
            app.wait_for("return %s === 'Replace staged draft'" % text_of("#npStage"), timeout=30)
            app.wait_for("return %s === 'No blocking issues detected.'" % text_of("#npIssues"),
                         timeout=30)

            # Verify it in the queue and publish the plan.
            app.click("#npQueueToggle")
            app.wait_for("return document.querySelector('#npQueue').getAttribute('aria-busy') === 'false'"
                         " && document.querySelectorAll('#npQueueList .np-queue-row').length === 1",
                         timeout=30)
            app.click("#npSelectValid")
            app.wait_for("return document.querySelector('#npQueueList input').checked", timeout=30)
            app.click("#npVerify")
            app.wait_for("return %s === arguments[0]" % text_of("#npQueueStatus"), 30,
                         "Verified plan ready. Review reload impact before publishing.")
            app.click("#npPublishAck")
            app.wait_for("return !document.querySelector('#npPublish').disabled", timeout=30)
            app.click("#npPublish")
            app.wait_for("return %s.startsWith('Applied revision ')" % text_of("#npQueueStatus"),
                         timeout=60)
            published = self.backend.bodies("POST", API + "/publish")
            self.assertEqual(len(published), 1, published)
            self.assertEqual(published[0]["confirm"], True)
            self.assertTrue(re.match(r"^placement-plan-\w+$", published[0]["plan_token"]),
                            published)

            # The next list shows the new position and no draft.
            app.wait_for("return !!%s && %s.textContent.startsWith(arguments[0])"
                         % (ROW % key, ROW % key), 30, "%d, %d, p0" % (x + 7, y))
            app.wait_for("return %s === 'No staged placement changes.'" % text_of("#npQueueList"),
                         timeout=30)
            app.screenshot(os.path.join(self.work, "published.png"))


if __name__ == "__main__":
    run()

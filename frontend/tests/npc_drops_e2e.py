"""The drop table editor in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/npc_drops_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-npc-drops

A signed-in staff member with the drop permission opens the editor, changes
the weight of a goblin's coin rule, verifies and publishes it, sees the new
weight read back, then restores the table to the imported revision and
publishes that. What the fake backend recorded is checked as well. The
page's dialogs answer from a script. Needs an automation build.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

PREVIEW = "/api/launcher/npc-drops/preview"
ROLLBACK = "/api/launcher/npc-drops/rollback-preview"
PUBLISH = "/api/launcher/npc-drops/publish"
WEIGHT = "document.querySelector('.drops-rule[data-rule=\"1\"] [data-field=\"weight\"]')"
STATUS = text_of("#drops-status")


class NpcDropsE2ETest(StaffWorldTest):
    EMAIL = "drops@morvi.test"
    PERMISSIONS = ["game.drops.manage"]

    def publish(self, app):
        app.wait_for("return !!document.querySelector('#drops-plan:not(.hide) #drops-publish:enabled')",
                     timeout=30)
        app.click("#drops-publish")
        app.wait_for("return %s.startsWith('Published ')" % STATUS, timeout=30)

    def test_change_verify_publish_and_roll_back(self):
        with self.signed_in() as app:
            app.execute("window.confirm = () => true;")

            # The first table (the goblin) opens by itself.
            app.click('.sidebar [data-view="npc-drops"]')
            app.wait_for("return !!%s && %s.value === '600'" % (WEIGHT, WEIGHT), timeout=30)
            first = app.execute("return document.querySelector('#drops-live').title")
            self.assertEqual(len(first), 64, first)

            app.execute("const w = %s; w.value = '700';"
                        "w.dispatchEvent(new Event('input', { bubbles: true }));" % WEIGHT)
            app.execute("[...document.querySelectorAll('#drops-editor button')]"
                        ".find((b) => b.textContent === 'Verify change').click()")
            self.publish(app)
            app.wait_for("return %s.value === '700'" % WEIGHT, timeout=30)
            second = app.execute("return document.querySelector('#drops-live').title")
            self.assertNotEqual(second, first)
            self.assertTrue(app.execute("return %s" % STATUS).startswith("Published " + second[:12]))
            previews = self.backend.bodies("POST", PREVIEW)
            self.assertEqual(len(previews), 1, previews)
            self.assertEqual(previews[0]["operation"], "upsert")
            self.assertEqual(previews[0]["expected_revision"], first)
            self.assertEqual(previews[0]["table"]["owner_id"], 1)
            self.assertEqual(previews[0]["table"]["rules"][1]["weight"], 700)
            self.assertNotIn("item_name", previews[0]["table"]["rules"][1])
            published = self.backend.bodies("POST", PUBLISH)
            self.assertEqual(len(published), 1, published)
            self.assertTrue(published[0]["confirm"])
            app.screenshot(os.path.join(self.work, "published.png"))

            # Roll the goblin back to the imported revision.
            app.execute("document.querySelector('.drops-history-row[data-revision=\"%s\"] button')"
                        ".click()" % first)
            self.publish(app)
            app.wait_for("return %s.value === '600'" % WEIGHT, timeout=30)
            self.assertEqual(self.backend.bodies("POST", ROLLBACK),
                             [{"expected_revision": second, "target_revision": first,
                               "owner_id": 1}])
            self.assertEqual(len(self.backend.bodies("POST", PUBLISH)), 2)
            journal = app.execute("return document.querySelectorAll('.drops-journal-row').length")
            self.assertEqual(journal, 3)


if __name__ == "__main__":
    run()

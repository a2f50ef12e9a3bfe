"""The interface editor in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/interface_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-interface

A signed-in staff member opens the bank screen of the fake's interface
desk, moves one of its children in the JSON view and saves, sees the child
drawn at its new place in the visual editor, then widens the title label
in the property sheet and saves the batch. What the fake backend recorded
and what it answers afterwards are checked. Needs an automation build.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

RECORD = "/api/launcher/interfaces/3000"
LABEL = "/api/launcher/interfaces/3001"
CHILD = "document.querySelector('.iv-widget[data-id=\"3002\"]')"


class InterfaceE2ETest(StaffWorldTest):
    EMAIL = "ui@morvi.test"
    PERMISSIONS = ["game.cachemanager"]

    def test_move_a_child_and_save_a_property(self):
        with self.signed_in() as app:
            app.click('.sidebar [data-view="interface"]')
            app.wait_for("return !!document.querySelector('.if-row[data-id=\"3000\"]')", timeout=30)
            app.click('.if-row[data-id="3000"]')
            app.wait_for("return !!%s" % CHILD, timeout=30)
            self.assertEqual(app.execute("return [%s.offsetLeft, %s.offsetTop]" % (CHILD, CHILD)),
                             [8, 36])

            # Move the box (the second child) in the JSON view and save.
            app.execute("[...document.querySelectorAll('.if-modebar button')]"
                        ".find((b) => b.textContent === 'JSON').click()")
            app.wait_for("return !!document.querySelector('.if-raw')", timeout=30)
            app.execute("[...document.querySelectorAll('.if-detail button')]"
                        ".find((b) => b.textContent === 'Edit JSON').click()")
            text = app.execute("return document.querySelector('.if-raw-edit').value")
            doc = json.loads(text)
            doc["childX"][1], doc["childY"][1] = 120, 90
            moved = json.dumps(doc, indent=2)
            app.execute("document.querySelector('.if-raw-edit').value = arguments[0];"
                        "[...document.querySelectorAll('.if-detail button')]"
                        ".find((b) => b.textContent === 'Save').click()", moved)
            app.wait_for("return %s.startsWith('Saved (')" % text_of(".if-save-status-line"),
                         timeout=30)
            self.assertEqual(self.backend.bodies("PUT", RECORD), [{"json": moved}])

            # The visual editor draws it there, and the fake answers it.
            app.execute("[...document.querySelectorAll('.if-modebar button')]"
                        ".find((b) => b.textContent === 'Visual').click()")
            app.wait_for("return !!%s && %s.offsetLeft === 120 && %s.offsetTop === 90"
                         % (CHILD, CHILD, CHILD), timeout=30)
            stored = app.call("CacheGetInterface", 3000)
            self.assertEqual(stored["def"]["childX"][1], 120)
            self.assertEqual(stored["def"]["childY"][1], 90)
            self.assertEqual(stored["json"], moved)

            # Widen the title label in the property sheet and save the batch.
            app.click('.iv-tree-row[data-id="3001"]')
            app.wait_for("return !!document.querySelector('.iv-tree-row.selected[data-id=\"3001\"]')",
                         timeout=30)
            app.execute("const i = document.querySelector('.iv-props [data-key=\"width\"]');"
                        "i.value = '260'; i.dispatchEvent(new Event('input', { bubbles: true }));")
            self.assertEqual(app.execute("return " + text_of(".iv-save")), "Save 1 dirty")
            app.click(".iv-save")
            app.wait_for("return %s === 'saved 1'" % text_of(".iv-status"), timeout=30)
            saved = self.backend.bodies("PUT", LABEL)
            self.assertEqual(len(saved), 1, saved)
            self.assertEqual(json.loads(saved[0]["json"])["width"], 260)
            self.assertEqual(app.call("CacheGetInterface", 3001)["def"]["width"], 260)
            app.screenshot(os.path.join(self.work, "interface.png"))


if __name__ == "__main__":
    run()

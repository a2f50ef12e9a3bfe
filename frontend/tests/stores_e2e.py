"""The store editor in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/stores_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-stores

A signed-in member of staff opens a live shop, changes a slot's price and
removes another slot, saves the shop against its revision, and after a
reload of the shop finds the new stock. What the fake backend recorded is
checked as well. The page's dialogs answer from a script. Needs an
automation build.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

STORE = "/api/launcher/admin/stores/2"
STATUS = "return " + text_of("#stores-status")
SLOTS = ("return [...document.querySelectorAll('#stores-grid .store-slot[data-index]')]"
         ".map((s) => s.textContent)")


class StoresE2ETest(StaffWorldTest):
    EMAIL = "staff@morvi.test"
    PERMISSIONS = ["game.shop.manage-stock"]

    def test_edit_save_and_reload_a_live_shop(self):
        with self.signed_in() as app:
            app.execute("window.confirm = () => true;")
            app.click('.sidebar [data-view="stores"]')
            app.wait_for("return !!document.querySelector('.store-row[data-id=\"2\"]')", timeout=30)
            app.click('.store-row[data-id="2"]')
            app.wait_for("return !!document.getElementById('stores-grid')", timeout=30)
            self.assertEqual(len(app.execute(SLOTS)), 3)
            revision = app.execute("return document.querySelector('.store-revision').title")

            app.click('.store-slot[data-index="0"]')
            app.execute("const p = document.getElementById('stores-slot-sell'); p.value = '30';"
                        "p.dispatchEvent(new Event('input'));")
            app.click("#stores-slot-apply")
            app.click('.store-slot[data-index="2"]')
            app.click("#stores-slot-remove")
            app.click("#stores-save")
            app.wait_for(STATUS + ".startsWith('Applied') || %s.includes('failed')"
                         % text_of("#stores-status"), timeout=30)
            self.assertEqual(app.execute(STATUS),
                             "Applied to the live gameserver and the shop catalog.")
            sent = self.backend.bodies("PUT", STORE)
            self.assertEqual(len(sent), 1, sent)
            self.assertEqual(sent[0]["expectedRevision"], revision)
            self.assertEqual(sent[0]["items"], [
                {"position": 0, "itemId": 1277, "amount": 10, "buyPrice": 10, "sellPrice": 30},
                {"position": 1, "itemId": 1279, "amount": 6, "buyPrice": 40, "sellPrice": 91}])

            app.click("#stores-reload")
            app.wait_for("return document.querySelector('.store-revision').title !== arguments[0]",
                         30, revision)
            slots = app.execute(SLOTS)
            self.assertEqual(len(slots), 2, slots)
            self.assertIn("player pays 30", slots[0])
            self.assertEqual(app.execute("return document.querySelectorAll('.store-slot.changed').length"), 0)
            app.screenshot(os.path.join(self.work, "saved.png"))


if __name__ == "__main__":
    run()

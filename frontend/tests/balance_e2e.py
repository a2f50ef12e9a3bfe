"""The item balance editor in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/balance_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-balance

A signed-in member of staff searches an item, changes its price, saves the
draft, verifies and publishes it, and after reloading the page finds the
published price on the record, now clean. What the fake backend recorded is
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

RECORD = "/api/launcher/definitions/item/records/5"
ROW = "#item-list .balance-row[data-id='5']"
STATUS = "return " + text_of("#item-status")


class BalanceE2ETest(StaffWorldTest):
    EMAIL = "staff@morvi.test"
    PERMISSIONS = ["game.cachemanager"]

    def open_rune_sword(self, app):
        app.execute("window.confirm = () => true;")
        app.click('.sidebar [data-view="item"]')
        app.wait_for("return document.querySelectorAll('#item-list .balance-row').length > 0",
                     timeout=30)
        app.execute("const s = document.getElementById('item-search'); s.value = ' Rune ';"
                    "s.dispatchEvent(new Event('input'));")
        app.wait_for("return document.querySelectorAll('#item-list .balance-row').length === 1"
                     " && !!document.querySelector(arguments[0])", 30, ROW)
        app.click(ROW)
        app.wait_for("return !!document.getElementById('item-field-price')", timeout=30)

    def test_edit_save_publish_and_reload(self):
        with self.signed_in() as app:
            self.open_rune_sword(app)
            self.assertEqual(app.execute("return document.getElementById('item-field-name').value"),
                             "Rune sword")
            self.assertEqual(app.execute("return " + text_of("#item-search-note")), "“Rune”")
            app.execute("const p = document.getElementById('item-field-price'); p.value = '777';"
                        "p.dispatchEvent(new Event('input'));")
            self.assertEqual(app.execute("return " + text_of("#item-save")), "Save CFG draft •")
            app.click("#item-save")
            app.wait_for(STATUS + " === 'Authoritative CFG draft saved.'", timeout=30)
            saved = self.backend.bodies("PUT", RECORD)
            self.assertEqual(len(saved), 1, saved)
            self.assertEqual(saved[0]["definition"]["price"], 777)
            self.assertEqual(saved[0]["definition"]["name"], "Rune sword")

            app.wait_for("return !document.getElementById('item-publish').disabled", timeout=30)
            app.click("#item-publish")
            app.wait_for(STATUS + ".startsWith('Published') || %s.includes('failed')"
                         % text_of("#item-status"), timeout=120)
            self.assertEqual(app.execute(STATUS), "Published item #5; game service verified.")
            self.assertEqual(self.backend.bodies("POST", "/api/launcher/definitions/preview"),
                             [{"kind": "item", "ids": [5]}])
            published = self.backend.bodies("POST", "/api/launcher/definitions/publish")
            self.assertEqual(len(published), 1, published)
            self.assertTrue(published[0]["plan_token"])

            app.execute("window.beforeReload = true; location.reload();")
            app.wait_for("return !window.beforeReload && document.readyState === 'complete'",
                         timeout=30)
            self.sign_in(app)
            self.open_rune_sword(app)
            self.assertEqual(app.execute("return document.getElementById('item-field-price').value"),
                             "777")
            self.assertEqual(app.execute("return document.querySelector("
                                         "'#item-detail .balance-status').dataset.status"), "clean")
            self.assertTrue(app.execute("return document.getElementById('item-publish').disabled"))
            app.screenshot(os.path.join(self.work, "published.png"))


if __name__ == "__main__":
    run()

"""The animation view and the object editor in the real launcher window
against the fake backend.

    xvfb-run -a python3 frontend/tests/anim_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-anim

A signed-in member of staff plays the fake's walking sequence on its statue
and sees the canvas change between two frames (pixel probes); then, in the
object editor, imports a reference model as a new game model, which the
fake then serves. What the fake backend served is checked as well. Needs an
automation build.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

# A digest of the preview's canvas: the sum of its pixels, weighted by place.
DIGEST = """
const canvas = document.querySelector('#anim-stage canvas');
const copy = Object.assign(document.createElement('canvas'), {width: canvas.width, height: canvas.height});
const g = copy.getContext('2d');
g.drawImage(canvas, 0, 0);
const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
let sum = 0;
for (let i = 0; i < d.length; i += 4) sum = (sum * 31 + d[i] + 3 * d[i + 1] + 7 * d[i + 2]) % 1000000007;
return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(sum))));
"""


class AnimE2ETest(StaffWorldTest):
    EMAIL = "staff@morvi.test"
    PERMISSIONS = ["game.cachemanager"]

    def digest(self, app):
        r = app.evaluate_promise("(() => {%s})()" % DIGEST, timeout=30)
        self.assertIn("ok", r, r)
        return r["ok"]

    def test_plays_a_sequence_and_imports_a_model(self):
        with self.signed_in() as app:
            app.click('.sidebar [data-view="anim"]')
            app.wait_for("return !!document.querySelector('#anim-rows .mv-row[data-id=\"1\"]')",
                         timeout=30)
            app.click('#anim-rows .mv-row[data-id="1"]')
            app.wait_for("return %s.startsWith('4 frames')" % text_of("#anim-head"), timeout=30)
            self.assertEqual(app.execute("return " + text_of("#anim-npc-note")),
                             "2 NPCs use this seq")
            app.execute("document.getElementById('anim-model-id').value = '3'")
            app.click("#anim-model-load")
            app.wait_for("return %s === 'playing on model 3'" % text_of("#anim-stage-status"),
                         timeout=60)
            app.wait_for("return %s.includes('8 v / 12 t')" % text_of("#anim-stage .mp-counts"),
                         timeout=60)
            # Frame 0 (the rest pose) and frame 1 (the top lifted) differ.
            app.click('#anim-timeline .anim-cell[data-index="0"] button')
            rest = self.digest(app)
            self.assertEqual(rest, self.digest(app), "a paused frame stays as it is")
            app.click('#anim-timeline .anim-cell[data-index="1"] button')
            lifted = self.digest(app)
            self.assertNotEqual(rest, lifted)
            self.assertTrue(app.execute("return %s.startsWith('Frame 5:1 (index 2/4)')"
                                        % text_of("#anim-inspector")))
            app.screenshot(os.path.join(self.work, "anim.png"))
            served = self.backend.served("/api/launcher/cache/anims/")
            self.assertEqual(served, [("GET", "/api/launcher/cache/anims/5", 200)])

            # The object editor: import the reference crate as a new model.
            app.click('.sidebar [data-view="object"]')
            app.wait_for("return !!document.querySelector('#object-rows .mv-row')", timeout=30)
            app.execute("const s = document.getElementById('object-source');"
                        "s.value = 'reference'; s.dispatchEvent(new Event('change'));")
            app.wait_for("return %s.startsWith('Harn cache fetched ')" % text_of("#object-fetched"),
                         timeout=30)
            app.click('#object-rows .mv-row[data-id="2"]')
            app.wait_for("return !!document.querySelector('.object-import')", timeout=30)
            app.execute("[...document.querySelectorAll('.object-import button')]"
                        ".find((b) => b.textContent === 'Preview import').click()")
            app.wait_for("return %s.startsWith('Import Harn World model #102')"
                         % text_of(".object-import-summary"), timeout=30)
            app.click(".object-import-publish")
            app.wait_for("return %s.startsWith('Imported as Morvi model #6.')"
                         % text_of(".object-import-status"), timeout=30)
            bodies = self.backend.bodies("POST", "/api/launcher/cache/model-import/publish")
            self.assertEqual(len(bodies), 1)
            self.assertTrue(bodies[0]["confirm"])
            self.assertTrue(bodies[0]["plan_token"].startswith("plan-"))
            # The new model is a game model now.
            self.assertEqual(app.call("CacheGetModel", 6)["trailer"]["format"], "type2")


if __name__ == "__main__":
    run()

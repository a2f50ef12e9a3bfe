"""The model view in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/model_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-model

A signed-in member of staff opens the model browser, picks the fake's crate
and sees it drawn in its one colour at the canvas's centre (a pixel probe),
then exports another model as OBJ and MTL, which match the golden files.
What the fake backend served is checked as well. Needs an automation build.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

STATUS = "return " + text_of("#model-status")
# The centre pixel of the view's canvas, and the crate's colour from the
# palette (hue 0, saturation 7, lightness 64).
PROBE = """
const canvas = document.querySelector('#model-stage canvas');
const copy = Object.assign(document.createElement('canvas'), {width: canvas.width, height: canvas.height});
const g = copy.getContext('2d');
g.drawImage(canvas, 0, 0);
const [r, gg, b] = g.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
return import('/js/_model-codec.js').then((m) => [(r << 16) | (gg << 8) | b, m.hslToRgb((7 << 7) | 64)]);
"""


class ModelE2ETest(StaffWorldTest):
    EMAIL = "staff@morvi.test"
    PERMISSIONS = ["game.cachemanager"]

    def test_draws_a_model_and_exports_obj(self):
        with self.signed_in() as app:
            app.click('.sidebar [data-view="model"]')
            app.wait_for("return document.querySelectorAll('#model-rows .mv-row').length === 5",
                         timeout=30)
            self.assertEqual(app.execute("return " + text_of("#model-total")), "5 models")
            app.click('#model-rows .mv-row[data-id="1"]')
            app.wait_for(STATUS + " === '8 v · 12 t'", timeout=60)
            app.wait_for("return !!document.querySelector('#model-stage canvas')", timeout=30)
            got, want = None, None
            for _ in range(50):
                r = app.evaluate_promise("(() => {%s})()" % PROBE, timeout=30)
                self.assertIn("ok", r, r)
                got, want = r["ok"]
                if got == want:
                    break
                app.evaluate_promise("new Promise((r) => setTimeout(r, 100))")
            self.assertEqual("%06x" % got, "%06x" % want)
            app.screenshot(os.path.join(self.work, "model-1.png"))

            # The OBJ and MTL texts as the view saves them.
            app.execute("const v = document.querySelector('section[data-view=\"model\"]').modelView;"
                        "window.saved = [];"
                        "v.saveFile = async (name, bytes) => {"
                        "  window.saved.push([name, new TextDecoder().decode(bytes)]); return name; };")
            app.click('#model-rows .mv-row[data-id="2"]')
            app.wait_for(STATUS + " === '8 v · 12 t' && document.querySelector('section[data-view=\"model\"]')"
                         ".modelView.selectedId === 2 && document.querySelector('section[data-view=\"model\"]')"
                         ".modelView.model.format === 'old'", timeout=60)
            app.click("#model-export-obj")
            app.wait_for("return window.saved.length === 2", timeout=30)
            saved = app.execute("return window.saved")
            for name, text in saved:
                with open(os.path.join(HERE, "golden", name)) as f:
                    self.assertEqual(text, f.read(), name)

            served = self.backend.served("/api/launcher/cache/models")
            self.assertIn(("GET", "/api/launcher/cache/models", 200), served)
            self.assertIn(("GET", "/api/launcher/cache/models/1/raw", 200), served)
            self.assertIn(("GET", "/api/launcher/cache/models/2", 200), served)


if __name__ == "__main__":
    run()

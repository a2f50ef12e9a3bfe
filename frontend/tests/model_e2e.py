"""The model view in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/model_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-model

A signed-in member of staff opens the model browser, picks the fake's crate
and sees it drawn in its one colour at the canvas's centre (a pixel probe),
then exports another model as OBJ and MTL, which match the golden files.
What the fake backend served is checked as well. Needs an automation build.
"""

import argparse
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, sign_in_with_password, text_of  # noqa: E402
from fake_services import FakeWorldProcess, write_stubs  # noqa: E402

ARGS = None
EMAIL = "staff@morvi.test"
PASSWORD = "correct horse battery staple"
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


class ModelE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        os.makedirs(work)
        cls.work = work
        home = os.path.join(work, "home")
        stubs = os.path.join(work, "stubs")
        os.makedirs(home)
        write_stubs(stubs)
        args = ["--email", EMAIL, "--password", PASSWORD, "--permission", "game.cachemanager"]
        cls.backend = FakeWorldProcess(ARGS.fake_backend, work, "backend", args)
        cls.env = dict(cls.backend.env, HOME=home, PATH=stubs + ":/usr/bin:/bin")

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def test_draws_a_model_and_exports_obj(self):
        app = Launcher(ARGS.binary, os.path.join(self.work, "run"), env=self.env)
        app.start()
        try:
            sign_in_with_password(app, EMAIL, PASSWORD)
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
        finally:
            app.stop()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-backend", required=True)
    parser.add_argument("--workdir", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    ARGS.fake_backend = os.path.abspath(ARGS.fake_backend)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

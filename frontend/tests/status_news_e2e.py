"""The dashboard's status, message of the day, news badge and a news cover
in the real launcher window, against the stand-alone fake backend.

    xvfb-run -a python3 frontend/tests/status_news_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-status-news

The fake backend runs over HTTPS; the launcher trusts its test authority and
reaches the news image host through a host mapping to it, so covers travel
the same path as in a real run: the page asks the local handler, which
fetches from the image host. Needs an automation build.
"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, parse_test_args, sign_in_with_password  # noqa: E402

ARGS = None
EMAIL = "player@morvi.test"
PASSWORD = "correct horse battery staple"
MOTD = "Double XP <b>weekend</b> on every world"
IMAGE_HOST = "cdn.morvi.gg"
OPENER = """#!/bin/sh
printf '%s\\n' "$*" >>"$(dirname "$0")/opened"
"""
COVER = """
const img = document.querySelector('section.view[data-view="news"] .news-card .news-thumb img');
return img ? {src: img.getAttribute('src'), complete: img.complete, width: img.naturalWidth} : null;
"""


class StatusNewsE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        cls.stubs = os.path.join(work, "stubs")
        os.makedirs(os.path.join(work, "home"))
        os.makedirs(cls.stubs)
        shutil.copy(os.path.join(SOURCE, "testdata", "fake-secret-tool"),
                    os.path.join(cls.stubs, "secret-tool"))
        with open(os.path.join(cls.stubs, "xdg-open"), "w") as f:
            f.write(OPENER)
        for name in ("secret-tool", "xdg-open"):
            os.chmod(os.path.join(cls.stubs, name), 0o755)
        cls.backend = subprocess.Popen(
            [ARGS.fake_backend, "--https", "--email", EMAIL, "--password", PASSWORD,
             "--motd", MOTD],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        port = int(cls.backend.stdout.readline())
        ca = None
        for _ in range(4):
            line = cls.backend.stderr.readline()
            if "certificate authority" in line:
                ca = line.rsplit(" ", 1)[1].strip()
                break
        if not ca:
            raise RuntimeError("the fake backend named no certificate authority")
        base = "https://127.0.0.1:%d" % port
        cls.work = work
        cls.env = {
            "HOME": os.path.join(work, "home"),
            "PATH": cls.stubs + ":/usr/bin:/bin",
            "MORVI_TEST_BACKEND_URL": base,
            "MORVI_TEST_CA_FILE": ca,
            "MORVI_TEST_UPDATE_MANIFEST_URL": base + "/launcher/manifest.json",
            "MORVI_TEST_ITEM_ICON_BASE": base + "/item-icons",
            "MORVI_TEST_CONNECT_TO": "%s:443:127.0.0.1:%d" % (IMAGE_HOST, port),
        }

    @classmethod
    def tearDownClass(cls):
        cls.backend.terminate()
        cls.backend.wait(10)
        cls.backend.stdout.close()
        cls.backend.stderr.close()

    def test_dashboard_shows_status_motd_badge_and_a_cover(self):
        app = Launcher(ARGS.binary, os.path.join(self.work, "run"), env=self.env)
        app.start()
        try:
            sign_in_with_password(app, EMAIL, PASSWORD)

            # The message of the day as typed: the tag is text, not markup.
            self.assertEqual(app.execute("return document.getElementById('homeMotd').textContent"),
                             MOTD)
            self.assertEqual(app.execute("return document.getElementById('motdBody').textContent"),
                             MOTD)
            self.assertIsNone(app.execute("return document.querySelector('#motdBody b')"))
            self.assertEqual(app.execute("return document.getElementById('playMeta').textContent"),
                             "Client v1.0.4 · 48.0 MB · ready")
            app.wait_for("const b = document.getElementById('newsBadge');"
                         "return b.textContent === '3' && !b.classList.contains('hide')")
            self.assertEqual(app.execute("return document.getElementById('titlebarVer').textContent"),
                             "v3.04")

            r = app.evaluate_promise("import('/js/app.js').then((m) => m.showView('news'))")
            self.assertIn("ok", r, r)
            app.wait_for("return document.querySelectorAll('.news-grid .news-card').length === 3",
                         timeout=30)
            app.wait_for("const img = document.querySelector('.news-card .news-thumb img');"
                         "return !!img && img.complete && img.naturalWidth > 0", timeout=30)
            cover = app.execute(COVER)
            self.assertEqual(cover["src"], "/_morvi/news-images/3")
            self.assertEqual(cover["width"], 320)
            app.screenshot(os.path.join(self.work, "news-view.png"))
        finally:
            app.stop()


if __name__ == "__main__":
    ARGS, rest = parse_test_args("binary", "fake_backend")
    unittest.main(argv=[sys.argv[0]] + rest)

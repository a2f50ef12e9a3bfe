"""Browser sign-in and the account view in the real launcher window against
the standalone fake backend.

    xvfb-run -a python3 frontend/tests/account_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-account

A user signs in with the browser (the test approves the pairing on the fake
backend, as the approve page would), opens the account view, revokes another
launcher's session and signs out everywhere. The keyring and the desktop's
URL opener are stand-ins on PATH. Screenshots go to the work folder. Needs an
automation build.
"""

import json
import os
import shutil
import sys
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, parse_test_args, BOOTED  # noqa: E402
from fake_services import FakeBackendProcess, write_stubs  # noqa: E402

ARGS = None
# The fake backend's test-only path that approves a pending pairing.
PAIR_DECISION = "/_fake/pair/decide"

SESSION_TITLES = """
return [...document.querySelectorAll('#accSessionList .acc-session-title')].map((e) => e.textContent);
"""


def pane_is(name):
    return "return document.body.dataset.pane === %r" % name


class AccountE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        cls.home = os.path.join(work, "home")
        cls.stubs = os.path.join(work, "stubs")
        os.makedirs(cls.home)
        write_stubs(cls.stubs)
        cls.backend = FakeBackendProcess(ARGS.fake_backend, [], os.path.join(work, "backend.log"))
        cls.base = cls.backend.url
        cls.work = work
        cls.env = {"HOME": cls.home, "PATH": cls.stubs + ":/usr/bin:/bin",
                   "MORVI_TEST_BACKEND_URL": cls.base}

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def decide_pairing(self, code):
        req = urllib.request.Request(
            self.base + PAIR_DECISION, data=json.dumps({"verification_code": code}).encode(),
            headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def stub_file(self, name):
        try:
            with open(os.path.join(self.stubs, name)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def shot(self, app, name):
        app.screenshot(os.path.join(self.work, name + ".png"))

    def test_browser_sign_in_account_view_revoke_and_sign_out_everywhere(self):
        app = Launcher(ARGS.binary, os.path.join(self.work, "run"), env=self.env)
        app.start()
        try:
            app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
            self.assertIn("ok", app.evaluate_promise(BOOTED, timeout=60))
            app.wait_for(pane_is("login"), timeout=30)

            app.click("#browserSignInBtn")
            app.wait_for("return !document.getElementById('pairCard').classList.contains('hide')",
                         timeout=30)
            code = app.execute("return document.getElementById('pairCode').textContent")
            self.assertRegex(code, r"^[A-Z2-9]{4}-[A-Z2-9]{4}$")
            opened = self.stub_file("opened") or ""
            self.assertIn("/launcher/approve?device=", opened, "the approve page opens in the browser")
            self.assertNotIn(code, opened, "the page is named by the device code, not the shown code")
            self.shot(app, "pairing-card")
            self.assertEqual(self.decide_pairing(code)["status"], "approved")
            app.wait_for(pane_is("dashboard"), timeout=30)
            self.assertTrue((self.stub_file("entry") or "").startswith("fake-token-"),
                            "a pairing always remembers the session")

            app.click('.sidebar [data-view="account"]')
            app.wait_for("return document.querySelectorAll('#accSessionList .acc-session').length === 3",
                         timeout=30)
            titles = app.execute(SESSION_TITLES)
            self.assertEqual(titles[0], "This launcher")
            self.assertEqual(sorted(titles[1:]), ["Morvi launcher · Password sign-in",
                                                  "Web dashboard · Firefox · Linux"])
            self.assertEqual(app.execute("return document.getElementById('accUsername').textContent"),
                             "Test Player")
            self.shot(app, "account-view")

            # The page's confirmations are answered yes here; the shell's own
            # dialog would ask the user.
            app.execute("window.confirm = () => true; window.alert = () => {};")
            app.click('#accSessionList button[aria-label="Revoke Morvi launcher · Password sign-in"]')
            app.wait_for("return document.querySelectorAll('#accSessionList .acc-session').length === 2",
                         timeout=30)
            self.assertNotIn("Morvi launcher · Password sign-in", app.execute(SESSION_TITLES))

            app.click("#accRevokeAllBtn")
            app.wait_for(pane_is("login"), timeout=30)
            self.assertIsNone(self.stub_file("entry"), "signing out everywhere clears the keyring")
            stored = app.call("RevalidateStoredToken")
            self.assertFalse(stored["success"])
            self.shot(app, "signed-out-everywhere")
        finally:
            app.stop()


def main():
    global ARGS
    ARGS, rest = parse_test_args("binary", "fake_backend")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

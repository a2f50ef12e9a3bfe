"""End-to-end sign-in in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/login_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-login

A user signs in with password and human check, lands on the dashboard,
restarts the launcher and is signed in again from the keyring, signs out and
is back on the sign-in pane. The backend's request log shows the pane polling
each human check from "pending" until the backend's clock verifies it. The keyring and the desktop's URL opener are
stand-ins on PATH; the backend is tools/fake_backend on 127.0.0.1.
Screenshots go to the work folder. Needs an automation build.
"""

import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, parse_test_args, BOOTED  # noqa: E402
from fake_services import FakeBackendProcess, read_request_log, write_stubs  # noqa: E402

ARGS = None
EMAIL = "player@morvi.test"
PASSWORD = "correct horse battery staple"


# Which side-bar entries the signed-in user sees.
SIDEBAR = """
return [...document.querySelectorAll('.sidebar [data-view]')]
  .filter((el) => el.offsetParent !== null).map((el) => el.dataset.view);
"""


def pane_is(name):
    return "return document.body.dataset.pane === %r" % name


class SignInE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        cls.home = os.path.join(work, "home")
        cls.stubs = os.path.join(work, "stubs")
        os.makedirs(cls.home)
        write_stubs(cls.stubs)
        cls.requests = os.path.join(work, "requests.jsonl")
        cls.backend = FakeBackendProcess(
            ARGS.fake_backend, ["--email", EMAIL, "--password", PASSWORD, "--require-human-check",
                                "--request-log", cls.requests], os.path.join(work, "backend.log"))
        cls.work = work
        cls.env = {
            "HOME": cls.home,
            "PATH": cls.stubs + ":/usr/bin:/bin",
            "MORVI_TEST_BACKEND_URL": cls.backend.url,
        }

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def launch(self, name):
        app = Launcher(ARGS.binary, os.path.join(self.work, name), env=self.env)
        app.start()
        app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
        r = app.evaluate_promise(BOOTED, timeout=60)
        self.assertIn("ok", r, r)
        return app

    def stub_file(self, name):
        try:
            with open(os.path.join(self.stubs, name)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def backend_requests(self, path_prefix):
        lines = read_request_log(self.requests)
        return [r for r in lines if r["path"].startswith(path_prefix)]

    def assert_real_polling(self, session):
        """The pane polled the check it started until the backend's own
        clock turned it from pending to verified, and stopped there."""
        polls = self.backend_requests("/api/launcher/verify/status/")
        states = [r["reply"].get("status") for r in polls
                  if r["path"].endswith("/" + session)]
        self.assertGreaterEqual(len(states), 2, states)
        self.assertEqual(states[-1], "verified", states)
        self.assertEqual(set(states[:-1]), {"pending"}, states)

    def shot(self, app, name):
        app.screenshot(os.path.join(self.work, name + ".png"))

    def test_sign_in_restart_and_sign_out(self):
        app = self.launch("first-run")
        try:
            app.wait_for(pane_is("login"), timeout=30)
            self.assertEqual(app.execute("return document.getElementById('turnstileText').textContent"),
                             "Verify you are human")
            # The remembered-sign-in box starts on (remember_me defaults to true).
            app.wait_for("return document.getElementById('rememberBox').textContent === '✓'")
            self.shot(app, "login-pane")

            app.click("#turnstileSlot")
            app.wait_for("return document.getElementById('turnstileText').textContent === 'Verified'",
                         timeout=30)
            opened = self.stub_file("opened") or ""
            self.assertIn("/verify/check-1", opened, "the human check opens its page in the browser")
            self.assert_real_polling("check-1")

            app.execute("document.getElementById('loginEmail').value = arguments[0];"
                        "document.getElementById('loginPass').value = arguments[1];",
                        EMAIL, PASSWORD)
            app.click("#signinBtn")
            app.wait_for(pane_is("dashboard"), timeout=30)
            app.wait_for("return document.getElementById('homeUsername')?.textContent === 'Test Player'")
            logins = self.backend_requests("/api/launcher/auth/login")
            self.assertEqual([(r["status"], r["body"].get("verify_session")) for r in logins],
                             [(200, "check-1")], "one sign-in, with the verified check")
            self.assertEqual(logins[0]["headers"].get("Content-Type"), "application/json")
            # A player without staff permissions sees only the player entries.
            views = app.execute(SIDEBAR)
            self.assertEqual(sorted(set(views)), ["account", "home", "news", "settings", "support"])
            self.assertTrue((self.stub_file("entry") or "").startswith("fake-token-"),
                            "the remembered session is on the keyring")
        finally:
            app.stop()

        # The first sign-in's privacy notice is a dialog of its own; after the
        # restart the window is alone, so its screenshots come from there.
        app = self.launch("second-run")
        try:
            app.wait_for(pane_is("dashboard"), timeout=30)
            self.assertEqual(app.execute("return document.getElementById('loginEmail').value"), EMAIL)
            app.wait_for("return document.getElementById('homeUsername')?.textContent === 'Test Player'")
            self.shot(app, "dashboard")
            app.click('.sidebar [data-view="settings"]')
            app.wait_for("return document.getElementById('setInstallUUID').value === "
                         "'Configured (kept private)'", timeout=30)
            self.shot(app, "settings-view")
            app.execute("const m = document.querySelector('main.main'); m.scrollTop = m.scrollHeight;")
            self.shot(app, "settings-view-end")
            app.click("#logoutBtn")
            app.wait_for(pane_is("login"), timeout=30)
            app.wait_for("return document.getElementById('signinBtn').textContent === 'Sign in'")
            self.assertIsNone(self.stub_file("entry"), "signing out clears the keyring entry")
            # The box shows the stored setting again, so a new sign-in stays remembered.
            app.wait_for("return document.getElementById('rememberBox').textContent === '✓'")
            app.click('#paneLogin .turnstile')
            app.wait_for("return document.getElementById('turnstileText').textContent === 'Verified'",
                         timeout=30)
            self.assert_real_polling("check-2")
            self.shot(app, "signed-out")
        finally:
            app.stop()


def main():
    global ARGS
    ARGS, rest = parse_test_args("binary", "fake_backend")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

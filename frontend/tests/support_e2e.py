"""A support report filed in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/support_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-support

A signed-in player opens the support view, files a report without
diagnostics, and the new ticket shows up in the ticket list and opens as a
conversation. The keyring and the URL opener are stand-ins on PATH. Needs an
automation build.
"""

import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, parse_test_args, sign_in_with_password, text_of  # noqa: E402
from fake_services import FakeBackendProcess, write_stubs  # noqa: E402

ARGS = None
EMAIL = "player@morvi.test"
PASSWORD = "correct horse battery staple"


class SupportE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        cls.work = work
        home = os.path.join(work, "home")
        stubs = os.path.join(work, "stubs")
        os.makedirs(home)
        write_stubs(stubs)
        cls.backend = FakeBackendProcess(ARGS.fake_backend, ["--email", EMAIL, "--password", PASSWORD],
                                         os.path.join(work, "backend.log"))
        cls.env = {"HOME": home, "PATH": stubs + ":/usr/bin:/bin",
                   "MORVI_TEST_BACKEND_URL": cls.backend.url}

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def test_filed_report_appears_in_the_ticket_list(self):
        app = Launcher(ARGS.binary, os.path.join(self.work, "run"), env=self.env)
        app.start()
        try:
            sign_in_with_password(app, EMAIL, PASSWORD)

            app.click('.sidebar [data-view="support"]')
            app.wait_for("return %s === 'No tickets yet.'" % text_of("#support-tickets"), timeout=30)
            app.execute("""
              document.getElementById('support-subject').value = 'Game <b>freezes</b>';
              document.getElementById('support-category').value = 'bug';
              document.getElementById('support-text').value = 'It freezes at the login screen.';
              document.getElementById('support-diagnostics').checked = false;
            """)
            app.click("#support-submit")
            app.wait_for("return %s.includes('is ready')" % text_of("#support-report-status"),
                         timeout=30)
            status = app.execute("return " + text_of("#support-report-status"))
            self.assertRegex(status, r"^Ticket MRV-\d+ is ready\. ")
            reference = status.split()[1]
            app.wait_for("return %s.includes(arguments[0])" % text_of("#support-tickets"), 30, reference)
            entries = app.execute(
                "return [...document.querySelectorAll('#support-tickets li')].map((l) => l.textContent)")
            self.assertEqual(len(entries), 1, entries)
            self.assertIn(reference + " · Game <b>freezes</b> · ", entries[0])
            self.assertEqual(app.execute("return " + text_of("#support-conv-head")),
                             reference + " · Game <b>freezes</b>")
            app.screenshot(os.path.join(self.work, "support-view.png"))
        finally:
            app.stop()


def main():
    global ARGS
    ARGS, rest = parse_test_args("binary", "fake_backend")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

"""The frame of the staff views' end-to-end tests: one standalone fake world
for the test class, with a staff account that holds the class's permissions,
and a launcher window started and signed in for each test.

    from staff import StaffWorldTest, run

    class CacheE2ETest(StaffWorldTest):
        EMAIL = "cache@morvi.test"
        PERMISSIONS = ["game.cachemanager"]
        FAKE_ARGS = ["--repack-phase-ms", "400"]

        def test_a_repack(self):
            with self.signed_in() as app:
                app.click('.sidebar [data-view="cache"]')
                ...

    if __name__ == "__main__":
        run()

The test is run with --binary (the launcher, an automation build),
--fake-backend (tools/fake_backend) and --workdir, which is emptied first.
The class gets `work`, `home`, `stubs` (the stand-in keyring and opener on
the launcher's PATH), `backend` (the FakeWorldProcess) and `env`.
"""

import contextlib
import os
import shutil
import sys
import unittest

from driver import Launcher, parse_test_args, sign_in_with_password
from fake_services import FakeWorldProcess, write_stubs

ARGS = None
PASSWORD = "correct horse battery staple"


class StaffWorldTest(unittest.TestCase):
    EMAIL = None
    PASSWORD = PASSWORD
    PERMISSIONS = ()
    # More arguments of the fake.
    FAKE_ARGS = ()

    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        os.makedirs(work)
        cls.work = work
        cls.home = os.path.join(work, "home")
        cls.stubs = os.path.join(work, "stubs")
        os.makedirs(cls.home)
        write_stubs(cls.stubs)
        args = ["--email", cls.EMAIL, "--password", cls.PASSWORD]
        for p in cls.PERMISSIONS:
            args += ["--permission", p]
        cls.backend = FakeWorldProcess(ARGS.fake_backend, work, "backend",
                                       args + list(cls.FAKE_ARGS))
        try:
            cls.prepare()
        except BaseException:
            cls.backend.stop()
            raise
        cls.env = dict(cls.backend.env, HOME=cls.home, PATH=cls.stubs + ":/usr/bin:/bin")

    @classmethod
    def prepare(cls):
        """Runs once the fake has started, before any launcher: files of the
        home folder or the stubs a test needs."""

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def sign_in(self, app):
        """Boots the page and signs in (a kept session is left as it is)."""
        sign_in_with_password(app, self.EMAIL, self.PASSWORD)

    @contextlib.contextmanager
    def signed_in(self, name="run"):
        """A launcher window (its folders under work/`name`) signed in at the
        dashboard; stopped when the block ends."""
        app = Launcher(ARGS.binary, os.path.join(self.work, name), env=self.env)
        app.start()
        try:
            self.sign_in(app)
            yield app
        finally:
            app.stop()


def run():
    """Runs the calling module's tests with the arguments of the command line."""
    global ARGS
    ARGS, rest = parse_test_args("binary", "fake_backend")
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)

"""What the end-to-end tests against the fake backend share: a work folder
with stand-ins for the keyring and the URL opener on PATH, the fake backend
on 127.0.0.1 with one account, and the command line of a test script."""

import argparse
import os
import shutil
import subprocess
import sys
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class FakeBackendEnv:
    def __init__(self, workdir, fake_backend, email, password, opener, backend_args=()):
        work = os.path.abspath(workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        self.work = work
        self.home = os.path.join(work, "home")
        self.stubs = os.path.join(work, "stubs")
        os.makedirs(self.home)
        os.makedirs(self.stubs)
        shutil.copy(os.path.join(SOURCE, "testdata", "fake-secret-tool"),
                    os.path.join(self.stubs, "secret-tool"))
        with open(os.path.join(self.stubs, "xdg-open"), "w") as f:
            f.write(opener)
        for name in ("secret-tool", "xdg-open"):
            os.chmod(os.path.join(self.stubs, name), 0o755)
        self.backend_log = open(os.path.join(work, "backend.log"), "wb")
        self.backend = subprocess.Popen(
            [fake_backend, "--email", email, "--password", password, *backend_args],
            stdout=subprocess.PIPE, stderr=self.backend_log, text=True, start_new_session=True)
        port = int(self.backend.stdout.readline())
        self.env = {
            "HOME": self.home,
            "PATH": self.stubs + ":/usr/bin:/bin",
            "MORVI_TEST_BACKEND_URL": "http://127.0.0.1:%d" % port,
        }

    def close(self):
        self.backend.terminate()
        self.backend.wait(10)
        self.backend.stdout.close()
        self.backend_log.close()


def parse_and_run():
    """Reads --binary, --fake-backend and --workdir; answers them and the
    arguments left for unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-backend", required=True)
    parser.add_argument("--workdir", required=True)
    args, rest = parser.parse_known_args()
    args.binary = os.path.abspath(args.binary)
    args.fake_backend = os.path.abspath(args.fake_backend)
    return args, [sys.argv[0]] + rest


def run(argv):
    unittest.main(argv=argv, verbosity=2)

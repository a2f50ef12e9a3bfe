"""The stand-ins that end-to-end tests run the launcher against: the keyring
and URL opener commands on PATH, and the standalone fake backend."""

import os
import shutil
import subprocess

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Records every address it is asked to open in the file "opened" beside it.
OPENER = """#!/bin/sh
printf '%s\\n' "$*" >>"$(dirname "$0")/opened"
"""


def write_stubs(stubs):
    """Puts the stand-in secret-tool and xdg-open into the folder `stubs`."""
    os.makedirs(stubs, exist_ok=True)
    shutil.copy(os.path.join(SOURCE, "testdata", "fake-secret-tool"),
                os.path.join(stubs, "secret-tool"))
    with open(os.path.join(stubs, "xdg-open"), "w") as f:
        f.write(OPENER)
    for name in ("secret-tool", "xdg-open"):
        os.chmod(os.path.join(stubs, name), 0o755)


class FakeBackendProcess:
    """tools/fake_backend with `args`, its log in `log_path`; `url` once started."""

    def __init__(self, program, args, log_path):
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen([program] + list(args), stdout=subprocess.PIPE,
                                        stderr=self.log, text=True, start_new_session=True)
        self.url = "http://127.0.0.1:%d" % int(self.process.stdout.readline())

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()
        self.log.close()

"""The stand-ins that end-to-end tests run the launcher against: the keyring
and URL opener commands on PATH, and the standalone fake backend."""

import json
import os
import shlex
import shutil
import ssl
import subprocess
import time
import urllib.request

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def read_request_log(path):
    """The requests the fake backend has logged, one record a line. The fake
    may be writing its newest line while this reads: a last line without its
    newline is not finished yet and is left for the next read."""
    with open(path) as f:
        text = f.read()
    return [json.loads(line) for line in text.split("\n")[:-1] if line]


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


class FakeWorldProcess:
    """tools/fake_backend with `args`, started with its --env-file and
    --request-log in `work` under `name`; `env` is the environment that
    points a test build of the launcher at it, `url` its address."""

    def __init__(self, program, work, name, args, timeout=120):
        self.env_file = os.path.join(work, name + ".env")
        self.requests = os.path.join(work, name + "-requests.jsonl")
        self.log = open(os.path.join(work, name + ".log"), "wb")
        # Its test certificate authority goes into its own runtime folder.
        run = os.path.join(work, name + "-run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        self.process = subprocess.Popen(
            [program, "--env-file", self.env_file, "--request-log", self.requests] + list(args),
            stdout=subprocess.DEVNULL, stderr=self.log, start_new_session=True,
            env=dict(os.environ, XDG_RUNTIME_DIR=run))
        deadline = time.time() + timeout
        while not os.path.exists(self.env_file):
            if self.process.poll() is not None or time.time() > deadline:
                self.stop()
                raise RuntimeError("the fake backend did not start; see " + self.log.name)
            time.sleep(0.05)
        with open(self.env_file) as f:
            pairs = [line.rstrip("\n").split("=", 1) for line in f if "=" in line]
        self.env = {name: shlex.split(value)[0] for name, value in pairs}
        self.url = self.env["MORVI_TEST_BACKEND_URL"]

    def get(self, path):
        """The JSON answer of GET `path`, as any client (no launcher headers)."""
        context = ssl.create_default_context(cafile=self.env.get("MORVI_TEST_CA_FILE"))
        with urllib.request.urlopen(self.url + path, context=context, timeout=10) as res:
            return json.loads(res.read())

    def bodies(self, method, path):
        """The JSON bodies of the requests `method` `path`, as logged."""
        lines = read_request_log(self.requests)
        return [r.get("body") for r in lines if r["method"] == method and r["path"] == path]

    def served(self, prefix):
        """(method, path, status) of every request whose path starts with `prefix`."""
        lines = read_request_log(self.requests)
        return [(r["method"], r["path"], r["status"]) for r in lines
                if r["path"].startswith(prefix)]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        if not self.log.closed:
            self.log.close()

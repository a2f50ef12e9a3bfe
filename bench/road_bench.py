"""A new player's whole road in the real window, timed phase by phase, and
the memory of the launcher's process tree on the dashboard after it, beside
the floor (an empty page in a minimal GTK+WebKit window).

    xvfb-run -a python3 bench/road_bench.py --binary build/bench-install/morvi \\
        --fake-backend build/bench-install/tools/fake_backend \\
        [--floor build/bench/bench/bench_floor] [--runs 3] [--client-mib 48] [--runtime-mib 140]

The launcher is an automation build driven through WebKitWebDriver (as the
end-to-end tests drive it) against the standalone fake backend's world on
this machine. Each run starts from an empty home folder: start to the
sign-in pane, human check, sign-in, the preparation (from the dashboard to
the last loader row's final event, timed in the page), Play (press to the
Stop label), the first client line in the log workspace, Stop, a crash and
its report at the backend, a support report to its ticket in the list, and
sign-out. Verifications per Play: the bytes the launcher process read
(/proc/PID/io rchar) from the press to "game:started", in client archives;
each verification of the installed set that is not remembered hashes the
whole archive (sockets are not counted: downloads are not in the figure). Memory:
RSS and PSS (smaps_rollup) summed over the launcher and its WebKit
processes, two seconds after the road ends on the home view, and over the
floor's three seconds after its start. PSS shares pages with every other
process that maps them (other WebKit programs on the machine lower it); RSS
does not.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
sys.path.insert(0, HERE)
from driver import Launcher  # noqa: E402
from fake_services import FakeWorldProcess, write_stubs  # noqa: E402
from startup_bench import tree  # noqa: E402
from xinput import answer_dialog  # noqa: E402

EMAIL = "player@morvi.test"
PASSWORD = "bench-password-1"
BOOTED = "import('/js/app.js').then((m) => m.booted)"
RECORD = """
window.__road = [];
for (const name of ['loader:progress', 'game:started', 'game:stopped'])
  window.runtime.EventsOn(name, (p) => window.__road.push({name, t: Date.now(), p}));
"""
SETTLE = "(home view, memory sampled)"
ROWS_DONE = """
const rows = [...document.querySelectorAll('.loader-row')];
return rows.length > 0 && rows.every((r) => r.classList.contains('loader-done'));
"""


def play_label_is(text):
    return ("const b = document.getElementById('playBtn');"
            "return (b.querySelector('.play-label') || b).textContent === %r && !b.disabled" % text)


# A new Stop ignores presses for its first moment (the second press of the
# double click that started the game); a person presses it once it is
# available.
STOP_AVAILABLE = ("const b = document.getElementById('playBtn');"
                  "return !b.disabled && !b.hasAttribute('aria-disabled')")


def launcher_pid(app):
    """The launcher program: the driver's child that is not a WebKit helper."""
    for pid in tree(app.proc.pid)[1:]:
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == "morvi":
                    return pid
        except OSError:
            pass
    raise RuntimeError("no launcher process under the driver")


def rchar(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def memory_kib(pid):
    rss = pss = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def floor_memory(program):
    """RSS and PSS (MiB) of the floor's process tree, sampled as the road's."""
    work = tempfile.mkdtemp(prefix="morvi-road-floor-")
    env = dict(os.environ)
    for sub in ("home", "cache", "data", "config", "run"):
        os.makedirs(os.path.join(work, sub))
    os.chmod(os.path.join(work, "run"), 0o700)
    env.update(HOME=work + "/home", XDG_CACHE_HOME=work + "/cache", XDG_DATA_HOME=work + "/data",
               XDG_CONFIG_HOME=work + "/config", XDG_RUNTIME_DIR=work + "/run")
    p = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                         start_new_session=True)
    try:
        time.sleep(3)
        rss, pss = memory_kib(p.pid)
    finally:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        shutil.rmtree(work, ignore_errors=True)
    return rss / 1024, pss / 1024


class Clock:
    def __init__(self):
        self.marks = [("start", time.time())]

    def mark(self, name, at=None):
        self.marks.append((name, time.time() if at is None else at))

    def phases(self):
        return {name: (t - self.marks[i][1]) * 1000 for i, (name, t) in enumerate(self.marks[1:])}


def one_road(a, work):
    home = os.path.join(work, "home")
    stubs = os.path.join(work, "stubs")
    os.makedirs(home)
    write_stubs(stubs)
    world = FakeWorldProcess(a.fake_backend, work, "world", [
        "--world", os.path.join(work, "world"), "--email", EMAIL, "--password", PASSWORD,
        "--require-human-check", "--verify-after-ms", "500", "--permission", "view client logs",
        "--client-mib", str(a.client_mib), "--runtime-mib", str(a.runtime_mib),
        "--tick-ms", "200"])
    jar_bytes = os.path.getsize(os.path.join(work, "world", "releases", "1.0.4", "Morvi.jar"))
    app = Launcher(a.binary, os.path.join(work, "run"),
                   env=dict(world.env, HOME=home, PATH=stubs + ":/usr/bin:/bin"))
    clock = Clock()
    try:
        app.start()
        app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
        app.evaluate_promise(BOOTED, timeout=60)
        app.wait_for("return document.body.dataset.pane === 'login'", timeout=60)
        clock.mark("driver session and start to sign-in pane")
        app.execute(RECORD)
        pid = launcher_pid(app)
        app.click("#turnstileSlot")
        app.wait_for("return document.getElementById('turnstileText').textContent === 'Verified'",
                     timeout=30)
        clock.mark("human check")
        app.execute("document.getElementById('loginEmail').value = arguments[0];"
                    "document.getElementById('loginPass').value = arguments[1];", EMAIL, PASSWORD)
        read_before_prep = rchar(pid)
        app.click("#signinBtn")
        app.wait_for("return document.body.dataset.pane === 'dashboard'", timeout=30)
        clock.mark("sign-in")
        answer_dialog(app, "Morvi Launcher and your privacy")
        clock.mark("privacy notice read")
        app.wait_for(ROWS_DONE, timeout=600)
        events = app.execute("return window.__road")
        last = max(e["t"] for e in events if e["name"] == "loader:progress" and e["p"].get("done"))
        clock.mark("preparation", last / 1000.0)
        prep_reads = rchar(pid) - read_before_prep

        read_before_play = rchar(pid)
        app.click("#playBtn")
        app.wait_for("return window.__road.some((e) => e.name === 'game:started')", timeout=60)
        play_reads = rchar(pid) - read_before_play
        app.wait_for(play_label_is("Stop"), timeout=30)
        clock.mark("Play to running")
        app.execute("import('/js/app.js').then((m) => m.showView('client-logs'))")
        app.wait_for("return [...document.querySelectorAll('#logs-viewport .vlist-row')]"
                     ".some((r) => r.textContent.includes('stand-in client'))", timeout=30)
        clock.mark("first client line in the logs")
        app.execute("import('/js/app.js').then((m) => m.showView('home'))")
        app.wait_for(STOP_AVAILABLE, timeout=30)
        app.click("#playBtn")
        app.wait_for(play_label_is("Play"), timeout=30)
        clock.mark("Stop")

        control = os.path.join(home, "Morvi", "jre", "stand-in.json")
        with open(control, "w") as f:
            json.dump({"mode": "wait"}, f)
        app.click("#playBtn")
        app.wait_for(play_label_is("Stop"), timeout=60)
        with open(control + ".tmp", "w") as f:
            json.dump({"mode": "crash"}, f)
        os.replace(control + ".tmp", control)
        while not [r for r in world.get("/_fake/crash-reports") if r.get("vm_crash_file")]:
            time.sleep(0.02)
        clock.mark("Play, crash, report at the backend")
        app.wait_for(play_label_is("Play"), timeout=30)

        app.execute("import('/js/app.js').then((m) => m.showView('support'))")
        app.wait_for("return !!document.getElementById('support-subject')", timeout=30)
        app.execute("""
          document.getElementById('support-subject').value = 'Bench report';
          document.getElementById('support-text').value = 'Filed by the road bench.';
          document.getElementById('support-diagnostics').checked = false;
        """)
        app.click("#support-submit")
        app.wait_for("return [...document.querySelectorAll('#support-tickets li')]"
                     ".some((l) => l.textContent.includes('Bench report'))", timeout=30)
        clock.mark("support report to ticket")

        app.execute("import('/js/app.js').then((m) => m.showView('home'))")
        time.sleep(2)
        rss, pss = memory_kib(pid)
        clock.mark(SETTLE)
        app.click("#logoutBtn")
        app.wait_for("return document.body.dataset.pane === 'login'", timeout=30)
        clock.mark("sign-out")
    finally:
        app.stop()
        world.stop()
    return {"phases": clock.phases(), "prep_mib_read": prep_reads / 2**20,
            "play_archives_read": play_reads / jar_bytes, "rss_mib": rss / 1024,
            "pss_mib": pss / 1024}


def spread(values):
    return "median %8.0f  min %8.0f  max %8.0f" % (statistics.median(values), min(values),
                                                    max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--fake-backend", required=True)
    ap.add_argument("--floor")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--client-mib", type=int, default=48)
    ap.add_argument("--runtime-mib", type=int, default=140)
    a = ap.parse_args()
    a.binary, a.fake_backend = os.path.abspath(a.binary), os.path.abspath(a.fake_backend)
    runs = []
    for _ in range(a.runs):
        work = tempfile.mkdtemp(prefix="morvi-road-bench-")
        try:
            runs.append(one_road(a, work))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("road of a new player: runtime archive %d MiB, client archive %d MiB, %d runs (ms)"
          % (a.runtime_mib, a.client_mib, len(runs)))
    totals = [sum(v for k, v in r["phases"].items() if k != SETTLE) for r in runs]
    for name in runs[0]["phases"]:
        if name != SETTLE:
            print("  %-36s %s" % (name, spread([r["phases"][name] for r in runs])))
    print("  %-36s %s" % ("whole road", spread(totals)))
    shares = [r["phases"]["preparation"] / t for r, t in zip(runs, totals)]
    print("preparation's share of the road: median %.0f%% (min %.0f%%, max %.0f%%)"
          % (100 * statistics.median(shares), 100 * min(shares), 100 * max(shares)))
    print("read by the launcher from files: preparation median %.0f MiB; first Play median "
          "%.2f client archives (whole-archive verifications)"
          % (statistics.median(r["prep_mib_read"] for r in runs),
             statistics.median(r["play_archives_read"] for r in runs)))
    print("process tree on the dashboard after the road: RSS median %.0f MiB, PSS median %.0f MiB"
          % (statistics.median(r["rss_mib"] for r in runs),
             statistics.median(r["pss_mib"] for r in runs)))
    if a.floor:
        floor = [floor_memory(os.path.abspath(a.floor)) for _ in range(a.runs)]
        print("floor (empty page in a minimal window, 3 s after start): RSS median %.0f MiB, "
              "PSS median %.0f MiB" % (statistics.median(f[0] for f in floor),
                                       statistics.median(f[1] for f in floor)))


if __name__ == "__main__":
    main()

"""A member of staff's whole road in the real window, timed step by step,
and the memory of the launcher's process tree at its end beside the
player's road's end.

    xvfb-run -a python3 bench/staff_road_bench.py --binary build/bench-install/morvi \\
        --fake-backend build/bench-install/tools/fake_backend [--runs 3]

The steps are those of the staff road's end-to-end test
(frontend/tests/staff_road_e2e.py), against the standalone fake backend's
world on this machine, each run from an empty home folder: start and
sign-in, then each step until sign-out. Memory: RSS and PSS (smaps_rollup)
summed over the launcher and its WebKit processes, two seconds after the
last step on the home view; the player's road (bench/road_bench.py, with
the same archive sizes) is sampled the same way in each run, and the ratio
of the two is printed.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "frontend", "tests"))
sys.path.insert(0, HERE)
import road_bench  # noqa: E402
import staff_road_e2e  # noqa: E402

SETTLE = "(home view, memory sampled)"


def one_staff_road(a, work):
    staff_road_e2e.ARGS = types.SimpleNamespace(binary=a.binary, fake_backend=a.fake_backend,
                                                workdir=work)
    road = staff_road_e2e.StaffRoadE2ETest("test_the_staff_road")
    road.setUp()
    clock = road_bench.Clock()
    try:
        road.sign_in()
        pid = road_bench.launcher_pid(road.app)
        clock.mark("start and sign-in")
        for step in road.steps():
            if step == road.sign_out:
                road.show("home")
                time.sleep(2)
                rss, pss = road_bench.memory_kib(pid)
                clock.mark(SETTLE)
            step()
            clock.mark(step.__name__.replace("_", " "))
    finally:
        road.tearDown()
    return {"phases": clock.phases(), "rss_mib": rss / 1024, "pss_mib": pss / 1024}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--fake-backend", required=True)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    a.binary, a.fake_backend = os.path.abspath(a.binary), os.path.abspath(a.fake_backend)
    player = types.SimpleNamespace(binary=a.binary, fake_backend=a.fake_backend,
                                   client_mib=staff_road_e2e.CLIENT_MIB,
                                   runtime_mib=staff_road_e2e.RUNTIME_MIB)
    runs = []
    for _ in range(a.runs):
        work = tempfile.mkdtemp(prefix="morvi-staff-road-bench-")
        try:
            runs.append(one_staff_road(a, work))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("road of a member of staff: %d runs (ms)" % len(runs))
    totals = [sum(v for k, v in r["phases"].items() if k != SETTLE) for r in runs]
    for name in runs[0]["phases"]:
        if name != SETTLE:
            print("  %-40s %s" % (name, road_bench.spread([r["phases"][name] for r in runs])))
    print("  %-40s %s" % ("whole road", road_bench.spread(totals)))

    # The player's road with the same archives, for its memory at the end.
    players = []
    for _ in range(a.runs):
        work = tempfile.mkdtemp(prefix="morvi-staff-road-bench-")
        try:
            players.append(road_bench.one_road(player, work))
        except Exception as e:  # noqa: BLE001 - the staff figures stand without it
            print("the player's road did not run to its end: %s" % e)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for kind in ("rss", "pss"):
        staff = statistics.median(r[kind + "_mib"] for r in runs)
        if not players:
            print("process tree at the road's end, %s: staff median %.0f MiB"
                  % (kind.upper(), staff))
            continue
        plain = statistics.median(r[kind + "_mib"] for r in players)
        print("process tree at the road's end, %s: staff median %.0f MiB, player median %.0f MiB,"
              " ratio %.2f" % (kind.upper(), staff, plain, staff / plain))
    if not players:
        sys.exit(1)

if __name__ == "__main__":
    main()

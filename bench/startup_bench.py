"""Cold start to the first pane drawn and the memory of the whole process
tree (the program, WebKitWebProcess and WebKitNetworkProcess), the launcher
side by side with two floors and the shell alone:

- "floor": an empty page in a minimal GTK+WebKit window;
- "boot floor": the launcher's shell showing a page that does only the work
  its boot must do before the sign-in pane is drawn (the same style sheets,
  partials and views fetched together and put in place in the boot's order,
  the same bound calls answered at once, the season's icon, one frame),
  without the interface's modules: what any interface of this boot costs;
- "shell": the launcher's shell showing an empty page (the shell's own cost,
  without the interface);
- with --static DIR (a static copy of the sign-in pane that
  bench/static_pane.mjs wrote: the pane as the boot leaves it, no scripts):
  "static" shows it in the minimal window, "static shell" through the
  launcher's own shell and scheme. These two are the floors of the
  launcher's first pane; the boot floor is a breakdown only.

    python3 bench/startup_bench.py --launcher build/bench/bench/bench_start_probe \\
        --floor build/bench/bench/bench_floor [--runs 9]

Run under a virtual display (scripts/bench.sh does). Each program prints
"first-frame <CLOCK_MONOTONIC ns>": the launcher and the boot floor when
their page reports the first pane drawn (after the boot showed the pane and
one animation frame passed), the floor and the shell when they drew their
first frame after their empty page finished loading. Memory is read once,
one second after that frame, the same way for every program: the PSS of
the whole tree (smaps_rollup) and, where the kernel shows page frames
(root), the tree's resident pages each counted once. Nothing is read from
/proc while a program starts: one read of smaps_rollup walks the process's
memory map for about 5 ms, and reading every 20 ms slowed the starts it
timed.
With --fbdir, the screen itself is read from the frame buffer Xvfb keeps
in that folder about every millisecond, and each program is also timed to
the moment its window was visually complete: the first picture from which
on the screen stayed as it finally was (a text caret's blink aside).
The programs take turns, one run each per round; the first round is a
warm-up and not counted. The ratios are taken within each round (the
launcher against the floors of the same round), and the last lines give
their minimum, median and maximum.
"""

import argparse
import array
import mmap
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import tempfile
import threading
import time


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def resident_pages(pid):
    """The physical page numbers of the pages a process has resident (empty
    when the kernel hides them, as it does from an unprivileged reader)."""
    pages = set()
    try:
        with open("/proc/%d/smaps" % pid) as maps, open("/proc/%d/pagemap" % pid, "rb") as pagemap:
            start = end = 0
            for line in maps:
                head = line.split(None, 1)[0]
                if head == "Rss:":
                    if int(line.split()[1]) == 0:
                        continue
                    pagemap.seek(start // 4096 * 8)
                    entries = array.array("Q", pagemap.read((end - start) // 4096 * 8))
                    # Bit 63: present; bits 0-54: the page frame number.
                    pages.update(e & ((1 << 55) - 1) for e in set(entries) if e >> 63)
                elif "-" in head and not head.endswith(":"):
                    low, high = head.split("-")
                    start, end = int(low, 16), int(high, 16)
    except (OSError, ValueError):
        pass
    pages.discard(0)
    return pages


def tree_memory_mib(pid):
    """The process tree's memory: its PSS, and its resident pages each
    counted once (None when the kernel does not show page frames). PSS
    shares every page among all the processes that map it, on the whole
    machine: another program of the same libraries running beside it
    lowers it (three copies of the floor running beside the measured one
    took its PSS from 196 to 107 MiB while its pages stayed 217 MiB). The
    pages counted once depend on the tree alone."""
    procs = tree(pid)
    pss = sum(pss_kib(q) for q in procs) / 1024.0
    pages = set()
    for q in procs:
        pages |= resident_pages(q)
    return pss, (len(pages) * 4096 / 1048576.0 if pages else None)


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class FrameBuffer:
    """The virtual display's screen, as Xvfb keeps it in an XWD file (its
    -fbdir option), sampled about every millisecond while a program starts:
    every picture that differs from the one before it, with its time."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.mm = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        header = struct.unpack(">25I", self.mm[:100])
        self.offset = header[0] + header[19] * 12  # header, then the colour map
        self.size = header[12] * header[5]  # bytes per line, lines
        self.pictures = []
        self.running = False
        self.thread = None

    def grab(self):
        return self.mm[self.offset:self.offset + self.size]

    def start(self):
        self.pictures = [(time.monotonic_ns(), self.grab())]
        self.running = True
        self.thread = threading.Thread(target=self._sample)
        self.thread.start()

    def _sample(self):
        last = self.pictures[-1][1]
        while self.running:
            picture = self.grab()
            if picture != last:
                self.pictures.append((time.monotonic_ns(), picture))
                last = picture
            time.sleep(0.0005)

    def stop(self):
        self.running = False
        self.thread.join()

    def visually_complete_ns(self, tolerance_bits):
        """The moment of the first picture from which on every picture is
        the final one, give or take `tolerance_bits` changed bits (a text
        caret's blink)."""
        final = int.from_bytes(self.pictures[-1][1], "little")
        when = self.pictures[-1][0]
        for t, picture in reversed(self.pictures):
            if (int.from_bytes(picture, "little") ^ final).bit_count() > tolerance_bits:
                break
            when = t
        return when


def run_once(command, settle=1.0, timeout=60, screen=None, tolerance_bits=0):
    home = tempfile.mkdtemp(prefix="morvi-bench-")
    env = dict(os.environ)
    for sub in ("home", "cache", "data", "config", "run"):
        os.makedirs(os.path.join(home, sub))
    os.chmod(os.path.join(home, "run"), 0o700)
    env.update(HOME=home + "/home", XDG_CACHE_HOME=home + "/cache", XDG_DATA_HOME=home + "/data",
               XDG_CONFIG_HOME=home + "/config", XDG_RUNTIME_DIR=home + "/run")
    screen_on = bool(screen)
    if screen:
        screen.start()
    t0 = time.monotonic_ns()
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                         start_new_session=True)
    frame_ns, buf, memory = None, b"", (0.0, None)
    deadline = time.monotonic() + timeout
    end = None
    try:
        while time.monotonic() < deadline and (end is None or time.monotonic() < end):
            if frame_ns is None:
                r, _, _ = select.select([p.stdout], [], [], 0.02)
                if r:
                    chunk = os.read(p.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    buf += chunk
                    for line in buf.decode(errors="replace").splitlines():
                        if line.startswith("first-frame "):
                            frame_ns = int(line.split()[1])
                            end = time.monotonic() + settle
            else:
                time.sleep(0.02)
        if screen:
            screen.stop()
            screen_on = False
        if frame_ns is not None:
            memory = tree_memory_mib(p.pid)
    finally:
        if screen and screen_on:
            screen.stop()
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        shutil.rmtree(home, ignore_errors=True)
    if frame_ns is None:
        raise RuntimeError(" ".join(command) + " drew no frame")
    seen = (screen.visually_complete_ns(tolerance_bits) - t0) / 1e6 if screen else None
    return (frame_ns - t0) / 1e6, memory[0], seen, memory[1]


def spread(values):
    return "median %.2f (min %.2f, max %.2f)" % (statistics.median(values), min(values),
                                                 max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--static", help="the folder of the static copy of the sign-in pane")
    ap.add_argument("--fbdir", help="the -fbdir folder of the Xvfb server the programs draw on")
    ap.add_argument("--tolerance-bits", type=int, default=2048,
                    help="changed bits of the screen that still count as the final picture")
    a = ap.parse_args()
    screen = FrameBuffer(os.path.join(a.fbdir, "Xvfb_screen0")) if a.fbdir else None
    commands = {"floor": [a.floor], "boot floor": [a.launcher, "--boot-floor"],
                "launcher": [a.launcher], "shell": [a.launcher, "--empty-page"]}
    if a.static:
        commands["static"] = [a.floor, os.path.join(os.path.abspath(a.static), "pane.html")]
        commands["static shell"] = [a.launcher, "--static", os.path.abspath(a.static)]
    results = {name: [] for name in commands}
    for i in range(a.runs + 1):
        for name, command in commands.items():
            r = run_once(command, screen=screen, tolerance_bits=a.tolerance_bits)
            if i > 0:
                results[name].append(r)
    pages_known = all(r[3] is not None for runs in results.values() for r in runs)
    for name, runs in results.items():
        times = [r[0] for r in runs]
        line = ("%-12s %s median %.0f ms (min %.0f, max %.0f); 1 s after it PSS median %.0f MiB"
                % (name, "first pane" if name in ("boot floor", "launcher") else "first frame",
                   statistics.median(times), min(times), max(times),
                   statistics.median(r[1] for r in runs)))
        if pages_known:
            line += ", resident pages counted once median %.0f MiB" % statistics.median(
                r[3] for r in runs)
        print(line)
        if screen:
            seen = [r[2] for r in runs]
            print("%-12s visually complete on the screen median %.0f ms (min %.0f, max %.0f); "
                  "after its mark by median %.0f ms"
                  % (name, statistics.median(seen), min(seen), max(seen),
                     statistics.median(r[2] - r[0] for r in runs)))

    def ratios(name, against, at=0):
        return [x[at] / y[at] for x, y in zip(results[name], results[against])]

    def median_of(name, at):
        return statistics.median(r[at] for r in results[name])

    print("runs: %d rounds" % a.runs)
    print("the shell alone against the floor: time %s, memory (PSS) %s"
          % (spread(ratios("shell", "floor")), spread(ratios("shell", "floor", 1))))
    print("the boot floor against the floor: time %s" % spread(ratios("boot floor", "floor")))
    print("startup: first pane against the boot floor's first pane: time %s"
          % spread(ratios("launcher", "boot floor")))
    print("startup: first pane against the floor's first frame: time %s, memory (PSS) %s"
          % (spread(ratios("launcher", "floor")), spread(ratios("launcher", "floor", 1))))
    if screen:
        print("startup, visually complete on the screen: the launcher against the floor: time %s; "
              "against the shell alone: time %s; against the boot floor: time %s"
              % (spread(ratios("launcher", "floor", 2)), spread(ratios("launcher", "shell", 2)),
                 spread(ratios("launcher", "boot floor", 2))))
    if a.static:
        at = 2 if screen else 0
        seen = "visually complete on the screen" if screen else "first pane against first frame"
        for floor in ("floor", "static", "static shell"):
            print("startup, %s: the launcher %.0f ms against %s %.0f ms (medians): ratio %s%s"
                  % (seen, median_of("launcher", at), floor, median_of(floor, at),
                     spread(ratios("launcher", floor, at)),
                     " (target <= 1.20)" if floor == "static" else ""))
        memories = [(1, "PSS")] + ([(3, "resident pages counted once")] if pages_known else [])
        for m, what in memories:
            for floor in ("floor", "static", "static shell"):
                print("memory at the sign-in pane, 1 s after its first frame (%s of the process "
                      "tree): the launcher %.0f MiB against %s %.0f MiB (medians): ratio %s%s"
                      % (what, median_of("launcher", m), floor, median_of(floor, m),
                         spread(ratios("launcher", floor, m)),
                         " (target <= 1.20)" if floor == "static" else ""))

if __name__ == "__main__":
    main()

"""The placement map in the launcher's own web view while it pans and zooms
from the smallest scale to the largest and back, against the same canvas
drawing nothing, and the terrain tiles asked for in a full zoom-out sweep
against the distinct tiles that sweep shows.

    xvfb-run -a python3 bench/placement_bench.py --binary build/bench-install/morvi \\
        --fake-backend build/bench-install/tools/fake_backend [--rounds 4]

The launcher is an automation build driven through WebKitWebDriver against
the standalone fake backend (its few hundred placements and its terrain
tiles). Each round runs the same sweep of 240 animation frames twice, side
by side (A B A B): the editor drawing every frame (terrain, grid, dots,
selection), then the editor's canvas cleared and nothing drawn. Reported:
the longest frame of each, and their ratio as minimum, median and maximum
over the rounds (the target: at most 2). The tile sweep starts from a fresh
catalog at the largest scale over the town and zooms out to the smallest;
it counts the tile requests the fake served and the distinct tiles the map
had in view at a scale that shows terrain.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, BOOTED  # noqa: E402
from fake_services import FakeWorldProcess, write_stubs  # noqa: E402

EMAIL = "mapper@morvi.test"
PASSWORD = "bench-password-1"
TILES = "/api/launcher/admin/npc-placements/underlay/"

# sweep(drawing) runs 240 frames that zoom geometrically from 0.0025 to 16
# px/tile and back while the centre drifts, and answers the longest gap
# between frames; without drawing, the editor's canvas is cleared instead.
SWEEP = """
const m = await import('/js/views/npc-placement/index.js');
const editor = m.currentEditor();
const draw = editor.draw;
if (!arguments[0]) {
  editor.draw = function () {
    this.measure();
    const ctx = this.canvas.getContext('2d');
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
  };
}
const frames = 240;
const lo = Math.log(0.0025);
const hi = Math.log(16);
let worst = 0;
await new Promise((resolve) => {
  let n = 0;
  let last = 0;
  const tick = (t) => {
    if (last) worst = Math.max(worst, t - last);
    last = t;
    const k = n < frames / 2 ? n / (frames / 2) : (frames - n) / (frames / 2);
    editor.setMap({ scale: Math.exp(lo + (hi - lo) * k), centerX: 3200 + 40 * Math.sin(n / 15),
      centerY: 3200 + 40 * Math.cos(n / 15) });
    n += 1;
    if (n <= frames) requestAnimationFrame(tick);
    else resolve();
  };
  requestAnimationFrame(tick);
});
editor.draw = draw;
return worst;
"""

# From a fresh catalog at 16 px/tile over the town, zoom out frame by frame
# to the smallest scale; answers the distinct tiles in view while terrain
# shows.
ZOOM_OUT = """
const m = await import('/js/views/npc-placement/index.js');
const u = await import('/js/views/npc-placement/placement-underlay.js');
const editor = m.currentEditor();
const bindings = await import('/js/bindings/app.js');
const catalog = await bindings.NpcPlacementUnderlay();
const regions = new Set(catalog.regions);
await editor.underlay.refresh();
const seen = new Set();
const frames = 180;
await new Promise((resolve) => {
  let n = 0;
  const tick = () => {
    const scale = Math.exp(Math.log(16) + (Math.log(0.0025) - Math.log(16)) * (n / frames));
    editor.setMap({ scale, centerX: 3200, centerY: 3200 });
    const { width, height } = editor.size;
    if (scale >= u.MIN_TERRAIN_SCALE) {
      const shown = u.visibleRegions(editor.s.map, width, height, regions);
      if (shown.length <= u.MAX_TERRAIN_REGIONS) for (const r of shown) seen.add(r.id);
    }
    n += 1;
    if (n <= frames) requestAnimationFrame(tick);
    else setTimeout(resolve, 1500);
  };
  requestAnimationFrame(tick);
});
return seen.size;
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-backend", required=True)
    parser.add_argument("--rounds", type=int, default=4)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="placement-bench-")
    backend = None
    app = None
    try:
        home = os.path.join(work, "home")
        stubs = os.path.join(work, "stubs")
        os.makedirs(home)
        write_stubs(stubs)
        backend = FakeWorldProcess(os.path.abspath(args.fake_backend), work, "backend",
                                   ["--email", EMAIL, "--password", PASSWORD,
                                    "--permission", "game.cachemanager",
                                    "--permission", "game.cache-deploy"])
        env = dict(backend.env, HOME=home, PATH=stubs + ":/usr/bin:/bin")
        app = Launcher(os.path.abspath(args.binary), os.path.join(work, "run"), env=env)
        app.start()
        app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
        app.evaluate_promise(BOOTED, timeout=60)
        app.wait_for("return document.body.dataset.pane === 'login'", timeout=30)
        app.execute("document.getElementById('loginEmail').value = arguments[0];"
                    "document.getElementById('loginPass').value = arguments[1];", EMAIL, PASSWORD)
        app.click("#signinBtn")
        app.wait_for("return document.body.dataset.pane === 'dashboard'", timeout=30)
        app.evaluate_promise("import('/js/app.js').then((m) => m.showView('npc-placement'))"
                             ".then(() => 'ok')", timeout=30)
        app.wait_for("return !!document.querySelector('#npField-x')", timeout=30)
        app.execute("document.querySelector('#npNames').checked = true;")

        drawing, empty = [], []
        for _ in range(args.rounds):
            drawing.append(app.execute_async(
                "const done = arguments[arguments.length - 1];"
                "(async function () {" + SWEEP + "}).call(null, true).then(done);", timeout=120))
            empty.append(app.execute_async(
                "const done = arguments[arguments.length - 1];"
                "(async function () {" + SWEEP + "}).call(null, false).then(done);", timeout=120))
        ratios = sorted(d / e for d, e in zip(drawing, empty))
        print("longest frame while panning and zooming 0.0025..16 px/tile (ms):")
        print("  drawing  min %.1f median %.1f max %.1f" % (
            min(drawing), statistics.median(drawing), max(drawing)))
        print("  nothing  min %.1f median %.1f max %.1f" % (
            min(empty), statistics.median(empty), max(empty)))
        print("  ratio    min %.2f median %.2f max %.2f (target <= 2)" % (
            ratios[0], statistics.median(ratios), ratios[-1]))

        before = len(backend.served(TILES))
        shown = app.execute_async(
            "const done = arguments[arguments.length - 1];"
            "(async function () {" + ZOOM_OUT + "})().then(done);", timeout=120)
        asked = len(backend.served(TILES)) - before
        print("terrain tiles in a full zoom-out sweep: %d requested, %d distinct tiles shown"
              % (asked, shown))
    finally:
        if app:
            app.stop()
        if backend:
            backend.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

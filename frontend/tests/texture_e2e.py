"""The texture editor in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/texture_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-texture

A signed-in staff member with the deploy permission opens a texture, paints
a square with the brush, saves the draft, reviews it and publishes it; the
pixels the fake then holds as live are read back and decoded. What the fake
backend recorded is checked as well. Needs an automation build.
"""

import argparse
import base64
import os
import shutil
import struct
import sys
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, BOOTED, text_of  # noqa: E402
from fake_services import FakeWorldProcess, write_stubs  # noqa: E402

ARGS = None
EMAIL = "artist@morvi.test"
PASSWORD = "correct horse battery staple"
PERMISSIONS = ["game.cachemanager", "game.cache-deploy"]
STATUS = text_of("#tex-status")


def decode_png(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + bpp]) + ((255,) if bpp == 3 else ())
                     for x in range(width)])
        previous = line
    return width, height, rows


class TextureE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.workdir)
        if os.path.isdir(work):
            shutil.rmtree(work)
        os.makedirs(work)
        cls.work = work
        home = os.path.join(work, "home")
        stubs = os.path.join(work, "stubs")
        os.makedirs(home)
        write_stubs(stubs)
        args = ["--email", EMAIL, "--password", PASSWORD]
        for p in PERMISSIONS:
            args += ["--permission", p]
        cls.backend = FakeWorldProcess(ARGS.fake_backend, work, "backend", args)
        cls.env = dict(cls.backend.env, HOME=home, PATH=stubs + ":/usr/bin:/bin")

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def test_paint_save_publish_and_read_back(self):
        before = self.backend.get("/_fake/textures/1")
        _, _, seed = decode_png(base64.b64decode(before["png_base64"]))
        app = Launcher(ARGS.binary, os.path.join(self.work, "run"), env=self.env)
        app.start()
        try:
            app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")
            r = app.evaluate_promise(BOOTED, timeout=60)
            self.assertIn("ok", r, r)
            app.wait_for("return document.body.dataset.pane === 'login'", timeout=30)
            app.execute("document.getElementById('loginEmail').value = arguments[0];"
                        "document.getElementById('loginPass').value = arguments[1];",
                        EMAIL, PASSWORD)
            app.click("#signinBtn")
            app.wait_for("return document.body.dataset.pane === 'dashboard'", timeout=30)

            app.click('.sidebar [data-view="texture"]')
            app.wait_for("return !!document.querySelector('#tex-items .tex-item[data-id=\"1\"]')",
                         timeout=30)
            self.assertEqual(app.execute("return " + text_of("#tex-total")), "40 textures")
            app.click('#tex-items .tex-item[data-id="1"]')
            app.wait_for("return %s === 'Texture #1 loaded from the live cache'" % STATUS,
                         timeout=30)

            # A 3 x 3 red brush at the middle of the 64-pixel canvas, by a
            # real click.
            app.click('[data-tool="brush"]')
            app.execute("const c = document.getElementById('tex-color'); c.value = '#ff0000';"
                        "document.getElementById('tex-size').value = '3';")
            app.click("#tex-canvas")
            app.click("#tex-save")
            app.wait_for("return %s === 'Draft for texture #1 saved. Review it when ready to "
                         "publish.'" % STATUS, timeout=30)
            app.click("#tex-review")
            app.wait_for("return %s === 'Review the changes below, then publish when ready.'"
                         % text_of("#tex-plan-note"), timeout=30)
            app.click("#tex-publish")
            app.wait_for("return %s.startsWith('Texture #1 published. Rollback backup: ')"
                         % STATUS, timeout=30)
            app.screenshot(os.path.join(self.work, "published.png"))
        finally:
            app.stop()

        saves = self.backend.bodies("PUT", "/api/launcher/cache/textures/1/draft")
        self.assertEqual(len(saves), 1, saves)
        self.assertTrue(saves[0]["png"].startswith("data:image/png;base64,"))
        publications = self.backend.bodies("POST", "/api/launcher/cache/textures/1/publish")
        self.assertEqual(len(publications), 1, publications)
        self.assertTrue(publications[0]["confirm"])

        after = self.backend.get("/_fake/textures/1")
        self.assertGreater(after["revision"], before["revision"])
        width, height, rows = decode_png(base64.b64decode(after["png_base64"]))
        self.assertEqual((width, height), (64, 64))
        red = [(x, y) for y in range(64) for x in range(64) if rows[y][x] == (255, 0, 0, 255)]
        self.assertEqual(len(red), 9, red)
        xs = sorted({x for x, _ in red})
        ys = sorted({y for _, y in red})
        self.assertEqual((len(xs), len(ys)), (3, 3))
        self.assertTrue(all(30 <= v <= 33 for v in xs + ys), red)
        # Every other pixel is as it was.
        changed = [(x, y) for y in range(64) for x in range(64)
                   if rows[y][x] != seed[y][x] and (x, y) not in red]
        self.assertEqual(changed, [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fake-backend", required=True)
    parser.add_argument("--workdir", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    ARGS.fake_backend = os.path.abspath(ARGS.fake_backend)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

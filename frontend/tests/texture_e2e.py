"""The texture editor in the real launcher window against the fake backend.

    xvfb-run -a python3 frontend/tests/texture_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-texture

A signed-in staff member with the deploy permission opens a texture, paints
a square with the brush, saves the draft, reviews it and publishes it; the
pixels the fake then holds as live are read back and decoded. What the fake
backend recorded is checked as well. Needs an automation build.
"""

import base64
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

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


class TextureE2ETest(StaffWorldTest):
    EMAIL = "artist@morvi.test"
    PERMISSIONS = PERMISSIONS

    def test_paint_save_publish_and_read_back(self):
        before = self.backend.get("/_fake/textures/1")
        _, _, seed = decode_png(base64.b64decode(before["png_base64"]))
        with self.signed_in() as app:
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


if __name__ == "__main__":
    run()

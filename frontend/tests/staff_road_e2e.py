"""A member of staff's whole road in the real launcher window, against the
stand-alone fake backend's world.

    xvfb-run -a python3 frontend/tests/staff_road_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-staff-road

The fake backend serves its whole world and an account with every staff
permission, as the staff demonstration does. One window, one sign-in, and
only the page is driven: an item is edited, verified and published through
the deploy gate; a model is drawn; a sequence is played on the statue; a
texture pixel is painted and published; a sprite group frame is edited and
saved; a full cache repack is started, followed and its verified build
saved; an interface child is moved; a player is kicked and the game
server's log tailed; a placement is moved and published; a drop rule is
changed and published; a shop slot is changed; the world map is opened
and draws its region tiles; the music account is connected (through a
stand-in browser) and played; sign out. Every step checks what the fake
recorded, not only what the page shows. Needs an automation build.
"""

import base64
import hashlib
import importlib
import json
import os
import shlex
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import Launcher, parse_test_args, sign_in_with_password, text_of  # noqa: E402
from fake_services import FakeWorldProcess, write_stubs  # noqa: E402
from xinput import answer_dialog  # noqa: E402
# The centre pixel of the model view's canvas beside the crate's colour.
from model_e2e import PROBE as MODEL_PROBE  # noqa: E402
from texture_e2e import decode_png  # noqa: E402
from music_e2e import CLIENT_ID as MUSIC_CLIENT_ID  # noqa: E402
# A digest of the animation preview's canvas.
from anim_e2e import DIGEST as ANIM_DIGEST  # noqa: E402
import map_e2e  # noqa: E402
# The group painted, its cell, the press on the board and its pixel reader.
SPRITES = importlib.import_module("sprite-group_e2e")

ARGS = None
EMAIL = "staff@morvi.test"
PASSWORD = "correct horse battery staple"
PRIVACY_NOTICE = "Morvi Launcher and your privacy"
# Every staff permission, as scripts/demo.sh --staff gives them.
STAFF = ["game.devtools", "game.cachemanager", "game.cache-deploy", "game.live-sync",
         "view-admin", "game.admin-panel", "game.command.kick", "game.moderation.punish",
         "game.moderation.permanent-ban", "view server logs", "game.drops.manage",
         "game.shop.manage-stock", "launcher.spotify", "launcher.log", "view client logs"]
# The stand-in runtime and client archives of the world (MiB).
RUNTIME_MIB = 12
CLIENT_MIB = 4
REPACK = "/api/launcher/cache/repack"
# The cache hub's repack panel; the sprite editor, shown before it, holds another.
REPACK_PANEL = "#cache-repack"
REPACK_MESSAGE = REPACK_PANEL + " .repack-message"
SAVE_BUILD = "Save the full cache build"
# The browser: records the address, then follows it (and its redirect to the
# launcher's music callback) as a browser would, trusting the world's test
# authority (its path is the stub's one argument).
BROWSER = """#!/bin/sh
printf '%%s\\n' "$*" >>"$(dirname "$0")/opened"
python3 -c '
import ssl, sys, urllib.request
tls = ssl.create_default_context(cafile=sys.argv[2])
print(urllib.request.urlopen(sys.argv[1], timeout=20, context=tls).read().decode()[:400])
' "$1" %s >>"$(dirname "$0")/browser.log" 2>&1 &
"""


def button_with_text(scope, text):
    return ("[...document.querySelectorAll(%r)].find((b) => b.textContent === %r).click()"
            % (scope + " button", text))


def set_value(css, value, event="input"):
    return ("const e = document.querySelector(%r); e.value = %r;"
            "e.dispatchEvent(new Event(%r, { bubbles: true }));" % (css, value, event))


class StaffRoadE2ETest(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(os.path.abspath(ARGS.workdir), self._testMethodName)
        if os.path.isdir(self.work):
            shutil.rmtree(self.work)
        home = os.path.join(self.work, "home")
        stubs = os.path.join(self.work, "stubs")
        os.makedirs(home)
        write_stubs(stubs)
        os.makedirs(os.path.join(home, "Morvi"))
        with open(os.path.join(home, "Morvi", "spotify.json"), "w") as f:
            json.dump({"client_id": MUSIC_CLIENT_ID}, f)
        # A save dialog left at its defaults saves into the launcher's
        # working folder: the test's own.
        self.cwd = os.getcwd()
        os.chdir(self.work)
        args = ["--email", EMAIL, "--password", PASSWORD,
                "--world", os.path.join(self.work, "world"),
                "--client-mib", str(CLIENT_MIB), "--runtime-mib", str(RUNTIME_MIB),
                "--repack-phase-ms", "400"]
        for p in STAFF:
            args += ["--permission", p]
        self.world = FakeWorldProcess(ARGS.fake_backend, self.work, "world", args)
        # The map address points at the fake's stand-in map.
        with open(os.path.join(home, "Morvi", "config.json"), "w") as f:
            json.dump({"username": "", "map_url": self.world.env["MORVI_FAKE_MAP_URL"]}, f)
        with open(os.path.join(stubs, "xdg-open"), "w") as f:
            f.write(BROWSER % shlex.quote(self.world.env["MORVI_TEST_CA_FILE"]))
        self.app = Launcher(ARGS.binary, os.path.join(self.work, "run"),
                            env=dict(self.world.env, HOME=home, PATH=stubs + ":/usr/bin:/bin"))

    def tearDown(self):
        self.app.stop()
        self.world.stop()
        os.chdir(self.cwd)

    # ---- helpers ----
    def show(self, view):
        self.app.click('.sidebar [data-view="%s"]' % view)
        self.app.wait_for("return document.querySelector('section.view.active')?.dataset.view"
                          " === %r" % view, timeout=30)

    def wait_text(self, css, condition, timeout=30, *args):
        """Waits until the text `t` of `css` meets the expression `condition`."""
        self.app.wait_for("const t = %s; return %s" % (text_of(css), condition), timeout, *args)
        return self.app.execute("return " + text_of(css))

    def wait_for_request(self, method, path, timeout=30):
        deadline = time.time() + timeout
        while not self.world.bodies(method, path):
            if time.time() > deadline:
                self.fail("no %s %s reached the fake backend" % (method, path))
            time.sleep(0.1)
        return self.world.bodies(method, path)

    def sign_in(self):
        app = self.app
        app.start()
        sign_in_with_password(app, EMAIL, PASSWORD)
        # One sign-in reached the fake, with the staff account's address.
        logins = self.world.bodies("POST", "/api/launcher/auth/login")
        self.assertEqual([b["email"] for b in logins], [EMAIL])
        self.assertEqual(self.world.served("/api/launcher/auth/login"),
                         [("POST", "/api/launcher/auth/login", 200)])
        answer_dialog(app, PRIVACY_NOTICE)
        app.execute("window.confirm = () => true;"
                    "window.alerts = []; window.alert = (t) => window.alerts.push(t);")
        # Every staff entry of the side bar shows for this account.
        entries = app.execute("return [...document.querySelectorAll('.sidebar [data-view]')]"
                              ".map((e) => e.dataset.view)")
        for view in ("admin", "server", "client-logs", "cache", "model", "anim", "item", "npc",
                     "npc-drops", "stores", "interface", "texture", "sprite-group", "map",
                     "music"):
            self.assertIn(view, entries)

    # ---- the steps ----
    def edit_verify_and_publish_an_item(self):
        app = self.app
        record = "/api/launcher/definitions/item/records/5"
        row = "#item-list .balance-row[data-id='5']"
        self.show("item")
        app.wait_for("return document.querySelectorAll('#item-list .balance-row').length > 0",
                     timeout=30)
        app.execute(set_value("#item-search", "Rune"))
        app.wait_for("return !!document.querySelector(arguments[0])", 30, row)
        app.click(row)
        app.wait_for("return !!document.getElementById('item-field-price')", timeout=30)
        app.execute(set_value("#item-field-price", "777"))
        app.click("#item-save")
        self.wait_text("#item-status", "t === 'Authoritative CFG draft saved.'")
        saved = self.world.bodies("PUT", record)
        self.assertEqual([s["definition"]["price"] for s in saved], [777])
        app.wait_for("return !document.getElementById('item-publish').disabled", timeout=30)
        app.click("#item-publish")
        status = self.wait_text("#item-status", "t.startsWith('Published') || t.includes('failed')",
                                timeout=120)
        self.assertEqual(status, "Published item #5; game service verified.")
        self.assertEqual(self.world.bodies("POST", "/api/launcher/definitions/preview"),
                         [{"kind": "item", "ids": [5]}])
        published = self.world.bodies("POST", "/api/launcher/definitions/publish")
        self.assertEqual(len(published), 1, published)
        self.assertTrue(published[0]["plan_token"])
        self.assertIn(("GET", record, 200), self.world.served(record))

    def open_a_model_and_see_it_drawn(self):
        app = self.app
        self.show("model")
        app.wait_for("return !!document.querySelector('#model-rows .mv-row[data-id=\"1\"]')",
                     timeout=30)
        app.click('#model-rows .mv-row[data-id="1"]')
        self.wait_text("#model-status", "t === '8 v · 12 t'", timeout=60)
        app.wait_for("return !!document.querySelector('#model-stage canvas')", timeout=30)
        got, want = None, None
        for _ in range(50):
            r = app.evaluate_promise("(() => {%s})()" % MODEL_PROBE, timeout=30)
            self.assertIn("ok", r, r)
            got, want = r["ok"]
            if got == want:
                break
            time.sleep(0.1)
        self.assertEqual("%06x" % got, "%06x" % want)
        self.assertIn(("GET", "/api/launcher/cache/models/1/raw", 200),
                      self.world.served("/api/launcher/cache/models/1"))

    def play_a_sequence(self):
        app = self.app
        frame = "return " + text_of("#anim-stage .mp-frame")
        self.show("anim")
        app.wait_for("return !!document.querySelector('#anim-rows .mv-row[data-id=\"1\"]')",
                     timeout=30)
        app.click('#anim-rows .mv-row[data-id="1"]')
        self.wait_text("#anim-head", "t.startsWith('4 frames')")
        # The statue, whose skeleton the sequence's frames move.
        app.execute("document.getElementById('anim-model-id').value = '3'")
        app.click("#anim-model-load")
        self.wait_text("#anim-stage-status", "t === 'playing on model 3'", timeout=60)
        self.wait_text("#anim-stage .mp-counts", "t.includes('8 v / 12 t')", timeout=60)
        # While it plays, every frame comes round and the picture moves.
        shown, digests = set(), set()
        deadline = time.time() + 20
        while len(shown) < 4 and time.time() < deadline:
            shown.add(app.execute(frame))
            r = app.evaluate_promise("(() => {%s})()" % ANIM_DIGEST, timeout=30)
            self.assertIn("ok", r, r)
            digests.add(r["ok"])
        self.assertEqual(shown, {"1 / 4", "2 / 4", "3 / 4", "4 / 4"})
        self.assertGreater(len(digests), 1)
        self.assertIn(("GET", "/api/launcher/cache/seqs/1", 200),
                      self.world.served("/api/launcher/cache/seqs/1"))
        self.assertEqual(self.world.served("/api/launcher/cache/anims/"),
                         [("GET", "/api/launcher/cache/anims/5", 200)])
        self.assertIn(("GET", "/api/launcher/cache/models/3/raw", 200),
                      self.world.served("/api/launcher/cache/models/3"))

    def paint_a_texture_pixel_and_publish(self):
        app = self.app
        status = text_of("#tex-status")
        before = self.world.get("/_fake/textures/1")
        _, _, seed = decode_png(base64.b64decode(before["png_base64"]))
        self.show("texture")
        app.wait_for("return !!document.querySelector('#tex-items .tex-item[data-id=\"1\"]')",
                     timeout=30)
        app.click('#tex-items .tex-item[data-id="1"]')
        app.wait_for("return %s === 'Texture #1 loaded from the live cache'" % status, timeout=30)
        # One red pixel at the middle of the canvas, by a real click.
        app.click('[data-tool="brush"]')
        app.execute("document.getElementById('tex-color').value = '#ff0000';"
                    "document.getElementById('tex-size').value = '1';")
        app.click("#tex-canvas")
        app.click("#tex-save")
        app.wait_for("return %s.startsWith('Draft for texture #1 saved.')" % status, timeout=30)
        app.click("#tex-review")
        app.wait_for("return %s.startsWith('Review the changes below')" % text_of("#tex-plan-note"),
                     timeout=30)
        app.click("#tex-publish")
        app.wait_for("return %s.startsWith('Texture #1 published. ')" % status, timeout=30)
        self.assertEqual(len(self.world.bodies("PUT", "/api/launcher/cache/textures/1/draft")), 1)
        publications = self.world.bodies("POST", "/api/launcher/cache/textures/1/publish")
        self.assertEqual([p["confirm"] for p in publications], [True])
        # What the fake holds live now differs from before in that one pixel.
        after = self.world.get("/_fake/textures/1")
        self.assertGreater(after["revision"], before["revision"])
        _, _, rows = decode_png(base64.b64decode(after["png_base64"]))
        changed = [(x, y) for y, row in enumerate(rows) for x, px in enumerate(row)
                   if px != seed[y][x]]
        self.assertEqual(len(changed), 1, changed)
        x, y = changed[0]
        self.assertEqual(rows[y][x], (255, 0, 0, 255))

    def edit_a_sprite_group_frame(self):
        app = self.app
        cell = '.sg-cell[data-key="%s"]' % SPRITES.KEY
        source = app.call("CacheGetSpriteGroup", SPRITES.KEY)["document"]
        self.show("sprite-group")
        app.wait_for("return document.querySelectorAll('.sg-cell').length > 0", timeout=30)
        app.execute(set_value("#sg-search", "479"))
        app.wait_for("return !!document.querySelector(arguments[0])", 30, cell)
        app.click(cell)
        self.wait_text("#sg-title", "t === '%s · source group · 4 frames'" % SPRITES.KEY)
        app.click('.sg-swatch[data-index="2"]')
        app.execute(SPRITES.PRESS, SPRITES.X, SPRITES.Y)
        app.click("#sg-save")
        self.wait_text("#sg-status",
                       "t === 'Project saved. Reopen it from the sprite browser at any time.'")
        saved = self.world.bodies("PUT", SPRITES.GROUP_PATH)
        self.assertEqual([s["revision"] for s in saved], ["new"])
        # The saved project differs from the source in the one pixel of the
        # first frame, now the third colour of the palette.
        frames = [base64.b64decode(f["indices"]) for f in saved[0]["document"]["frames"]]
        before = [base64.b64decode(f["indices"]) for f in source["frames"]]
        self.assertEqual(frames[1:], before[1:])
        width = source["frames"][0]["width"]
        changed = [i for i, (a, b) in enumerate(zip(frames[0], before[0])) if a != b]
        self.assertEqual(changed, [SPRITES.Y * width + SPRITES.X])
        self.assertEqual(SPRITES.pixel(saved[0]["document"], SPRITES.X, SPRITES.Y), 2)
        self.assertEqual(app.call("CacheGetSpriteGroup", SPRITES.KEY)["status"], "draft")

    def repack_follow_and_save_the_build(self):
        app = self.app
        self.show("cache")
        self.wait_text(REPACK_MESSAGE, "t.startsWith('Ready to repack')")
        app.click(REPACK_PANEL + " .repack-start")
        self.wait_text(REPACK_MESSAGE, "t.startsWith('Verified: ')", timeout=90)
        starts = [s for s in self.world.served(REPACK) if s[0] == "POST" and s[1] == REPACK]
        self.assertEqual(len(starts), 1, starts)
        polls = {s[1] for s in self.world.served(REPACK + "/") if s[0] == "GET"}
        self.assertEqual(len(polls), 1, polls)
        job = polls.pop().rsplit("/", 1)[1]

        app.click(REPACK_PANEL + " .repack-save")
        answer_dialog(app, SAVE_BUILD)
        message = self.wait_text(REPACK_MESSAGE,
                                 "t.startsWith('Full cache build saved: ') || t.includes('fail')",
                                 timeout=60)
        path = message[len("Full cache build saved: "):]
        self.assertTrue(path.startswith(self.work + os.sep), message)
        # The file on disk is the build the service verified, from the job
        # the panel followed.
        state = app.call("MorviCacheRepackAction", "status", job, "{}")
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), state["bytes"])
        self.assertEqual(hashlib.sha256(data).hexdigest(), state["sha256"].lower())
        downloads = [s for s in self.world.served(REPACK) if s[1].endswith("/build.zip")]
        self.assertEqual([s[2] for s in downloads], [200], downloads)
        self.assertIn(job, downloads[0][1])

    def move_an_interface_child(self):
        app = self.app
        record = "/api/launcher/interfaces/3000"
        child = "document.querySelector('.iv-widget[data-id=\"3002\"]')"
        self.show("interface")
        app.wait_for("return !!document.querySelector('.if-row[data-id=\"3000\"]')", timeout=30)
        app.click('.if-row[data-id="3000"]')
        app.wait_for("return !!%s" % child, timeout=30)
        app.execute(button_with_text(".if-modebar", "JSON"))
        app.wait_for("return !!document.querySelector('.if-raw')", timeout=30)
        app.execute(button_with_text(".if-detail", "Edit JSON"))
        doc = json.loads(app.execute("return document.querySelector('.if-raw-edit').value"))
        doc["childX"][1], doc["childY"][1] = 120, 90
        moved = json.dumps(doc, indent=2)
        app.execute("document.querySelector('.if-raw-edit').value = arguments[0];"
                    + button_with_text(".if-detail", "Save"), moved)
        self.wait_text(".if-save-status-line", "t.startsWith('Saved (')")
        self.assertEqual(self.world.bodies("PUT", record), [{"json": moved}])
        app.execute(button_with_text(".if-modebar", "Visual"))
        app.wait_for("const c = %s; return !!c && c.offsetLeft === 120 && c.offsetTop === 90"
                     % child, timeout=30)

    def kick_a_player_and_tail_the_server_log(self):
        app = self.app
        rows = ("[...document.querySelectorAll('#server-players .server-row')]"
                ".map((r) => r.dataset.player)")
        self.show("server")
        app.wait_for("return %s.includes('Zezima')" % rows, timeout=30)
        app.click('#server-players .server-row[data-player="Zezima"] button')
        app.wait_for("return !%s.includes('Zezima')" % rows, timeout=30)
        self.assertEqual(app.execute("return window.alerts"), [])
        self.assertEqual(self.world.bodies("POST", "/api/launcher/admin/server/kick"),
                         [{"username": "Zezima"}])

        lines = "Number((%s.match(/(\\d+) lines/) || [0, -1])[1])" % text_of("#logs-status")
        self.show("client-logs")
        app.click('[data-log-view="server"]')
        self.wait_text("#logs-title", "t.startsWith('Game server · ')")
        app.wait_for("return %s > 0" % lines, timeout=30)
        first = app.execute("return " + lines)
        app.wait_for("return %s > arguments[0]" % lines, 30, first)
        served = self.world.served("/api/launcher/admin/server/logs/")
        self.assertGreaterEqual(len(served), 2, served)
        self.assertTrue(all(s[2] == 200 for s in served), served)
        # Back to the launcher's own log, so that the tail stops.
        app.click('[data-log-view="launcher"]')

    def move_a_placement_and_publish(self):
        app = self.app
        api = "/api/launcher/admin/npc-placements"
        # The editor's entry sits in a folder of the side bar.
        app.evaluate_promise("import('/js/app.js').then((m) => m.showView('npc-placement'))"
                             ".then(() => 'ok')", timeout=30)
        app.wait_for("return !!document.querySelector('#npList .np-row.active')"
                     " && !!document.querySelector('#npField-x')", timeout=30)
        key = app.execute("return document.querySelector('#npList .np-row.active').dataset.key")
        x = int(app.execute("return document.querySelector('#npField-x').value"))
        app.execute("const f = document.querySelector('#npField-x'); f.value = arguments[0];"
                    "f.dispatchEvent(new Event('input', {bubbles: true}));", str(x + 7))
        self.wait_text("#npIssues", "t === 'No blocking issues detected.'")
        app.click("#npStage")
        self.wait_text("#npStatus", "t === arguments[0]", 30,
                       "Staged %s. Review it in the queue." % key)
        staged = self.world.bodies("POST", api + "/staging")
        self.assertEqual([(b["source_key"], b["placement"]["x"]) for b in staged], [(key, x + 7)])
        # The placement is selected again with its draft, and checked again,
        # before the queue is opened (the panels below move until then).
        self.wait_text("#npStage", "t === 'Replace staged draft'")
        self.wait_text("#npIssues", "t === 'No blocking issues detected.'")
        app.click("#npQueueToggle")
        app.wait_for("return document.querySelector('#npQueue').getAttribute('aria-busy')"
                     " === 'false' && document.querySelectorAll('#npQueueList .np-queue-row')"
                     ".length === 1", timeout=30)
        app.click("#npSelectValid")
        app.wait_for("return document.querySelector('#npQueueList input').checked", timeout=30)
        app.click("#npVerify")
        self.wait_text("#npQueueStatus", "t.startsWith('Verified plan ready.')")
        app.click("#npPublishAck")
        app.wait_for("return !document.querySelector('#npPublish').disabled", timeout=30)
        app.click("#npPublish")
        self.wait_text("#npQueueStatus", "t.startsWith('Applied revision ')", timeout=60)
        published = self.world.bodies("POST", api + "/publish")
        self.assertEqual([b["confirm"] for b in published], [True])

    def change_a_drop_rule_and_publish(self):
        app = self.app
        weight = "document.querySelector('.drops-rule[data-rule=\"1\"] [data-field=\"weight\"]')"
        self.show("npc-drops")
        app.wait_for("return !!%s && %s.value === '600'" % (weight, weight), timeout=30)
        revision = app.execute("return document.querySelector('#drops-live').title")
        app.execute("const w = %s; w.value = '700';"
                    "w.dispatchEvent(new Event('input', { bubbles: true }));" % weight)
        app.execute(button_with_text("#drops-editor", "Verify change"))
        app.wait_for("return !!document.querySelector("
                     "'#drops-plan:not(.hide) #drops-publish:enabled')", timeout=30)
        app.click("#drops-publish")
        self.wait_text("#drops-status", "t.startsWith('Published ')")
        app.wait_for("return %s.value === '700'" % weight, timeout=30)
        previews = self.world.bodies("POST", "/api/launcher/npc-drops/preview")
        self.assertEqual(len(previews), 1, previews)
        self.assertEqual(previews[0]["expected_revision"], revision)
        self.assertEqual(previews[0]["table"]["rules"][1]["weight"], 700)
        published = self.world.bodies("POST", "/api/launcher/npc-drops/publish")
        self.assertEqual(len(published), 1, published)
        self.assertTrue(published[0]["confirm"])

    def change_a_shop_slot(self):
        app = self.app
        store = "/api/launcher/admin/stores/2"
        self.show("stores")
        app.wait_for("return !!document.querySelector('.store-row[data-id=\"2\"]')", timeout=30)
        app.click('.store-row[data-id="2"]')
        app.wait_for("return !!document.getElementById('stores-grid')", timeout=30)
        revision = app.execute("return document.querySelector('.store-revision').title")
        app.click('.store-slot[data-index="0"]')
        app.execute(set_value("#stores-slot-sell", "30"))
        app.click("#stores-slot-apply")
        app.click("#stores-save")
        status = self.wait_text("#stores-status", "t.startsWith('Applied') || t.includes('failed')")
        self.assertEqual(status, "Applied to the live gameserver and the shop catalog.")
        sent = self.world.bodies("PUT", store)
        self.assertEqual(len(sent), 1, sent)
        self.assertEqual(sent[0]["expectedRevision"], revision)
        self.assertEqual(sent[0]["items"][0]["sellPrice"], 30)
        self.assertEqual(len(sent[0]["items"]), 3, sent)

    def open_the_world_map(self):
        app = self.app
        self.show("map")
        app.wait_for(map_e2e.STATUS + " === arguments[0]", 30, map_e2e.READY)
        self.assertEqual(app.execute("return document.getElementById('mapFrame').src"),
                         self.world.env["MORVI_FAKE_MAP_URL"])
        # The map drew the nine regions around the town, each served.
        answer = self.world.get("/_fake/map/reports")
        regions = sorted((c << 8) | r for c in (49, 50, 51) for r in (49, 50, 51))
        self.assertEqual(sorted((t["plane"], t["region"], t["status"]) for t in answer["tiles"]),
                         [(0, region, 200) for region in regions])
        self.assertEqual(answer["foreign_requests"], 0)

    def connect_music_and_press_play(self):
        app = self.app
        self.show("music")
        app.wait_for("return !document.querySelector('#music-connect-card').classList"
                     ".contains('hide')", timeout=30)
        app.click("#music-connect")
        self.wait_text("#music-title", "t === 'First Light'")
        self.assertEqual(self.world.served("/music-accounts/"),
                         [("GET", "/music-accounts/authorize", 302),
                          ("POST", "/music-accounts/api/token", 200)])
        app.click("#music-play")
        app.wait_for("return !document.querySelector('#music-icon-pause').classList"
                     ".contains('hide')", timeout=30)
        commands = [c for c in self.world.served("/music-api/v1/me/player/")
                    if c[1] != "/music-api/v1/me/player/currently-playing"]
        self.assertEqual(commands, [("PUT", "/music-api/v1/me/player/play", 204)])
        self.show("home")

    def sign_out(self):
        self.app.click("#logoutBtn")
        self.app.wait_for("return document.body.dataset.pane === 'login'", timeout=30)
        self.assertIn(("POST", "/api/launcher/auth/logout", 204),
                      self.world.served("/api/launcher/auth/logout"))

    def steps(self):
        """The road after sign-in, in its order; sign-out is the last."""
        return [self.edit_verify_and_publish_an_item, self.open_a_model_and_see_it_drawn,
                self.play_a_sequence, self.paint_a_texture_pixel_and_publish,
                self.edit_a_sprite_group_frame, self.repack_follow_and_save_the_build,
                self.move_an_interface_child, self.kick_a_player_and_tail_the_server_log,
                self.move_a_placement_and_publish, self.change_a_drop_rule_and_publish,
                self.change_a_shop_slot, self.open_the_world_map,
                self.connect_music_and_press_play, self.sign_out]

    def test_the_staff_road(self):
        self.sign_in()
        for step in self.steps():
            with self.subTest(step=step.__name__):
                step()
                self.app.screenshot(os.path.join(self.work, step.__name__ + ".png"))
        # No step left an error on the page.
        self.assertEqual(self.app.execute("return window.alerts"), [])


def main():
    global ARGS
    ARGS, rest = parse_test_args("binary", "fake_backend")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

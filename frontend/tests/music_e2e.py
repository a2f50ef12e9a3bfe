"""The music panel in the real launcher window against the fake backend and
its stand-in music service.

    xvfb-run -a python3 frontend/tests/music_e2e.py --binary build/x/morvi \
        --fake-backend build/x/tools/fake_backend --workdir build/x/e2e-music

A signed-in user with the music permission connects the account: the
stand-in browser follows the authorisation address to the launcher's
callback, the panel shows the track and its cover (fetched once from the
service's image host, which a host mapping sends to the fake, through the
launcher's local image handler), play and next reach the service, the poll
stops once the view is left, and the tokens are on the keyring, not in
config.json. Needs an automation build.
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "shell", "e2e"))
from driver import text_of  # noqa: E402
from staff import StaffWorldTest, run  # noqa: E402

CLIENT_ID = "morvi-test-music-client"
NOW_PLAYING = "/music-api/v1/me/player/currently-playing"
COVERS = "/music-images/"

# The browser: records the address, then follows it (and its redirect to the
# launcher's callback) as a browser would, trusting the fake's authority.
BROWSER = """#!/bin/sh
printf '%s\\n' "$*" >>"$(dirname "$0")/opened"
python3 -c '
import os, ssl, sys, urllib.request
context = ssl.create_default_context(cafile=os.environ.get("MORVI_TEST_CA_FILE"))
print(urllib.request.urlopen(sys.argv[1], timeout=20, context=context).read().decode()[:400])
' "$1" >>"$(dirname "$0")/browser.log" 2>&1 &
"""

# The cover as drawn: its source and the size its image decoded to.
COVER = ("const i = document.querySelector('#music-cover');"
         "return i && i.complete && i.naturalWidth > 0"
         " ? [i.getAttribute('src'), i.naturalWidth, i.naturalHeight] : null;")


class MusicE2ETest(StaffWorldTest):
    EMAIL = "listener@morvi.test"
    PERMISSIONS = ["launcher.spotify"]
    # The service's image host is reached over HTTPS only.
    FAKE_ARGS = ["--https"]

    @classmethod
    def prepare(cls):
        os.makedirs(os.path.join(cls.home, "Morvi"))
        with open(os.path.join(cls.home, "Morvi", "spotify.json"), "w") as f:
            json.dump({"client_id": CLIENT_ID}, f)
        with open(os.path.join(cls.stubs, "xdg-open"), "w") as f:
            f.write(BROWSER)

    def cover_fetches(self):
        return [(m, p, s) for m, p, s in self.backend.served(COVERS)]

    def wait_for_cover(self, app, src):
        deadline = time.time() + 30
        drawn = None
        while time.time() < deadline:
            drawn = app.execute(COVER)
            if drawn and drawn[0] == src:
                return drawn
            time.sleep(0.1)
        self.fail("the cover %s was not drawn: %r" % (src, drawn))

    def polls(self):
        return len([s for s in self.backend.served(NOW_PLAYING) if s[0] == "GET"])

    def test_connect_play_and_leave(self):
        with self.signed_in() as app:
            app.execute("window.alerts = []; window.alert = (t) => window.alerts.push(t);"
                        "window.confirm = () => true;")
            app.click('.sidebar [data-view="music"]')
            app.wait_for("return !document.querySelector('#music-connect-card').classList"
                         ".contains('hide')", timeout=30)

            # The sign-in goes through the stand-in browser and comes back by event.
            app.click("#music-connect")
            app.wait_for("return !document.querySelector('#music-now-card').classList"
                         ".contains('hide')", timeout=30)
            app.wait_for("return %s === 'First Light'" % text_of("#music-title"), timeout=30)
            self.assertEqual(app.execute("return " + text_of("#music-artist")),
                             "Aurora Band, Guest Singer")
            self.assertEqual(app.execute("return " + text_of("#music-device")),
                             "Signed in · Test Listener · Playing on Living Room Speaker")
            self.assertEqual(app.execute("return window.alerts"), [])
            # The cover comes through the launcher's own path, decoded in the page.
            self.assertEqual(self.wait_for_cover(app, "/_morvi/music-covers/1"),
                             ["/_morvi/music-covers/1", 320, 180])
            self.assertEqual(self.cover_fetches(),
                             [("GET", COVERS + "cover-0-1.jpg", 200)])
            with open(os.path.join(self.stubs, "opened")) as f:
                opened = [a for a in f.read().splitlines() if "/music-accounts/" in a]
            self.assertEqual(len(opened), 1, opened)
            self.assertIn("code_challenge_method=S256", opened[0])
            served = self.backend.served("/music-accounts/")
            self.assertEqual([(m, p, s) for m, p, s in served],
                             [("GET", "/music-accounts/authorize", 302),
                              ("POST", "/music-accounts/api/token", 200)], served)

            # Play, then next: the service's player follows.
            app.click("#music-play")
            app.wait_for("return !document.querySelector('#music-icon-pause').classList"
                         ".contains('hide')", timeout=30)
            app.click("#music-next")
            app.wait_for("return %s === 'Second Wind'" % text_of("#music-title"), timeout=30)
            self.wait_for_cover(app, "/_morvi/music-covers/2")
            commands = [(m, p, s) for m, p, s in self.backend.served("/music-api/v1/me/player/")
                        if p != NOW_PLAYING]
            self.assertEqual(commands, [("PUT", "/music-api/v1/me/player/play", 204),
                                        ("POST", "/music-api/v1/me/player/next", 204)])
            app.screenshot(os.path.join(self.work, "music.png"))

            # The poll runs while the view is shown and stops once it is left.
            before = self.polls()
            deadline = time.time() + 20
            while self.polls() <= before and time.time() < deadline:
                time.sleep(0.2)
            self.assertGreater(self.polls(), before, "the panel did not poll while shown")
            app.click('.sidebar [data-view="home"]')
            time.sleep(1)
            left = self.polls()
            time.sleep(7)
            self.assertEqual(self.polls(), left, "the panel polled while hidden")
            # Each cover was fetched once, however often the panel polled.
            self.assertEqual(self.cover_fetches(),
                             [("GET", COVERS + "cover-0-1.jpg", 200),
                              ("GET", COVERS + "cover-1-0.jpg", 200)])

            # The tokens are on the keyring, the file keeps the name and expiry.
            with open(os.path.join(self.home, "Morvi", "config.json")) as f:
                config = json.load(f)
            self.assertEqual(config.get("spotify_display_name"), "Test Listener")
            self.assertGreater(config.get("spotify_expires_at", 0), time.time())
            self.assertNotIn("spotify_access_token", config)
            self.assertNotIn("spotify_refresh_token", config)
            with open(os.path.join(self.stubs, "entry-spotify")) as f:
                entry = json.load(f)
            self.assertTrue(entry["access_token"].startswith("access-"), entry)
            self.assertTrue(entry["refresh_token"].startswith("refresh-"), entry)


if __name__ == "__main__":
    run()

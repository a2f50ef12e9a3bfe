"""End-to-end test of the real launcher window, driven through WebKitWebDriver.

    xvfb-run -a python3 shell/e2e_test.py --binary build/x/morvi --workdir build/x/e2e-shell

Needs an automation build (-DMORVI_AUTOMATION=ON). NoDisplayTest alone runs
with any build and needs no display.
"""

import argparse
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from driver import CallRejected, Launcher  # noqa: E402
from xinput import XInput  # noqa: E402

ARGS = None
RUNTIME_FUNCTIONS = ["EventsOff", "EventsOn", "EventsOnce", "Quit", "WindowHide",
                     "WindowMinimise", "WindowShow", "WindowToggleMaximise"]


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Launcher(ARGS.binary, os.path.join(ARGS.workdir, "session"))
        cls.app.start()
        cls.app.wait_for("return document.readyState === 'complete' && !!window.__morviCall")

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def rejection(self, expression):
        r = self.app.evaluate_promise(expression)
        self.assertIn("error", r, "expected a rejection, got %r" % (r,))
        return r["error"]

    def test_window_is_frameless_at_its_size(self):
        self.assertEqual(self.app.window_geometry(), (1024, 700))
        self.assertFalse(self.app.window_decorated())

    def test_page_boots_with_runtime_and_bindings(self):
        self.assertEqual(self.app.execute("return location.href"), "morvi://app/")
        names = self.app.execute("return Object.keys(window.runtime).sort()")
        self.assertEqual(names, RUNTIME_FUNCTIONS)
        self.assertEqual(self.app.call("Version"), "3.04")
        # The generated binding module reaches the same method.
        r = self.app.evaluate_promise("import('/js/bindings/app.js').then((m) => m.Version())")
        self.assertEqual(r, {"ok": "3.04"})

    def test_results_and_errors_arrive_unchanged(self):
        value = {"s": "caf\u00e9 \u2028 \"q\"", "n": [1, 2.5, None, True], "o": {}}
        self.assertEqual(self.app.call("TestEcho", value), value)
        text = "could not do it: reason \u00e9\n(second line)"
        with self.assertRaises(CallRejected) as cm:
            self.app.call("TestFail", text)
        self.assertEqual(str(cm.exception), text)
        # The rejection's string form is the text alone, too.
        r = self.app.evaluate_promise(
            "window.__morviCall(window.__morviMethods.indexOf('TestFail'), ['plain'])"
            ".catch((e) => 'caught ' + String(e))")
        self.assertEqual(r, {"ok": "caught plain"})

    def test_bad_calls_are_rejected_and_the_next_call_works(self):
        cases = [
            ("window.__morviCall(100000, [])", "unknown method id 100000"),
            ("window.__morviCall(window.__morviMethods.indexOf('Version'), [1])",
             "Version: expected 0 arguments, got 1"),
            ("window.__morviCall(window.__morviMethods.indexOf('TestFail'), [5])",
             "TestFail: argument 1 must be a string, got a number"),
            ("window.__morviCall(window.__morviMethods.indexOf('TestEcho'), [10n])",
             "TestEcho: arguments are not JSON: "),
        ]
        for expression, text in cases:
            with self.subTest(expression=expression):
                self.assertTrue(self.rejection(expression).startswith(text))
                self.assertEqual(self.app.call("Version"), "3.04")

    def test_a_slow_call_does_not_hold_up_others(self):
        r = self.app.evaluate_promise("""(async () => {
            const M = window.__morviMethods, order = [];
            const slow = window.__morviCall(M.indexOf('TestSleep'), [1500]).then(() => order.push('slow'));
            await Promise.all([1, 2, 3].map(() =>
                window.__morviCall(M.indexOf('Version'), []).then(() => order.push('fast'))));
            // One after another too, each arriving alone while the slow one runs.
            for (let i = 0; i < 3; i++) {
                await new Promise((r) => setTimeout(r, 5));
                await window.__morviCall(M.indexOf('Version'), []);
                order.push('next');
            }
            await slow;
            return order; })()""")
        self.assertEqual(r, {"ok": ["fast", "fast", "fast", "next", "next", "next", "slow"]})

    def test_events_from_a_worker_arrive_in_order(self):
        got = self.app.execute_async("""const done = arguments[0], got = [];
            const off = window.runtime.EventsOn('test:many', (p) => {
              got.push(p.seq);
              if (got.length === 2000) { off(); done(got); }
            });
            window.__morviCall(window.__morviMethods.indexOf('TestEmit'), ['test:many', 'x', 2000]);""")
        self.assertEqual(got, list(range(2000)))
        args = self.app.execute_async("""const done = arguments[0];
            window.runtime.EventsOnce('test:bare', (...a) => done(a.length));
            window.__morviCall(window.__morviMethods.indexOf('TestEmit'), ['test:bare', null, 1]);""")
        self.assertEqual(args, 0)
        # After EventsOff nothing more is delivered; a later listener still hears.
        r = self.app.execute_async("""const done = arguments[0]; let stale = 0;
            window.runtime.EventsOn('test:off', () => stale++);
            window.runtime.EventsOff('test:off');
            window.runtime.EventsOn('test:off', () => done(stale));
            window.__morviCall(window.__morviMethods.indexOf('TestEmit'), ['test:off', null, 1]);""")
        self.assertEqual(r, 0)

    def test_events_reach_the_page_after_a_reload(self):
        self.app.execute("window.__beforeReload = true; location.reload(); return 0;")
        self.app.wait_for("return document.readyState === 'complete' && !!window.__morviCall"
                          " && !window.__beforeReload")
        got = self.app.execute_async("""const done = arguments[0];
            window.runtime.EventsOnce('test:reload', (p) => done(p));
            window.__morviCall(window.__morviMethods.indexOf('TestEmit'), ['test:reload', 7, 1]);""")
        self.assertEqual(got, {"seq": 0, "data": 7})

    def test_every_response_carries_the_security_headers_once(self):
        for path, status in (("/index.html", 200), ("/js/bindings/app.js", 200),
                             ("/no/such/file.js", 404)):
            with self.subTest(path=path):
                r = self.app.evaluate_promise(
                    "fetch(%r).then((r) => [r.status, Object.fromEntries(r.headers.entries())])"
                    % path)
                got_status, headers = r["ok"]
                self.assertEqual(got_status, status)
                # A doubled header would arrive joined as "a, b".
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["referrer-policy"], "no-referrer")
                csp = headers["content-security-policy"]
                self.assertIn("script-src 'self';", csp)
                self.assertNotIn(",", csp)
                self.assertIn("content-type", headers)

    def test_policy_blocks_inline_script_eval_and_leaving_the_app(self):
        r = self.app.execute("""
            let evaluated = 'no';
            try { evaluated = eval('"yes"'); } catch (e) {}
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(s);
            const opened = window.open('morvi://app/index.html');
            // Style attributes apply; an inline style sheet does not.
            const box = document.createElement('div');
            box.innerHTML = '<style>#csp-b { width: 33px; }</style>' +
                '<i id="csp-a" style="display:block;width:21px"></i><i id="csp-b" style="display:block"></i>';
            document.body.appendChild(box);
            const widths = ['csp-a', 'csp-b'].map((id) => document.getElementById(id).offsetWidth);
            box.remove();
            return [evaluated, window.__inlineRan === true, opened === null, widths[0], widths[1] === 33];""")
        self.assertEqual(r, ["no", False, True, 21, False])
        self.app.execute("location.href = 'http://127.0.0.1:9/elsewhere'; return 0;")
        self.assertEqual(self.app.call("Version"), "3.04")
        self.assertEqual(self.app.execute("return location.href"), "morvi://app/")

    def test_drag_regions_and_edges_ask_the_window_to_move_or_resize(self):
        r = self.app.execute("""
            const host = document.createElement('div');
            host.style.cssText = 'position:fixed;left:100px;top:100px;z-index:99999';
            host.innerHTML = '<div data-drag-region id="tr"><span id="ts">t</span>' +
              '<button id="tb">b</button><a id="ta" href="#">a</a><input id="ti">' +
              '<div data-no-drag><span id="tn">n</span></div></div><p id="to">o</p>';
            document.body.appendChild(host);
            const handler = window.webkit.messageHandlers.morviWindow;
            const sent = [];
            const orig = handler.postMessage;
            handler.postMessage = (m) => { sent.push(JSON.parse(m.slice(m.indexOf('{')))); };
            const press = (target, x, y, extra) => {
              sent.length = 0;
              target.dispatchEvent(new MouseEvent('mousedown', Object.assign(
                {bubbles: true, button: 0, clientX: x, clientY: y, detail: 1}, extra)));
              return sent.length ? sent[0].op + (sent[0].edge ? ':' + sent[0].edge : '') : '';
            };
            const at = (id, extra) => {
              const el = document.getElementById(id), b = el.getBoundingClientRect();
              return press(el, b.left + b.width / 2, b.top + b.height / 2, extra);
            };
            const out = {
              region: at('tr'), child: at('ts'), button: at('tb'), link: at('ta'),
              input: at('ti'), noDrag: at('tn'), outside: at('to'),
              double: at('ts', {detail: 2}), right: at('ts', {button: 2}),
              west: press(document.body, 2, 300),
              southEast: press(document.body, innerWidth - 1, innerHeight - 1),
              north: press(document.body, 400, 0),
            };
            handler.postMessage = orig;
            host.remove();
            return out;""")
        self.assertEqual(r, {
            "region": "move", "child": "move", "button": "", "link": "", "input": "",
            "noDrag": "", "outside": "", "double": "toggle-maximise", "right": "",
            "west": "resize:west", "southEast": "resize:south-east", "north": "resize:north"})

    def start_call(self, name, *args):
        """Starts a bound call without waiting; finish_call collects its outcome."""
        self.app.execute(
            "window.__pending = window.__morviCall(window.__morviMethods.indexOf(arguments[0]),"
            " arguments[1]).then((v) => ({ok: v}), (e) => ({error: String(e)})); return 0;",
            name, list(args))

    def finish_call(self):
        return self.app.evaluate_promise("window.__pending")["ok"]

    def test_dialogs_block_the_caller_until_answered(self):
        x = XInput()
        try:
            self.start_call("TestInfoDialog", "Notice title", "Some words.")
            x.focus(self.app.find_window("Notice title"))
            x.key("Return")
            self.assertEqual(self.finish_call(), {"ok": None})

            folder = os.path.join(ARGS.workdir, "save-here")
            os.makedirs(folder, exist_ok=True)
            for key, answer in (("Return", os.path.join(folder, "tail.txt")), ("Escape", "")):
                with self.subTest(key=key):
                    self.start_call("TestSaveDialog", "Save the log", "tail.txt", folder)
                    x.focus(self.app.find_window("Save the log"))
                    x.key(key)
                    self.assertEqual(self.finish_call(), {"ok": answer})
        finally:
            x.close()

    def test_a_drag_region_moves_the_window(self):
        box = self.app.execute("""
            const el = document.createElement('div');
            el.id = 'test-drag';
            el.setAttribute('data-drag-region', '');
            el.style.cssText = 'position:fixed;left:300px;top:200px;width:200px;height:60px;' +
                'z-index:99999;background:#345';
            document.body.appendChild(el);
            const b = el.getBoundingClientRect();
            return [b.left + b.width / 2, b.top + b.height / 2];""")
        x0, y0 = self.app.window_position()
        x = XInput()
        try:
            x.drag(x0 + box[0], y0 + box[1], x0 + box[0] + 80, y0 + box[1] + 50)
        finally:
            x.close()
        self.app.execute("document.getElementById('test-drag').remove(); return 0;")
        x1, y1 = self.app.window_position()
        self.assertLessEqual(abs(x1 - x0 - 80), 4, (x0, y0, x1, y1))
        self.assertLessEqual(abs(y1 - y0 - 50), 4, (x0, y0, x1, y1))

    def test_screenshot(self):
        path = self.app.screenshot(os.path.join(ARGS.workdir, "shell-window.png"))
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


class NoDisplayTest(unittest.TestCase):
    def test_without_a_display_one_line_and_a_failure_status(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        home = os.path.join(ARGS.workdir, "no-display")
        for sub in ("home", "cache", "data", "run"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        env.update(HOME=home + "/home", XDG_CACHE_HOME=home + "/cache",
                   XDG_DATA_HOME=home + "/data", XDG_RUNTIME_DIR=home + "/run")
        p = subprocess.run([ARGS.binary], env=env, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(p.returncode, 0)
        lines = p.stderr.splitlines()
        self.assertEqual(len(lines), 1, p.stderr)
        self.assertTrue(lines[0].startswith("morvi: "), lines[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--workdir", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.workdir = os.path.abspath(ARGS.workdir)
    os.makedirs(ARGS.workdir, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

#!/usr/bin/env python3
"""Fails when a source file includes a project header of a layer above its own.

Layers, lowest first: app/core <- backend <- the subsystems <- app <- shell.
Among the subsystems only the game client's launch reaches sideways, down
to the installed client and the crash logs: game, support <- launch. Each folder may include the prefixes in ALLOWED; tests and
test fixtures of a folder may also include the test support (testing/ and
the signing side of releases in tools/), App (app/), through which they
call bound methods, and the other subsystems whose state they set up.
"""
import re

from source_check import run, sources

BASE = ["app/core/"]
BACKEND = BASE + ["backend/"]
SUBSYSTEMS = ["launch/", "game/", "support/", "content/", "admin/", "music/"]

# Folder (longest match wins) -> the include prefixes it may use.
ALLOWED = {
    "app/core/": BASE,
    "backend/": BACKEND,
    **{s: BACKEND + [s] for s in SUBSYSTEMS},
    "launch/": BACKEND + ["launch/", "game/", "support/"],
    "app/": BACKEND + SUBSYSTEMS + ["app/"],
    "app/main.cpp": BACKEND + SUBSYSTEMS + ["app/", "shell/"],
    "shell/": BACKEND + SUBSYSTEMS + ["app/", "shell/"],
    "testing/": BACKEND + SUBSYSTEMS + ["app/", "testing/"],
    "tools/": BACKEND + SUBSYSTEMS + ["app/", "testing/", "tools/"],
    "bench/": BACKEND + SUBSYSTEMS + ["app/", "shell/", "testing/", "tools/", "bench/"],
}
TEST_EXTRA = ["app/", "testing/", "tools/"] + SUBSYSTEMS
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def is_test(rel):
    name = rel.rsplit("/", 1)[-1]
    return "_test" in name or "fixture" in name or name.startswith("fake_")


def rules_for(rel):
    best = None
    for prefix in ALLOWED:
        if (rel == prefix or rel.startswith(prefix)) and (best is None or len(prefix) > len(best)):
            best = prefix
    return None if best is None else ALLOWED[best]


def check(root):
    faults = []
    for rel, text in sources(root):
        allowed = rules_for(rel)
        if allowed is None:
            continue
        if is_test(rel):
            allowed = allowed + TEST_EXTRA
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            if "/" not in inc:
                continue  # a header of the same folder or a system one
            if not any(inc.startswith(p) for p in allowed):
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{rel}:{line}: includes \"{inc}\", which its layer may not use")
    return faults


if __name__ == "__main__":
    run(__doc__, check, "layer check", "wrong-way include(s)", "every include goes down the layers")

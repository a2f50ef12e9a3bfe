#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or
when a library links one above its own.

Layers, lowest first: app/core <- backend <- net <- the subsystems <- app <-
shell. net holds what several subsystems share (the loopback server, the
verified download). Among the subsystems, content/media builds on content,
admin on both, and the game client's launch on the installed client and
the crash logs (game, support <- launch). Each folder is one library
(LIBRARIES) and may use the folders USES names, and what those use in turn.
Tests and test fixtures of a folder may also include the test support
(testing/ and the signing side of releases in tools/), App (app/), through
which they call bound methods, and the other subsystems whose state they
set up.

With --links (written by CMake at configure time: one line per target, its
folder and the targets it links, tab-separated), a library that links the
library of a folder its own may not use fails too.
"""
import re

from source_check import run, sources

SUBSYSTEMS = ["game/", "support/", "content/", "content/media/", "admin/", "music/", "launch/"]

# Folder -> the folders it uses directly (each also uses what those use).
USES = {
    "app/core/": [],
    "backend/": ["app/core/"],
    "net/": ["backend/"],
    "game/": ["net/"],
    "support/": ["net/"],
    "content/": ["net/"],
    "content/media/": ["content/"],
    "admin/": ["content/media/"],
    "music/": ["net/"],
    "launch/": ["game/", "support/"],
    "app/": ["launch/", "admin/", "music/"],
    "app/main.cpp": ["app/", "shell/"],
    "shell/": ["app/"],
    "testing/": ["app/"],
    "tools/": ["testing/"],
    "bench/": ["shell/", "tools/"],
}
# The library each folder builds.
LIBRARIES = {
    "app/core/": "morvi_base",
    "backend/": "morvi_backend",
    "net/": "morvi_net",
    "game/": "morvi_game",
    "support/": "morvi_support",
    "content/": "morvi_content",
    "content/media/": "morvi_media",
    "admin/": "morvi_admin",
    "music/": "morvi_music",
    "launch/": "morvi_launch",
    "app/": "morvi_app",
    "shell/": "morvi_shell",
}
TEST_EXTRA = ["app/", "testing/", "tools/"] + SUBSYSTEMS
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def closure(folder):
    seen, todo = set(), [folder]
    while todo:
        f = todo.pop()
        for used in USES.get(f, []):
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def owner(rel):
    """The folder (longest match) that a path belongs to, or None."""
    best = None
    for prefix in USES:
        if (rel == prefix or rel.startswith(prefix)) and (best is None or len(prefix) > len(best)):
            best = prefix
    return best


def is_test(rel):
    name = rel.rsplit("/", 1)[-1]
    return "_test" in name or "fixture" in name or name.startswith("fake_")


def include_faults(root):
    faults = []
    for rel, text in sources(root):
        folder = owner(rel)
        if folder is None:
            continue
        allowed = closure(folder) | {folder}
        if folder == "app/main.cpp":
            allowed.add("app/")
        if is_test(rel):
            allowed |= set(TEST_EXTRA) | closure("testing/")
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            if "/" not in inc:
                continue  # a header of the same folder or a system one
            target = owner(inc)
            if target is not None and target not in allowed:
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{rel}:{line}: includes \"{inc}\", which its layer may not use")
    return faults


def link_faults(links_path):
    folder_of = {lib: folder for folder, lib in LIBRARIES.items()}
    faults = []
    with open(links_path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 3:
                continue
            target, links = parts[0], [l for l in parts[2].split(";") if l]
            folder = folder_of.get(target)
            if folder is None:
                continue  # a test program, a tool or a library outside the layers
            allowed = closure(folder) | {folder}
            for lib in links:
                used = folder_of.get(lib)
                if used is not None and used not in allowed:
                    faults.append(f"{target} ({folder}) links {lib} ({used}), which its layer may not use")
    return faults


def check(root, args):
    faults = include_faults(root)
    if args.links:
        faults += link_faults(args.links)
    return faults


if __name__ == "__main__":
    run(__doc__, check, "layer check", "wrong-way include(s) or link(s)",
        "every include and link goes down the layers",
        extra=[("--links", {"help": "the link data CMake writes (layer_links.txt)"})])

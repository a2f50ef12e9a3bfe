#!/usr/bin/env python3
"""Fails when a source file calls a function this project does not use.

Each banned function is listed with what to use instead; most are not
thread-safe, and every bound call runs on a worker of its own. Production
code also starts no thread of its own and detaches none: threads are
started through app/core/thread_util.h (which Worker uses) and joined.
"""
import re

from source_check import run, sources

BANNED = {
    "strerror": "ErrorText (app/core/text_util.h), which uses strerror_r",
    "localtime": "localtime_r",
    "gmtime": "gmtime_r",
    "ctime": "strftime with localtime_r",
    "asctime": "strftime",
    "strtok": "std::string_view and find",
    "rand": "RandomBytes (app/core/random_id.h)",
    "srand": "RandomBytes (app/core/random_id.h)",
    "tmpnam": "mkstemp",
}
# A call: the name not preceded by a letter, digit, "_", "." or "->" (a
# member of the same name), then "(".
CALL = re.compile(r"(?<![\w.>])(?:std::|::)?(" + "|".join(BANNED) + r")\s*\(")
# Production sources: the library folders and the shell, not their tests.
PRODUCTION = re.compile(
    r"^(app|backend|net|game|launch|support|shell|content|admin|music)/(?!.*_test\.cpp$)")
# Where threads are made.
THREAD_OWNERS = {
    "app/core/thread_util.cpp": "the one place threads are started",
    "shell/shell.cpp": "the start-up thread beside the window, joined before it returns",
}
DETACH = re.compile(r"(?:\.|->)\s*detach\s*\(")
# A thread made in place: std::thread(...), std::jthread t{...}.
BARE_THREAD = re.compile(r"(?<![\w:])std::j?thread\s*(?:[A-Za-z_]\w*\s*)?[({]")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')


def check(root):
    faults = []
    for rel, text in sources(root):
        # Blank out comments and strings, keeping the line breaks.
        blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
        code = STRING.sub(blank, COMMENT.sub(blank, text))
        for m in CALL.finditer(code):
            line = code.count("\n", 0, m.start()) + 1
            name = m.group(1)
            faults.append(f"{rel}:{line}: {name}() is banned here; use {BANNED[name]}")
        if PRODUCTION.match(rel) and rel not in THREAD_OWNERS:
            for pattern, what in ((DETACH, "detach() is banned: join the thread"),
                                  (BARE_THREAD, "a bare std::thread is banned: use "
                                                "StartThread (app/core/thread_util.h) or Worker")):
                for m in pattern.finditer(code):
                    line = code.count("\n", 0, m.start()) + 1
                    faults.append(f"{rel}:{line}: {what}")
    return faults


if __name__ == "__main__":
    run(__doc__, check, "banned-function check", "call(s)",
        "none of the banned functions is called")

#!/usr/bin/env python3
"""Fails when a source file calls a function this project does not use.

Each banned function is listed with what to use instead; most are not
thread-safe, and every bound call runs on a worker of its own.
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
    return faults


if __name__ == "__main__":
    run(__doc__, check, "banned-function check", "call(s)",
        "none of the banned functions is called")

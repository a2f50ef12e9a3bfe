"""What the source checks share: walking the tree and reporting."""
import argparse
import pathlib
import sys

SOURCES = (".cpp", ".h", ".cc", ".hpp")
SKIP = ("build/", "node_modules/", "testdata/")


def sources(root):
    """(relative path, text) of every C++ source under root."""
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root).as_posix()
        if path.is_file() and rel.endswith(SOURCES) and not rel.startswith(SKIP):
            yield rel, path.read_text(errors="replace")


def run(doc, check, name, what, clean, extra=None):
    """Runs check(root) -> faults (check(root, args) when the script takes
    `extra` arguments, (flag, argparse options) pairs); prints them and exits
    non-zero on any."""
    parser = argparse.ArgumentParser(description=doc)
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent)
    for flag, options in extra or []:
        parser.add_argument(flag, **options)
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    faults = check(root, args) if extra else check(root)
    for f in faults:
        print(f, file=sys.stderr)
    if faults:
        print(f"{name}: {len(faults)} {what}", file=sys.stderr)
        sys.exit(1)
    print(f"{name}: {clean}")

#!/usr/bin/env python3
"""Applies the workspace fix-all to a copy of a mod and compares the findings of a fresh start.

Usage: fix_all_roundtrip.py SERVER RULES_DIR MOD_DIR [--language hoi4] [--keep DIR]

Copies MOD_DIR to a temporary folder, starts SERVER on it with workspace-wide diagnostics and
RULES_DIR as the rules cache, waits for the scan, runs fixAllWorkspace, applies the returned
workspace edit to the copy as an editor does (UTF-16 positions, a byte-order mark kept out of the
count), restarts the server and prints the findings (file, code, message) of both starts by code:
those that went, and those that came, then runs fixAllWorkspace once more on the fixed copy (its
edit is not applied). Exits 1 when a finding of a code that fix-all fixes came, or when the second
fixAllWorkspace still had edits to make: one pass does all that fix-all does.
"""
import argparse
import collections
import json
import os
import shutil
import sys
import tempfile
import urllib.parse

from lsp_roundtrip import Client, apply_edit


def findings(client, root):
    prefix = "file://" + urllib.parse.quote(root) + "/"
    out = collections.Counter()
    fixable = set()
    for uri, diagnostics in client.published.items():
        path = urllib.parse.unquote(uri[len(prefix):]) if uri.startswith(prefix) else uri
        for d in diagnostics:
            out[(path, str(d.get("code", "-")), d["message"])] += 1
            fix = (d.get("data") or {}).get("qelvokFix") if isinstance(d.get("data"), dict) else None
            if fix and not fix.get("suggestion") and not fix.get("cursorOnly"):
                fixable.add(str(d.get("code", "-")))
    return out, fixable


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("rules")
    parser.add_argument("mod")
    parser.add_argument("--language", default="hoi4")
    parser.add_argument("--keep", help="copy the mod here (it must not exist) and keep it")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qelvok-fixall-")
    root = args.keep or os.path.join(work, "mod")
    shutil.copytree(args.mod, root)
    root = os.path.realpath(root)
    try:
        first = Client(args.server, root, os.path.abspath(args.rules), args.language, os.path.join(work, "cache1"))
        first.wait_scan()
        before, fixable = findings(first, root)
        answer = first.request("workspace/executeCommand", {"command": "fixAllWorkspace"})
        first.stop()
        print("fixAllWorkspace:", answer.get("result"))
        files = sum(apply_edit(edit, root) for edit in first.edits)
        print("edited files:", files)
        second = Client(args.server, root, os.path.abspath(args.rules), args.language, os.path.join(work, "cache2"))
        second.wait_scan()
        after, _ = findings(second, root)
        again = second.request("workspace/executeCommand", {"command": "fixAllWorkspace"})
        second.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    gone = collections.Counter()
    came = collections.Counter()
    for (path, code, message), n in (before - after).items():
        gone[code] += n
    for (path, code, message), n in (after - before).items():
        came[code] += n
    print("%-8s %8s %8s %6s %6s" % ("code", "before", "after", "gone", "new"))
    for code in sorted({k[1] for k in before} | {k[1] for k in after}):
        b = sum(n for k, n in before.items() if k[1] == code)
        a = sum(n for k, n in after.items() if k[1] == code)
        print("%-8s %8d %8d %6d %6d" % (code, b, a, gone[code], came[code]))
    new_fixed = sum(came[code] for code in fixable)
    for (path, code, message), n in sorted((after - before).items()):
        print("new: %s %s %s (x%d)" % (path, code, message, n))
    print("fixable codes:", ", ".join(sorted(fixable)))
    left = [(urllib.parse.unquote(uri), edit) for change in second.edits
            for uri, edits in edit_lists(change) for edit in edits]
    print("second fixAllWorkspace:", again.get("result"))
    for uri, edit in left:
        start = edit["range"]["start"]
        print("left for a second pass: %s:%d:%d" % (uri, start["line"] + 1, start["character"] + 1))
    return 1 if new_fixed or left else 0


if __name__ == "__main__":
    sys.exit(main())

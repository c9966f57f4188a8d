#!/usr/bin/env python3
"""Applies formatWorkspace to a copy of a mod and compares the findings of a fresh start.

Usage: format_roundtrip.py SERVER RULES_DIR MOD_DIR [--language hoi4] [--settings JSON] [--encodings]
                           [--keep DIR]

Copies MOD_DIR to a temporary folder (`--encodings` first saves a few of its files as an editor may
have them: three `common/` files with non-ASCII text as Windows-1252, one of them with a comment
holding bytes that code page leaves undefined, and four long ones with CRLF line ends), starts
SERVER on it with workspace-wide diagnostics, RULES_DIR as the rules cache and the `formatting…`
settings of `--settings`, waits for the scan, runs formatWorkspace and applies the returned
workspace edit as an editor does: UTF-16 positions, lines ended by CRLF, CR or LF, a byte-order
mark kept out of the count and written back, a file that is no valid UTF-8 read and written as
Windows-1252 with its undefined bytes kept. Then it restarts the server on the formatted copy and
prints the findings (file, code, message) that went and those that came, and runs formatWorkspace
once more. Exits 1 when a finding changed or the second formatWorkspace still had edits to make:
formatting changes no meaning and one pass does all it does.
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


def resave(root):
    """Saves a few files as Windows-1252 or with CRLF line ends; the paths changed."""
    done = []
    cp1252 = crlf = 0
    for folder, dirs, names in os.walk(os.path.join(root, "common")):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if not name.endswith(".txt"):
                continue
            raw = open(path, "rb").read()
            if raw.startswith(b"\xef\xbb\xbf") or b"\r" in raw:
                continue
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                continue
            if cp1252 < 3 and any(ord(c) > 127 for c in text):
                try:
                    data = text.encode("cp1252")
                except UnicodeEncodeError:
                    continue
                if cp1252 == 0:
                    data = b"# undefined \x81\x9d bytes\n" + data
                open(path, "wb").write(data)
                cp1252 += 1
                done.append(("Windows-1252", path))
            elif crlf < 4 and len(text) > 2000 and all(ord(c) < 128 for c in text):
                open(path, "wb").write(text.replace("\n", "\r\n").encode("utf-8"))
                crlf += 1
                done.append(("CRLF", path))
    return done


def findings(client, root):
    prefix = "file://" + urllib.parse.quote(root) + "/"
    out = collections.Counter()
    for uri, diagnostics in client.published.items():
        path = urllib.parse.unquote(uri[len(prefix):]) if uri.startswith(prefix) else uri
        for d in diagnostics:
            out[(path, str(d.get("code", "-")), d["message"])] += 1
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("rules")
    parser.add_argument("mod")
    parser.add_argument("--language", default="hoi4")
    parser.add_argument("--settings", default="{}", help="formatting settings, a JSON object")
    parser.add_argument("--encodings", action="store_true", help="save a few files as Windows-1252 or with CRLF")
    parser.add_argument("--keep", help="copy the mod here (it must not exist) and keep it")
    args = parser.parse_args()
    settings = json.loads(args.settings)
    work = tempfile.mkdtemp(prefix="qelvok-format-")
    root = args.keep or os.path.join(work, "mod")
    shutil.copytree(args.mod, root)
    root = os.path.realpath(root)
    rules = os.path.abspath(args.rules)
    try:
        if args.encodings:
            for kind, path in resave(root):
                print("saved as %s: %s" % (kind, os.path.relpath(path, root)))
        first = Client(args.server, root, rules, args.language, os.path.join(work, "cache1"), settings)
        first.wait_scan()
        before = findings(first, root)
        answer = first.request("workspace/executeCommand", {"command": "formatWorkspace"})
        first.stop()
        print("formatWorkspace:", answer.get("result", answer.get("error")))
        print("edited files:", sum(apply_edit(edit, root) for edit in first.edits))
        second = Client(args.server, root, rules, args.language, os.path.join(work, "cache2"), settings)
        second.wait_scan()
        after = findings(second, root)
        again = second.request("workspace/executeCommand", {"command": "formatWorkspace"})
        second.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("findings before: %d, after: %d" % (sum(before.values()), sum(after.values())))
    for (path, code, message), n in sorted((before - after).items()):
        print("went: %s %s %s (x%d)" % (path, code, message, n))
    for (path, code, message), n in sorted((after - before).items()):
        print("came: %s %s %s (x%d)" % (path, code, message, n))
    print("second formatWorkspace:", again.get("result", again.get("error")))
    left = [(urllib.parse.unquote(uri), len(edits)) for change in second.edits for uri, edits in edit_lists(change)]
    for uri, n in left:
        print("left for a second pass: %s (%d edits)" % (uri, n))
    return 1 if before != after or left else 0


if __name__ == "__main__":
    sys.exit(main())

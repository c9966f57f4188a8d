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
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


class Client:
    def __init__(self, server, root, rules, language, cache):
        self.proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.lock = threading.Condition()
        self.responses = {}
        self.published = {}
        self.edits = []
        self.next_id = 1
        self.last_message = time.monotonic()
        threading.Thread(target=self._read, daemon=True).start()
        folder = "file://" + urllib.parse.quote(root)
        self.request("initialize", {
            "processId": None, "rootUri": None,
            "workspaceFolders": [{"uri": folder, "name": "mod"}],
            "initializationOptions": {"rulesCache": rules, "language": language, "cacheDir": cache,
                                      "workspaceWideDiagnostics": True},
            "capabilities": {"workspace": {"workspaceFolders": True, "applyEdit": True}}})
        self.notify("initialized", {})

    def _send(self, message):
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def _read(self):
        out = self.proc.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    return
                line = line.strip()
                if not line:
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            message = json.loads(out.read(length))
            with self.lock:
                self.last_message = time.monotonic()
                if "method" in message and "id" in message:
                    if message["method"] == "workspace/applyEdit":
                        self.edits.append(message["params"]["edit"])
                        self._send({"jsonrpc": "2.0", "id": message["id"], "result": {"applied": True}})
                    else:
                        self._send({"jsonrpc": "2.0", "id": message["id"], "result": None})
                elif "id" in message:
                    self.responses[message["id"]] = message
                elif message.get("method") == "textDocument/publishDiagnostics":
                    self.published[message["params"]["uri"]] = message["params"]["diagnostics"]
                self.lock.notify_all()

    def notify(self, method, params):
        with self.lock:
            self._send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method, params, timeout=600):
        with self.lock:
            number = self.next_id
            self.next_id += 1
            self._send({"jsonrpc": "2.0", "id": number, "method": method, "params": params})
            if not self.lock.wait_for(lambda: number in self.responses, timeout):
                raise RuntimeError(method + ": no answer")
            return self.responses.pop(number)

    def wait_scan(self, timeout=1800):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            report = self.request("workspace/executeCommand", {"command": "getSetupReport"}).get("result") or {}
            running = (report.get("status") or {}).get("scanInProgress", True)
            if report.get("lastScan") and not running:
                break
            time.sleep(0.5)
        else:
            raise RuntimeError("the scan did not end")
        # The publications of the scan's last files may still be on their way: wait for a quiet spell,
        # polled (a condition wait on the clock would sleep its whole bound, no message waking it).
        quiet_until = time.monotonic() + 60
        while time.monotonic() < quiet_until:
            with self.lock:
                if time.monotonic() - self.last_message > 2:
                    break
            time.sleep(0.05)

    def stop(self):
        try:
            self.request("shutdown", None, 60)
            self.notify("exit", None)
            self.proc.wait(60)
        except Exception:
            self.proc.kill()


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


def line_starts(text):
    starts = [0]
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\r" and i + 1 < len(text) and text[i + 1] == "\n":
            i += 1
        if c in "\r\n":
            starts.append(i + 1)
        i += 1
    return starts


def offset(text, starts, position):
    at = starts[min(position["line"], len(starts) - 1)]
    units = position["character"]
    while units > 0 and at < len(text) and text[at] not in "\r\n":
        units -= 2 if ord(text[at]) > 0xFFFF else 1
        at += 1
    return at


def edit_lists(edit):
    """The (uri, text edits) pairs of a workspace edit."""
    changes = dict(edit.get("changes") or {})
    for change in edit.get("documentChanges") or []:
        changes[change["textDocument"]["uri"]] = change["edits"]
    return changes.items()


def apply_edit(edit, root):
    prefix = "file://" + urllib.parse.quote(root) + "/"
    files = 0
    for uri, edits in edit_lists(edit):
        path = os.path.join(root, urllib.parse.unquote(uri[len(prefix):]))
        raw = open(path, "rb").read()
        bom = raw.startswith(b"\xef\xbb\xbf")
        text = raw[3:].decode("utf-8") if bom else raw.decode("utf-8")
        starts = line_starts(text)
        spans = sorted((offset(text, starts, e["range"]["start"]), offset(text, starts, e["range"]["end"]),
                        e["newText"]) for e in edits)
        for begin, end, new in reversed(spans):
            text = text[:begin] + new + text[end:]
        open(path, "wb").write((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))
        files += 1
    return files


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

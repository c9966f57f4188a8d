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
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


class Client:
    def __init__(self, server, root, rules, language, cache, settings):
        self.proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.lock = threading.Condition()
        self.responses = {}
        self.published = {}
        self.edits = []
        self.next_id = 1
        self.last_message = time.monotonic()
        threading.Thread(target=self._read, daemon=True).start()
        options = {"rulesCache": rules, "language": language, "cacheDir": cache, "workspaceWideDiagnostics": True}
        options.update(settings)
        self.request("initialize", {
            "processId": None, "rootUri": None,
            "workspaceFolders": [{"uri": "file://" + urllib.parse.quote(root), "name": "mod"}],
            "initializationOptions": options,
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

    def wait_scan(self, timeout=1800, quiet=2.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            report = self.request("workspace/executeCommand", {"command": "getSetupReport"}).get("result") or {}
            if report.get("lastScan") and not (report.get("status") or {}).get("scanInProgress", True):
                break
            time.sleep(0.5)
        else:
            raise RuntimeError("the scan did not end")
        # The publications of the scan's last files may still be on their way: wait for a quiet spell
        # (polled: a condition wait would sleep through it, no message waking it).
        while time.monotonic() < deadline:
            with self.lock:
                if time.monotonic() - self.last_message > quiet:
                    return
            time.sleep(0.05)

    def stop(self):
        try:
            self.request("shutdown", None, 60)
            self.notify("exit", None)
            self.proc.wait(60)
        except Exception:
            self.proc.kill()


def read_text(path):
    """The text an editor shows and how to write it back: (text, encoding, byte-order mark)."""
    raw = open(path, "rb").read()
    bom = raw.startswith(b"\xef\xbb\xbf")
    try:
        text = raw.decode("utf-8")
        return (text[1:] if bom else text), "utf-8", bom
    except UnicodeDecodeError:
        # Windows-1252; an undefined byte stays a lone surrogate, one UTF-16 unit as the server's U+FFFD.
        return raw[3 if bom else 0:].decode("cp1252", errors="surrogateescape"), "cp1252", bom


def write_text(path, text, encoding, bom):
    open(path, "wb").write((b"\xef\xbb\xbf" if bom else b"") + text.encode(encoding, errors="surrogateescape"))


def line_starts(text):
    return [0] + [m.end() for m in re.finditer(r"\r\n|\r|\n", text)]


def offset(text, starts, position):
    if position["line"] >= len(starts):
        return len(text)
    at = starts[position["line"]]
    units = position["character"]
    while units > 0 and at < len(text) and text[at] not in "\r\n":
        units -= 2 if ord(text[at]) > 0xFFFF else 1
        at += 1
    return at


def edit_lists(edit):
    changes = collections.defaultdict(list)
    for uri, edits in (edit.get("changes") or {}).items():
        changes[uri].extend(edits)
    for change in edit.get("documentChanges") or []:
        changes[change["textDocument"]["uri"]].extend(change["edits"])
    return changes.items()


def apply_edit(edit, root):
    prefix = "file://" + urllib.parse.quote(root) + "/"
    files = 0
    for uri, edits in edit_lists(edit):
        path = os.path.join(root, urllib.parse.unquote(uri[len(prefix):]))
        text, encoding, bom = read_text(path)
        starts = line_starts(text)
        spans = sorted((offset(text, starts, e["range"]["start"]), offset(text, starts, e["range"]["end"]),
                        e["newText"]) for e in edits)
        for before, after in zip(spans, spans[1:]):
            if before[1] > after[0]:
                raise RuntimeError("overlapping edits in " + uri)
        for begin, end, new in reversed(spans):
            text = text[:begin] + new + text[end:]
        write_text(path, text, encoding, bom)
        files += 1
    return files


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

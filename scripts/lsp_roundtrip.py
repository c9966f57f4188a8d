"""The LSP client and the workspace-edit application the round-trip scripts share.

`Client` starts a server on a mod folder with workspace-wide diagnostics, answers its requests
(a `workspace/applyEdit` is kept in `edits` and answered applied), keeps the findings published
and waits for the scan to end; `apply_edit` applies a workspace edit to the files on disk as an
editor does: UTF-16 positions, lines ended by CRLF, CR or LF, a byte-order mark kept out of the
count and written back, a file that is no valid UTF-8 read and written as Windows-1252 with its
undefined bytes kept.
"""
import collections
import json
import os
import re
import subprocess
import threading
import time
import urllib.parse


class Client:
    def __init__(self, server, root, rules, language, cache, settings=None):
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
        options.update(settings or {})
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

#!/usr/bin/env python3
"""Counts the entity renames a server refuses on a mod, by the reason of the refusal.

Usage: rename_refusals.py SERVER RULES_DIR MOD_DIR [--language hoi4] [--jobs 2] [--limit N]
                          [--show 5] [--timeout 1800] [--types a,b] [--rename]

Starts SERVER on MOD_DIR with RULES_DIR as the rules cache (the cache folder is a temporary one;
the mod is only read), waits for "Workspace validation complete", lists the entities through the
flat textDocument/documentSymbol outline of every script file (the instances the index records,
subtypes left out) and asks textDocument/prepareRename at each entity's first definition, `--jobs`
requests at a time. Prints how many were asked, how many opened the rename box, and the refusals
by kind: a value standing where the rules do not describe whether it names the entity, a value
passed to a parameter whose place cannot be told, a block read with uncertain uses, files the scan
left unread, and others; then the first `--show` of each kind with their messages. `--rename`
asks textDocument/rename at the same places too (the new name is the old one with "_rn" added;
the edits are not applied), counts its answers alike and lists the entities where the two
requests answer differently. `--types` asks only the entities of the types named, `--limit`
only the first N (sorted by type, then name). Exits 2 when the server cannot be driven to the end.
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

# Refusal kinds, matched in order against the message; the last takes the rest.
KINDS = [
    ("unplaced", "stands where the rules do not describe whether it names"),
    ("untold parameter", "which its body uses where what the value names cannot be told"),
    ("uncertain block", "more name templates than their combinations are read for"),
    ("unread files", "the scan left"),
    ("other", ""),
]
# The kinds of place an untold refusal names, each after its place.
PLACE_KINDS = ["a key no rule matches there", "a block the rules do not describe",
               "a block the rules read as ignored", "a file no type's path covers"]


class Client:
    def __init__(self, server, root, rules, language, cache):
        self.proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.lock = threading.Condition()
        self.responses = {}
        self.validated = None
        self.next_id = 1
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()
        self.folder = "file://" + urllib.parse.quote(root)
        answer = self.request("initialize", {
            "processId": None, "rootUri": None,
            "workspaceFolders": [{"uri": self.folder, "name": "mod"}],
            "initializationOptions": {"rulesCache": rules, "language": language, "cacheDir": cache},
            "capabilities": {"workspace": {"workspaceFolders": True},
                             "textDocument": {"rename": {"prepareSupport": True}}}})
        if "error" in answer:
            raise RuntimeError("initialize: " + json.dumps(answer["error"]))
        self.notify("initialized", {})

    def _send(self, message):
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def _read(self):
        out = self.proc.stdout
        try:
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
                if length is None:
                    continue
                message = json.loads(out.read(length))
                with self.lock:
                    if "method" in message and "id" in message:
                        self._send({"jsonrpc": "2.0", "id": message["id"], "result": None})
                    elif "id" in message:
                        self.responses[message["id"]] = message
                    elif message.get("method") == "window/logMessage":
                        text = (message.get("params") or {}).get("message", "")
                        if text.startswith("Workspace validation complete"):
                            self.validated = text
                    self.lock.notify_all()
        finally:
            with self.lock:
                self.closed = True
                self.lock.notify_all()

    def notify(self, method, params):
        with self.lock:
            self._send({"jsonrpc": "2.0", "method": method, "params": params})

    def send(self, method, params):
        """Sends a request; its number, for `answer`."""
        with self.lock:
            number = self.next_id
            self.next_id += 1
            self._send({"jsonrpc": "2.0", "id": number, "method": method, "params": params})
            return number

    def answer(self, number, timeout=600):
        with self.lock:
            if not self.lock.wait_for(lambda: number in self.responses or self.closed, timeout):
                raise RuntimeError("request %d: no answer in %d s" % (number, timeout))
            if number not in self.responses:
                raise RuntimeError("the server closed its output")
            return self.responses.pop(number)

    def request(self, method, params, timeout=600):
        return self.answer(self.send(method, params), timeout)

    def wait_validated(self, timeout):
        with self.lock:
            if not self.lock.wait_for(lambda: self.validated is not None or self.closed, timeout):
                raise RuntimeError("no \"Workspace validation complete\" in %d s" % timeout)
            if self.validated is None:
                raise RuntimeError("the server closed its output during the scan")
            return self.validated

    def stop(self):
        try:
            self.request("shutdown", None, 60)
            self.notify("exit", None)
            self.proc.wait(60)
        except Exception:
            self.proc.kill()


def script_files(root):
    """The mod's files other than localisation, in path order."""
    out = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.lower().endswith(".yml"):
                out.append(os.path.join(folder, name))
    return out


def in_batches(client, method, params_list, jobs):
    """Each request's answer, at most `jobs` outstanding at a time, in the order given."""
    pending = collections.deque()
    for params in params_list:
        pending.append(client.send(method, params))
        if len(pending) >= jobs:
            yield client.answer(pending.popleft())
    while pending:
        yield client.answer(pending.popleft())


def utf16_units(text):
    return sum(2 if ord(c) > 0xFFFF else 1 for c in text)


def read_lines(uri, cache):
    if uri not in cache:
        path = urllib.parse.unquote(uri[len("file://"):])
        try:
            raw = open(path, "rb").read()
        except OSError:
            raw = b""
        if raw.startswith(b"\xef\xbb\xbf"):
            raw = raw[3:]
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            text = raw.decode("cp1252", errors="replace")
        cache[uri] = re.split(r"\r\n|\r|\n", text)
    return cache[uri]


def name_position(uri, line, character, name, cache):
    """Where the name is written: at the outline's position, or (for a type named by a field, whose
    outline points at the block's key) its first whole-word spelling from that line on."""
    lines = read_lines(uri, cache)
    word = re.compile(r"(?<![\w.:@$-])" + re.escape(name) + r"(?![\w.:@$-])", re.IGNORECASE)
    for number in range(line, min(len(lines), line + 200)):
        text = lines[number]
        for match in word.finditer(text):
            at = utf16_units(text[:match.start()])
            if number > line or at >= character:
                return number, at
    return line, character


def entities(client, root, jobs):
    """(type, name) -> (uri, line, character) of its first definition's name."""
    files = script_files(root)
    uris = ["file://" + urllib.parse.quote(path) for path in files]
    params = [{"textDocument": {"uri": uri}} for uri in uris]
    found = {}
    for answer in in_batches(client, "textDocument/documentSymbol", params, jobs):
        texts = {}  # the answer's file, read once
        for symbol in answer.get("result") or []:
            location = symbol.get("location")
            if symbol.get("kind") != 23 or not symbol.get("containerName") or not location:
                continue  # variables and the tree outline carry no entity type
            key = (symbol["containerName"], symbol["name"])
            start = location["range"]["start"]
            at = (location["uri"],) + name_position(location["uri"], start["line"], start["character"],
                                                    symbol["name"], texts)
            if key not in found or at < found[key]:
                found[key] = at
    return found


def kind_of(message):
    for kind, marker in KINDS:
        if marker in message:
            return kind
    return KINDS[-1][0]


class Tally:
    """The answers of one request at each entity's definition."""

    def __init__(self, method):
        self.method = method
        self.seconds = 0.0
        self.outcome = {}  # (type, name) -> "opened", "nothing" or a refusal kind
        self.refused = collections.defaultdict(list)  # kind -> [(key, message)]

    def ask(self, client, keys, params, jobs):
        began = time.monotonic()
        for key, answer in zip(keys, in_batches(client, self.method, params, jobs)):
            if "error" in answer:
                message = answer["error"].get("message", "")
                kind = kind_of(message)
                self.refused[kind].append((key, message))
                self.outcome[key] = kind
            else:
                self.outcome[key] = "nothing" if answer.get("result") is None else "opened"
        self.seconds = time.monotonic() - began

    def print(self, found, where, show):
        outcomes = collections.Counter(self.outcome.values())
        print("%s: %.0f s, %d answered an edit or range, %d answered nothing, %d refused" % (
            self.method, self.seconds, outcomes["opened"], outcomes["nothing"], sum(map(len, self.refused.values()))))
        for kind, _ in KINDS:
            listed = self.refused.get(kind, [])
            types = collections.Counter(key[0] for key, _ in listed)
            print("  %-17s %6d  %s" % (kind, len(listed), ", ".join("%s %d" % item for item in sorted(types.items()))))
        # The untold refusals by the kind of their first place, and the places of each kind named.
        first = collections.Counter()
        named = collections.Counter()
        for _, message in self.refused.get("unplaced", []):
            reasons = re.findall(r"at line \d+ \((%s)\)" % "|".join(map(re.escape, PLACE_KINDS)), message)
            if reasons:
                first[reasons[0]] += 1
            named.update(reasons)
        for reason in PLACE_KINDS:
            if first[reason] or named[reason]:
                print("    unplaced at %-36s %6d first, %6d named" % (reason, first[reason], named[reason]))
        for kind, _ in KINDS:
            for (type_name, name), message in self.refused.get(kind, [])[:show]:
                print("  %s: %s %s at %s: %s" % (kind, type_name, name, where(found[(type_name, name)]), message))
        nothing = [key for key, outcome in self.outcome.items() if outcome == "nothing"]
        for type_name, name in nothing[:show]:
            print("  nothing: %s %s at %s" % (type_name, name, where(found[(type_name, name)])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("rules")
    parser.add_argument("mod")
    parser.add_argument("--language", default="hoi4")
    parser.add_argument("--jobs", type=int, default=2, help="requests outstanding at a time")
    parser.add_argument("--limit", type=int, help="ask only the first N entities")
    parser.add_argument("--types", help="ask only the entities of these types (joined by commas)")
    parser.add_argument("--show", type=int, default=5, help="refusals shown of each kind")
    parser.add_argument("--timeout", type=int, default=1800, help="seconds the scan may take")
    parser.add_argument("--rename", action="store_true",
                        help="also ask textDocument/rename (new name: the old one + '_rn') and list where it and "
                             "prepareRename disagree")
    args = parser.parse_args()
    root = os.path.realpath(args.mod)
    jobs = max(1, args.jobs)
    work = tempfile.mkdtemp(prefix="qelvok-refusals-")
    client = None
    tallies = [Tally("textDocument/prepareRename")]
    if args.rename:
        tallies.append(Tally("textDocument/rename"))
    try:
        client = Client(args.server, root, os.path.abspath(args.rules), args.language, os.path.join(work, "cache"))
        began = time.monotonic()
        print(client.wait_validated(args.timeout))
        print("scan: %.0f s" % (time.monotonic() - began))
        found = entities(client, root, jobs)
        keys = sorted(found)
        if args.types:
            keys = [k for k in keys if k[0] in args.types.split(",")]
        if args.limit is not None:
            keys = keys[:args.limit]
        params = [{"textDocument": {"uri": found[k][0]}, "position": {"line": found[k][1], "character": found[k][2]}}
                  for k in keys]
        tallies[0].ask(client, keys, params, jobs)
        if args.rename:
            renames = [dict(p, newName=k[1] + "_rn") for k, p in zip(keys, params)]
            tallies[1].ask(client, keys, renames, jobs)
    except RuntimeError as error:
        print("error:", error, file=sys.stderr)
        return 2
    finally:
        if client:
            client.stop()
        shutil.rmtree(work, ignore_errors=True)

    prefix = "file://" + urllib.parse.quote(root) + "/"

    def where(at):
        uri, line, character = at
        path = urllib.parse.unquote(uri[len(prefix):]) if uri.startswith(prefix) else uri
        return "%s:%d:%d" % (path, line + 1, character + 1)

    by_type = collections.Counter(k[0] for k in keys)
    print("entities: %d of %d listed (%s)" % (len(keys), len(found),
                                               ", ".join("%s %d" % item for item in sorted(by_type.items()))))
    for tally in tallies:
        tally.print(found, where, args.show)
    if args.rename:
        prepared, renamed = tallies[0].outcome, tallies[1].outcome
        differ = [k for k in keys if prepared.get(k) != renamed.get(k)]
        pairs = collections.Counter((prepared.get(k), renamed.get(k)) for k in differ)
        print("prepareRename and rename differ at %d entities%s" % (
            len(differ), "".join("; %s then %s: %d" % (a, b, n) for (a, b), n in sorted(pairs.items()))))
        for type_name, name in differ[:args.show]:
            print("  %s %s at %s: prepareRename %s, rename %s" % (
                type_name, name, where(found[(type_name, name)]), prepared.get((type_name, name)),
                renamed.get((type_name, name))))
    return 0


if __name__ == "__main__":
    sys.exit(main())

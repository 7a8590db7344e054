#!/usr/bin/env python3
"""Writes docs/classes.md: every late-bound member of the seven classes, from the dispatch
tables (through `tessela script`'s members request), described by the comment above the typed
member in the class's headers.

  scripts/class_reference.py build/tessela > docs/classes.md
  scripts/class_reference.py --check build/tessela docs/classes.md

A comment describes every declaration that follows it up to the next blank line or comment
(so one comment may serve a group); "---- section ----" lines describe nothing. Each member's
text must state its failure result (it says "fail" or "throw": "Cannot fail", "throws Failure
13", "-1 after a reported failure"). Both forms exit 1, naming the members whose text is
missing or names no failure; --check also fails when the file differs from what this writes."""
import json
import re
import subprocess
import sys

CLASSES = [
    ("Tessela.CConn", ["src/conn/cconn.h", "src/conn/data_object.h"]),
    ("Tessela.CBase", ["src/records/cbase.h", "src/conn/data_object.h", "src/format/numbers.h",
                       "src/format/barcode.h"]),
    ("Tessela.Menu", ["src/menu/menu.h", "src/conn/data_object.h"]),
    ("Tessela.DATA", ["src/format/data.h", "src/format/dates.h"]),
    ("Tessela.CType", ["src/format/ctype.h", "src/format/numbers.h"]),
    ("Tessela.treeview", ["src/widgets/treeview.h", "src/widgets/page_widget.h"]),
    ("Tessela.Calendar", ["src/widgets/calendar.h", "src/widgets/page_widget.h"]),
]


def members(tool, cls):
    req = json.dumps({"create": cls}) + "\n" + json.dumps({"object": 1, "members": True}) + "\n"
    out = subprocess.run([tool, "script"], input=req, capture_output=True, text=True, check=True)
    return json.loads(out.stdout.splitlines()[1])


def strip_nested(text):
    """text without what stands inside (), <>, {} and [] (the brackets kept)."""
    out, depth = [], 0
    for ch in text:
        if ch in "(<{[":
            if depth == 0:
                out.append(ch)
            depth += 1
        elif ch in ")>}]":
            depth = max(depth - 1, 0)
            if depth == 0:
                out.append(ch)
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def declared_names(decl):
    """The names a declaration introduces: a function's name, or each variable of a list."""
    flat = strip_nested(decl)
    head = flat.split("=", 1)[0]
    m = re.search(r"([A-Za-z_]\w*)\s*\(", head)
    if m:
        return [m.group(1)]
    names = []
    for piece in flat.split(","):
        found = re.findall(r"[A-Za-z_]\w*", piece.split("=", 1)[0])
        if found:
            names.append(found[-1])
    return names


def comments(headers):
    """name (upper case) -> the comment that describes its declaration in the headers."""
    found = {}
    for h in headers:
        block, attached, section, decl, body = [], False, False, "", 0
        for line in open(h, encoding="utf-8").read().splitlines():
            s = line.split("//", 1)[0].strip() if not line.strip().startswith("//") else line.strip()
            if body:  # inside a function body written in the header
                body += s.count("{") - s.count("}")
                continue
            if decl:
                decl += " " + s
            elif s.startswith("//"):
                text = s[2:].strip()
                if section or text.startswith("----"):
                    section = not (text.endswith("----") and (section or len(text) > 4))
                    continue
                if attached:
                    block, attached = [], False
                block.append(text)
                continue
            elif not s or s.startswith("#") or re.fullmatch(r"(public|private|protected):", s):
                block, attached = [], False
                continue
            else:
                decl = s
            if decl.count("(") != decl.count(")") or not decl.endswith((";", "{", "}")):
                continue  # the declaration goes on
            if block:
                for name in declared_names(decl.rstrip("{;} ")):
                    found.setdefault(name.upper(), " ".join(block))
                attached = True
            if decl.endswith("{") and "(" in decl:
                body = 1
            decl = ""
    return found


def signature(m):
    parts = []
    for p in m["params"]:
        text = ("ByRef " if p["byref"] else "") + p["name"]
        parts.append(f"[{text}]" if p["optional"] else text)
    return ", ".join(parts)


INTRO = """# Class reference

Every member the seven classes publish by name, as the script protocol, the page
engine and the Python client reach them; the typed C++ members have the same names
(the class's header). `ByRef` arguments are given back; `[optional]` ones may be left
out. Names ignore letter case. Unless a line says otherwise, a data-class member
(CConn, CBase, Menu) ends a failure in the common error path: `LastError` gets
"number - description", the report goes to the event log and — with `IsWeb` true —
into the page, and the member returns its failure result (below). The members of DATA,
CType, treeview and Calendar pass their failures to the caller. Conversion of an
argument fails with 13 (6 for an overflow), a wrong argument count with 450.
"""


def reference(tool):
    """The reference text, and the members whose description is missing or names no failure."""
    out, faults = [INTRO], []
    for cls, headers in CLASSES:
        r = members(tool, cls)
        notes = comments(headers)
        out.append(f"## {cls}\n")
        out.append("| member | kind | arguments | what it does, and its failure result |")
        out.append("|---|---|---|---|")
        seen = set()
        for m in r["members"]:
            key = (m["name"].upper(), m["kind"])
            if key in seen:
                continue
            seen.add(key)
            if m["kind"] == "set" and (m["name"].upper(), "get") in seen:
                continue  # shown with its getter
            kinds = {x["kind"] for x in r["members"] if x["name"].upper() == m["name"].upper()}
            kind = "property" if kinds >= {"get", "set"} else {"get": "read-only", "set": "write-only", "method": "method"}[m["kind"]]
            args = signature(m) if m["kind"] != "set" else ""
            text = notes.get(m["name"].upper(), "")
            if not text:
                faults.append(f"{cls}.{m['name']}: no description")
            elif not re.search(r"fail|throw", text, re.IGNORECASE):
                faults.append(f"{cls}.{m['name']}: no failure result")
            text = text.replace("|", "\\|")
            out.append(f"| `{m['name']}` | {kind} | {args} | {text} |")
        out.append("")
    return "\n".join(out) + "\n", faults


def main():
    args = sys.argv[1:]
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if len(args) != (2 if check else 1):
        sys.exit(__doc__)
    text, faults = reference(args[0])
    if check:
        if open(args[1], encoding="utf-8").read() != text:
            faults.append(f"{args[1]} is not what scripts/class_reference.py writes; regenerate it")
    else:
        sys.stdout.write(text)
    for f in faults:
        print(f, file=sys.stderr)
    sys.exit(1 if faults else 0)


main()

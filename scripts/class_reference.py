#!/usr/bin/env python3
"""Writes docs/classes.md: every late-bound member of the seven classes, and of the record-set
objects a page reaches through CConn, from the dispatch tables (through `tessela script`'s
members request), described by the comment above the typed member in the class's headers.

  scripts/class_reference.py build/tessela > docs/classes.md
  scripts/class_reference.py --check build/tessela docs/classes.md

A comment describes every declaration that follows it up to the next blank line or comment
(so one comment may serve a group); "---- section ----" lines describe nothing. Each member's
text must state its failure result (it says "fail" or "throw": "Cannot fail", "throws Failure
13", "-1 after a reported failure"). Both forms exit 1, naming the members whose text is
missing or names no failure; --check also fails when the file differs from what this writes."""
import json
import os
import re
import subprocess
import sys
import tempfile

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


# The record-set objects, reached as a page reaches them: CConn's conex, a set RunSQL returns,
# one of its fields, the connection's Errors and one error in them. Name: the dispatch
# table's; aliases: late-bound names whose typed member is spelt otherwise.
# Each is described by the body of its typed class in the record-set header.
RECORDSET_HEADER = "src/recordset/recordset.h"
REACHED = [
    ("Connection", "Connection", {"CONNECTIONSTRING": "MASKED_CONNECTION_STRING"}),
    ("Recordset", "Recordset", {"EOF": "ISEOF", "BOF": "ISBOF", "COLLECT": "VALUE"}),
    ("Field", "Field", {}),
    ("Errors", "ErrorCollection", {}),
    ("Error", "Error", {}),
]
REACH = [
    {"create": "Tessela.CConn"},
    {"object": 1, "call": "OpenConn"},
    {"object": 1, "get": "conex"},
    {"object": 2, "call": "Execute", "args": ["create table t (k int primary key)"]},
    {"object": 1, "call": "RunSQL", "args": ["select k from t"]},
    {"object": 3, "get": "Fields", "args": [0]},
    {"object": 2, "get": "Errors"},
    {"object": 2, "call": "Execute", "args": ["selec"]},
    {"object": 5, "get": "Item", "args": [0]},
]


def reached_members(tool):
    """class name -> its members request's reply, for the objects REACH makes (2 to 6)."""
    with tempfile.TemporaryDirectory() as d:
        db = "Provider=SQLite;Data Source=" + os.path.join(d, "reach.db")
        lines = [json.dumps(r) for r in REACH]
        lines += [json.dumps({"object": n, "members": True}) for n in range(2, 2 + len(REACHED))]
        out = subprocess.run([tool, "script", "--create", "--db", db], input="\n".join(lines) + "\n",
                             capture_output=True, text=True, check=True)
    replies = [json.loads(x) for x in out.stdout.splitlines()[len(REACH):]]
    return {r["class"]: r for r in replies}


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


def source(path):
    """A header named by its place under src/: public headers live in include/tessela/."""
    public = os.path.join("include/tessela", os.path.relpath(path, "src"))
    return public if path.startswith("src/") and os.path.exists(public) else path


def class_body(header, cls):
    """The lines of the header's class `cls`, from its opening line to its closing one."""
    lines = open(source(header), encoding="utf-8").read().splitlines()
    start = next(i for i, l in enumerate(lines)
                 if re.match(rf"class (?:TESSELA_API )?{cls}\b.*{{$", l))
    end = next(i for i in range(start, len(lines)) if lines[i] == "};")
    return lines[start + 1:end]


def comments(headers, lines_of=None):
    """name (upper case) -> the comment that describes its declaration in the headers (or in
    the lines lines_of gives for each)."""
    found = {}
    for h in headers:
        block, attached, section, decl, body = [], False, False, "", 0
        text = lines_of(h) if lines_of else open(source(h), encoding="utf-8").read().splitlines()
        for line in text:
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

The record-set objects come last: the Connection that CConn's `conex` holds, the Recordset
that `RunSQL` and `OpenTable` return, its Field, and the connection's Errors and each Error in
them. Their members pass every failure to the caller, and each failure also replaces what the
connection's Errors hold.
"""


def reference(tool):
    """The reference text, and the members whose description is missing or names no failure."""
    out, faults = [INTRO], []
    reached = reached_members(tool)
    tables = [(cls, members(tool, cls), comments(headers)) for cls, headers in CLASSES]
    for cls, typed_class, aliases in REACHED:
        notes = comments([RECORDSET_HEADER], lambda h: class_body(h, typed_class))
        for name, typed in aliases.items():
            if typed in notes:
                notes[name] = notes[typed]
        tables.append((cls, reached[cls], notes))
    for cls, r, notes in tables:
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

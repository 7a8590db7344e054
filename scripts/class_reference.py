#!/usr/bin/env python3
"""Writes docs/classes.md: every late-bound member of the seven classes, from the dispatch
tables (through `tessela script`'s members request), described by the comment above the typed
member in the class's header. Usage: scripts/class_reference.py build/tessela > docs/classes.md"""
import json
import re
import subprocess
import sys

CLASSES = [
    ("Tessela.CConn", ["src/conn/cconn.h", "src/conn/data_object.h"]),
    ("Tessela.CBase", ["src/records/cbase.h", "src/conn/data_object.h"]),
    ("Tessela.Menu", ["src/menu/menu.h", "src/conn/data_object.h"]),
    ("Tessela.DATA", ["src/format/data.h"]),
    ("Tessela.CType", ["src/format/ctype.h"]),
    ("Tessela.treeview", ["src/widgets/treeview.h", "src/widgets/page_widget.h"]),
    ("Tessela.Calendar", ["src/widgets/calendar.h", "src/widgets/page_widget.h"]),
]


# Members whose typed declaration carries no comment of its own.
OWN = {
    "LASTERROR": "The last failure as \"number - description\" (empty until one). Cannot fail.",
    "LASTSQL": "The last statement the object ran or tried. Cannot fail.",
    "ISWEB": "True (the default) sends error reports into the current page, which fails with 91 outside a page request; set it false in desktop programs and scripts. Cannot fail.",
    "DATABASE": "The engine kind: 1 SQL Server dialect, 2 Oracle (statements rewritten by traduzsql). 13 for a value that is no number.",
    "AUXDATABASE": "A second database name the configuration may carry. Cannot fail.",
    "CONEX": "The open Connection (record-set object model), none before OpenConn. 13 for a value that is no Connection.",
    "ODBC_STR": "The connection string OpenConn uses. Cannot fail.",
    "ODBC_CONN_TIMEOUT": "Seconds to wait for the connection to open. 13/6 for a value that is no small number.",
    "ODBC_COM_TIMEOUT": "Seconds a statement may run. 13/6 for a value that is no small number.",
    "USAR_RESPONSE": "Fetches the page's Response and holds it; 91 outside a page request.",
    "USAR_SESSION": "Fetches the page's Session and holds it; 91 outside a page request.",
    "USAR_SERVER": "Fetches the page's Server and holds it; 91 outside a page request.",
    "USAR_REQUEST": "Fetches the page's Request and holds it; 91 outside a page request.",
    "OCONN": "The CConn the object works through (its own, unopened, until replaced). 13 for a value that is no CConn.",
    "RESPONSE": "The Response the object writes into. Cannot fail.",
}


def members(tool, cls):
    req = json.dumps({"create": cls}) + "\n" + json.dumps({"object": 1, "members": True}) + "\n"
    out = subprocess.run([tool, "script"], input=req, capture_output=True, text=True, check=True)
    return json.loads(out.stdout.splitlines()[1])


def comments(headers):
    """name (upper case) -> the comment block above its declaration in the headers."""
    found = {}
    for h in headers:
        lines = open(h, encoding="utf-8").read().splitlines()
        block = []
        for line in lines:
            s = line.strip()
            if s.startswith("//"):
                block.append(s[2:].strip())
                continue
            m = re.search(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*(\(|=|;|\{)", s)
            if m and block:
                for name in re.findall(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*[\(=;{]", s):
                    found.setdefault(name.upper(), " ".join(block))
            block = []
    return found


def signature(m):
    parts = []
    for p in m["params"]:
        text = ("ByRef " if p["byref"] else "") + p["name"]
        parts.append(f"[{text}]" if p["optional"] else text)
    return ", ".join(parts)


def main():
    tool = sys.argv[1]
    print("# Class reference\n")
    print("Every member the seven classes publish by name, as the script protocol, the page")
    print("engine and the Python client reach them; the typed C++ members have the same names")
    print("(the class's header). `ByRef` arguments are given back; `[optional]` ones may be left")
    print("out. Names ignore letter case. Unless a line says otherwise, a data-class member")
    print("(CConn, CBase, Menu) ends a failure in the common error path: `LastError` gets")
    print("\"number - description\", the report goes to the event log and — with `IsWeb` true —")
    print("into the page, and the member returns its failure result (below). Conversion of an")
    print("argument fails with 13 (6 for an overflow), a wrong argument count with 450.\n")
    for cls, headers in CLASSES:
        r = members(tool, cls)
        notes = comments(headers)
        print(f"## {cls}\n")
        print("| member | kind | arguments | what it does, and its failure result |")
        print("|---|---|---|---|")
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
            text = (OWN.get(m["name"].upper()) or notes.get(m["name"].upper(), "")).replace("|", "\\|")
            print(f"| `{m['name']}` | {kind} | {args} | {text} |")
        print()


main()

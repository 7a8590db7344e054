#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/ from the string
literals of the unit tables (and, for the script protocol, the request lines of its tests).
Run from anywhere; files are named by the SHA-1 of their content, as libFuzzer names its own."""
import hashlib
import os
import re
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "tests", "fuzz", "corpus")

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?"}


def literals(path):
    """The C++ string literals of a file (adjacent ones joined), #include lines skipped."""
    src = "\n".join(l for l in open(os.path.join(ROOT, path), encoding="utf-8").read().split("\n")
                    if not l.startswith("#include"))
    out, i, current, pending = [], 0, b"", False
    while i < len(src):
        c = src[i]
        if src.startswith("//", i):
            i = src.find("\n", i)
            i = len(src) if i < 0 else i
            continue
        if c == "'" and i + 2 < len(src):  # character literal
            j = i + 1
            while j < len(src) and src[j] != "'":
                j += 2 if src[j] == "\\" else 1
            i = j + 1
            continue
        if c == '"':
            j, buf = i + 1, bytearray()
            while src[j] != '"':
                if src[j] == "\\":
                    e = src[j + 1]
                    if e == "x":
                        m = re.match(r"[0-9a-fA-F]+", src[j + 2:])
                        buf.append(int(m.group(0), 16) & 255)
                        j += 2 + len(m.group(0))
                        continue
                    buf += ESCAPES.get(e, e).encode()
                    j += 2
                    continue
                buf += src[j].encode()
                j += 1
            current += bytes(buf)
            pending = True
            i = j + 1
            continue
        if pending and not c.isspace():
            out.append(current)
            current, pending = b"", False
        i += 1
    if pending:
        out.append(current)
    return out


def write(target, seeds):
    folder = os.path.join(OUT, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    seeds = set(s for s in seeds if len(s) > 1)
    for s in seeds:
        with open(os.path.join(folder, hashlib.sha1(s).hexdigest()), "wb") as f:
            f.write(s)
    print(f"{target}: {len(seeds)} seeds")


sql_translate = literals("tests/conn/translate_test.cpp")
sql_dialect = literals("tests/recordset/dialect_test.cpp")
numbers = literals("tests/format/numbers_test.cpp")
variant = literals("tests/core/variant_test.cpp")
barcodes = [s for s in literals("tests/format/barcode_test.cpp") if re.fullmatch(rb"[0-9 .]+", s)]
forms = literals("tests/host/intrinsics_test.cpp")

write("translate", sql_translate)
write("dialect_sqlite", sql_dialect)
write("dialect_postgresql", sql_dialect)
write("variant", variant + numbers)
write("mycdbl", numbers)
write("format_number", [k + b"\n" + s for s in numbers for k in (b"dbl", b"int")])
rows = re.findall(r'\{"([^"]*)", (-?\d+), (-?\d+), "([^"]*)"',
                  open(os.path.join(ROOT, "tests/format/numbers_test.cpp"), encoding="utf-8").read())
write("complete_with", [f"{size}\n{side}\n{pad}\n{data}".encode() for data, size, side, pad in rows])
write("check_digits", [k + b"\n" + s for s in barcodes for k in (b"1", b"2", b"3")])
write("decode_form", forms)

# The script protocol: request sequences of its tests, one request a line.
sessions = [
    ['{"create":"Tessela.CConn"}', '{"object":1,"get":"IsWeb"}', '{"object":1,"get":"NoSuchMember"}',
     'this is not json', '{"object":9,"get":"IsWeb"}', '{"object":1,"set":"Database","value":"abc"}',
     '{"create":"Tessela.Nothing"}', '{"object":1,"set":"isweb","value":false}',
     '{"object":1,"get":"ISWEB"}'],
    ['{"create":"Tessela.CConn"}', '{"object":1,"call":"OpenConn"}',
     '{"object":1,"call":"RunSQL","args":["selec xyz"]}', '{"object":1,"get":"LastError"}',
     '{"page":{"application":{},"query":{}}}', '{"object":1,"set":"IsWeb","value":true}',
     '{"object":1,"call":"RunSQL","args":["selec xyz"]}', '{"endpage":true}'],
    ['{"create":"Tessela.CConn"}', '{"object":1,"call":"traduzsql","args":["select a + b from t","Oracle"]}',
     '{"object":1,"call":"Tratar_Erro","args":["","Tessela.CConn.RunSQL",-5,"x",false,{"$absent":true}]}'],
    ['{"create":"Tessela.CBase"}', '{"object":1,"call":"Minuto_hora","args":[125]}',
     '{"object":1,"call":"CompleteWith","args":["abc",5,1,"0"]}',
     '{"object":1,"call":"Format_Number","args":["1234,5","dbl"]}',
     '{"object":1,"call":"fCalcularDV10_GeralArrecadacao","args":["84670000001435900240200240500024384221010811"]}',
     '{"release":1}'],
    ['{"create":"Tessela.DATA"}', '{"object":1,"call":"fDataSQL","args":[{"$date":"2004-03-05T13:45:00"}]}',
     '{"create":"Tessela.CType"}', '{"object":2,"call":"myCDbl","args":["3.05"]}'],
    ['{"page":{"application":{"dataconn_Database":2},"query":{"mes":"3","ano":"2004"}}}',
     '{"create":"Tessela.Calendar"}', '{"object":2,"call":"OnStartPage","args":[{"$object":1}]}',
     '{"create":"Tessela.treeview"}', '{"object":3,"call":"OnStartPage","args":[{"$object":1}]}',
     '{"object":3,"set":"pUSEICONS","value":"1"}', '{"endpage":true}'],
    ['{"create":"Tessela.Menu"}', '{"object":1,"get":"oConn"}',
     '{"object":1,"call":"Ordena_Opcoes","args":[8,0,{"$empty":true}]}', '{"object":1,"get":"LastError"}'],
]
# Nesting at the protocol's limit (256, the request object counted) and just past it.
deep = '{"object":1,"call":"Minuto_hora","args":[%s%s]}'
sessions.append(['{"create":"Tessela.DATA"}', deep % ("[" * 254, "]" * 254),
                 deep % ("[" * 255, "]" * 255), '{"create":"Tessela.DATA"}'])
write("script_protocol", ["\n".join(s).encode() for s in sessions])

# The protocol's words and every class and member name, as a libFuzzer dictionary.
words = {"create", "object", "call", "get", "set", "value", "args", "page", "endpage", "release",
         "application", "query", "web", "$date", "$object", "$absent", "$empty"}
for folder, _, files in os.walk(os.path.join(ROOT, "src")):
    for name in files:
        if name.endswith((".cpp", ".inc")):
            text = open(os.path.join(folder, name), encoding="utf-8").read()
            words.update(re.findall(r'(?:method|prop|get|getter|set)\(\s*"([A-Za-z_][A-Za-z0-9_]*)"', text))
            words.update(re.findall(r'Registrar<\w+> \w+\("(Tessela\.\w+)"\)', text))
# Runs of nested arrays and objects, so that mutations reach the nesting limit quickly.
nesting = ["[" * 16, "]" * 16, '{"a":' * 8, "}" * 16]
with open(os.path.join(OUT, "..", "script_protocol.dict"), "w") as f:
    for w in sorted(words) + nesting:
        f.write('"%s"\n' % w.replace("\\", "\\\\").replace('"', '\\"'))
print(f"script_protocol.dict: {len(words)} words")

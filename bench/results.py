#!/usr/bin/env python3
"""Writes bench/RESULTS.md (to stdout) from the runs scripts/bench.sh left in a folder: the
Google Benchmark JSON files and site.tsv (server, cookie, connections, round, requests/s).

Every figure is a median over the repetitions (or the site's rounds); spread is
(max - min) / median of the same values, the larger of the two sides'."""
import argparse
import json
import os
import statistics
import sys

UNIT_NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(folder, name):
    """Per benchmark name, its repetitions: a list of (time in ns, counters)."""
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path):
        return {}
    runs = {}
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            t = b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]
            runs.setdefault(b["run_name"], []).append((t, b))
    return runs


def spread(values):
    m = statistics.median(values)
    return (max(values) - min(values)) / m if m else 0.0


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def show_rate(per_s, unit):
    return f"{per_s:,.0f} {unit}"


# The rows that missed their goal, with the name of their profiles and reason (bench/reasons.md).
MISSED = []


class Table:
    def __init__(self, title=""):
        self.rows = []
        self.title = title

    def add(self, path, project, raw, ratio, spread_, goal="—", met=None, why=None):
        verdict = "" if met is None else (" — met" if met else " — **missed**")
        self.rows.append((path, project, raw, ratio, spread_, goal + verdict))
        if met is False:
            MISSED.append((f"{self.title}: {path}" if self.title else path, why))

    def write(self, out):
        out.write("| path | project | raw | ratio | spread | goal |\n|---|---|---|---|---|---|\n")
        for r in self.rows:
            out.write("| " + " | ".join(r) + " |\n")


def time_pair(table, runs, path, project, raw, goal=None, why=None):
    """A row of project time over raw time."""
    if project not in runs or raw not in runs:
        table.add(path, "not run", "not run", "—", "—", f"≤ {goal:.2f}" if goal else "—",
                  False if goal else None, why)
        return
    p = [t for t, _ in runs[project]]
    r = [t for t, _ in runs[raw]]
    ratio = statistics.median(p) / statistics.median(r)
    table.add(path, show_time(statistics.median(p)), show_time(statistics.median(r)), f"{ratio:.2f}",
              f"{max(spread(p), spread(r)):.2f}", f"≤ {goal:.2f}" if goal else "—",
              ratio <= goal if goal else None, why)


def counter(runs, name, key):
    return [b[key] for _, b in runs.get(name, [])]


def oid_row(table, runs, path, project, raw, goal_rate=None, goal_spread=None, why=None):
    p = counter(runs, project, "oids_per_s")
    if not p:
        table.add(path, "not run", "—", "—", "—", "—")
        return
    finish = statistics.median(counter(runs, project, "finish_spread"))
    rate = statistics.median(p)
    text = show_rate(rate, "oids/s") + f", finish spread {finish:.2f}"
    s = spread(p)
    raw_text, ratio = "—", "—"
    if raw:
        r = counter(runs, raw, "oids_per_s")
        if r:
            raw_text = show_rate(statistics.median(r), "oids/s") + \
                f", finish spread {statistics.median(counter(runs, raw, 'finish_spread')):.2f}"
            ratio = f"{statistics.median(r) / rate:.2f}"
            s = max(s, spread(r))
    if goal_rate:
        table.add(path, text, raw_text, ratio, f"{s:.2f}",
                  f"≥ {goal_rate:,} oids/s, finish spread ≤ {goal_spread:.2f}",
                  rate >= goal_rate and finish <= goal_spread, why)
    else:
        table.add(path, text, raw_text, ratio, f"{s:.2f}")


def site_rows(table, folder):
    path = os.path.join(folder, "site.tsv")
    if not os.path.exists(path):
        table.add("site home page", "not run", "not run", "—", "—", "≤ 1.30", False)
        return
    rates = {}
    with open(path) as f:
        for line in f:
            server, cookie, c, _round, rps = line.split()
            rates.setdefault((server, cookie, int(c)), []).append(float(rps))
    for cookie, label in (("no", "without a cookie"), ("yes", "with a cookie")):
        for c in (1, 8, 32):
            site, bare = rates.get(("site", cookie, c)), rates.get(("bare", cookie, c))
            if not site or not bare:
                continue
            ratio = statistics.median(bare) / statistics.median(site)
            goal = 1.3 if c == 32 else None
            table.add(f"site home page, {c} connection{'s' if c > 1 else ''}, {label}",
                      show_rate(statistics.median(site), "req/s"), show_rate(statistics.median(bare), "req/s"),
                      f"{ratio:.2f}", f"{max(spread(site), spread(bare)):.2f}",
                      "≤ 1.30" if goal else "—", ratio <= goal if goal else None)


def main():
    a = argparse.ArgumentParser()
    a.add_argument("folder")
    a.add_argument("--command", required=True)
    a.add_argument("--date", required=True)
    a.add_argument("--load-before", required=True)
    a.add_argument("--load-after", required=True)
    a.add_argument("--repetitions", required=True)
    a.add_argument("--site-seconds", required=True)
    a.add_argument("--site-rounds", required=True)
    args = a.parse_args()
    d = args.folder

    t = Table()
    rs = load(d, "recordset")
    time_pair(t, rs, "`RunSQL` scan of 100,000 rows, `Value(i)`", "scan/recordset", "scan/raw", 1.10, "scan")
    time_pair(t, rs, "`RunSQL` scan of 100,000 rows, by field name", "scan/recordset_by_name", "scan/raw", 1.15,
              "scan_by_name")
    time_pair(t, rs, "OpenTable + AddNew + Update, table of 1,000 rows", "append_1000/recordset", "append_1000/raw")
    time_pair(t, rs, "OpenTable + AddNew + Update, table of 1,000,000 rows", "append_1000000/recordset",
              "append_1000000/raw")
    time_pair(t, rs, "stored procedure call (atualoid)", "procedure/recordset", "procedure/raw")
    time_pair(t, rs, "`GetRows` of 100,000 rows, late-bound, against a late-bound loop over `Fields`",
              "bulk/getrows", "bulk/fields_loop", 1.00)
    time_pair(t, rs, "`GetString` of 100,000 rows, late-bound, against a late-bound loop over `Fields`",
              "bulk/getstring", "bulk/string_loop", 1.00)
    time_pair(t, rs, "`AbsolutePage` = 500 of 100,000 rows (page size 10), against `MoveNext` to it",
              "page500/absolute_page", "page500/move_next", 1.00)

    rec = load(d, "records")
    time_pair(t, rec, "`cadastrar_item` on SQLite (tmpfs), item of 1,000 rows", "BM_cadastrar_item/1000",
              "BM_cadastrar_item_raw/1000", 1.15, "cadastrar_item")
    time_pair(t, rec, "`cadastrar_item` on SQLite (tmpfs), item of 1,000,000 rows", "BM_cadastrar_item/1000000",
              "BM_cadastrar_item_raw/1000000", 1.15, "cadastrar_item")
    time_pair(t, rec, "`fObterNovoNumOrd` on SQLite (tmpfs), 10,000 numbers", "BM_fObterNovoNumOrd/10000",
              "BM_fObterNovoNumOrd_raw/10000")

    oid = load(d, "oid")
    oid_row(t, oid, "`Gerar_Oid`, 8 processes on one SQLite file (tmpfs)", "BM_Gerar_Oid_8_processes/iterations:3/manual_time",
            "BM_Gerar_Oid_8_processes_raw/iterations:3/manual_time", 30000, 0.10, "oid")

    menu = load(d, "menu")
    time_pair(t, menu, "`Montar_Menu` over 2,000 options, raw with each statement compiled once", "BM_Montar_Menu",
              "BM_Montar_Menu_replay_compiled_once", 1.30, "menu")
    time_pair(t, menu, "`Montar_Menu` over 2,000 options, raw with a 128-entry statement cache", "BM_Montar_Menu",
              "BM_Montar_Menu_replay_cache_128")
    time_pair(t, menu, "`Montar_Menu` over 2,000 options, raw compiled once and in one read, as the builder reads",
              "BM_Montar_Menu", "BM_Montar_Menu_replay_one_read")

    tr = load(d, "translate")
    for size, label, goal in ((100, "100 B", 8), (1024, "1 KB", 8), (4096, "4 KB", None), (30720, "30 KB", 8),
                              (0, "30 KB of one rule nested", None)):
        time_pair(t, tr, f"`traduzsql` of {label}, against a byte copy with ASCII upper-casing",
                  f"BM_Translate/{size}", f"BM_CopyAndUpper/{size}", goal, "traduzsql")

    dia = load(d, "dialect")
    time_pair(t, dia, "SQLite dialect rewrite of a plain statement, against SQLite compiling it",
              "BM_RewritePlain", "BM_PreparePlain")

    site_rows(t, d)

    disk = Table("SQLite on disk")
    rd = load(d, "records_disk")
    time_pair(disk, rd, "`cadastrar_item` on SQLite (disk), item of 1,000 rows", "BM_cadastrar_item/1000",
              "BM_cadastrar_item_raw/1000")
    time_pair(disk, rd, "`cadastrar_item` on SQLite (disk), item of 1,000,000 rows", "BM_cadastrar_item/1000000",
              "BM_cadastrar_item_raw/1000000")

    pg = Table("PostgreSQL through psqlODBC")
    po = load(d, "recordset_odbc")
    time_pair(pg, po, "SELECT of 100,000 rows read to the end (raw: libpq)", "BM_Select100k_Odbc",
              "BM_Select100k_Libpq")
    time_pair(pg, po, "the same, psqlODBC through bare ODBC calls (no layer) against libpq",
              "BM_Select100k_BareOdbc", "BM_Select100k_Libpq")
    time_pair(pg, po, "one-row SELECT with a bound value, trace off", "BM_OneRow_OdbcTraceOff", "BM_OneRow_Libpq")
    time_pair(pg, po, "one-row SELECT with a bound value, trace on", "BM_OneRow_OdbcTraceOn", "BM_OneRow_Libpq")
    time_pair(pg, po, "open + one-row SELECT + close, pooled (raw: a new libpq connection each time)",
              "BM_OpenSelectClose_OdbcPooled",
              "BM_OpenSelectClose_Libpq")
    time_pair(pg, po, "open + one-row SELECT + close, not pooled", "BM_OpenSelectClose_OdbcUnpooled",
              "BM_OpenSelectClose_Libpq")
    time_pair(pg, po, "`cadastrar_item` (raw: CALL atualoid + INSERT)", "BM_CadastrarItem_Odbc",
              "BM_CadastrarItem_Libpq")
    oid_row(pg, load(d, "oid_postgresql"), "`Gerar_Oid`, 8 processes (no raw side)",
            "BM_Gerar_Oid_8_processes_Postgresql/iterations:3/manual_time", None)

    pn = Table("PostgreSQL natively")
    time_pair(pn, po, "SELECT of 100,000 rows read to the end (raw: libpq)", "BM_Select100k_Native",
              "BM_Select100k_Libpq", 1.20, "pg_scan")
    time_pair(pn, po, "one-row SELECT with a bound value, trace off", "BM_OneRow_Native", "BM_OneRow_Libpq", 1.10,
              "pg_one_row")
    time_pair(pn, po, "`cadastrar_item` (raw: CALL atualoid + INSERT)", "BM_CadastrarItem_Native",
              "BM_CadastrarItem_Libpq", 1.10, "pg_cadastrar_item")
    for n in (1, 8):
        oid_row(pn, load(d, "oid_postgresql"), f"`Gerar_Oid`, {n} process{'es' if n > 1 else ''} "
                "(raw: CALL atualoid prepared once)",
                f"BM_Gerar_Oid_PostgresqlNative/processes:{n}/iterations:3/manual_time",
                f"BM_Gerar_Oid_PostgresqlNative_raw/processes:{n}/iterations:3/manual_time", None, 0.10)

    o = sys.stdout
    o.write("# Benchmark results\n\n")
    o.write(f"Written by `{args.command}` on {args.date}.\n\n")
    o.write(f"Machine: {os.cpu_count()} cores ({cpu_model()}), load average {args.load_before} at the start "
            f"and {args.load_after} at the end (1, 5, 15 minutes).\n\n")
    o.write("## SQLite, the translation and the site\n\n")
    t.write(o)
    errors = os.path.join(d, "site-errors.txt")
    if os.path.exists(errors):
        o.write("\nwrk runs with failed requests (kept in the figures above):\n\n")
        with open(errors) as f:
            for line in f:
                o.write(f"- {line.strip()}\n")
    o.write("\n## SQLite on disk (every commit waits for the disk)\n\n")
    disk.write(o)
    o.write("\n## PostgreSQL through psqlODBC (the throwaway server of scripts/pg.sh, fsync off)\n\n")
    pg.write(o)
    o.write("\n## PostgreSQL natively on libpq (the same server)\n\n")
    pn.write(o)
    write_missed(o, d)
    o.write(f"""
## How to read it

- **project** is the library's path, **raw** the engine's own floor doing the same work: the
  SQLite C API with statements prepared once (BEGIN and COMMIT too), libpq for PostgreSQL, a byte
  copy with ASCII upper-casing for `traduzsql`, and for the site a bare server built from the same
  HTTP library with the page engine's settings (bench/bare_server.cpp), answering the bytes and
  headers captured from the home page (the library adds Date and Content-Length on both sides).
  For `Montar_Menu` the raw side replays the statements the builder ran, captured once at set-up
  from its own connection.
- **ratio** is project time over raw time (for the site and `Gerar_Oid`: raw rate over project
  rate), each the median of {args.repetitions} repetitions run with
  `--benchmark_enable_random_interleaving` (the site: {args.site_rounds} rounds of wrk for
  {args.site_seconds} s each, the two servers alternating, a fresh site and database per round).
  Never the best run.
- The site is `tessela site` as it ships (libmicrohttpd, its access log on, written to a file);
  the bare server is libmicrohttpd alone with the engine's daemon flags, thread pool and limits,
  answering from a fixed buffer. "Without a cookie" asks for the home page with no Cookie header:
  the page stores nothing, so no session is kept and no cookie is set. "With a cookie" sends the
  cookie of a live session, made by choosing a user on `/usuario` (it stores the choice) just before the
  round; every request finds that session, and the page names its user. bench.sh stops when
  that cookie gets no session (a Set-Cookie in the answer, or the cookie-less page).
- **spread** is (max − min) / median over the repetitions (rounds), the larger of the two sides'.
  A ratio whose spread is larger than its distance to the goal is not settled.
- `Gerar_Oid`: 8 processes × 500 allocations per run, forked and connected before a start
  barrier; oids/s counts all processes together; the finish spread is (last finish − first
  finish) / run time, the worst of a repetition's runs: 0 when the processes finish together.
  The raw loop runs BEGIN IMMEDIATE, the atualoid statement and COMMIT with a busy handler that
  retries after 10 to 100 µs.
- Files are on tmpfs (/dev/shm) unless marked disk; the tables keep their size during a run
  (each side deletes what it appended every 100 calls, untimed).
- Every benchmark process runs with
  `GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432`, on
  both sides, so that glibc's heap trimming does not add its run-to-run noise.
- Rows with a goal say whether it is met; a goal is a ratio (≤) or a rate (≥).
""")


def reasons():
    """bench/reasons.md: a '## name' heading per profile name, the reason under it."""
    out, name = {}, None
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reasons.md")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.startswith("## "):
                    name = line[3:].strip()
                    out[name] = ""
                elif name:
                    out[name] += line
    return out


def write_missed(o, folder):
    """Each missed row: why, and the profiles of both sides taken in this run."""
    if not MISSED:
        return
    why = reasons()
    o.write("\n## The rows that miss their goal, and why\n\n")
    o.write("Profiles: `perf record` of each side alone after the runs above, self time by symbol, "
            "the entries of 1.5 % or more.\n")
    done = set()
    for path, name in MISSED:
        o.write(f"\n### {path}\n\n")
        if not name:
            o.write("No reason written.\n")
            continue
        o.write(why.get(name, "No reason written.\n").strip() + "\n")
        if name in done:
            o.write("\nThe profiles are those of the row above.\n")
            continue
        done.add(name)
        for side in ("project", "raw"):
            prof = os.path.join(folder, f"profile-{name}-{side}.txt")
            if os.path.exists(prof):
                with open(prof) as f:
                    lines = [l.rstrip() for l in f if l.strip() and not l.startswith("#")]
                o.write(f"\n{side}:\n\n```\n" + "\n".join(lines[:14]) + "\n```\n")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


if __name__ == "__main__":
    main()

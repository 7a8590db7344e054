"""Tessela from Python: the classes created by name and called by attribute, in-process.

    import tessela
    c = tessela.create("Tessela.CConn")
    c.IsWeb = False                     # failures become tessela.Error instead of page text
    c.ODBC_STR = "Provider=SQLite;Data Source=app.db"
    c.OpenConn()
    for row in c.RunSQL("select nome from item where oid = ?", Params=[42]):
        print(row["nome"])

The library is loaded with ctypes from TESSELA_LIBRARY, else from a build folder next to this
package's source tree, else from the system's library path. Calls go through the library's
session entry points (see docs/protocol.md); each thread has a session of its own and an
object belongs to the thread that created it.
"""

import ctypes
import ctypes.util
import datetime
import json
import os
import threading
import weakref

__all__ = ["create", "Session", "Error", "Ref", "EMPTY", "ABSENT", "library_path"]


class Error(Exception):
    """A failure of a member: its number and description (and, for a call, the arguments as
    the member left them in `arguments`)."""

    def __init__(self, number, description, arguments=None):
        super().__init__(f"{number} - {description}")
        self.number = number
        self.description = description
        self.arguments = arguments


class _Empty:
    """The uninitialised value (Empty), distinct from None (Null)."""

    _instance = None

    def __new__(cls):
        if cls._instance is None:
            cls._instance = super().__new__(cls)
        return cls._instance

    def __repr__(self):
        return "tessela.EMPTY"

    def __bool__(self):
        return False


class _Absent:
    """An argument left out in the middle of a call (trailing ones are simply not given)."""

    def __repr__(self):
        return "tessela.ABSENT"


EMPTY = _Empty()
ABSENT = _Absent()


class Ref:
    """A by-reference argument: pass Ref(value) where a member takes an argument by reference,
    and read `.value` after the call (also after a failed call) for what the member wrote."""

    def __init__(self, value=None):
        self.value = value

    def __repr__(self):
        return f"tessela.Ref({self.value!r})"


def library_path():
    """The shared library this module loads."""
    given = os.environ.get("TESSELA_LIBRARY")
    if given:
        return given
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", "..", ".."))
    for build in ("build", "build-asan"):
        candidate = os.path.join(root, build, "libtessela.so")
        if os.path.exists(candidate):
            return candidate
    return ctypes.util.find_library("tessela") or "libtessela.so.0"


_lib = None
_lib_lock = threading.Lock()


def _library():
    global _lib
    with _lib_lock:
        if _lib is None:
            lib = ctypes.CDLL(library_path())
            lib.tessela_session_new.restype = ctypes.c_void_p
            lib.tessela_session_new.argtypes = [ctypes.c_char_p]
            lib.tessela_session_call.restype = ctypes.c_void_p  # freed by tessela_string_free
            lib.tessela_session_call.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
            lib.tessela_string_free.restype = None
            lib.tessela_string_free.argtypes = [ctypes.c_void_p]
            lib.tessela_session_free.restype = None
            lib.tessela_session_free.argtypes = [ctypes.c_void_p]
            lib.tessela_version.restype = ctypes.c_char_p
            _lib = lib
        return _lib


def version():
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _library().tessela_version().decode()


class Session:
    """One protocol session: the objects it created, its page request and its event-log
    entries. It belongs to the thread that made it. `db`, a connection string, gives every
    CConn (and the oConn of each CBase and Menu) that ODBC_STR and IsWeb false."""

    def __init__(self, db=None):
        self._lib = _library()
        self._handle = self._lib.tessela_session_new(db.encode() if db else None)
        if not self._handle:
            raise MemoryError("tessela_session_new")
        self._objects = weakref.WeakValueDictionary()
        self._members = {}
        self.events = []  # the event-log entries of the last request, as (type, text)

    def close(self):
        if self._handle:
            self._lib.tessela_session_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def request(self, req):
        """Sends one request (a dict) and returns the reply (a dict) as it stands."""
        if not self._handle:
            raise Error(91, "Sessão encerrada")
        raw = self._lib.tessela_session_call(self._handle, json.dumps(req).encode())
        if not raw:
            raise MemoryError("tessela_session_call")
        try:
            reply = json.loads(ctypes.string_at(raw).decode())
        finally:
            self._lib.tessela_string_free(raw)
        self.events = [(e["type"], e["text"]) for e in reply.get("events", [])]
        return reply

    def _checked(self, req):
        reply = self.request(req)
        if "error" in reply:
            err = reply["error"]
            args = [self._from_json(a) for a in reply["args"]] if "args" in reply else None
            raise Error(err["number"], err["description"], args)
        return reply

    def create(self, class_name, web=False):
        """A new object of the named class ("Tessela.CConn")."""
        req = {"create": class_name}
        if web:
            req["web"] = True
        return self._proxy(self._checked(req)["object"])

    def page(self, query=None, application=None):
        """Starts a page request; returns its object context (Response, Request, ...)."""
        p = {"query": query or {}, "application": {k: self._to_json(v) for k, v in (application or {}).items()}}
        return self._proxy(self._checked({"page": p})["context"])

    def endpage(self):
        """Ends the page request; returns the response body."""
        return self._checked({"endpage": True})["response"]

    # -- values --------------------------------------------------------------------------
    def _proxy(self, number):
        obj = self._objects.get(number)
        if obj is None:
            obj = Object(self, number)
            self._objects[number] = obj
        return obj

    def _to_json(self, v):
        if v is EMPTY:
            return {"$empty": True}
        if v is ABSENT:
            return {"$absent": True}
        if isinstance(v, Object):
            if v._session is not self:
                raise Error(5, "O objeto pertence a outra sessão")
            return {"$object": v._number}
        if isinstance(v, datetime.datetime):
            return {"$date": v.strftime("%Y-%m-%dT%H:%M:%S")}
        if isinstance(v, datetime.date):
            return {"$date": v.strftime("%Y-%m-%dT00:00:00")}
        if isinstance(v, (list, tuple)):
            return [self._to_json(x) for x in v]
        if v is None or isinstance(v, (bool, int, float, str)):
            return v
        raise TypeError(f"tessela cannot pass a {type(v).__name__}")

    def _from_json(self, j):
        if isinstance(j, dict):
            if j.get("$empty"):
                return EMPTY
            if j.get("$absent"):
                return ABSENT
            if "$date" in j:
                return datetime.datetime.fromisoformat(j["$date"])
            if "$object" in j:
                return self._proxy(j["$object"])
        if isinstance(j, list):
            return [self._from_json(x) for x in j]
        return j

    def _release(self, number):
        if self._handle:
            self.request({"release": number})

    def _member_table(self, obj):
        number = obj._number
        reply = self._checked({"object": number, "members": True})
        cls = reply["class"]
        table = self._members.get(cls)
        if table is None:
            table = {}
            for m in reply["members"]:
                table.setdefault(m["name"].upper(), {})[m["kind"]] = m
            self._members[cls] = table
        return cls, table


_local = threading.local()


def _default_session():
    s = getattr(_local, "session", None)
    if s is None:
        s = _local.session = Session()
    return s


def create(class_name, web=False):
    """A new object of the named class in this thread's session."""
    return _default_session().create(class_name, web)


class Object:
    """A library object. Properties read and assign by attribute; methods are called by
    attribute; names ignore letter case. A record set iterates over its rows as dicts."""

    __slots__ = ("_session", "_number", "_class", "_table", "__weakref__")

    def __init__(self, session, number):
        object.__setattr__(self, "_session", session)
        object.__setattr__(self, "_number", number)
        object.__setattr__(self, "_class", None)
        object.__setattr__(self, "_table", None)

    def _members(self):
        if self._table is None:
            cls, table = self._session._member_table(self)
            object.__setattr__(self, "_class", cls)
            object.__setattr__(self, "_table", table)
        return self._table

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        kinds = self._members().get(name.upper())
        if kinds is None:
            raise AttributeError(f"{self._class} has no member {name}")
        getter = kinds.get("get")
        if getter is not None and not getter["params"]:
            s = self._session
            return s._from_json(s._checked({"object": self._number, "get": getter["name"]})["value"])
        member = kinds.get("method") or getter
        if member is None:
            raise AttributeError(f"{self._class}.{name} can only be assigned")
        return _Bound(self, member)

    def __setattr__(self, name, value):
        kinds = self._members().get(name.upper())
        if kinds is None or "set" not in kinds:
            raise AttributeError(f"{self._class} has no assignable property {name}")
        s = self._session
        s._checked({"object": self._number, "set": kinds["set"]["name"], "value": s._to_json(value)})

    def __dir__(self):
        return sorted({k["name"] for kinds in self._members().values() for k in kinds.values()})

    def __iter__(self):
        """The rows of a record set from the current one on, each a dict of field name to value,
        moving to the next row as it goes."""
        table = self._members()
        if not all(n in table for n in ("EOF", "MOVENEXT", "FIELDCOUNT", "COLLECT")):
            raise TypeError(f"{self._class} is not a record set")
        names = [self.Fields(i).Name for i in range(self.FieldCount)]
        while not self.EOF:
            yield {n: self.Collect(i) for i, n in enumerate(names)}
            self.MoveNext()

    def __repr__(self):
        return f"<tessela.Object {self._class or '?'} #{self._number}>"

    def __del__(self):
        try:
            self._session._release(self._number)
        except Exception:
            pass


class _Bound:
    """A method (or a property read with arguments) bound to its object."""

    def __init__(self, obj, member):
        self._obj = obj
        self._member = member

    def __call__(self, *args, **kwargs):
        obj, m = self._obj, self._member
        s = obj._session
        params = m["params"]
        values = list(args)
        for key, v in kwargs.items():
            index = next((i for i, p in enumerate(params) if p["name"].upper() == key.upper()), None)
            if index is None:
                raise TypeError(f"{m['name']} has no argument {key}")
            while len(values) <= index:
                values.append(ABSENT)
            if values[index] is not ABSENT:
                raise TypeError(f"{m['name']} got {key} twice")
            values[index] = v
        sent = [s._to_json(v.value if isinstance(v, Ref) else v) for v in values]
        kind = "call" if m["kind"] == "method" else "get"
        req = {"object": obj._number, kind: m["name"], "args": sent}
        reply = s.request(req)
        if "args" in reply:
            for v, a in zip(values, reply["args"]):
                if isinstance(v, Ref):
                    v.value = s._from_json(a)
        if "error" in reply:
            err = reply["error"]
            back = [s._from_json(a) for a in reply["args"]] if "args" in reply else None
            raise Error(err["number"], err["description"], back)
        return s._from_json(reply["result"] if kind == "call" else reply["value"])

    def __repr__(self):
        return f"<tessela method {self._member['name']}>"

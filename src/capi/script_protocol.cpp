/*
 * Each request line passes through reply(), which checks the thread, captures the log and turns
 * failures into error replies, and then through handle(), which parses the line and picks one
 * action by the keys present. Actions reach the classes by name through invoke(), with from_json()
 * and to_json() converting values on the way in and out. Objects cross the protocol as numbers:
 * number_of() hands them out, and object() finds them again. The two maps behind this must change
 * together, and a page must be ended before another can start.
 */
#include "capi/script_protocol.h"

#include <algorithm>
#include <string>
#include <utility>

#include "component/dispatch.h"
#include "component/registry.h"
#include "conn/cconn.h"
#include "core/failure.h"
#include "core/text.h"
#include "host/event_log.h"

namespace tessela::capi {
namespace {

using nlohmann::json;

// Thrown for a request that is no valid request; answered like any failure.
Failure bad_request(const std::string& why) {
  return Failure(5, "Requisição inválida: " + why);
}

// Shared by refused requests and failed calls, so a client reads both in the same shape.
json error_reply(const Failure& f) {
  return {{"error", {{"number", f.number()}, {"description", f.description()}}}};
}

// The deepest nesting of [ and { outside strings; the text need not be valid JSON.
int nesting_depth(const std::string& line) {
  // Scans without recursion, so the check itself uses constant stack. {"a":[[1]]} reaches depth 3,
  // while the brackets in {"a":"[["} are skipped as string content and give 1.
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::string name_of(const json& j) {
  if (!j.is_string()) throw bad_request("o nome do membro deve ser texto");
  return j.get<std::string>();
}

}  // namespace

ScriptSession::ScriptSession(std::string db) : db_(std::move(db)) {}

ScriptSession::~ScriptSession() = default;

std::string ScriptSession::reply(const std::string& line) {
  json reply;
  std::vector<host::Event> log;
  // Checked before any object is touched. A refused thread opens no capture, so its "events" list
  // is empty.
  if (std::this_thread::get_id() != owner_) {
    reply = error_reply(bad_request("a sessão pertence a outra thread"));
  } else {
    // The capture lives only for this block and ends before the log is read below. Entries written
    // ahead of a failure are still reported, because the handlers sit inside its scope.
    host::EventCapture capture(log);
    try {
      reply = handle(line);
    } catch (const json::type_error&) {
      // "web", "$empty" or "$absent" given something else than true or false.
      reply = error_reply(bad_request("\"web\", \"$empty\" e \"$absent\" esperam true ou false"));
    } catch (...) {
      reply = error_reply(current_failure());
    }
  }
  json events = json::array();
  for (auto& e : log) events.push_back({{"type", host::event_type_name(e.type)}, {"text", e.text}});
  reply["events"] = events;
  // Indent -1 keeps the reply on one line, and the replace handler substitutes invalid UTF-8 where
  // the default handler would throw.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

ScriptSession::json ScriptSession::handle(const std::string& line) {
  // Must come before json::parse and the recursive from_json(), since the limit protects both.
  if (nesting_depth(line) > kMaxJsonNesting) {
    throw bad_request("JSON aninhado em mais de " + std::to_string(kMaxJsonNesting) + " níveis");
  }
  json req;
  try {
    req = json::parse(line);
  } catch (const json::parse_error& e) {
    // The parser's own text is English and names its internals: the position is enough.
    throw bad_request("não é JSON (erro no caractere " + std::to_string(e.byte) + ")");
  }
  if (!req.is_object()) throw bad_request("espera um objeto JSON");
  // The order of these tests decides when several keys are present: a request with both "create"
  // and "object" creates, and its "object" is ignored.
  if (req.contains("create")) return create(req);
  if (req.contains("page")) return page(req["page"]);
  if (req.contains("endpage")) return endpage();
  if (req.contains("release")) {
    release(req["release"]);
    return json::object();
  }
  if (!req.contains("object")) throw bad_request("falta \"object\", \"create\" ou \"page\"");
  Object& obj = object(req["object"]);
  if (req.contains("members")) return members(obj);
  if (req.contains("get")) {
    CallArgs args = read_args(req);
    Variant v = invoke(obj, name_of(req["get"]), MemberKind::Get, args);
    return {{"value", to_json(v)}};
  }
  if (req.contains("set")) {
    if (!req.contains("value")) throw bad_request("\"set\" sem \"value\"");
    CallArgs args{from_json(req["value"])};
    invoke(obj, name_of(req["set"]), MemberKind::Set, args);
    return json::object();
  }
  if (req.contains("call")) {
    CallArgs args = read_args(req);
    json out;
    try {
      out = {{"result", to_json(invoke(obj, name_of(req["call"]), MemberKind::Method, args))}};
    } catch (...) {
      // Caught here and not in reply(), because the reply must still gain "args" below. This also
      // covers a bad member name and a result that cannot be converted.
      out = error_reply(current_failure());  // the arguments as the failed call left them
    }
    json a = json::array();
    // An omitted argument goes back as $absent, so positions in "args" match those of the request.
    for (auto& x : args) a.push_back(x ? to_json(*x) : json{{"$absent", true}});
    out["args"] = a;
    return out;
  }
  throw bad_request("falta \"get\", \"set\", \"call\" ou \"members\"");
}

ScriptSession::json ScriptSession::create(const json& req) {
  Ref<Object> o = CreateObject(name_of(req["create"]));
  // Read even when db_ is empty, so a "web" that is no boolean fails the request in either case.
  // The new object has no number yet and is dropped with the failure.
  bool web = req.value("web", false);
  if (!db_.empty()) {
    if (auto* c = dynamic_cast<CConn*>(o.get())) c->ODBC_STR = db_;
    if (auto* d = dynamic_cast<DataObject*>(o.get())) {
      if (!web) d->IsWeb = false;
      // A CConn was configured directly above; the remaining data objects are reached through
      // their oConn property.
      if (!dynamic_cast<CConn*>(o.get())) {
        // CBase and Menu: configure the CConn they created for themselves.
        CallArgs none;
        Variant oc = invoke(*o, "oConn", MemberKind::Get, none);
        if (auto c = conn_from_variant(oc)) {
          c->ODBC_STR = db_;
          if (!web) c->IsWeb = false;
        }
      }
    }
  }
  // Numbered last, so a failure while configuring leaves no entry in the maps.
  return {{"object", number_of(o)}};
}

ScriptSession::json ScriptSession::page(const json& p) {
  if (page_) throw bad_request("já há uma requisição de página em andamento");
  auto app = make<host::Application>();
  host::ValueList query;
  if (p.is_object()) {
    if (p.contains("application")) {
      if (!p["application"].is_object()) throw bad_request("\"application\" deve ser um objeto");
      for (auto& [k, v] : p["application"].items()) app->SetValue(k, from_json(v));
    }
    if (p.contains("query")) {
      if (!p["query"].is_object()) throw bad_request("\"query\" deve ser um objeto");
      for (auto& [k, v] : p["query"].items())
        query.emplace_back(k, v.is_string() ? v.get<std::string>() : from_json(v).text());
    }
  }
  page_ = std::make_unique<host::PageRequest>(app, nullptr, std::move(query));
  // The context is numbered like other objects, so the client can pass it as {"$object": n} to
  // OnStartPage. Its entry outlives endpage() until it is released.
  return {{"context", number_of(Ref<Object>(page_->context()))}};
}

ScriptSession::json ScriptSession::endpage() {
  if (!page_) throw bad_request("nenhuma requisição de página em andamento");
  // End() runs while page_ is still set; if it throws, the page request stays in progress.
  std::string body = page_->End();
  page_.reset();
  return {{"response", body}};
}

// The object's late-bound members, so that a client can tell a property from a method and
// knows which arguments come back.
ScriptSession::json ScriptSession::members(Object& obj) {
  // An object without a dispatch table is described by an empty class name and an empty member
  // list.
  const DispatchTable* t = obj.dispatch();
  json list = json::array();
  if (t) {
    for (const Member& m : t->members()) {
      json params = json::array();
      for (const Param& p : m.params)
        params.push_back({{"name", p.name}, {"byref", p.byref}, {"optional", p.optional}});
      const char* kind = m.kind == MemberKind::Method ? "method"
                         : m.kind == MemberKind::Get  ? "get"
                                                      : "set";
      list.push_back({{"name", m.name}, {"kind", kind}, {"params", params}});
    }
  }
  return {{"class", t ? t->class_name() : std::string()}, {"members", list}};
}

void ScriptSession::release(const json& j) {
  if (!j.is_number_integer()) throw bad_request("\"release\" espera o número do objeto");
  auto it = objects_.find(j.get<long>());
  if (it == objects_.end()) throw bad_request("objeto desconhecido");
  // The pointer key is read from the objects_ entry, so numbers_ has to be cleaned first. Once the
  // reference is gone, a later object could reuse the address and would otherwise inherit the old
  // number.
  numbers_.erase(it->second.get());
  objects_.erase(it);
}

Object& ScriptSession::object(const json& j) {
  if (!j.is_number_integer()) throw bad_request("\"object\" espera um número");
  auto it = objects_.find(j.get<long>());
  if (it == objects_.end()) throw bad_request("objeto desconhecido: " + j.dump());
  return *it->second;
}

// One object keeps one number however often it is returned, so clients can compare numbers for
// identity. next_ only grows: after object 3 is released, 3 is not given out again.
long ScriptSession::number_of(const Ref<Object>& o) {
  auto it = numbers_.find(o.get());
  if (it != numbers_.end()) return it->second;
  long n = next_++;
  objects_[n] = o;
  numbers_[o.get()] = n;
  return n;
}

CallArgs ScriptSession::read_args(const json& req) {
  CallArgs args;
  if (!req.contains("args")) return args;
  if (!req["args"].is_array()) throw bad_request("\"args\" deve ser uma lista");
  for (auto& a : req["args"]) {
    // Only {"$absent": true} leaves the position empty; null is passed on as a Null value.
    if (a.is_object() && a.value("$absent", false))
      args.emplace_back(std::nullopt);
    else
      args.emplace_back(from_json(a));
  }
  return args;
}

Variant ScriptSession::from_json(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return Variant::null();
    case json::value_t::boolean:
      return Variant(j.get<bool>());
    case json::value_t::string:
      return Variant(j.get<std::string>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      // Tested as unsigned first, because a value above the signed 64-bit range would change when
      // read as int64. 2147483647 becomes an int, 2147483648 a double; beyond 2^53 a double may
      // round.
      if (j.is_number_unsigned() && j.get<std::uint64_t>() > 2147483647ULL)
        return Variant(j.get<double>());
      auto v = j.get<std::int64_t>();
      if (v >= -2147483648LL && v <= 2147483647LL) return Variant(static_cast<int>(v));
      return Variant(static_cast<double>(v));
    }
    case json::value_t::number_float:
      return Variant(j.get<double>());
    case json::value_t::array: {
      Variant::Array a;
      for (auto& x : j) a.push_back(from_json(x));
      return Variant(std::move(a));
    }
    case json::value_t::object: {
      // {"$empty": false} does not stop here but goes on to the other keys, and fails if none of
      // them fits.
      if (j.value("$empty", false)) return Variant();
      if (j.contains("$date") && j["$date"].is_string()) {
        auto d = Date::parse(j["$date"].get<std::string>());
        if (!d) throw bad_request("data inválida: " + j["$date"].dump());
        return Variant(*d);
      }
      // The number must belong to this session; an unknown or released one fails in object().
      if (j.contains("$object")) return Variant(Ref<Object>(&object(j["$object"])));
      throw bad_request("valor desconhecido: " + j.dump());
    }
    default:
      throw bad_request("valor desconhecido");
  }
}

ScriptSession::json ScriptSession::to_json(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty:
      return {{"$empty", true}};
    case VarType::Null:
      return nullptr;
    case VarType::Integer:
    case VarType::Long:
      return v.to_long();
    case VarType::Double:
      return v.to_double();
    case VarType::Boolean:
      return v.to_bool();
    case VarType::String:
      return v.to_string();
    case VarType::Date: {
      std::string s = v.to_date().iso();
      // Index 10 is the place right after a ten-character yyyy-mm-dd date, so iso() must return a
      // longer text than that.
      s[10] = 'T';
      return {{"$date", s}};
    }
    case VarType::Object: {
      Ref<Object> o = v.to_object();
      if (!o) return nullptr;
      // Sending an object out registers it, so the session holds a reference until the client
      // releases the number.
      return {{"$object", number_of(o)}};
    }
    case VarType::Array: {
      json a = json::array();
      for (auto& x : v.array()) a.push_back(to_json(x));
      return a;
    }
    default:
      return nullptr;
  }
}

}  // namespace tessela::capi

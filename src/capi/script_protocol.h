// The script protocol: one JSON request a line, one JSON reply a line, driving the classes by
// name. The C entry points (capi/session.h) hand each line to a session; `tessela script`
// reads the lines from standard input. docs/protocol.md describes every request.
//
// Text is UTF-8 on both sides. A line that is not valid UTF-8, or whose strings escape half
// of a surrogate pair (\ud800 alone), is no JSON: it is refused with error 5 before anything
// runs. Inside the library text is carried byte for byte, so a value read from a database
// can hold bytes that are not UTF-8; a reply writes U+FFFD in their place.
#pragma once
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "component/dispatch.h"
#include "core/object.h"
#include "core/variant.h"
#include "host/intrinsics.h"

namespace tessela::capi {

// The deepest nesting of arrays and objects a request line may hold, the request object
// included. A deeper line is refused with error 5 before it is converted: conversion recurses
// once per level, and a line of brackets would otherwise exhaust the stack.
inline constexpr int kMaxJsonNesting = 256;

// One session: the objects that reached the caller, numbered from 1, and the page request in
// progress. With a non-empty `db`, every CConn created (and the oConn of each CBase and Menu)
// gets ODBC_STR = db, and every CConn, CBase and Menu gets IsWeb false unless the create
// request says "web": true.
//
// A session and its objects belong to the thread that made the session: a request from any
// other thread is refused with error 5, and the page request in progress is that thread's.
class ScriptSession {
 public:
  explicit ScriptSession(std::string db);
  ~ScriptSession();

  // The reply to one request line as one line of JSON (no line end): the request's result, or
  // {"error":{"number":N,"description":...}} when it fails or is no valid request, with
  // "events" holding the event-log entries this thread wrote meanwhile (they reach no sink).
  // A call's reply, failed or not, carries "args": its arguments after the call. Throws
  // nothing but std::bad_alloc.
  std::string reply(const std::string& line);

 private:
  using json = nlohmann::json;
  json handle(const std::string& line);
  json create(const json& req);
  json page(const json& p);
  json endpage();
  json members(Object& obj);
  void release(const json& j);
  Object& object(const json& j);
  long number_of(const Ref<Object>& o);
  CallArgs read_args(const json& req);
  Variant from_json(const json& j);
  json to_json(const Variant& v);

  std::string db_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::map<long, Ref<Object>> objects_;
  std::map<Object*, long> numbers_;
  long next_ = 1;
  std::unique_ptr<host::PageRequest> page_;
};

}  // namespace tessela::capi

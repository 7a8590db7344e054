// Late-binding dispatch: each class publishes its members by name so that callers that
// know only names (the script protocol, the page engine, other languages) reach the same
// typed C++ members. Names are matched with letter case ignored.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/variant.h"

namespace tessela {

enum class MemberKind { Method, Get, Set };

struct Param {
  std::string name;
  VarType type = VarType::Any;
  bool byref = false;
  bool optional = false;
  Optional def;  // default for an absent optional argument (none: stays absent)
};

// Declared parameter helpers: in("x", Long), ref("x", String), opt("x", Long, 3), ...
TESSELA_API Param in(std::string name, VarType t = VarType::Any);
TESSELA_API Param ref(std::string name, VarType t = VarType::Any);
TESSELA_API Param opt(std::string name, VarType t, Optional def = std::nullopt);
TESSELA_API Param opt_ref(std::string name, VarType t, Optional def = std::nullopt);

// The arguments a member receives: one per declared parameter, converted to its type,
// defaults filled; an absent optional argument without default stays empty (nullopt).
// A member writes its by-reference results back into this vector.
using CallArgs = std::vector<Optional>;

struct Member {
  std::string name;
  MemberKind kind;
  std::vector<Param> params;
  std::function<Variant(Object&, CallArgs&)> fn;
};

class TESSELA_API DispatchTable {
 public:
  explicit DispatchTable(std::string class_name) : class_name_(std::move(class_name)) {}
  const std::string& class_name() const { return class_name_; }
  void add(Member m);
  const Member* find(std::string_view name, MemberKind kind) const;
  const std::vector<Member>& members() const { return members_; }

 private:
  std::string class_name_;
  std::vector<Member> members_;
  std::unordered_map<std::string, std::size_t> index_;  // upper-cased name + kind
};

// Typed builder: TableBuilder<CConn>(table).method("RunSQL", {...}, [](CConn& c, CallArgs& a)
// {...});
template <class T>
class TableBuilder {
 public:
  explicit TableBuilder(DispatchTable& t) : t_(t) {}
  TableBuilder& method(std::string name, std::vector<Param> params,
                       std::function<Variant(T&, CallArgs&)> fn) {
    t_.add({std::move(name), MemberKind::Method, std::move(params),
            [fn](Object& o, CallArgs& a) { return fn(static_cast<T&>(o), a); }});
    return *this;
  }
  // A property getter that takes arguments (Fields(i), QueryString(name)).
  TableBuilder& getter(std::string name, std::vector<Param> params,
                       std::function<Variant(T&, CallArgs&)> fn) {
    t_.add({std::move(name), MemberKind::Get, std::move(params),
            [fn](Object& o, CallArgs& a) { return fn(static_cast<T&>(o), a); }});
    return *this;
  }
  TableBuilder& get(std::string name, std::function<Variant(T&)> fn) {
    t_.add({std::move(name), MemberKind::Get, {}, [fn](Object& o, CallArgs&) {
              return fn(static_cast<T&>(o));
            }});
    return *this;
  }
  // The setter receives the value converted to `type`.
  TableBuilder& set(std::string name, VarType type, std::function<void(T&, const Variant&)> fn) {
    t_.add({std::move(name), MemberKind::Set, {in("value", type)}, [fn](Object& o, CallArgs& a) {
              fn(static_cast<T&>(o), *a[0]);
              return Variant();
            }});
    return *this;
  }
  TableBuilder& prop(std::string name, VarType type, std::function<Variant(T&)> g,
                     std::function<void(T&, const Variant&)> s) {
    get(name, std::move(g));
    return set(std::move(name), type, std::move(s));
  }

 private:
  DispatchTable& t_;
};

// The values of an optional list argument (parameter values for ? markers): none when it is
// absent or Empty, the elements of an array, or one value alone as a list of one. Never fails,
// so a value that cannot be used fails later, inside the member's own error path.
TESSELA_API std::vector<Variant> list_argument(const Optional& a);

// Ties a by-reference argument to the typed local a member works on and writes the local
// back into the argument when the binding ends, also when the call fails (the caller's
// variable is the callee's):  std::string q = a[0]->to_string(); WriteBack wb(a[0], q);
template <class T>
class WriteBack {
 public:
  WriteBack(Optional& slot, T& value) : slot_(slot), value_(value) {}
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  ~WriteBack() { slot_.emplace(value_); }

 private:
  Optional& slot_;
  T& value_;
};

// Calls a member by name. `args` holds the caller's arguments (nullopt = left out); on
// return, failure included, the by-reference ones hold what the member wrote back. A Method call
// falls back to a Get member of that name. Throws Failure 438 for an unknown member, 450 for a
// wrong argument count, 13/6 for an argument that does not convert.
TESSELA_API Variant invoke(Object& obj, std::string_view member, MemberKind kind, CallArgs& args);

// Convenience for one call without by-reference results.
TESSELA_API Variant call(Object& obj, std::string_view member, std::vector<Variant> args = {});

}  // namespace tessela

namespace tessela {
// Reads a property by name.
TESSELA_API Variant get(Object& obj, std::string_view property);
// Assigns a property by name.
TESSELA_API void put(Object& obj, std::string_view property, Variant value);
}  // namespace tessela

/*
 * Calls members by name: a class lists its members in a DispatchTable, and invoke() finds one,
 * checks and converts the arguments, runs it and copies by-reference results back. call(), get()
 * and put() are short forms that fix the member kind.
 */
#include "component/dispatch.h"

#include "core/failure.h"
#include "core/text.h"

namespace tessela {

Param in(std::string name, VarType t) {
  return {std::move(name), t, false, false, std::nullopt};
}
Param ref(std::string name, VarType t) {
  return {std::move(name), t, true, false, std::nullopt};
}
Param opt(std::string name, VarType t, Optional def) {
  return {std::move(name), t, false, true, std::move(def)};
}
Param opt_ref(std::string name, VarType t, Optional def) {
  return {std::move(name), t, true, true, std::move(def)};
}

// Lets a member accept a list or a single value: an absent or Empty argument gives no elements, a
// scalar gives one.
std::vector<Variant> list_argument(const Optional& a) {
  if (!a || a->is_empty()) return {};
  if (a->type() == VarType::Array) return a->array();
  return {*a};
}

namespace {
// Upper-casing makes lookup ignore case, and the kind suffix lets a property's Get and Set share a
// name.
std::string key(std::string_view name, MemberKind kind) {
  return text::upper(name) + "#" + std::to_string(static_cast<int>(kind));
}
}  // namespace

void DispatchTable::add(Member m) {
  // Takes the index before the push. Adding the same name and kind again redirects lookup to the
  // newer member.
  index_[key(m.name, m.kind)] = members_.size();
  members_.push_back(std::move(m));
}

const Member* DispatchTable::find(std::string_view name, MemberKind kind) const {
  auto it = index_.find(key(name, kind));
  return it == index_.end() ? nullptr : &members_[it->second];
}

Variant invoke(Object& obj, std::string_view name, MemberKind kind, CallArgs& args) {
  const DispatchTable* t = obj.dispatch();
  const Member* m = t ? t->find(name, kind) : nullptr;
  // A method call may also read a property, so obj.Name() works where only a Get exists.
  if (!m && kind == MemberKind::Method && t) m = t->find(name, MemberKind::Get);
  if (!m) {
    throw Failure(438, "O objeto não aceita esta propriedade ou método: " +
                           (t ? t->class_name() : std::string("objeto")) + "." + std::string(name));
  }
  const auto& ps = m->params;
  std::size_t required = 0;
  for (const auto& p : ps)
    if (!p.optional) ++required;
  // Trailing absent arguments do not count as given, so (1, absent, absent) gives 1 and fits a
  // one-parameter member. The lower limit uses args.size(), so an absent required argument fails
  // with 449 below, not 450.
  std::size_t given = args.size();
  while (given > 0 && !args[given - 1]) --given;
  if (given > ps.size() || args.size() < required) {
    throw Failure(450, "Número de argumentos incorreto em " + m->name + ": espera " +
                           std::to_string(required) +
                           (ps.size() != required ? " a " + std::to_string(ps.size()) : "") +
                           ", recebeu " + std::to_string(given));
  }
  // The member works on converted copies; a failed conversion leaves the caller's arguments
  // untouched.
  CallArgs a(ps.size());
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const Param& p = ps[i];
    if (i < args.size() && args[i]) {
      try {
        a[i] = args[i]->convert(p.type);
      } catch (const Failure& f) {
        throw Failure(f.number(),
                      f.description() + " (argumento " + p.name + " de " + m->name + ")");
      }
    } else if (!p.optional) {
      throw Failure(449, "Argumento não opcional: " + p.name + " de " + m->name);
    } else {
      a[i] = p.def;
    }
  }
  auto write_back = [&] {
    for (std::size_t i = 0; i < ps.size() && i < args.size(); ++i)
      if (ps[i].byref && args[i]) args[i] = a[i];
  };
  Variant r;
  try {
    r = m->fn(obj, a);
  } catch (...) {
    write_back();  // a failing member may already have changed the caller's variable
    throw;
  }
  write_back();
  return r;
}

// By-reference results land in the local copy and are lost; use invoke() to receive them.
Variant call(Object& obj, std::string_view member, std::vector<Variant> args) {
  CallArgs a(args.begin(), args.end());
  return invoke(obj, member, MemberKind::Method, a);
}

}  // namespace tessela

namespace tessela {
Variant get(Object& obj, std::string_view property) {
  CallArgs a;
  return invoke(obj, property, MemberKind::Get, a);
}
void put(Object& obj, std::string_view property, Variant value) {
  CallArgs a{std::move(value)};
  invoke(obj, property, MemberKind::Set, a);
}
}  // namespace tessela

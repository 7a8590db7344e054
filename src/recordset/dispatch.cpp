// Late-bound members of the record-set objects, for callers that know only names.
#include "component/dispatch.h"

#include "core/failure.h"
#include "recordset/failures.h"
#include "recordset/recordset.h"

namespace tessela::rs {

namespace {
// Serves both timeout setters of Connection. The conversion comes first, so a value to_long()
// refuses fails there; then 0 passes and -1 throws InvalidArgument. As the setters assign the
// returned number, a refused value leaves the old timeout in place.
int non_negative(const Variant& v) {
  int n = v.to_long();
  if (n < 0) throw Failure::InvalidArgument();
  return n;
}

// Shared by Fields and Collect of the Recordset table, so both select a column alike. A value for
// which is_number() holds goes by position, everything else is turned into text and looked up by
// name. An index that fits no column is left for Fields to deal with.
Ref<Field> field_of(Recordset& rs, const Variant& index) {
  if (index.is_number()) return rs.Fields(static_cast<int>(index.to_long()));
  return rs.Fields(index.to_string());
}

// Turns a late-bound argument into a typed reference. An object of another class makes ref_cast
// come back null, which becomes a TypeMismatch here, so callers may use the result without testing
// it.
template <class T>
Ref<T> object_of(const Variant& v) {
  Ref<T> o = ref_cast<T>(v.to_object());
  if (!o) throw Failure::TypeMismatch();
  return o;
}
}  // namespace

// The table is built on the first call and kept in a local static, whose initialisation the
// language guards against concurrent first calls. It is never deleted, so the pointer handed out
// stays valid until the process ends. One table serves every Connection: the entries capture no
// object and get theirs as the first argument. The dispatch() methods below follow the same
// pattern.
const DispatchTable* Connection::dispatch() const {
  static const DispatchTable* table = [] {
    auto* t = new DispatchTable("Connection");
    TableBuilder<Connection>(*t)
        .method(
            "Open",
            {in("ConnectionString", VarType::String), opt("UserID", VarType::String, Variant("")),
             opt("Password", VarType::String, Variant(""))},
            [](Connection& c, CallArgs& a) {
              // UserID and Password are dereferenced without a test because their declarations
              // carry a default. An optional argument declared without one has to be tested before
              // use, as RecordsAffected is in Execute.
              c.Open(a[0]->to_string(), a[1]->to_string(), a[2]->to_string());
              return Variant();
            })
        .method("Execute",
                {in("CommandText", VarType::String), opt("Parameters", VarType::Any),
                 opt("Options", VarType::Long), opt_ref("RecordsAffected", VarType::Any)},
                [](Connection& c, CallArgs& a) {
                  // The slot itself is passed rather than its content, because Parameters is
                  // optional and has no default: list_argument has to see that it was left out.
                  auto params = list_argument(a[1]);
                  // Starts at 0, so that RecordsAffected gets a defined number even if Execute
                  // does not write to it.
                  long affected = 0;
                  long n = c.Execute(a[0]->to_string(), params, &affected);
                  // RecordsAffected is declared by reference, so assigning to its slot is how the
                  // count gets back to the caller. It is written only when the caller supplied the
                  // argument, and only after Execute has returned: a failure leaves it as it was.
                  // The method's own result is the separate number n.
                  if (a[3]) a[3] = Variant(static_cast<int>(affected));
                  return Variant(static_cast<int>(n));
                })
        .get("Errors", [](Connection& c) { return Variant(c.Errors()); })
        .method("Close", {},
                [](Connection& c, CallArgs&) {
                  c.Close();
                  return Variant();
                })
        .method("BeginTrans", {}, [](Connection& c, CallArgs&) { return Variant(c.BeginTrans()); })
        .method("CommitTrans", {},
                [](Connection& c, CallArgs&) {
                  c.CommitTrans();
                  return Variant();
                })
        .method("RollbackTrans", {},
                [](Connection& c, CallArgs&) {
                  c.RollbackTrans();
                  return Variant();
                })
        .get("State", [](Connection& c) { return Variant(c.State()); })
        .get("ConnectionString",
             [](Connection& c) { return Variant(c.masked_connection_string()); })
        .prop(
            "ConnectionTimeout", VarType::Long,
            [](Connection& c) { return Variant(c.ConnectionTimeout); },
            [](Connection& c, const Variant& v) { c.ConnectionTimeout = non_negative(v); })
        .prop(
            "CommandTimeout", VarType::Long,
            [](Connection& c) { return Variant(c.CommandTimeout); },
            [](Connection& c, const Variant& v) { c.CommandTimeout = non_negative(v); });
    return t;
  }();
  return table;
}

// Every entry is a plain get, so callers by name can read an Error but not change it.
const DispatchTable* Error::dispatch() const {
  static const DispatchTable* table = [] {
    auto* t = new DispatchTable("Error");
    TableBuilder<Error>(*t)
        .get("Number", [](Error& e) { return Variant(e.Number); })
        .get("Description", [](Error& e) { return Variant(e.Description); })
        .get("Source", [](Error& e) { return Variant(e.Source); })
        .get("SQLState", [](Error& e) { return Variant(e.SQLState); })
        .get("NativeError", [](Error& e) { return Variant(e.NativeError); });
    return t;
  }();
  return table;
}

// Registered as "Errors", the name callers know it by from Connection, not as the class name. Item
// takes an argument and is therefore a getter, not a get; its index goes on as converted, and the
// range is left to ErrorCollection::Item.
const DispatchTable* ErrorCollection::dispatch() const {
  static const DispatchTable* table = [] {
    auto* t = new DispatchTable("Errors");
    TableBuilder<ErrorCollection>(*t)
        .get("Count", [](ErrorCollection& e) { return Variant(e.Count()); })
        .getter("Item", {in("Index", VarType::Long)},
                [](ErrorCollection& e, CallArgs& a) { return Variant(e.Item(a[0]->to_long())); })
        .method("Clear", {}, [](ErrorCollection& e, CallArgs&) {
          e.Clear();
          return Variant();
        });
    return t;
  }();
  return table;
}

// All four members are readable and writable, and the setters store straight into the fields.
// Name, Type and Direction are converted first, so a value that does not convert leaves the field
// unchanged; Value is taken as it comes, with its own type. No range is checked here for Type or
// Direction.
const DispatchTable* Parameter::dispatch() const {
  static const DispatchTable* table = [] {
    auto* t = new DispatchTable("Parameter");
    TableBuilder<Parameter>(*t)
        .prop(
            "Name", VarType::String, [](Parameter& p) { return Variant(p.Name); },
            [](Parameter& p, const Variant& v) { p.Name = v.to_string(); })
        .prop(
            "Type", VarType::Long, [](Parameter& p) { return Variant(p.Type); },
            [](Parameter& p, const Variant& v) { p.Type = v.to_long(); })
        .prop(
            "Direction", VarType::Long, [](Parameter& p) { return Variant(p.Direction); },
            [](Parameter& p, const Variant& v) { p.Direction = v.to_long(); })
        .prop(
            "Value", VarType::Any, [](Parameter& p) { return p.Value; },
            [](Parameter& p, const Variant& v) { p.Value = v; });
    return t;
  }();
  return table;
}

const DispatchTable* Command::dispatch() const {
  static const DispatchTable* table = [] {
    auto* t = new DispatchTable("Command");
    TableBuilder<Command>(*t)
        .prop(
            "ActiveConnection", VarType::Any,
            [](Command& c) { return c.ActiveConnection ? Variant(c.ActiveConnection) : Variant(); },
            [](Command& c, const Variant& v) {
              // Empty and null both detach the command from its connection. Everything else must
              // be a Connection object; object_of throws before the assignment, so a wrong value
              // leaves the former connection in place.
              c.ActiveConnection =
                  v.is_empty() || v.is_null() ? Ref<Connection>() : object_of<Connection>(v);
            })
        .prop(
            "CommandType", VarType::Long, [](Command& c) { return Variant(c.CommandType); },
            [](Command& c, const Variant& v) { c.CommandType = v.to_long(); })
        .prop(
            "CommandText", VarType::String, [](Command& c) { return Variant(c.CommandText()); },
            [](Command& c, const Variant& v) { c.SetCommandText(v.to_string()); })
        .method("CreateParameter",
                {in("Name", VarType::String), opt("Type", VarType::Long, Variant(0)),
                 opt("Direction", VarType::Long, Variant(adParamInput)), opt("Size", VarType::Long),
                 opt("Value", VarType::Any)},
                [](Command& c, CallArgs& a) {
                  // The indexes follow the declared order: Size holds a[3], which puts Value in
                  // a[4]. Value has no default, so its slot is tested and an omitted one becomes
                  // an empty Variant, while Type and Direction can be dereferenced directly.
                  return Variant(c.CreateParameter(a[0]->to_string(), a[1]->to_long(),
                                                   a[2]->to_long(), a[4] ? *a[4] : Variant()));
                })
        .method("Append", {in("Parameter", VarType::Any)},
                [](Command& c, CallArgs& a) {
                  // The argument must be a Parameter object, such as CreateParameter returns;
                  // anything else throws before the command's list is touched.
                  c.Append(object_of<Parameter>(*a[0]));
                  return Variant();
                })
        .getter("Parameters", {in("Index", VarType::Any)},
                [](Command& c, CallArgs& a) {
                  // An index that is not a number is looked up by name through Parameters(); a
                  // number is a zero-based position in parameter_list().
                  const Variant& i = *a[0];
                  if (!i.is_number()) return Variant(c.Parameters(i.to_string()));
                  // The cast makes a huge number of a negative index, which is why the sign is
                  // tested on the unconverted value below.
                  auto n = static_cast<std::size_t>(i.to_long());
                  // Has to come before the subscript, which does no check of its own. With three
                  // parameters, 0 to 2 pass, while 3 and -1 throw a not-found failure that carries
                  // the index as text.
                  if (i.to_long() < 0 || n >= c.parameter_list().size())
                    throw not_found_failure(i.to_string());
                  return Variant(c.parameter_list()[n]);
                })
        .method("Execute", {opt("Parameters", VarType::Any)}, [](Command& c, CallArgs& a) {
          // A given list replaces Bind as a whole before the command runs. Without the argument
          // Bind is not touched, so values set on the command earlier are the ones Execute finds.
          if (a[0]) c.Bind = list_argument(a[0]);
          c.Execute();
          return Variant();
        });
    return t;
  }();
  return table;
}

// Value is the one writable member, and a write goes through SetValue rather than to a field, so
// whatever rules SetValue applies hold for late-bound callers too. The sizes and Attributes are
// cast to int for the Variant.
const DispatchTable* Field::dispatch() const {
  static const DispatchTable* table = [] {
    auto* t = new DispatchTable("Field");
    TableBuilder<Field>(*t)
        .prop(
            "Value", VarType::Any, [](Field& f) { return f.Value(); },
            [](Field& f, const Variant& v) { f.SetValue(v); })
        .get("Name", [](Field& f) { return Variant(f.Name()); })
        .get("OriginalValue", [](Field& f) { return f.OriginalValue(); })
        .get("UnderlyingValue", [](Field& f) { return f.UnderlyingValue(); })
        .get("Type", [](Field& f) { return Variant(f.Type()); })
        .get("DefinedSize", [](Field& f) { return Variant(static_cast<int>(f.DefinedSize())); })
        .get("ActualSize", [](Field& f) { return Variant(static_cast<int>(f.ActualSize())); })
        .get("Precision", [](Field& f) { return Variant(f.Precision()); })
        .get("NumericScale", [](Field& f) { return Variant(f.NumericScale()); })
        .get("Attributes", [](Field& f) { return Variant(static_cast<int>(f.Attributes())); });
    return t;
  }();
  return table;
}

const DispatchTable* Recordset::dispatch() const {
  static const DispatchTable* table = [] {
    auto* t = new DispatchTable("Recordset");
    // Makes the getter and setter for one int field of Recordset from a pointer to that member. It
    // suits only fields that need no range check, since the setter stores whatever to_long()
    // gives.
    auto int_prop = [](int Recordset::*member) {
      // The member pointer is captured by value: the closures live on in the table long after this
      // call has returned, and a reference to the parameter would dangle.
      return std::make_pair([member](Recordset& r) { return Variant(r.*member); },
                            [member](Recordset& r, const Variant& v) { r.*member = v.to_long(); });
    };
    // A named builder, unlike in the other tables, because entries are added in several
    // statements: the loop, PageSize and the long chain after it.
    TableBuilder<Recordset> b(*t);
    // The first element is spelled std::pair so that the list's element type can be deduced from
    // it; the bare braces after it are then converted to that type. A further plain int property
    // needs one more line here, but all members must be of type int.
    for (auto [name, member] : {std::pair{"CursorType", &Recordset::CursorType},
                                {"LockType", &Recordset::LockType},
                                {"CursorLocation", &Recordset::CursorLocation},
                                {"CacheSize", &Recordset::CacheSize},
                                {"MaxRecords", &Recordset::MaxRecords}}) {
      auto [g, s] = int_prop(member);
      b.prop(name, VarType::Long, g, s);
    }
    // Kept out of the loop above because its setter has a lower bound.
    b.prop(
        "PageSize", VarType::Long, [](Recordset& r) { return Variant(r.PageSize); },
        [](Recordset& r, const Variant& v) {
          // Tested before the assignment, so a refused value leaves the page size as it was: 1 is
          // accepted, 0 throws with the text "PageSize 0".
          if (v.to_long() < 1) throw argument_failure("PageSize " + v.to_string());
          r.PageSize = v.to_long();
        });
    // Adapts a function that returns nothing to the table's form, where each method returns a
    // Variant: it runs f and answers with an empty one. A failure thrown by f passes through. The
    // inner lambda holds its own copy of f, as it outlives this call.
    auto nothing = [](auto&& f) {
      return [f](Recordset& r, CallArgs& a) {
        f(r, a);
        return Variant();
      };
    };
    // Open(command) or, as classic callers write it, Open(text or table, connection, ...,
    // command type).
    b.method("Open",
             {in("Source", VarType::Any), opt("ActiveConnection", VarType::Any),
              opt("CursorType", VarType::Long), opt("LockType", VarType::Long),
              opt("Options", VarType::Long)},
             [](Recordset& r, CallArgs& a) {
               // Both ways of calling end in one Command, so the recordset has a single Open to go
               // through.
               Ref<Command> cmd;
               // An object must be a Command, and it is used with its own connection and type:
               // ActiveConnection and Options are read only in the other branch, where the command
               // is made here from text.
               if (a[0]->type() == VarType::Object) {
                 cmd = object_of<Command>(*a[0]);
               } else {
                 cmd = make<Command>();
                 cmd->SetCommandText(a[0]->to_string());
                 // A connection given in the call comes first; without one the recordset's current
                 // connection is used. An argument that is present but not a Connection throws
                 // instead of falling back.
                 cmd->ActiveConnection = a[1] ? object_of<Connection>(*a[1]) : r.ActiveConnection();
                 // Only a positive number replaces the type the new command starts with. Options
                 // of 0 or -1, like an omitted one, leaves CommandType alone.
                 if (a[4] && a[4]->to_long() > 0) cmd->CommandType = a[4]->to_long();
               }
               // Optionals keep an omitted cursor or lock type apart from an explicit 0, so that
               // Open can tell whether the caller chose one.
               std::optional<int> ct, lt;
               if (a[2]) ct = a[2]->to_long();
               if (a[3]) lt = a[3]->to_long();
               r.Open(cmd, ct, lt);
               return Variant();
             })
        .prop(
            "MarshalOptions", VarType::Long, [](Recordset& r) { return Variant(r.MarshalOptions); },
            [](Recordset& r, const Variant& v) {
              // Just two values are accepted, and the test precedes the assignment, so a refused
              // number leaves the option unchanged and is named in the failure.
              int m = v.to_long();
              if (m != adMarshalAll && m != adMarshalModifiedOnly)
                throw argument_failure("MarshalOptions " + std::to_string(m));
              r.MarshalOptions = m;
            })
        .prop(
            "ActiveConnection", VarType::Any,
            [](Recordset& r) {
              // Without a connection this answers null, whereas the same property of Command
              // answers an empty Variant; callers that test the result must tell the two apart.
              return r.ActiveConnection() ? Variant(r.ActiveConnection()) : Variant::null();
            },
            [](Recordset& r, const Variant& v) {
              // Empty and null both pass a null reference on, which is how a caller by name
              // disconnects the recordset. Other values must be Connection objects, checked before
              // SetActiveConnection is called.
              r.SetActiveConnection(v.is_empty() || v.is_null() ? Ref<Connection>()
                                                                : object_of<Connection>(v));
            })
        .prop(
            "Filter", VarType::Any, [](Recordset& r) { return r.Filter(); },
            [](Recordset& r, const Variant& v) { r.SetFilter(v); })
        .prop(
            "Sort", VarType::String, [](Recordset& r) { return Variant(r.Sort()); },
            [](Recordset& r, const Variant& v) { r.SetSort(v.text()); })
        .method("Find",
                {in("Criteria", VarType::String), opt("SkipRecords", VarType::Long, Variant(0)),
                 opt("SearchDirection", VarType::Long, Variant(adSearchForward)),
                 opt("Start", VarType::Any)},
                nothing([](Recordset& r, CallArgs& a) {
                  // SkipRecords and SearchDirection have defaults and are dereferenced directly.
                  // Start has none, so an omitted one is passed as an empty Variant.
                  r.Find(a[0]->to_string(), a[1]->to_long(), a[2]->to_long(),
                         a[3] ? *a[3] : Variant());
                }))
        .method("Requery", {opt("Options", VarType::Long)},
                nothing([](Recordset& r, CallArgs&) { r.Requery(); }))
        .method(
            "Resync",
            {opt("AffectRecords", VarType::Long, Variant(adAffectAll)),
             opt("ResyncValues", VarType::Long, Variant(adResyncAllValues))},
            nothing([](Recordset& r, CallArgs& a) { r.Resync(a[0]->to_long(), a[1]->to_long()); }))
        .method("UpdateBatch", {opt("AffectRecords", VarType::Long, Variant(adAffectAll))},
                nothing([](Recordset& r, CallArgs& a) { r.UpdateBatch(a[0]->to_long()); }))
        .method("CancelBatch", {opt("AffectRecords", VarType::Long, Variant(adAffectAll))},
                nothing([](Recordset& r, CallArgs& a) { r.CancelBatch(a[0]->to_long()); }))
        .get("EOF", [](Recordset& r) { return Variant(r.IsEOF()); })
        .get("BOF", [](Recordset& r) { return Variant(r.IsBOF()); })
        .method("MovePrevious", {}, nothing([](Recordset& r, CallArgs&) { r.MovePrevious(); }))
        .method("MoveLast", {}, nothing([](Recordset& r, CallArgs&) { r.MoveLast(); }))
        .method("Move", {in("NumRecords", VarType::Long), opt("Start", VarType::Any)},
                nothing([](Recordset& r, CallArgs& a) {
                  // An omitted Start and an empty one both mean the current record, so Move with 3
                  // alone counts three records on from where the cursor stands.
                  r.Move(a[0]->to_long(),
                         a[1] && !a[1]->is_empty() ? *a[1] : Variant(adBookmarkCurrent));
                }))
        .prop(
            "AbsolutePosition", VarType::Long,
            [](Recordset& r) { return Variant(static_cast<int>(r.AbsolutePosition())); },
            [](Recordset& r, const Variant& v) { r.SetAbsolutePosition(v.to_long()); })
        .prop(
            "Bookmark", VarType::Any, [](Recordset& r) { return r.Bookmark(); },
            [](Recordset& r, const Variant& v) { r.SetBookmark(v); })
        .get("PageCount", [](Recordset& r) { return Variant(r.PageCount()); })
        .prop(
            "AbsolutePage", VarType::Long, [](Recordset& r) { return Variant(r.AbsolutePage()); },
            [](Recordset& r, const Variant& v) { r.SetAbsolutePage(v.to_long()); })
        .method("Delete", {opt("AffectRecords", VarType::Long, Variant(adAffectCurrent))},
                nothing([](Recordset& r, CallArgs& a) { r.Delete(a[0]->to_long()); }))
        .get("EditMode", [](Recordset& r) { return Variant(r.EditMode()); })
        .get("Status", [](Recordset& r) { return Variant(r.Status()); })
        .method("GetRows",
                {opt("Rows", VarType::Long, Variant(adGetRowsRest)), opt("Start", VarType::Any),
                 opt("Fields", VarType::Any)},
                [](Recordset& r, CallArgs& a) {
                  // Without arguments this asks for the remaining rows, and the empty Variants
                  // stand for a start and a field list not given.
                  return r.GetRows(a[0]->to_long(), a[1] ? *a[1] : Variant(),
                                   a[2] ? *a[2] : Variant());
                })
        .method("GetString",
                {opt("StringFormat", VarType::Long, Variant(adClipString)),
                 opt("NumRows", VarType::Long, Variant(adGetRowsRest)),
                 opt("ColumnDelimeter", VarType::String, Variant("\t")),
                 opt("RowDelimeter", VarType::String, Variant("\r")),
                 opt("NullExpr", VarType::String, Variant(""))},
                [](Recordset& r, CallArgs& a) {
                  // Each of the five arguments has a default, so none is tested. A call without
                  // arguments passes a tab between columns and a carriage return, not a line feed,
                  // between rows.
                  return Variant(r.GetString(a[0]->to_long(), a[1]->to_long(), a[2]->to_string(),
                                             a[3]->to_string(), a[4]->to_string()));
                })
        .method("NextRecordset", {},
                [](Recordset& r, CallArgs&) { return Variant(Ref<Object>(r.NextRecordset())); })
        .method("Supports", {in("CursorOptions", VarType::Long)},
                [](Recordset& r, CallArgs& a) { return Variant(r.Supports(a[0]->to_long())); })
        .get("State", [](Recordset& r) { return Variant(r.State()); })
        .get("RecordCount", [](Recordset& r) { return Variant(r.RecordCount()); })
        .get("FieldCount", [](Recordset& r) { return Variant(r.FieldCount()); })
        .getter("Fields", {in("Index", VarType::Any)},
                [](Recordset& r, CallArgs& a) { return Variant(field_of(r, *a[0])); })
        .getter("Collect", {in("Index", VarType::Any)},
                [](Recordset& r, CallArgs& a) { return field_of(r, *a[0])->Value(); })
        .method("MoveNext", {},
                [](Recordset& r, CallArgs&) {
                  r.MoveNext();
                  return Variant();
                })
        .method("MoveFirst", {},
                [](Recordset& r, CallArgs&) {
                  r.MoveFirst();
                  return Variant();
                })
        .method("AddNew", {opt("FieldList", VarType::Any), opt("Values", VarType::Any)},
                nothing([](Recordset& r, CallArgs& a) {
                  // Chooses the overload: a field list that is present and not empty goes to the
                  // two-argument AddNew, with an empty Variant for omitted Values. Otherwise the
                  // plain AddNew runs, and Values is not looked at.
                  if (a[0] && !a[0]->is_empty())
                    r.AddNew(*a[0], a[1] ? *a[1] : Variant());
                  else
                    r.AddNew();
                }))
        .method("Update", {opt("Fields", VarType::Any), opt("Values", VarType::Any)},
                nothing([](Recordset& r, CallArgs& a) {
                  // The same choice as in AddNew: named fields are set and updated in one call,
                  // while an omitted or empty Fields argument leads to the plain Update.
                  if (a[0] && !a[0]->is_empty())
                    r.Update(*a[0], a[1] ? *a[1] : Variant());
                  else
                    r.Update();
                }))
        .method("Cancel", {},
                [](Recordset& r, CallArgs&) {
                  r.Cancel();
                  return Variant();
                })
        .method("CancelUpdate", {},
                [](Recordset& r, CallArgs&) {
                  // CancelUpdate and Cancel both end in Recordset::Cancel, so a change to that
                  // method shows under both names.
                  r.Cancel();
                  return Variant();
                })
        .method("Close", {}, [](Recordset& r, CallArgs&) {
          r.Close();
          return Variant();
        });
    return t;
  }();
  return table;
}

}  // namespace tessela::rs

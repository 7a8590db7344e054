#include "host/intrinsics.h"

#include <vector>

#include "component/dispatch.h"
#include "component/registry.h"
#include "core/failure.h"
#include "core/text.h"

namespace tessela::host {

void RequestObject::ensure_active() const {
  if (!state_ || !state_->active) throw Failure::NoRequest();
}

Variant ValueStore::get(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(text::upper(name));
  return it == values_.end() ? Variant() : it->second;
}

void ValueStore::set(std::string_view name, Variant v) {
  if (v.type() == VarType::Object) throw Failure::TypeMismatch();  // values only
  std::lock_guard lock(mu_);
  if (v.is_empty())
    values_.erase(text::upper(name));
  else
    values_[text::upper(name)] = std::move(v);
}

bool ValueStore::empty() const {
  std::lock_guard lock(mu_);
  return values_.empty();
}

void Application::ensure_active() const {
  if (request_ && !request_->active) throw Failure::NoRequest();
}

Variant Application::Value(std::string_view name) const {
  ensure_active();
  return values_->get(name);
}

void Application::SetValue(std::string_view name, Variant v) {
  ensure_active();
  values_->set(name, std::move(v));
}

Ref<Application> Application::for_request(std::shared_ptr<const RequestState> request) const {
  auto a = make<Application>();
  a->values_ = values_;
  a->request_ = std::move(request);
  return a;
}

void Session::ensure_active() const {
  if (request_ && !request_->active) throw Failure::NoRequest();
}

const std::string& Session::SessionID() const {
  ensure_active();
  return id_;
}

Variant Session::Value(std::string_view name) const {
  ensure_active();
  return values_->get(name);
}

void Session::SetValue(std::string_view name, Variant v) {
  ensure_active();
  values_->set(name, std::move(v));
}

Ref<Session> Session::for_request(std::shared_ptr<const RequestState> request) const {
  auto s = make<Session>(id_);
  s->values_ = values_;
  s->request_ = std::move(request);
  return s;
}

bool Session::empty() const {
  return values_->empty();
}

namespace {
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);  // a lone "%" stays as it is
    }
  }
  return out;
}

std::string lookup(const ValueList& list, std::string_view name) {
  std::string out;
  bool found = false;
  for (const auto& [n, v] : list) {
    if (text::iequals(n, name)) {
      if (found) out += ", ";
      out += v;
      found = true;
    }
  }
  return out;
}
}  // namespace

ValueList decode_form(std::string_view encoded) {
  ValueList out;
  std::size_t i = 0;
  while (i <= encoded.size()) {
    std::size_t amp = encoded.find('&', i);
    if (amp == std::string_view::npos) amp = encoded.size();
    std::string_view pair = encoded.substr(i, amp - i);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(decode_component(pair), "");
      } else {
        out.emplace_back(decode_component(pair.substr(0, eq)),
                         decode_component(pair.substr(eq + 1)));
      }
    }
    i = amp + 1;
  }
  return out;
}

std::string url_encode(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string Server::URLEncode(std::string_view s) const {
  ensure_active();
  return url_encode(s);
}
std::string Server::HTMLEncode(std::string_view s) const {
  ensure_active();
  return html_escape(s);
}

Request::Request(std::shared_ptr<RequestState> state, ValueList query, ValueList form)
    : RequestObject(std::move(state)), query_(std::move(query)), form_(std::move(form)) {}

std::string Request::QueryString(std::string_view name) const {
  ensure_active();
  return lookup(query_, name);
}

std::string Request::Form(std::string_view name) const {
  ensure_active();
  return lookup(form_, name);
}

void Response::Write(std::string_view text) {
  ensure_active();
  body_.append(text);
}

void Response::Clear() {
  ensure_active();
  body_.clear();
}

void Response::Redirect(std::string_view url) {
  ensure_active();
  if (url.empty() || url.find_first_of("\r\n") != std::string_view::npos)
    throw Failure::InvalidArgument();
  redirect_ = std::string(url);
}

namespace {
// The requests started on this thread, oldest first. An entry leaves when its request ends on
// this thread; one ended elsewhere is skipped when it comes to the top.
thread_local std::vector<std::shared_ptr<RequestState>> t_requests;

PageRequest* current_request() {
  while (!t_requests.empty() && !t_requests.back()->active) t_requests.pop_back();
  return t_requests.empty() ? nullptr : t_requests.back()->page;
}
}  // namespace

PageRequest::PageRequest(Ref<Application> app, Ref<Session> session, ValueList query,
                         ValueList form)
    : state_(std::make_shared<RequestState>()) {
  if (!app) app = make<Application>();
  if (!session) session = make<Session>();
  app_ = app->for_request(state_);
  session_ = session->for_request(state_);
  server_ = make<Server>(state_);
  request_ = make<Request>(state_, std::move(query), std::move(form));
  response_ = make<Response>(state_);
  context_ = make<ScriptingContext>(state_, request_, response_, server_);
  state_->page = this;
  t_requests.push_back(state_);
}

Ref<Object> PageRequest::CreateObject(std::string_view name) {
  Ref<Object> o = tessela::CreateObject(name);
  const DispatchTable* t = o->dispatch();
  if (t && t->find("OnStartPage", MemberKind::Method)) {
    call(*o, "OnStartPage", {Variant(context_)});
    started_.push_back(o);
  }
  return o;
}

std::string PageRequest::End() {
  if (!ended_) {
    for (auto& o : started_) {
      try {
        call(*o, "OnEndPage");
      } catch (...) {
        // The page is over; an object that cannot end cleanly must not lose the response.
      }
    }
    started_.clear();
    ended_ = true;
    state_->active = false;
    std::erase(t_requests, state_);
  }
  return response_->body();
}

PageRequest::~PageRequest() {
  End();
}

bool in_page_request() {
  return current_request() != nullptr;
}

Ref<Object> object_context_item(std::string_view name) {
  PageRequest* p = current_request();
  if (!p) throw Failure::NoRequest();
  if (text::iequals(name, "Application")) return p->application();
  if (text::iequals(name, "Session")) return p->session();
  if (text::iequals(name, "Server")) return p->server();
  if (text::iequals(name, "Response")) return p->response();
  if (text::iequals(name, "Request")) return p->request();
  throw Failure::InvalidArgument();
}

// Dispatch tables.

const DispatchTable* Application::dispatch() const {
  static const DispatchTable t = [] {
    DispatchTable t("Application");
    TableBuilder<Application>(t)
        .getter("Value", {in("name", VarType::String)},
                [](Application& a, CallArgs& x) { return a.Value(x[0]->to_string()); })
        .getter("Contents", {in("name", VarType::String)},
                [](Application& a, CallArgs& x) { return a.Value(x[0]->to_string()); })
        .method("SetValue", {in("name", VarType::String), in("value")},
                [](Application& a, CallArgs& x) {
                  a.SetValue(x[0]->to_string(), *x[1]);
                  return Variant();
                });
    return t;
  }();
  return &t;
}

const DispatchTable* Session::dispatch() const {
  static const DispatchTable t = [] {
    DispatchTable t("Session");
    TableBuilder<Session>(t)
        .get("SessionID", [](Session& s) { return Variant(s.SessionID()); })
        .getter("Value", {in("name", VarType::String)},
                [](Session& s, CallArgs& x) { return s.Value(x[0]->to_string()); })
        .method("SetValue", {in("name", VarType::String), in("value")},
                [](Session& s, CallArgs& x) {
                  s.SetValue(x[0]->to_string(), *x[1]);
                  return Variant();
                });
    return t;
  }();
  return &t;
}

const DispatchTable* Server::dispatch() const {
  static const DispatchTable t = [] {
    DispatchTable t("Server");
    TableBuilder<Server>(t)
        .method("URLEncode", {in("text", VarType::String)},
                [](Server& s, CallArgs& x) { return Variant(s.URLEncode(x[0]->to_string())); })
        .method("HTMLEncode", {in("text", VarType::String)},
                [](Server& s, CallArgs& x) { return Variant(s.HTMLEncode(x[0]->to_string())); });
    return t;
  }();
  return &t;
}

const DispatchTable* Request::dispatch() const {
  static const DispatchTable t = [] {
    DispatchTable t("Request");
    TableBuilder<Request>(t)
        .getter("QueryString", {in("name", VarType::String)},
                [](Request& r, CallArgs& x) { return Variant(r.QueryString(x[0]->to_string())); })
        .getter("Form", {in("name", VarType::String)},
                [](Request& r, CallArgs& x) { return Variant(r.Form(x[0]->to_string())); });
    return t;
  }();
  return &t;
}

const DispatchTable* Response::dispatch() const {
  static const DispatchTable t = [] {
    DispatchTable t("Response");
    TableBuilder<Response>(t)
        .method("Write", {in("text")},
                [](Response& r, CallArgs& x) {
                  r.Write(x[0]->text());
                  return Variant();
                })
        .method("Clear", {},
                [](Response& r, CallArgs&) {
                  r.Clear();
                  return Variant();
                })
        .method("Redirect", {in("url", VarType::String)}, [](Response& r, CallArgs& x) {
          r.Redirect(x[0]->to_string());
          return Variant();
        });
    return t;
  }();
  return &t;
}

const DispatchTable* ScriptingContext::dispatch() const {
  static const DispatchTable t = [] {
    DispatchTable t("ScriptingContext");
    TableBuilder<ScriptingContext>(t)
        .get("Request", [](ScriptingContext& c) { return Variant(c.GetRequest()); })
        .get("Response", [](ScriptingContext& c) { return Variant(c.GetResponse()); })
        .get("Server", [](ScriptingContext& c) { return Variant(c.GetServer()); });
    return t;
  }();
  return &t;
}

}  // namespace tessela::host

// The web host's intrinsic objects (Application, Session, Server, Request, Response), the
// scripting context handed to OnStartPage, and the object context of the current page
// request. A call on an intrinsic object after its request has ended fails with 91.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/object.h"
#include "core/variant.h"

namespace tessela::host {

class PageRequest;

// Shared by the objects of one request: cleared when the request ends.
struct RequestState {
  std::atomic<bool> active{true};
  PageRequest* page = nullptr;  // valid while active
};

// Base of the objects that belong to one request.
class TESSELA_API RequestObject : public Object {
 public:
  explicit RequestObject(std::shared_ptr<RequestState> state) : state_(std::move(state)) {}

 protected:
  void ensure_active() const;  // Failure 91 once the request has ended

 private:
  std::shared_ptr<RequestState> state_;
};

// Named values (names matched case-insensitively), thread-safe; values only, never objects.
class TESSELA_API ValueStore {
 public:
  Variant get(std::string_view name) const;    // Empty for a name never set
  void set(std::string_view name, Variant v);  // Failure 13 for an object; Empty removes
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Variant> values_;  // upper-cased names
};

// Application values: shared by every request of the web application. The host keeps one
// Application; each request is handed its own, over the same values, that fails with 91 once
// that request has ended.
class TESSELA_API Application : public Object {
 public:
  Application() : values_(std::make_shared<ValueStore>()) {}
  const DispatchTable* dispatch() const override;
  Variant Value(std::string_view name) const;
  void SetValue(std::string_view name, Variant v);
  // The same values as one request sees them.
  Ref<Application> for_request(std::shared_ptr<const RequestState> request) const;

 private:
  void ensure_active() const;
  std::shared_ptr<ValueStore> values_;
  std::shared_ptr<const RequestState> request_;  // none: the host's own, never ends
};

// Session values, kept by the host between the requests of one visitor; handed to each
// request as Application is.
class TESSELA_API Session : public Object {
 public:
  explicit Session(std::string id = {})
      : id_(std::move(id)), values_(std::make_shared<ValueStore>()) {}
  const DispatchTable* dispatch() const override;
  const std::string& SessionID() const;
  Variant Value(std::string_view name) const;
  // Setting Empty removes the value (it reads as Empty all the same).
  void SetValue(std::string_view name, Variant v);
  // No value stored: the host keeps no such session.
  bool empty() const;
  Ref<Session> for_request(std::shared_ptr<const RequestState> request) const;

 private:
  void ensure_active() const;
  std::string id_;
  std::shared_ptr<ValueStore> values_;
  std::shared_ptr<const RequestState> request_;
};

// Decoded name/value pairs of a query string or form body; names matched case-insensitively,
// a name given twice reads as its values joined with ", " as classic servers do.
using ValueList = std::vector<std::pair<std::string, std::string>>;

// Decodes application/x-www-form-urlencoded text: "+" is a blank, %XX a byte.
TESSELA_API ValueList decode_form(std::string_view encoded);
// Encodes as a classic server encoder does: blank as "+", letters and digits kept, every
// other byte as %XX.
TESSELA_API std::string url_encode(std::string_view text);
// Escapes &, <, >, " and ' for HTML text and attributes.
TESSELA_API std::string html_escape(std::string_view text);

class TESSELA_API Server : public RequestObject {
 public:
  using RequestObject::RequestObject;
  const DispatchTable* dispatch() const override;
  std::string URLEncode(std::string_view s) const;
  std::string HTMLEncode(std::string_view s) const;
};

class TESSELA_API Request : public RequestObject {
 public:
  Request(std::shared_ptr<RequestState> state, ValueList query, ValueList form = {});
  const DispatchTable* dispatch() const override;
  // The value of one query-string parameter; empty text when absent.
  std::string QueryString(std::string_view name) const;
  std::string Form(std::string_view name) const;

 private:
  ValueList query_, form_;
};

class TESSELA_API Response : public RequestObject {
 public:
  using RequestObject::RequestObject;
  const DispatchTable* dispatch() const override;
  // Appends text to the page, unchanged, in call order.
  void Write(std::string_view text);
  // Erases the page text written so far.
  void Clear();
  // Sends the visitor to url (302) instead of the page text. Failure 5 for a url holding a
  // line break (it becomes a header).
  void Redirect(std::string_view url);
  const std::string& body() const { return body_; }
  const std::string& redirect_location() const { return redirect_; }
  std::string ContentType = "text/html; charset=utf-8";

 private:
  std::string body_;
  std::string redirect_;
};

// What OnStartPage receives: the request's Request, Response and Server.
class TESSELA_API ScriptingContext : public RequestObject {
 public:
  ScriptingContext(std::shared_ptr<RequestState> state, Ref<Request> req, Ref<Response> resp,
                   Ref<Server> server)
      : RequestObject(std::move(state)),
        request_(std::move(req)),
        response_(std::move(resp)),
        server_(std::move(server)) {}
  const DispatchTable* dispatch() const override;
  Ref<Request> GetRequest() const {
    ensure_active();
    return request_;
  }
  Ref<Response> GetResponse() const {
    ensure_active();
    return response_;
  }
  Ref<Server> GetServer() const {
    ensure_active();
    return server_;
  }

 private:
  Ref<Request> request_;
  Ref<Response> response_;
  Ref<Server> server_;
};

// One page request being served: its intrinsic objects and the object context. Constructing
// it makes it the current request of this thread; destroying it (or End) ends it. Requests
// started on one thread may end in any order: the current one is the latest still running.
class TESSELA_API PageRequest {
 public:
  PageRequest(Ref<Application> app, Ref<Session> session, ValueList query, ValueList form = {});
  ~PageRequest();
  PageRequest(const PageRequest&) = delete;
  PageRequest& operator=(const PageRequest&) = delete;

  const Ref<ScriptingContext>& context() const { return context_; }
  const Ref<Response>& response() const { return response_; }
  const Ref<Request>& request() const { return request_; }
  // This request's own Application and Session (over the values the host passed in).
  const Ref<Application>& application() const { return app_; }
  const Ref<Session>& session() const { return session_; }
  const Ref<Server>& server() const { return server_; }
  // Creates a class by name for this page, as a page's Server.CreateObject does: an object
  // with an OnStartPage member gets it with this request's scripting context now, and
  // OnEndPage when the request ends.
  Ref<Object> CreateObject(std::string_view name);
  // Ends the request (OnEndPage of the page's objects first) and returns the page text;
  // later calls on its objects fail with 91.
  std::string End();

 private:
  std::shared_ptr<RequestState> state_;
  Ref<Application> app_;
  Ref<Session> session_;
  Ref<Server> server_;
  Ref<Request> request_;
  Ref<Response> response_;
  Ref<ScriptingContext> context_;
  std::vector<Ref<Object>> started_;
  bool ended_ = false;
};

// The object context of the current call: the named intrinsic object ("Application",
// "Session", "Server", "Response", "Request", case ignored) of the request this thread is
// serving. Throws Failure 91 "Nenhuma requisição de página em andamento" outside a request.
TESSELA_API Ref<Object> object_context_item(std::string_view name);
TESSELA_API bool in_page_request();

}  // namespace tessela::host

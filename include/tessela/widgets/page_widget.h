// The part the page widgets share: the page's objects taken from the scripting context that
// the page host hands to OnStartPage, and writing through the page's response by name, so
// that any response object with a Write member serves.
#pragma once
#include <string_view>

#include "core/object.h"

namespace tessela {

class TESSELA_API PageWidget : public Object {
 public:
  // Keeps the context and takes from it, in this order, its Response, Request and Server
  // properties (read by name). Throws Failure 91 when no context is given, and passes on the
  // context's own failure (91 once its request has ended); the object is then left unchanged.
  void OnStartPage(const Ref<Object>& ASPScriptingContext);
  // Releases the response, the request, the server object and the context, in that order.
  // Cannot fail.
  void OnEndPage();

 protected:
  // Calls the response's Write with text. Throws Failure 91 outside a page (OnStartPage not
  // called, or OnEndPage called since), and passes on the response's own failure.
  void write(std::string_view text);
  // The page's request; throws Failure 91 outside a page.
  Object& request() const;

 private:
  Ref<Object> context_, response_, request_, server_;
};

}  // namespace tessela

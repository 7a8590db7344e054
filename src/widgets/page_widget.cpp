/*
 * Holds the page's objects for a widget between OnStartPage and OnEndPage; outside that span write
 * and request throw instead of using an empty reference.
 */
#include "widgets/page_widget.h"

#include "component/dispatch.h"
#include "core/failure.h"

namespace tessela {

void PageWidget::OnStartPage(const Ref<Object>& ASPScriptingContext) {
  if (!ASPScriptingContext) throw Failure::NoObject();
  Object& ctx = *ASPScriptingContext;
  Ref<Object> response = get(ctx, "Response").to_object();
  Ref<Object> request = get(ctx, "Request").to_object();
  Ref<Object> server = get(ctx, "Server").to_object();
  // The members change only after all three lookups have succeeded, so a context that fails
  // halfway leaves the previous state as it was.
  context_ = ASPScriptingContext;
  response_ = std::move(response);
  request_ = std::move(request);
  server_ = std::move(server);
}

void PageWidget::OnEndPage() {
  response_.reset();
  request_.reset();
  server_.reset();
  context_.reset();
}

void PageWidget::write(std::string_view text) {
  if (!response_) throw Failure::NoObject();
  call(*response_, "Write", {Variant(text)});
}

Object& PageWidget::request() const {
  if (!request_) throw Failure::NoObject();
  return *request_;
}

}  // namespace tessela

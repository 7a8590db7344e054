// Calendar: writes a one-month date picker into the page: a navigation bar (previous month,
// month name and year, next month) and a grid of the month's days, each a link that hands
// the date as dd/mm/yyyy to the page's script function Choose.
#pragma once
#include <string>

#include "component/dispatch.h"
#include "widgets/page_widget.h"

namespace tessela {

class TESSELA_API Calendar : public PageWidget {
 public:
  const DispatchTable* dispatch() const override;

  // The address of the page that shows the calendar; the navigation links point to it.
  // Setting fails with 13 for a value that is no text.
  std::string ScriptName;

  // Writes the calendar of the month of the request's `date` (dd/mm/yyyy, d/m/yyyy or
  // yyyy-mm-dd), else of `month`/`day`/`year` (whole numbers forming a real date), else of
  // today; the navigation links carry the request's `campo` along. Invalid dates are no
  // failure; throws Failure 91 outside a page and passes on the request's and response's
  // own failures.
  void ShowCalendar();
};

}  // namespace tessela

/*
 * Draws one month as an HTML table, with links to the months before and after it and a script link
 * on each day. ShowCalendar picks the date from the request's query string, then writes the markup
 * piece by piece to the page's response. The navigation links lead back to ScriptName with a new
 * date, so the query string is what carries the state from one request to the next. OnStartPage
 * has to come before ShowCalendar, and ScriptName has to be set by then for the links to have an
 * address.
 */
#include "widgets/calendar.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "component/registry.h"
#include "core/date.h"
#include "core/regional.h"
#include "host/intrinsics.h"

namespace tessela {

namespace {
constexpr const char* kCrLf = "\r\n";

// The same date `months` months later (or earlier), on the last day of the target month
// when it is shorter; empty when that month falls outside years 100 to 9999.
std::optional<Date> add_months(const Date& d, int months) {
  // Counts months from year 0 with January as 0, so that division carries over year ends. 31
  // January 2023 plus 1 gives 2023 * 12 + 0 + 1 = 24277, which is year 2023, remainder 1, so
  // February, and the day is cut to 28. January 2024 minus 1 gives 24287, which is December 2023.
  int index = d.year * 12 + (d.month - 1) + months;
  int year = index / 12, month = index % 12 + 1;
  if (year < 100 || year > 9999) return std::nullopt;
  return Date{year, month, std::min(d.day, Date::days_in_month(year, month))};
}

// A date the calendar can show: one whose previous and next months can be linked to.
std::optional<Date> showable(std::optional<Date> d) {
  // Refuses the two ends of the range as well: January 100 has no previous month here and December
  // 9999 no next one. ShowCalendar dereferences both neighbours without a test.
  if (!d || !add_months(*d, -1) || !add_months(*d, 1)) return std::nullopt;
  return d->date_only();
}

// A whole number written in decimal digits, blanks around allowed.
std::optional<int> whole_number(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is no digit, so the test of end refuses "12a"; a
  // number too large for int comes back as an error. It would accept a minus sign, hence the
  // separate test.
  if (s.empty() || s.front() == '-' || ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return v;
}

// `date` in the form the links carry (or the other forms the date parser reads), else
// `month`, `day` and `year` as whole numbers forming a real date, else today.
Date displayed_date(const std::string& date, const std::string& month, const std::string& day,
                    const std::string& year) {
  // A date that parses but cannot be shown does not end the search: the three separate fields are
  // tried next.
  if (auto d = showable(Date::parse(date))) return *d;
  auto m = whole_number(month), dd = whole_number(day), y = whole_number(year);
  // Date::valid has to pass before a Date is built, so 31/2 falls through to today instead of
  // being moved to another day.
  if (m && dd && y && Date::valid(*y, *m, *dd)) {
    if (auto d = showable(Date{*y, *m, *dd})) return *d;
  }
  return clock::now().date_only();
}

std::string two_digits(int n) { return fmt::format("{:02}", n); }
}  // namespace

void Calendar::ShowCalendar() {
  Object& req = request();
  auto query = [&req](const char* name) {
    return call(req, "QueryString", {Variant(name)}).text();
  };
  const Date shown = displayed_date(query("date"), query("month"), query("day"), query("year"));
  // Encoded because it goes back into an unquoted HREF, where a blank would end the attribute and
  // an "&" would start another parameter.
  const std::string campo = host::url_encode(query("campo"));
  const int days_in_month = Date::days_in_month(shown.year, shown.month);
  const int first_weekday = Date{shown.year, shown.month, 1}.weekday() + 1;  // Sunday = 1
  const std::string year = std::to_string(shown.year);
  // The links carry a whole date, so the day travels along and a shorter month changes it for
  // good: from 31 March, next leads to 30 April, and previous from there to 30 March.
  const std::string previous = regional::short_date(*add_months(shown, -1));
  const std::string next = regional::short_date(*add_months(shown, 1));

  write("<body style=\"font-size: 1pt;\" topmargin=2 bottommargin=2 rightmargin=2 leftmargin=2>");
  write("<TABLE class=Calendar CELLSPACING=0 CELLPADDING=0><TR>"
        "<TD class=nav ALIGN=right><A class=nav HREF=" + ScriptName + "?campo=" + campo +
        "&date=" + previous + ">&lt;&lt;</A></TD>"
        "<TD class=nav ALIGN=center>" + regional::month_name(shown.month) + " / " + year +
        "</TD>"
        "<TD class=nav ALIGN=left ><A class=nav HREF=" + ScriptName + "?campo=" + campo +
        "&date=" + next + ">&gt;&gt;</A></TD></TR></TABLE>");
  write("<br>");
  write("<TABLE class=Calendar CELLSPACING=0 CELLPADDING=2><TR>"
        "<TD class=DayOfTheweek>D</TD><TD class=DayOfTheweek>S</TD>"
        "<TD class=DayOfTheweek>T</TD><TD class=DayOfTheweek>Q</TD>"
        "<TD class=DayOfTheweek>Q</TD><TD class=DayOfTheweek>S</TD>"
        "<TD class=DayOfTheweek>S</TD></TR>");

  const std::string blank = std::string("\t\t<TD class=Day>&nbsp;</TD>") + kCrLf;
  const std::string row_start = std::string("\t<TR>") + kCrLf;
  const std::string row_end = std::string("\t</TR>") + kCrLf;
  // Fills the columns before day 1: a month starting on Wednesday has first_weekday 4 and gets
  // three blanks. One starting on Sunday is skipped, since the day loop opens a row itself at
  // column 1.
  if (first_weekday != 1) {
    write(row_start);
    for (int column = 1; column < first_weekday; ++column) write(blank);
  }
  int column = first_weekday;
  // Choose receives day/month/year with two-digit day and month, such as 05/03/2024, whatever form
  // regional::short_date gives the navigation links.
  const std::string month_year = "/" + two_digits(shown.month) + "/" + year;
  for (int day = 1; day <= days_in_month; ++day) {
    if (column == 1) write(row_start);
    // Marks the day of the displayed date, which is the current day just when displayed_date fell
    // back to the clock or was asked for that date.
    const bool today = day == shown.day;
    write(std::string("\t\t") +
          (today ? "<TD class=Today><a class=Today href=javascript:Choose('"
                 : "<TD class=Day><a href=javascript:Choose('") +
          two_digits(day) + month_year + "');>" + std::to_string(day) +
          (today ? "</a></TD>" : "</A></TD>") + kCrLf);
    if (column == 7) {
      write(row_end);
      column = 1;
    } else {
      ++column;
    }
  }
  // Completes a row left open. With 31 days from column 4, 34 cells are used, column ends at 7 and
  // one blank is added. A month ending on Saturday has closed its row already and left column at
  // 1.
  if (column != 1) {
    for (; column <= 7; ++column) write(blank);
    write(row_end);
  }
  write("</TABLE>");
  write(std::string("</body>") + kCrLf);
}

namespace {
const ClassRegistrar<Calendar> kRegistrar("Tessela.Calendar");
}  // namespace

// The table is built on the first call and shared by all calendars, so its functions take the
// object as an argument and capture nothing.
const DispatchTable* Calendar::dispatch() const {
  static const DispatchTable t = [] {
    DispatchTable t("Calendar");
    TableBuilder<Calendar>(t)
        .prop("ScriptName", VarType::String,
              [](Calendar& c) { return Variant(c.ScriptName); },
              [](Calendar& c, const Variant& v) { c.ScriptName = v.to_string(); })
        .method("OnStartPage", {ref("ASPScriptingContext", VarType::Object)},
                [](Calendar& c, CallArgs& a) {
                  c.OnStartPage(a[0]->to_object());
                  return Variant();
                })
        .method("OnEndPage", {}, [](Calendar& c, CallArgs&) { c.OnEndPage(); return Variant(); })
        .method("ShowCalendar", {},
                [](Calendar& c, CallArgs&) { c.ShowCalendar(); return Variant(); });
    return t;
  }();
  return &t;
}

}  // namespace tessela

/*
 * Drives the calendar component through a simulated page request and compares the HTML it writes.
 * Most tests go through show, which creates the object by name, runs it between OnStartPage and
 * OnEndPage and returns the page's text. Small extractors then cut out the title, a link, the
 * marked day or the day rows by searching for exact markup, so a change to the component's tags
 * must be matched in them. The clock is fixed around each test, which gives queries without a
 * usable date a known result.
 */
#include "widgets/calendar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "component/dispatch.h"
#include "component/registry.h"
#include "core/failure.h"
#include "host/intrinsics.h"

namespace tessela {
namespace {

class CalendarTest : public ::testing::Test {
 protected:
  // Today, for the cases that fall back to it: Wednesday 17 November 2010, afternoon.
  void SetUp() override { clock::fix(Date{2010, 11, 17, 14, 30, 5}); }
  // Undoes SetUp, so that a fixed date does not carry over into tests that run later in the same
  // process.
  void TearDown() override { clock::fix(std::nullopt); }

  // The calendar a page with this query string shows, driven by name as a page does.
  static std::string show(std::string_view query, std::string_view script = "cal.asp") {
    // The query is form-decoded here, so callers pass it as it stands in a URL: a plus sign means
    // a blank and %2F a slash.
    host::PageRequest page(nullptr, nullptr, host::decode_form(query));
    Ref<Object> cal = CreateObject("Tessela.Calendar");
    // The context has to be handed over before ShowCalendar, which fails with 91 without one.
    call(*cal, "OnStartPage", {Variant(page.context())});
    put(*cal, "ScriptName", Variant(script));
    call(*cal, "ShowCalendar");
    call(*cal, "OnEndPage");
    return page.End();
  }

  // Returns the text between the first match of from, at or after start, and the next match of to.
  // A missing from gives a readable marker that shows up in the failed comparison. A missing to
  // gives the rest of the page, because substr cuts an oversized count at the end.
  static std::string between(const std::string& s, std::string_view from, std::string_view to,
                             std::size_t start = 0) {
    std::size_t b = s.find(from, start);
    if (b == std::string::npos) return "(missing " + std::string(from) + ")";
    b += from.size();
    return s.substr(b, s.find(to, b) - b);
  }
  static std::string title(const std::string& page) {
    return between(page, "<TD class=nav ALIGN=center>", "</TD>");
  }
  static std::string previous_link(const std::string& page) {
    return between(page, "<A class=nav HREF=", ">");
  }
  // Both links open with the same tag, so the search starts at the left-aligned cell, past the
  // previous link. If that cell is missing, start is npos and the result is the missing marker.
  static std::string next_link(const std::string& page) {
    return between(page, "<A class=nav HREF=", ">", page.find("ALIGN=left"));
  }
  // Reads to the end of the line and not to the closing tag, so expected values include </a></TD>.
  static std::string today_cell(const std::string& page) {
    return between(page, "<TD class=Today>", "\r\n");
  }
  // The day rows: what follows the weekday header row.
  static std::string grid(const std::string& page) {
    // The marker includes the end of the row, so it matches the last header cell and not an
    // earlier one with the same letter.
    return between(page, "<TD class=DayOfTheweek>S</TD></TR>", "</TABLE></body>");
  }
};

std::string fixture(const char* name) {
  // Binary mode keeps the CRLF line ends that the page writes. A file that cannot be opened yields
  // an empty string.
  std::ifstream in(std::string(TESSELA_SOURCE_DIR) + "/tests/widgets/fixtures/" + name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(CalendarTest, WritesTheWholeMonthOfTheDateParameter) {
  const std::string expected = fixture("calendar_2004_03_05.html");
  // Stops at an unreadable fixture instead of reporting five mismatches below.
  ASSERT_FALSE(expected.empty());
  // The form the links carry, and the other forms read back; month/day/year lose to date.
  for (auto query : {"campo=dt&date=05/03/2004", "campo=dt&date=5/3/2004",
                     "campo=dt&date=2004-03-05", "campo=dt&date=05/03/2004+10:20",
                     "date=05%2F03%2F2004&campo=dt&month=1&day=1&year=1999"})
    EXPECT_EQ(show(query), expected) << query;
}

TEST_F(CalendarTest, ReadsMonthDayAndYearAsAWholeDate) {
  std::string feb = show("month=2&day=29&year=2004");
  EXPECT_EQ(title(feb), "fevereiro / 2004");
  EXPECT_EQ(today_cell(feb), "<a class=Today href=javascript:Choose('29/02/2004');>29</a></TD>");
  EXPECT_EQ(grid(feb).find("Choose('30/"), std::string::npos);
  // 31 February does not exist, so the date parameter is passed over and the separate parts, 1
  // February 2004, are used.
  EXPECT_EQ(title(show("date=31/02/2004&month=02&day=1&year=2004")), "fevereiro / 2004");
  EXPECT_EQ(title(show("month=+12&day=+31&year=+1999")), "dezembro / 1999");  // blanks around
  // The lower limit itself: January 100 can still be linked to, and its year is written with four
  // digits.
  EXPECT_EQ(previous_link(show("date=28/02/0100")), "cal.asp?campo=&date=28/01/0100");

  // Anything that is no real date of whole numbers falls back to today.
  for (auto query : {"month=2&day=29&year=2003", "", "date=abc", "date=32/01/2004",
                     "month=2&day=1", "month=2.0&day=1&year=2004", "month=-2&day=1&year=2004",
                     "month=two&day=1&year=2004", "month=2&day=1&year=04",
                     "month=2&day=1&year=99999999999", "month=13&day=1&year=2004",
                     // no month to link to before January 100 or after December 9999
                     "date=15/01/0100", "month=12&day=31&year=9999"}) {
    // A refused query raises no failure; the page shows the fixed date, with the 17th marked.
    std::string page = show(query);
    EXPECT_EQ(title(page), "novembro / 2010") << query;
    EXPECT_EQ(today_cell(page), "<a class=Today href=javascript:Choose('17/11/2010');>17</a></TD>")
        << query;
  }
}

TEST_F(CalendarTest, RowsStartOnSundayAndEndOnSaturday) {
  // 1 February 2004 is a Sunday: no leading blanks. 29 February 2004 is a Sunday too: six
  // trailing blanks.
  std::string feb = grid(show("date=10/02/2004"));
  // The query asks for the 10th so that the 1st and the 29th stay ordinary cells; the marked day
  // has other markup.
  EXPECT_TRUE(feb.starts_with(
      "\t<TR>\r\n\t\t<TD class=Day><a href=javascript:Choose('01/02/2004');>1</A></TD>\r\n"))
      << feb;
  std::string blank = "\t\t<TD class=Day>&nbsp;</TD>\r\n";
  std::string last_row =
      "\t<TR>\r\n\t\t<TD class=Day><a href=javascript:Choose('29/02/2004');>29</A></TD>\r\n";
  for (int i = 0; i < 6; ++i) last_row += blank;
  last_row += "\t</TR>\r\n";
  EXPECT_TRUE(feb.ends_with(last_row)) << feb;

  // 31 July 2004 is a Saturday: the row closes right after it and nothing follows.
  std::string july = grid(show("date=01/07/2004"));
  EXPECT_TRUE(july.ends_with(
      "\t\t<TD class=Day><a href=javascript:Choose('31/07/2004');>31</A></TD>\r\n\t</TR>\r\n"))
      << july;
  // The search starts at the 31st because blanks before the 1st are expected: 1 July 2004 is a
  // Thursday, so four come first.
  EXPECT_EQ(july.find("&nbsp;", july.find("31/07/2004")), std::string::npos);
}

TEST_F(CalendarTest, LinksGoOneMonthBackAndForthKeepingTheDayWhereItExists) {
  // A day the target month lacks becomes that month's last day: 31/01 leads to 29/02 in 2004 but
  // to 28/02 in 2003. The January and December rows also cross a year boundary.
  struct Case {
    const char* date;
    const char* previous;
    const char* next;
  } cases[] = {
      {"31/01/2004", "31/12/2003", "29/02/2004"},
      {"31/01/2003", "31/12/2002", "28/02/2003"},
      {"31/03/2004", "29/02/2004", "30/04/2004"},
      {"15/12/2004", "15/11/2004", "15/01/2005"},
      {"29/02/2004", "29/01/2004", "29/03/2004"},
  };
  for (auto& c : cases) {
    std::string page = show(std::string("campo=x&date=") + c.date);
    EXPECT_EQ(previous_link(page), std::string("cal.asp?campo=x&date=") + c.previous) << c.date;
    EXPECT_EQ(next_link(page), std::string("cal.asp?campo=x&date=") + c.next) << c.date;
  }
  std::string dec = show("date=15/12/2004");
  EXPECT_EQ(title(dec), "dezembro / 2004");
  EXPECT_NE(grid(dec).find("Choose('31/12/2004');>31</A>"), std::string::npos);

  // Following a link shows the month it names, marked on its day.
  std::string link = next_link(show("date=31/01/2004"));
  // Drops the script name and question mark, leaving the bare query that show takes.
  std::string followed = show(link.substr(link.find('?') + 1));
  EXPECT_EQ(title(followed), "fevereiro / 2004");
  EXPECT_EQ(today_cell(followed),
            "<a class=Today href=javascript:Choose('29/02/2004');>29</a></TD>");
}

TEST_F(CalendarTest, CampoSurvivesTheRoundTripThroughTheLinks) {
  // Each of these characters would harm an unescaped query: & splits pairs, + turns into a blank
  // and % starts an escape. The ç takes two bytes in UTF-8, hence %C3%A7.
  const std::string campo = "a&b ç=+%/x";
  std::string page = show("campo=" + host::url_encode(campo) + "&date=05/03/2004");
  std::string link = next_link(page);
  EXPECT_EQ(link, "cal.asp?campo=a%26b+%C3%A7%3D%2B%25%2Fx&date=05/04/2004");
  host::ValueList back = host::decode_form(link.substr(link.find('?') + 1));
  // An assertion, because the lines below index both entries.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].second, campo);
  EXPECT_EQ(back[1].second, "05/04/2004");
}

TEST_F(CalendarTest, AnEmptyScriptNamePointsTheLinksAtTheCurrentPage) {
  std::string page = show("date=05/03/2004", "");
  // A reference that starts with the question mark keeps the path of the page it stands on.
  EXPECT_EQ(previous_link(page), "?campo=&date=05/02/2004");
  EXPECT_EQ(next_link(page), "?campo=&date=05/04/2004");
}

TEST_F(CalendarTest, FailsOutsideAPage) {
  Calendar cal;
  // Properties work without a page, and their names match regardless of case.
  put(cal, "scriptname", "x.asp");
  EXPECT_EQ(get(cal, "ScriptName"), Variant("x.asp"));
  try {
    cal.ShowCalendar();
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 91);
  }
  host::PageRequest page(nullptr, nullptr, {});
  cal.OnStartPage(page.context());
  // The page ends without OnEndPage, so the calendar still holds a context whose request is over.
  page.End();
  try {
    call(cal, "ShowCalendar");
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 91);
    // Both failures here carry 91, so only the description shows that the ended request was the
    // cause.
    EXPECT_EQ(f.description(), Failure::NoRequest().description());
  }
}

}  // namespace
}  // namespace tessela

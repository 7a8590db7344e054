#include "recordset/dialects/sqlite_functions.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/failure.h"
#include "core/text.h"
#include "recordset/dialects/dates.h"

namespace tessela::rs::sqlite {

namespace {

// ---- The functions the generated text calls.

std::string_view text_of(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

void result_text(sqlite3_context* ctx, std::string_view s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void result_error(sqlite3_context* ctx, const std::string& message) {
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

struct NumberType {
  const char* name;
  bool whole;
  std::int64_t min, max;  // whole types
  bool exponent;          // decimal types: 1e3 accepted
  int decimals;           // decimal types: kept decimals, -1 for all
  bool single;            // REAL: single precision
};
constexpr NumberType kInt{"int", true, INT32_MIN, INT32_MAX, false, -1, false};
constexpr NumberType kSmallInt{"smallint", true, INT16_MIN, INT16_MAX, false, -1, false};
constexpr NumberType kBigInt{"bigint", true, INT64_MIN, INT64_MAX, false, -1, false};
constexpr NumberType kFloat{"float", false, 0, 0, true, -1, false};
constexpr NumberType kReal{"real", false, 0, 0, true, -1, true};
constexpr NumberType kMoney{"money", false, 0, 0, false, 4, false};
constexpr double kMoneyLimit = 922337203685477.5807;

void conversion_failed(sqlite3_context* ctx, std::string_view value, const NumberType& t) {
  result_error(ctx, fmt::format("Conversion failed when converting the varchar value '{}' to "
                                "data type {}.",
                                value, t.name));
}

void overflow(sqlite3_context* ctx, const NumberType& t) {
  result_error(
      ctx, fmt::format("Arithmetic overflow error converting expression to data type {}.", t.name));
}

void result_decimal(sqlite3_context* ctx, double d, const NumberType& t) {
  if (!std::isfinite(d) || (t.decimals >= 0 && std::fabs(d) > kMoneyLimit)) return overflow(ctx, t);
  if (t.decimals >= 0) d = std::round(d * 1e4) / 1e4;
  if (t.single) d = static_cast<float>(d);
  sqlite3_result_double(ctx, d);
}

// CONVERT(number type, x) with SQL Server's meaning: a text that is no number fails.
void convert_number(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const NumberType& t = *static_cast<const NumberType*>(sqlite3_user_data(ctx));
  sqlite3_value* v = argv[0];
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return sqlite3_result_null(ctx);
    case SQLITE_INTEGER: {
      std::int64_t i = sqlite3_value_int64(v);
      if (!t.whole) return result_decimal(ctx, static_cast<double>(i), t);
      if (i < t.min || i > t.max) return overflow(ctx, t);
      return sqlite3_result_int64(ctx, i);
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(v);
      if (!t.whole) return result_decimal(ctx, d, t);
      d = std::trunc(d);
      // 2^63 is exact as a double; anything at or past it is out of every range here.
      if (!(d >= static_cast<double>(t.min) && d < -static_cast<double>(INT64_MIN)) ||
          static_cast<std::int64_t>(d) > t.max)
        return overflow(ctx, t);
      return sqlite3_result_int64(ctx, static_cast<std::int64_t>(d));
    }
    default:
      break;
  }
  const std::string_view raw = text_of(v);
  std::string_view s = trim_blanks(raw);
  if (s.empty()) return t.whole ? sqlite3_result_int64(ctx, 0) : sqlite3_result_double(ctx, 0);
  std::size_t i = 0, digits = 0;
  bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') ++i;
  if (t.whole) {
    // Magnitudes up to 2^63 fit in unsigned 64 bits; the range check follows.
    std::uint64_t m = 0;
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    bool too_big = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
      unsigned d = static_cast<unsigned>(s[i] - '0');
      if (m > (kLimit - d) / 10)
        too_big = true;
      else
        m = m * 10 + d;
    }
    if (!digits || i != s.size()) return conversion_failed(ctx, raw, t);
    if (too_big ||
        (negative ? -static_cast<__int128>(m) < t.min : static_cast<__int128>(m) > t.max))
      return overflow(ctx, t);
    return sqlite3_result_int64(
        ctx, negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m));
  }
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
  if (digits && t.exponent && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && s[j] >= '0' && s[j] <= '9')
      for (i = j; i < s.size() && s[i] >= '0' && s[i] <= '9';) ++i;
  }
  if (!digits || i != s.size()) return conversion_failed(ctx, raw, t);
  if (s[0] == '+') s.remove_prefix(1);
  double d = 0;
  std::from_chars(s.data(), s.data() + s.size(), d);
  result_decimal(ctx, d, t);
}

void datetime_overflow(sqlite3_context* ctx) {
  result_error(ctx, "Arithmetic overflow error converting expression to data type datetime.");
}

// Reads x as CONVERT(DATETIME, x) does. False after setting the error; x is not NULL.
bool read_datetime(sqlite3_context* ctx, sqlite3_value* v, Date& out) {
  int type = sqlite3_value_type(v);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
    double days = sqlite3_value_double(v);
    static const std::int64_t kBase = Date{1900, 1, 1, 0, 0, 0}.days();
    if (std::fabs(days) < 3e6) {
      double whole = std::floor(days);
      auto secs = static_cast<std::int64_t>(std::llround((days - whole) * 86400.0));
      Date d = Date::from_days(kBase + static_cast<std::int64_t>(whole) + secs / 86400);
      secs %= 86400;
      d.hour = static_cast<int>(secs / 3600);
      d.minute = static_cast<int>(secs / 60 % 60);
      d.second = static_cast<int>(secs % 60);
      if (Date::valid(d.year, d.month, d.day)) {
        out = d;
        return true;
      }
    }
    datetime_overflow(ctx);
    return false;
  }
  if (std::optional<Date> d = dialect::parse_sql_datetime(text_of(v))) {
    out = *d;
    return true;
  }
  result_error(ctx, "Conversion failed when converting date and/or time from character string.");
  return false;
}

void convert_datetime(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  Date d;
  if (read_datetime(ctx, argv[0], d)) result_text(ctx, d.iso());
}

// tessela_char(x, n[, style[, padded[, decimals]]]).
void convert_char(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 2 || argc > 5) return result_error(ctx, "tessela_char: wrong number of arguments");
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string_view s = text_of(argv[0]);
  std::string styled;
  const int decimals = argc == 5 ? sqlite3_value_int(argv[4]) : -1;
  if (decimals >= 0 && type == SQLITE_INTEGER) {
    // Exactly, past a double's digits.
    styled = std::to_string(sqlite3_value_int64(argv[0]));
    if (decimals > 0) styled += "." + std::string(static_cast<std::size_t>(decimals), '0');
    s = styled;
  } else if (decimals >= 0 && type == SQLITE_FLOAT) {
    styled = fmt::format("{:.{}f}", sqlite3_value_double(argv[0]), decimals);
    s = styled;
  } else if (argc >= 3 && type == SQLITE_TEXT && s.size() >= 10 && s[4] == '-') {
    if (std::optional<Date> d = dialect::parse_sql_datetime(s)) {
      switch (sqlite3_value_int(argv[2])) {
        case 103:
          styled = fmt::format("{:02}/{:02}/{:04}", d->day, d->month, d->year);
          break;
        case 108:
          styled = fmt::format("{:02}:{:02}:{:02}", d->hour, d->minute, d->second);
          break;
        case 112:
          styled = fmt::format("{:04}{:02}{:02}", d->year, d->month, d->day);
          break;
        case 120:
          styled = d->iso();
          break;
        default:
          break;
      }
      if (!styled.empty()) s = styled;
    }
  }
  int n = sqlite3_value_int(argv[1]);
  if (n >= 0 && static_cast<std::size_t>(n) < s.size())
    s = s.substr(0, text::byte_offset(s, static_cast<std::size_t>(n)));
  const bool padded = argc >= 4 && sqlite3_value_int(argv[3]) != 0;
  const std::size_t length = text::length(s);
  if (!padded || n < 0 || length >= static_cast<std::size_t>(n)) return result_text(ctx, s);
  std::string out(s);
  out.append(static_cast<std::size_t>(n) - length, ' ');
  result_text(ctx, out);
}

// tessela_substring(x, p, n) with SQL Server's positions.
void substring(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int i = 0; i < 3; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::int64_t p = sqlite3_value_int64(argv[1]), n = sqlite3_value_int64(argv[2]);
  if (n < 0) return result_error(ctx, "Invalid length parameter passed to the substring function.");
  std::string_view s = text_of(argv[0]);
  // The run covers positions [p, p + n); positions before 1 hold nothing.
  __int128 end = static_cast<__int128>(p) + n, first = p < 1 ? 1 : p;
  if (end <= first || first > static_cast<__int128>(s.size())) return result_text(ctx, "");
  std::size_t from = text::byte_offset(s, static_cast<std::size_t>(first - 1));
  __int128 count = end - first;
  std::size_t to = count >= static_cast<__int128>(s.size())
                       ? s.size()
                       : from + text::byte_offset(s.substr(from), static_cast<std::size_t>(count));
  result_text(ctx, s.substr(from, to - from));
}

void space(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::int64_t n = sqlite3_value_int64(argv[0]);
  if (n < 0) return sqlite3_result_null(ctx);
  if (n > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1))
    return sqlite3_result_error_toobig(ctx);
  result_text(ctx, std::string(static_cast<std::size_t>(n), ' '));
}

// tessela_datepart(part, x); the part comes from the rewrite, always one of the six.
void datepart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  Date d;
  if (!read_datetime(ctx, argv[1], d)) return;
  std::string_view part = text_of(argv[0]);
  int v = part == "year"     ? d.year
          : part == "month"  ? d.month
          : part == "day"    ? d.day
          : part == "hour"   ? d.hour
          : part == "minute" ? d.minute
          : part == "second" ? d.second
                             : -1;
  if (v < 0) return result_error(ctx, fmt::format("Unknown date part '{}'.", part));
  sqlite3_result_int(ctx, v);
}

void getdate(sqlite3_context* ctx, int, sqlite3_value**) {
  result_text(ctx, clock::now().iso());
}

bool any_null(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  return false;
}

// tessela_right(x, n): the last n characters.
void right(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  std::int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0) return result_error(ctx, "Invalid length parameter passed to the right function.");
  std::string_view s = text_of(argv[0]);
  const std::size_t length = text::length(s);
  if (static_cast<std::uint64_t>(n) >= length) return result_text(ctx, s);
  result_text(ctx, s.substr(text::byte_offset(s, length - static_cast<std::size_t>(n))));
}

// tessela_replicate(x, n): x n times; NULL for a negative n.
void replicate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  std::int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0) return sqlite3_result_null(ctx);
  std::string_view s = text_of(argv[0]);
  const auto limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
  if (!s.empty() && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(limit) / s.size())
    return sqlite3_result_error_toobig(ctx);
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out += s;
  result_text(ctx, out);
}

std::int64_t seconds_of(const Date& d) {
  return d.days() * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// tessela_dateadd(part, n, d): n (cut to a whole number) parts added to d; adding months keeps
// the day, or the month's last day when it has fewer.
void dateadd(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  Date d;
  if (!read_datetime(ctx, argv[2], d)) return;
  const double count = sqlite3_value_double(argv[1]);
  if (!(std::fabs(count) < 1e12)) return datetime_overflow(ctx);
  const auto n = static_cast<std::int64_t>(std::trunc(count));
  std::string_view part = text_of(argv[0]);
  std::int64_t months = part == "year"      ? 12 * n
                        : part == "quarter" ? 3 * n
                        : part == "month"   ? n
                                            : 0;
  std::int64_t seconds = part == "week"     ? n * 7 * 86400
                         : part == "day"    ? n * 86400
                         : part == "hour"   ? n * 3600
                         : part == "minute" ? n * 60
                         : part == "second" ? n
                                            : 0;
  if (months) {
    std::int64_t m = static_cast<std::int64_t>(d.year) * 12 + (d.month - 1) + months;
    if (m < 100 * 12 || m >= 10000 * 12) return datetime_overflow(ctx);
    d.year = static_cast<int>(m / 12);
    d.month = static_cast<int>(m % 12) + 1;
    d.day = std::min(d.day, Date::days_in_month(d.year, d.month));
  } else if (seconds) {
    std::int64_t s = seconds_of(d) + seconds;
    Date out = Date::from_days(floor_div(s, 86400));
    std::int64_t rest = s - floor_div(s, 86400) * 86400;
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest / 60 % 60);
    out.second = static_cast<int>(rest % 60);
    if (out.year < 100 || out.year > 9999) return datetime_overflow(ctx);
    d = out;
  }
  result_text(ctx, d.iso());
}

// tessela_datediff(part, a, b): the boundaries of `part` crossed from a to b (weeks start on
// Sunday).
void datediff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  Date a, b;
  if (!read_datetime(ctx, argv[1], a) || !read_datetime(ctx, argv[2], b)) return;
  std::string_view part = text_of(argv[0]);
  const std::int64_t years = b.year - a.year;
  std::int64_t v = 0;
  if (part == "year") {
    v = years;
  } else if (part == "quarter") {
    v = years * 4 + (b.month - 1) / 3 - (a.month - 1) / 3;
  } else if (part == "month") {
    v = years * 12 + b.month - a.month;
  } else if (part == "day") {
    v = b.days() - a.days();
  } else if (part == "week") {
    v = floor_div((b.days() - b.weekday()) - (a.days() - a.weekday()), 7);
  } else {
    const std::int64_t unit = part == "hour" ? 3600 : part == "minute" ? 60 : 1;
    v = floor_div(seconds_of(b), unit) - floor_div(seconds_of(a), unit);
  }
  if (v < INT32_MIN || v > INT32_MAX)
    return result_error(ctx, "The datediff function resulted in an overflow.");
  sqlite3_result_int64(ctx, v);
}

// ---- SQL Server's case-insensitive, accent-sensitive collation.
//
// Every comparison of text reads it as a run of code points, each with two weights: the
// letter (the base letter of an accented Latin letter, case ignored) and its accent. Two
// texts order by their letters first and, where those are all equal, by the first accent that
// differs, so 'e' < 'é' < 'f' and 'éa' < 'eb'; two code points are the same exactly when their
// upper case is. Trailing blanks never count in the collation (they do in LIKE, REPLACE and
// CHARINDEX, which match code points). ASCII characters that are no letter come before the
// letters; the other characters that are no accented Latin letter come after 'z', in the
// order of their upper case.

// The base letter of U+00C0 .. U+017F ('.' for none: Æ, Ð, ×, Þ, ß, Ĳ, ĸ, ŉ, Ŋ, Œ, ſ).
constexpr std::string_view kLatinBase =
    "AAAAAA.CEEEEIIII.NOOOOO.OUUUUY..AAAAAA.CEEEEIIII.NOOOOO.OUUUUY.Y"
    "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGGGGGGHHHHIIIIIIIIII..JJKK.LLLLLLLLLLNNNNNN...OOOOOO.."
    "RRRRRRSSSSSSSSTTTTTTUUUUUUUUUUUUWWYYYZZZZZZ.";
static_assert(kLatinBase.size() == 0x180 - 0xC0);

constexpr char32_t kLetters = 0x80;                    // 'A' .. 'Z'
constexpr char32_t kOthers = kLetters + 26;            // then the rest by upper case
constexpr char32_t kInvalidByte = kOthers + 0x110000;  // then bytes that are no UTF-8

[[gnu::noinline]] char32_t folded_past_ascii(std::string_view s, std::size_t& i) {
  const std::size_t at = i;
  const char32_t c = text::next_code_point(s, i);
  if (c == 0xFFFD && i == at + 1) return kInvalidByte + static_cast<unsigned char>(s[at]);
  return text::upper_code_point(c);
}

// The upper case of the code point at byte i (i advances); a byte that starts no UTF-8
// sequence is kept apart from every code point (kInvalidByte + byte).
inline char32_t folded_at(std::string_view s, std::size_t& i) {
  if (const char32_t b = static_cast<unsigned char>(s[i]); b < 0x80) {  // most text: no call
    ++i;
    return b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b;
  }
  return folded_past_ascii(s, i);
}

struct Weight {
  char32_t letter, accent;
};

// The weights of an upper-case code point from folded_at.
Weight weight(char32_t u) {
  if (u >= 'A' && u <= 'Z') return {kLetters + (u - 'A'), 0};
  if (u < 0x80) return {u, 0};
  if (u >= 0xC0 && u < 0x180 && kLatinBase[u - 0xC0] != '.')
    return {kLetters + static_cast<char32_t>(kLatinBase[u - 0xC0] - 'A'), u};
  return {kOthers + u, 0};
}

bool operator<(Weight a, Weight b) {
  return a.letter != b.letter ? a.letter < b.letter : a.accent < b.accent;
}

std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

int compare_text(void*, int na, const void* pa, int nb, const void* pb) {
  const std::string_view a =
      without_trailing_blanks({static_cast<const char*>(pa), static_cast<std::size_t>(na)});
  const std::string_view b =
      without_trailing_blanks({static_cast<const char*>(pb), static_cast<std::size_t>(nb)});
  std::size_t i = 0, j = 0;
  int accents = 0;
  while (i < a.size() && j < b.size()) {
    const Weight x = weight(folded_at(a, i)), y = weight(folded_at(b, j));
    if (x.letter != y.letter) return x.letter < y.letter ? -1 : 1;
    if (!accents && x.accent != y.accent) accents = x.accent < y.accent ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return accents;
}

// A text as its folded code points and, when asked, the byte offset where each starts (and
// the end).
struct Folded {
  std::u32string chars;
  std::vector<std::size_t> offsets;
};

Folded fold(std::string_view s, bool offsets = false) {
  Folded f;
  for (std::size_t i = 0; i < s.size();) {
    if (offsets) f.offsets.push_back(i);
    f.chars.push_back(folded_at(s, i));
  }
  if (offsets) f.offsets.push_back(s.size());
  return f;
}

void upper(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  result_text(ctx, text::upper(text_of(argv[0])));
}

void lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  result_text(ctx, text::lower(text_of(argv[0])));
}

// tessela_replace(x, from, to): every `from`, letter case ignored, replaced left to right; an
// empty `from` changes nothing.
void replace(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  const std::string_view s = text_of(argv[0]), to = text_of(argv[2]);
  const Folded hay = fold(s, true);
  const std::u32string needle = fold(text_of(argv[1])).chars;
  if (needle.empty()) return result_text(ctx, s);
  const auto limit = static_cast<std::size_t>(
      sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
  std::string out;
  std::size_t copied = 0;  // code points of s written
  for (std::size_t at = hay.chars.find(needle); at != std::u32string::npos;
       at = hay.chars.find(needle, copied)) {
    out.append(s.substr(hay.offsets[copied], hay.offsets[at] - hay.offsets[copied]));
    out.append(to);
    if (out.size() > limit) return sqlite3_result_error_toobig(ctx);
    copied = at + needle.size();
  }
  out.append(s.substr(hay.offsets[copied]));
  if (out.size() > limit) return sqlite3_result_error_toobig(ctx);
  result_text(ctx, out);
}

// One element of a LIKE pattern: %, _, a code point or a [class].
struct PatternItem {
  enum class Kind { kAny, kOne, kChar, kClass } kind = Kind::kChar;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<Weight, Weight>> ranges;  // a member is a range from itself to itself
};

bool matches(const PatternItem& p, char32_t c) {
  switch (p.kind) {
    case PatternItem::Kind::kAny:
    case PatternItem::Kind::kOne:
      return true;
    case PatternItem::Kind::kChar:
      return p.c == c;
    case PatternItem::Kind::kClass:
      break;
  }
  const Weight w = weight(c);
  bool in = false;
  for (const auto& [lo, hi] : p.ranges) in = in || (!(w < lo) && !(hi < w));
  return in != p.negated;
}

// The items of a pattern. A '[' with no ']' after it, or with nothing between, stands for
// itself; `escape` (when not 0) makes the code point after it stand for itself.
std::vector<PatternItem> read_pattern(const std::u32string& p, char32_t escape) {
  using K = PatternItem::Kind;
  std::vector<PatternItem> items;
  auto add = [&](K kind, char32_t c = 0) {
    items.emplace_back();
    items.back().kind = kind;
    items.back().c = c;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (escape && c == escape && i + 1 < p.size()) {
      add(K::kChar, p[++i]);
    } else if (c == '%') {
      if (items.empty() || items.back().kind != K::kAny) add(K::kAny);
    } else if (c == '_') {
      add(K::kOne);
    } else if (c == '[') {
      std::size_t close = p.find(']', i + 1);
      PatternItem item;
      item.kind = K::kClass;
      std::size_t k = i + 1;
      if (k < p.size() && p[k] == '^') {
        item.negated = true;
        ++k;
      }
      if (close == std::u32string::npos || close <= k) {
        add(K::kChar, c);
        continue;
      }
      for (; k < close; ++k) {
        if (k + 2 < close && p[k + 1] == '-') {
          item.ranges.push_back({weight(p[k]), weight(p[k + 2])});
          k += 2;
        } else {
          item.ranges.push_back({weight(p[k]), weight(p[k])});
        }
      }
      items.push_back(std::move(item));
      i = close;
    } else {
      add(K::kChar, c);
    }
  }
  return items;
}

// A pattern as read, with the escape it was read with.
struct CompiledPattern {
  char32_t escape;
  std::vector<PatternItem> items;
};

void drop_pattern(void* p) {
  delete static_cast<CompiledPattern*>(p);
}

// Whether s matches p, s walked in place a folded code point at a time. Each item but %
// takes one code point, so the last % seen need only take one more each time what follows
// it fails.
bool like_matches(std::string_view s, const std::vector<PatternItem>& p) {
  using K = PatternItem::Kind;
  std::size_t si = 0, pi = 0, star = std::string::npos, resume = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi].kind == K::kAny) {
      star = pi++;
      resume = si;
      continue;
    }
    std::size_t next = si;
    const char32_t c = folded_at(s, next);
    if (pi < p.size() && matches(p[pi], c)) {
      ++pi;
      si = next;
    } else if (star != std::string::npos) {
      pi = star + 1;
      folded_at(s, resume);
      si = resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == K::kAny) ++pi;
  return pi == p.size();
}

// tessela_like(x, pattern[, escape]): SQL Server's LIKE under the collation; trailing blanks
// count on both sides.
void like(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  char32_t escape = 0;
  if (argc == 3) {
    const std::string_view e = text_of(argv[2]);
    std::size_t at = 0;
    if (!e.empty()) escape = folded_at(e, at);
    if (e.empty() || at != e.size()) {
      return result_error(ctx, fmt::format("The invalid escape character \"{}\" was specified in "
                                           "a LIKE predicate.",
                                           e));
    }
  }
  // The pattern is read once per statement run: SQLite keeps it with the pattern argument
  // for as long as that argument stays the same.
  std::unique_ptr<CompiledPattern> made;
  const auto* kept = static_cast<const CompiledPattern*>(sqlite3_get_auxdata(ctx, 1));
  if (!kept || kept->escape != escape) {
    made = std::make_unique<CompiledPattern>(
        CompiledPattern{escape, read_pattern(fold(text_of(argv[1])).chars, escape)});
    kept = made.get();
  }
  const bool found = like_matches(text_of(argv[0]), kept->items);
  if (made) sqlite3_set_auxdata(ctx, 1, made.release(), drop_pattern);  // SQLite owns it now
  sqlite3_result_int(ctx, found);
}

// tessela_charindex(needle, text[, start]): the position of needle, letter case ignored,
// counted in characters from 1, the search starting at `start` (below 1 counts as 1); 0 when
// not found or needle is empty.
void charindex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (any_null(argc, argv)) return sqlite3_result_null(ctx);
  const std::u32string needle = fold(text_of(argv[0])).chars, hay = fold(text_of(argv[1])).chars;
  std::int64_t start = argc == 3 ? sqlite3_value_int64(argv[2]) : 1;
  if (start < 1) start = 1;
  if (needle.empty() || static_cast<std::uint64_t>(start) > hay.size())
    return sqlite3_result_int(ctx, 0);
  const std::size_t at = hay.find(needle, static_cast<std::size_t>(start - 1));
  sqlite3_result_int64(ctx, at == std::u32string::npos ? 0 : static_cast<std::int64_t>(at) + 1);
}

// tessela_divisor(x): x, or SQL Server's failure where it is zero.
void divisor(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type = sqlite3_value_numeric_type(argv[0]);
  if ((type == SQLITE_INTEGER && sqlite3_value_int64(argv[0]) == 0) ||
      (type == SQLITE_FLOAT && sqlite3_value_double(argv[0]) == 0.0))
    return result_error(ctx, "Divide by zero error encountered.");
  sqlite3_result_value(ctx, argv[0]);
}

// tessela_ident_current(table): the last identity AUTOINCREMENT gave the table (kept in
// sqlite_sequence after its row is deleted); NULL for a table it never counted for.
void ident_current(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  sqlite3* db = sqlite3_context_db_handle(ctx);
  // A temporary table's counter is temp's; either sqlite_sequence exists only once some
  // AUTOINCREMENT table was made there.
  for (const char* sql : {"SELECT seq FROM temp.sqlite_sequence WHERE name = ?1 COLLATE NOCASE",
                          "SELECT seq FROM main.sqlite_sequence WHERE name = ?1 COLLATE NOCASE"}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      continue;
    }
    sqlite3_bind_value(st, 1, argv[0]);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found) sqlite3_result_int64(ctx, sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    if (found) return;
  }
  sqlite3_result_null(ctx);
}

}  // namespace

void register_dialect_functions(sqlite3* db) {
  using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);
  struct Entry {
    const char* name;
    int args;
    Fn fn;
    const void* data;
    bool pure;
  };
  static const Entry kEntries[] = {
      {"tessela_int", 1, convert_number, &kInt, true},
      {"tessela_smallint", 1, convert_number, &kSmallInt, true},
      {"tessela_bigint", 1, convert_number, &kBigInt, true},
      {"tessela_float", 1, convert_number, &kFloat, true},
      {"tessela_real", 1, convert_number, &kReal, true},
      {"tessela_money", 1, convert_number, &kMoney, true},
      {"tessela_datetime", 1, convert_datetime, nullptr, true},
      {"tessela_char", -1, convert_char, nullptr, true},
      {"tessela_substring", 3, substring, nullptr, true},
      {"tessela_space", 1, space, nullptr, true},
      {"tessela_datepart", 2, datepart, nullptr, true},
      {"tessela_right", 2, right, nullptr, true},
      {"tessela_replicate", 2, replicate, nullptr, true},
      {"tessela_charindex", 2, charindex, nullptr, true},
      {"tessela_upper", 1, upper, nullptr, true},
      {"tessela_lower", 1, lower, nullptr, true},
      {"tessela_replace", 3, replace, nullptr, true},
      {"tessela_like", 2, like, nullptr, true},
      {"tessela_like", 3, like, nullptr, true},
      {"tessela_charindex", 3, charindex, nullptr, true},
      {"tessela_dateadd", 3, dateadd, nullptr, true},
      {"tessela_datediff", 3, datediff, nullptr, true},
      {"tessela_getdate", 0, getdate, nullptr, false},
      {"tessela_ident_current", 1, ident_current, nullptr, false},
      {"tessela_divisor", 1, divisor, nullptr, true},
  };
  for (const Entry& e : kEntries) {
    int flags = SQLITE_UTF8 | (e.pure ? SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS : 0);
    if (sqlite3_create_function_v2(db, e.name, e.args, flags, const_cast<void*>(e.data), e.fn,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
      throw Failure(dberr::kOther, sqlite3_errmsg(db));
  }
  if (sqlite3_create_collation_v2(db, kCollation, SQLITE_UTF8, nullptr, compare_text, nullptr) !=
      SQLITE_OK)
    throw Failure(dberr::kOther, sqlite3_errmsg(db));
}

}  // namespace tessela::rs::sqlite

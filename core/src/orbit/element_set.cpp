#include "swathmend/element_set.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "swathmend/byte_size.h"
#include "swathmend/echoed_text.h"

namespace swathmend {
namespace {

// A name line is 24 characters; more is shown cut.
constexpr std::size_t kShownNameBytes = 40;

constexpr std::size_t kLineLength = 69;

struct NumberedLine {
  std::string_view text;
  std::size_t number;  // from 1
};

std::vector<NumberedLine> SplitLines(std::string_view text) {
  std::vector<NumberedLine> lines;
  std::size_t number = 1;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      lines.push_back({line, number});
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
    ++number;
  }
  return lines;
}

std::string Quoted(std::string_view line) {
  constexpr std::size_t kShown = 40;
  return "\"" + EchoedText(line.substr(0, kShown)) + (line.size() > kShown ? "...\"" : "\"");
}

[[noreturn]] void Fail(const NumberedLine& line, const std::string& what) {
  throw ElementSetError("element set line " + std::to_string(line.number) + " " +
                        Quoted(line.text) + ": " + what);
}

bool LooksLikeElementLine(std::string_view line, char which) {
  return line.size() >= 2 && line[0] == which && line[1] == ' ';
}

void CheckLine(const NumberedLine& line, char which) {
  if (line.text.size() != kLineLength) {
    Fail(line, "line " + std::string(1, which) + " of an element set has 69 characters, this one " +
                   std::to_string(line.text.size()));
  }
  int sum = 0;
  for (const char c : line.text.substr(0, kLineLength - 1)) {
    if (c >= '0' && c <= '9') {
      sum += c - '0';
    } else if (c == '-') {
      sum += 1;
    }
  }
  const char check = line.text[kLineLength - 1];
  if (check < '0' || check > '9' || sum % 10 != check - '0') {
    Fail(line, "the checksum does not match (the digits add up to " + std::to_string(sum % 10) +
                   " modulo 10, the last column says " + std::string(1, check) +
                   "); the line is damaged or was edited");
  }
}

std::string_view Field(std::string_view line, std::size_t first, std::size_t last) {
  std::string_view field = line.substr(first - 1, last - first + 1);
  while (!field.empty() && field.front() == ' ') {
    field.remove_prefix(1);
  }
  while (!field.empty() && field.back() == ' ') {
    field.remove_suffix(1);
  }
  return field;
}

// A decimal number in columns first..last (counted from 1, as the format
// is described).
double Decimal(const NumberedLine& line, std::size_t first, std::size_t last, const char* what) {
  std::string_view field = Field(line.text, first, last);
  std::string text(field);
  // from_chars takes neither a leading '+' nor a bare ".5" with a sign.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.erase(0, 1);
  }
  if (!text.empty() && text[0] == '.') {
    text.insert(0, "0");
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    Fail(line, std::string("the ") + what + " (columns " + std::to_string(first) + "-" +
                   std::to_string(last) + ") is not a number: \"" + EchoedText(field) + "\"");
  }
  return negative ? -value : value;
}

// Digits with an implied leading decimal point ("0013616" is 0.0013616).
double ImpliedFraction(const NumberedLine& line, std::size_t first, std::size_t last,
                       const char* what) {
  const std::string_view field = Field(line.text, first, last);
  if (field.empty() ||
      !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    Fail(line, std::string("the ") + what + " (columns " + std::to_string(first) + "-" +
                   std::to_string(last) + ") is not a string of digits: \"" + EchoedText(field) +
                   "\"");
  }
  return Decimal(line, first, last, what) / std::pow(10.0, static_cast<double>(field.size()));
}

// The packed form " 12345-3" (sign, five digits with an implied leading
// point, signed exponent): 0.12345e-3.
double PackedExponent(const NumberedLine& line, std::size_t first, const char* what) {
  const std::string_view field = line.text.substr(first - 1, 8);
  const char sign = field[0];
  const std::string_view mantissa = field.substr(1, 5);
  const char exponent_sign = field[6];
  const char exponent = field[7];
  const auto is_digit_or_space = [](char c) { return c == ' ' || (c >= '0' && c <= '9'); };
  if ((sign != ' ' && sign != '+' && sign != '-') ||
      !std::all_of(mantissa.begin(), mantissa.end(), is_digit_or_space) ||
      (exponent_sign != '+' && exponent_sign != '-' && exponent_sign != ' ') || exponent < '0' ||
      exponent > '9') {
    Fail(line, std::string("the ") + what + " (columns " + std::to_string(first) + "-" +
                   std::to_string(first + 7) + ") is not of the form \" 12345-3\": \"" +
                   EchoedText(field) + "\"");
  }
  double value = 0;
  for (const char c : mantissa) {
    value = value * 10 + (c == ' ' ? 0 : c - '0');
  }
  const int power = (exponent_sign == '-' ? -1 : 1) * (exponent - '0');
  value = value * 1e-5 * std::pow(10.0, power);
  return sign == '-' ? -value : value;
}

// Catalogue numbers above 99999 are written with a letter in front
// ("A0001" is 100001), skipping I and O.
std::int32_t CatalogueNumber(const NumberedLine& line) {
  const std::string_view field = line.text.substr(2, 5);
  std::int32_t value = 0;
  std::size_t first = 0;
  const char lead = field[0];
  if (lead >= 'A' && lead <= 'Z' && lead != 'I' && lead != 'O') {
    value = 10 + (lead - 'A') - (lead > 'I' ? 1 : 0) - (lead > 'O' ? 1 : 0);
    first = 1;
  }
  for (std::size_t i = first; i < field.size(); ++i) {
    const char c = field[i];
    if (c == ' ' && value == 0) {
      continue;
    }
    if (c < '0' || c > '9') {
      Fail(line,
           "the catalogue number (columns 3-7) is not a number: \"" + EchoedText(field) + "\"");
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

ElementSet ParseSet(std::string_view name, const NumberedLine& first, const NumberedLine& second) {
  CheckLine(first, '1');
  CheckLine(second, '2');
  ElementSet set;
  set.name = std::string(name);
  set.catalogue_number = CatalogueNumber(first);
  if (CatalogueNumber(second) != set.catalogue_number) {
    Fail(second, "its catalogue number differs from that of line 1 (line " +
                     std::to_string(first.number) + ")");
  }
  set.international_designator = std::string(Field(first.text, 10, 17));

  const double year_digits = Decimal(first, 19, 20, "epoch year");
  const double day_of_year = Decimal(first, 21, 32, "epoch day");
  if (year_digits < 0 || year_digits > 99 || day_of_year < 1 || day_of_year >= 367) {
    Fail(first, "the epoch (columns 19-32) is not a year and a day of the year");
  }
  // Two-digit years: 57 to 99 are 1957 to 1999, the rest 2000 to 2056.
  const int year = static_cast<int>(year_digits) + (year_digits < 57 ? 2000 : 1900);
  set.epoch = UtcTime::FromCalendar(year, 1, 1, 0, 0, 0) + (day_of_year - 1) * 86400.0;
  set.mean_motion_dot = Decimal(first, 34, 43, "first derivative of the mean motion");
  set.mean_motion_ddot = PackedExponent(first, 45, "second derivative of the mean motion");
  set.bstar = PackedExponent(first, 54, "drag term");

  set.inclination_deg = Decimal(second, 9, 16, "inclination");
  set.right_ascension_deg = Decimal(second, 18, 25, "right ascension of the node");
  set.eccentricity = ImpliedFraction(second, 27, 33, "eccentricity");
  set.argument_of_perigee_deg = Decimal(second, 35, 42, "argument of perigee");
  set.mean_anomaly_deg = Decimal(second, 44, 51, "mean anomaly");
  set.mean_motion = Decimal(second, 53, 63, "mean motion");
  const std::string_view revolutions = Field(second.text, 64, 68);
  set.revolution_number =
      revolutions.empty() ? 0
                          : static_cast<std::int32_t>(Decimal(second, 64, 68, "revolution number"));
  if (set.inclination_deg < 0 || set.inclination_deg > 180) {
    Fail(second, "the inclination is not between 0 and 180 degrees");
  }
  if (!(set.mean_motion > 0)) {
    Fail(second, "the mean motion is not a positive number of revolutions a day");
  }
  return set;
}

std::string Normalised(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if (c != ' ' && c != '-' && c != '_' && c != '\t') {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return key;
}

std::string ListOfSets(std::span<const ElementSet> sets) {
  constexpr std::size_t kListed = 12;
  std::string list;
  for (std::size_t i = 0; i < sets.size() && i < kListed; ++i) {
    list += (i == 0 ? "" : ", ") + DescribeElementSet(sets[i]);
  }
  if (sets.size() > kListed) {
    list += " and " + std::to_string(sets.size() - kListed) + " more";
  }
  return list;
}

}  // namespace

std::vector<ElementSet> ParseElementSets(std::string_view text) {
  if (text.size() > kMaxElementSetFileBytes) {
    const auto [size, limit] = DescribeLarger(text.size(), kMaxElementSetFileBytes);
    throw ElementSetError("the text is " + size +
                          ", more than a file of element sets holds (at most " + limit + ")");
  }
  const std::vector<NumberedLine> lines = SplitLines(text);
  // The lines of every set taken, so that a set given twice (two services'
  // copies of one set, a file joined to itself) is taken once.
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> taken;
  std::vector<ElementSet> sets;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view name;
    if (!LooksLikeElementLine(lines[i].text, '1')) {
      if (LooksLikeElementLine(lines[i].text, '2')) {
        Fail(lines[i], "line 2 of an element set without its line 1 before it");
      }
      name = lines[i].text;
      if (name.size() >= 2 && name[0] == '0' && name[1] == ' ') {
        name.remove_prefix(2);
      }
      while (!name.empty() && name.front() == ' ') {
        name.remove_prefix(1);
      }
      if (i + 1 >= lines.size() || !LooksLikeElementLine(lines[i + 1].text, '1')) {
        Fail(lines[i], "neither an element set line nor a name followed by line 1 of a set");
      }
      ++i;
    }
    if (i + 1 >= lines.size() || !LooksLikeElementLine(lines[i + 1].text, '2')) {
      Fail(lines[i], "line 1 of an element set is not followed by its line 2");
    }
    ElementSet set = ParseSet(name, lines[i], lines[i + 1]);
    if (taken.emplace(name, lines[i].text, lines[i + 1].text).second) {
      sets.push_back(std::move(set));
    }
    i += 2;
  }
  if (sets.empty()) {
    throw ElementSetError(
        "no element set in the text: a set is an optional name line, then "
        "lines starting with \"1 \" and \"2 \"");
  }
  return sets;
}

const ElementSet& ChooseElementSet(std::span<const ElementSet> sets, std::string_view selector,
                                   UtcTime pass) {
  if (sets.empty()) {
    throw ElementSetError("there is no element set to choose from");
  }
  const bool by_number =
      std::all_of(selector.begin(), selector.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::string key = Normalised(selector);
  std::string number(selector);
  number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
  const auto matches = [&](const ElementSet& set) {
    if (selector.empty()) {
      // Without a selector, a file of one satellite's sets (a history).
      return set.catalogue_number == sets.front().catalogue_number;
    }
    return by_number ? std::to_string(set.catalogue_number) == number
                     : !set.name.empty() && Normalised(set.name) == key;
  };
  if (selector.empty() && !std::all_of(sets.begin(), sets.end(), matches)) {
    throw ElementSetError(
        "the file holds element sets of several satellites; say which by name "
        "or catalogue number (" +
        ListOfSets(sets) + ")");
  }
  const ElementSet* found = nullptr;
  bool tied = false;
  for (const ElementSet& set : sets) {
    if (!matches(set)) {
      continue;
    }
    // Several sets of one satellite: the one whose epoch is nearest the
    // pass, as SGP4's error grows with the time from the epoch.
    const double distance = std::abs(set.epoch - pass);
    if (found == nullptr || distance < std::abs(found->epoch - pass)) {
      found = &set;
      tied = false;
    } else if (set.epoch == found->epoch) {
      tied = true;
    }
  }
  if (found == nullptr) {
    throw ElementSetError("no element set for \"" + EchoedText(selector) + "\"; the file holds " +
                          ListOfSets(sets));
  }
  if (tied) {
    const std::string named = selector.empty() ? DescribeElementSet(*found) : EchoedText(selector);
    throw ElementSetError("\"" + named +
                          "\" names two element sets of the same epoch; keep one of them");
  }
  return *found;
}

std::string DescribeElementSet(const ElementSet& set) {
  if (!set.name.empty()) {
    return EchoedText(set.name, kShownNameBytes);
  }
  return "catalogue number " + std::to_string(set.catalogue_number);
}

}  // namespace swathmend

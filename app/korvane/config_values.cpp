/*
 * Converts field values between typed text, JSON and record storage for korvane config, and writes
 * the messages for values and names it refuses. Each field is reduced to a ValueShape (kind,
 * number rule, range, choices), so one set of parsers serves both camera and program records. Most
 * JSON values are turned into text and passed through the same text parser, so set and import
 * accept the same values under the same checks. A field's own check runs after a value is stored
 * and puts the old text back when it refuses. Unknown names get suggestions ranked by substring
 * match and edit distance.
 */
#include "app/korvane/config_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "core/field_integers.h"
#include "core/json_text.h"

namespace korvane {

namespace {

// What the functions below need of a field, whatever its record.
struct ValueShape {
  const char* name;
  FieldKind kind;
  NumberRule rule;
  int64_t min, max;
  std::span<const FieldChoice> choices;
};

// Copies only what the parsers and messages need, so they need not be templates over the record
// type.
template <class Record>
ValueShape ShapeOf(const RecordField<Record>& field) {
  return {field.name, field.kind, field.rule, field.min, field.max, field.choices};
}

// The largest 24-bit colour.
constexpr int64_t kMaxColour = 0xFFFFFF;

std::string Lower(std::string_view text) {
  std::string lower(text);
  // Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative
  // values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Decimal with an optional sign, or hexadecimal after "0x"; nothing else.
bool ParseInteger(std::string_view text, int64_t& value) {
  bool negative = false;
  // One sign may come before a "0x" prefix, so "-0x10" is -16; "0x" alone is not taken as
  // hexadecimal (the length must exceed 2) and then fails as a decimal at the 'x'.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // The whole text must be used, so "12abc" or "1.5" is refused.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // Refusing magnitudes above 2^40 also keeps the cast to int64_t and the negation within range.
  if (magnitude > (uint64_t{1} << 40)) return false;  // far beyond every field
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// A decimal number ("0.5", "-2", "1e1"); nothing else, no NaN, no infinity.
bool ParseDecimal(std::string_view text, double& value) {
  // Only '+' is removed here; from_chars for double takes a leading '-' itself but not '+'.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads "inf" and "nan", which isfinite then refuses.
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// The shortest text that reads back as the same double.
std::string DecimalText(double value) {
  // 32 characters hold any shortest form of a double; if to_chars still fails, std::to_string's
  // fixed six-decimal form is used.
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

bool ParseFlag(std::string_view text, bool& value) {
  // Case does not matter, so "ON", "Yes" and "True" are taken; anything else, such as "2", is
  // refused.
  const std::string lower = Lower(text);
  if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") {
    value = true;
    return true;
  }
  if (lower == "0" || lower == "off" || lower == "no" || lower == "false") {
    value = false;
    return true;
  }
  return false;
}

std::string Hex(const uint8_t* data, size_t size) {
  return HexOf(std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string RuleText(NumberRule rule) {
  switch (rule) {
    case NumberRule::kPlain:
      // The empty text for kPlain makes Takes and the stored-as note leave the rule out.
      return "";
    case NumberRule::kAbsolute:
      return "a negative number is stored as its absolute value";
    case NumberRule::kAbsoluteAtMost100:
      return "stored as its absolute value, at most 100";
    case NumberRule::kAtLeast1:
      return "values below 1 are stored as 1";
    case NumberRule::kClamp0To100:
      return "stored within 0 to 100";
  }
  return "";
}

std::string Takes(const ValueShape& shape) {
  switch (shape.kind) {
    case FieldKind::kFlag:
      return "0 or 1 (also off/on, no/yes, false/true)";
    case FieldKind::kNumber: {
      std::string text = "a whole number";
      // The range is shown only when it differs from the full 32-bit range, so such a field reads
      // just "a whole number".
      if (shape.min != INT32_MIN || shape.max != INT32_MAX) {
        text += " from " + std::to_string(shape.min) + " to " + std::to_string(shape.max);
      }
      const std::string rule = RuleText(shape.rule);
      return rule.empty() ? text : text + "; " + rule;
    }
    case FieldKind::kChoice: {
      std::string text = "one of ";
      for (size_t i = 0; i < shape.choices.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape.choices[i].value) + " (" + shape.choices[i].meaning + ")";
      }
      return text;
    }
    case FieldKind::kColour:
      return "a colour from 0x000000 to 0xFFFFFF written 0xBBGGRR (red in the low byte)";
    case FieldKind::kText:
      return "any text";
    case FieldKind::kBytes44:
      return "88 hexadecimal digits (44 bytes)";
    case FieldKind::kDecimal:
      return "a number from " + std::to_string(shape.min) + " to " + std::to_string(shape.max) +
             ", fractions allowed (0.5)";
  }
  return "";
}

// For a number out of range, the nearest it takes; for "1,5", the same with a point.
std::string Closest(const ValueShape& shape, std::string_view text) {
  // Only number and decimal fields get a suggestion.
  if (shape.kind != FieldKind::kNumber && shape.kind != FieldKind::kDecimal) return "";
  std::string dotted(text);
  // Commas become points only for decimal fields; a whole number is parsed from the text exactly
  // as typed.
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  double value = 0;
  int64_t whole = 0;
  const bool number =
      shape.kind == FieldKind::kDecimal ? ParseDecimal(dotted, value) : ParseInteger(text, whole);
  if (shape.kind == FieldKind::kNumber) value = static_cast<double>(whole);
  if (!number) return "";
  const double closest =
      std::clamp(value, static_cast<double>(shape.min), static_cast<double>(shape.max));
  // No suggestion when the value was in range and needed no comma change. Example: "1,5" for a
  // decimal field from 0 to 10 gives "1.5", and "150" for a number field up to 100 gives "100".
  if (closest == value && dotted == text) return "";
  return shape.kind == FieldKind::kDecimal ? DecimalText(closest)
                                           : std::to_string(static_cast<int64_t>(closest));
}

bool Fail(const ValueShape& shape, std::string_view text, std::string& error) {
  // Always returns false, so callers can return it directly; the value in the message is shortened
  // first.
  error = "bad value for " + std::string(shape.name) + ": \"" + Shortened(text) + "\"; it takes " +
          Takes(shape);
  const std::string closest = Closest(shape, text);
  if (!closest.empty()) error += "; the closest valid value is " + closest;
  return false;
}

// Gives the length instead of the text, so an overlong value is never shown.
bool TooLong(const ValueShape& shape, size_t length, std::string& error) {
  error = "bad value for " + std::string(shape.name) + ": " + std::to_string(length) +
          " bytes; texts are at most " + std::to_string(kMaxTextLength) + " bytes";
  return false;
}

bool SetFromText(const ValueShape& shape, FieldRef ref, std::string_view text, std::string& note,
                 std::string& error) {
  switch (shape.kind) {
    case FieldKind::kFlag: {
      bool value = false;
      if (!ParseFlag(text, value)) return Fail(shape, text, error);
      StoreInteger(ref, value ? 1 : 0);
      return true;
    }
    case FieldKind::kNumber: {
      int64_t value = 0;
      if (!ParseInteger(text, value) || value < shape.min || value > shape.max) {
        return Fail(shape, text, error);
      }
      const int64_t stored = ApplyNumberRule(shape.rule, value);
      // A rule can carry a value past max (a negative value stored as its absolute value, for
      // one); such a value is refused too, and the field is left as it was.
      if (stored > shape.max) return Fail(shape, text, error);
      // A note is made only when the rule changed the value, giving the typed value, the stored
      // one and the rule's text.
      if (stored != value) {
        note = std::string(shape.name) + ": " + std::to_string(value) + " stored as " +
               std::to_string(stored) + " (" + RuleText(shape.rule) + ")";
      }
      StoreInteger(ref, stored);
      return true;
    }
    case FieldKind::kChoice: {
      int64_t value = 0;
      // For a choice only the listed values count; min and max are not consulted.
      if (!ParseInteger(text, value)) return Fail(shape, text, error);
      const bool known = std::any_of(shape.choices.begin(), shape.choices.end(),
                                     [value](const FieldChoice& c) { return c.value == value; });
      if (!known) return Fail(shape, text, error);
      StoreInteger(ref, value);
      return true;
    }
    case FieldKind::kColour: {
      int64_t value = 0;
      if (!ParseInteger(text, value) || value < 0 || value > kMaxColour) {
        return Fail(shape, text, error);
      }
      StoreInteger(ref, value);
      return true;
    }
    case FieldKind::kText:
      // Checked before storing, so a refused text leaves the field as it was.
      if (text.size() > kMaxTextLength) return TooLong(shape, text.size(), error);
      *std::get<std::string*>(ref) = std::string(text);
      return true;
    case FieldKind::kBytes44: {
      std::string bytes;
      auto* target = std::get<std::array<uint8_t, 44>*>(ref);
      // The hex must decode to exactly 44 bytes; any other length is refused and the field keeps
      // its bytes.
      if (!ParseHex(text, bytes) || bytes.size() != target->size()) {
        return Fail(shape, text, error);
      }
      std::copy(bytes.begin(), bytes.end(), target->begin());
      return true;
    }
    case FieldKind::kDecimal: {
      double value = 0;
      // The range is compared as doubles, so 0.5 fits a field from 0 to 1.
      if (!ParseDecimal(text, value) || value < static_cast<double>(shape.min) ||
          value > static_cast<double>(shape.max)) {
        return Fail(shape, text, error);
      }
      *std::get<double*>(ref) = value;
      return true;
    }
  }
  // Reached only by a kind outside the cases above.
  return Fail(shape, text, error);
}

std::string TextOf(const ValueShape& shape, FieldRef ref) {
  switch (shape.kind) {
    case FieldKind::kColour: {
      char text[16];
      // Masked to 32 bits and written with at least six upper-case hexadecimal digits: 255 gives
      // "0x0000FF".
      std::snprintf(text, sizeof text, "0x%06llX",
                    static_cast<unsigned long long>(LoadInteger(ref) & 0xFFFFFFFF));
      return text;
    }
    case FieldKind::kText:
      // Shown as a JSON string, quotes and escapes included, through QuotedText.
      return QuotedText(*std::get<std::string*>(ref));
    case FieldKind::kBytes44: {
      const auto* bytes = std::get<std::array<uint8_t, 44>*>(ref);
      return Hex(bytes->data(), bytes->size());
    }
    case FieldKind::kDecimal:
      return DecimalText(*std::get<double*>(ref));
    // Flags, numbers and choices show their plain decimal value.
    default:
      return std::to_string(LoadInteger(ref));
  }
}

nlohmann::json JsonOf(const ValueShape& shape, FieldRef ref) {
  switch (shape.kind) {
    case FieldKind::kFlag:
      // Flags are exported as JSON true or false, not as 0 or 1.
      return LoadInteger(ref) != 0;
    case FieldKind::kText: {
      // 8-bit text from elsewhere stays byte for byte.
      return TextJson(*std::get<std::string*>(ref));
    }
    case FieldKind::kBytes44:
      // The 44 bytes go out as their hexadecimal text, the form SetFromJson accepts back through
      // SetFromText; a colour falls to the default and goes out as a plain integer, not as 0x
      // text.
      return TextOf(shape, ref);
    case FieldKind::kDecimal:
      return *std::get<double*>(ref);
    default:
      return LoadInteger(ref);
  }
}

bool SetFromJson(const ValueShape& shape, FieldRef ref, const nlohmann::json& value,
                 std::string& note, std::string& error) {
  // Checked before the value is shown in any message.
  if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxTextLength) {
    return TooLong(shape, value.get_ref<const std::string&>().size(), error);
  }
  // One line, with invalid UTF-8 replaced instead of throwing; used only in messages.
  const std::string shown = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  switch (shape.kind) {
    case FieldKind::kFlag:
      if (value.is_boolean()) {
        StoreInteger(ref, value.get<bool>() ? 1 : 0);
        return true;
      }
      // An integer goes back through the text parser as its decimal text, so 2 for a flag is
      // refused just as "2" is.
      if (value.is_number_integer()) return SetFromText(shape, ref, value.dump(), note, error);
      return Fail(shape, shown, error);
    case FieldKind::kNumber:
    case FieldKind::kChoice:
    case FieldKind::kColour:
      // Only JSON integers are taken here; a float such as 1.0 is refused for these kinds.
      if (value.is_number_integer()) return SetFromText(shape, ref, value.dump(), note, error);
      return Fail(shape, shown, error);
    case FieldKind::kText:
      // Its length was already checked at the top.
      if (value.is_string()) {
        *std::get<std::string*>(ref) = value.get<std::string>();
        return true;
      }
      // An object whose only member is a string hex gives the text as raw bytes, so 8-bit text
      // exported byte for byte comes back unchanged; the decoded length is checked again.
      if (value.is_object() && value.size() == 1 && value.contains("hex") &&
          value["hex"].is_string()) {
        std::string bytes;
        if (!ParseHex(value["hex"].get<std::string>(), bytes)) return Fail(shape, shown, error);
        if (bytes.size() > kMaxTextLength) return TooLong(shape, bytes.size(), error);
        *std::get<std::string*>(ref) = bytes;
        return true;
      }
      return Fail(shape, shown, error);
    case FieldKind::kBytes44:
      if (value.is_string()) return SetFromText(shape, ref, value.get<std::string>(), note, error);
      return Fail(shape, shown, error);
    case FieldKind::kDecimal:
      // Any JSON number becomes its shortest text and is parsed again, so its range check is the
      // one for typed text; an integer 3 becomes "3".
      if (value.is_number())
        return SetFromText(shape, ref, DecimalText(value.get<double>()), note, error);
      return Fail(shape, shown, error);
  }
  return Fail(shape, shown, error);
}

size_t EditDistance(std::string_view a, std::string_view b) {
  // Levenshtein distance in one row: row[j] is the cost of a's first i characters against b's
  // first j, and diagonal holds the previous row's row[j-1]. Example: "colr" against "color" gives
  // 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Runs set, then the field's own check of the value it left; a refused value is put back.
template <class Record, class Set>
bool Checked(const RecordField<Record>& field, Record& record, std::string& error, Set set) {
  if (!field.check) return set();
  // A field with a check must be a text field; std::get throws std::bad_variant_access for any
  // other kind.
  std::string* value = std::get<std::string*>(field.ref(record));
  const std::string before = *value;
  if (!set()) return false;
  const std::string why = field.check(*value);
  if (why.empty()) return true;
  *value = before;
  error = std::string(field.name) + ": " + why;
  return false;
}

}  // namespace

template <class Record>
Status SetFieldFromText(const RecordField<Record>& field, Record& record, std::string_view text,
                        std::string& note) {
  std::string error;
  // The lambda writes error itself when parsing fails; Checked writes it only when the field's
  // check refuses.
  if (Checked(field, record, error,
              [&] { return SetFromText(ShapeOf(field), field.ref(record), text, note, error); })) {
    return Status::Ok();
  }
  return Status::Error(error);
}

template <class Record>
Status SetFieldFromJson(const RecordField<Record>& field, Record& record,
                        const nlohmann::json& value, std::string& note) {
  std::string error;
  if (Checked(field, record, error,
              [&] { return SetFromJson(ShapeOf(field), field.ref(record), value, note, error); })) {
    return Status::Ok();
  }
  return Status::Error(error);
}

template <class Record>
std::string FieldText(const RecordField<Record>& field, Record& record) {
  return TextOf(ShapeOf(field), field.ref(record));
}

template <class Record>
nlohmann::json FieldJson(const RecordField<Record>& field, Record& record) {
  return JsonOf(ShapeOf(field), field.ref(record));
}

template <class Record>
std::string WhatFieldTakes(const RecordField<Record>& field) {
  return Takes(ShapeOf(field));
}

// Explicit instantiations for the two record types, so the template definitions can stay in this
// file.
#define KORVANE_INSTANTIATE(Record)                                                            \
  template Status SetFieldFromText(const RecordField<Record>&, Record&, std::string_view,      \
                                   std::string&);                                              \
  template Status SetFieldFromJson(const RecordField<Record>&, Record&, const nlohmann::json&, \
                                   std::string&);                                              \
  template std::string FieldText(const RecordField<Record>&, Record&);                         \
  template nlohmann::json FieldJson(const RecordField<Record>&, Record&);                      \
  template std::string WhatFieldTakes(const RecordField<Record>&);
KORVANE_INSTANTIATE(StoredCamera)
KORVANE_INSTANTIATE(ProgramSettings)
#undef KORVANE_INSTANTIATE

std::string QuotedText(const std::string& text) {
  // Invalid UTF-8 is replaced instead of making dump throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Shortened(std::string_view text) {
  constexpr size_t kShown = 64;
  // Example: a 100-byte text shows its first 64 bytes followed by "... (100 bytes)".
  if (text.size() <= kShown) return std::string(text);
  return std::string(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::vector<std::string> ClosestNames(std::string_view name, const std::vector<std::string>& names,
                                      size_t count) {
  // The search costs the name's length times each candidate's: no field is this long.
  if (name.size() > kMaxFieldNameLength) return {};
  struct Scored {
    bool contains;
    size_t distance;
    const std::string* name;
  };
  std::vector<Scored> scored;
  const std::string lower = Lower(name);
  for (const std::string& candidate : names) {
    // Only the searched name is lower-cased; a substring match needs at least three characters and
    // counts in either direction, so "abc" matches a candidate "xabcx" and the other way round.
    const bool contains = lower.size() >= 3 && (candidate.find(lower) != std::string::npos ||
                                                lower.find(candidate) != std::string::npos);
    scored.push_back({contains, EditDistance(lower, candidate), &candidate});
  }
  // Substring matches come first, then smaller distance; stable_sort keeps the candidates' given
  // order on ties.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.contains != b.contains) return a.contains;
    return a.distance < b.distance;
  });
  std::vector<std::string> closest;
  for (size_t i = 0; i < scored.size() && i < count; ++i) closest.push_back(*scored[i].name);
  return closest;
}

namespace {

template <class Record>
std::vector<std::string> FieldNames(std::span<const RecordField<Record>> fields) {
  std::vector<std::string> names;
  for (const auto& field : fields) names.push_back(field.name);
  return names;
}

// "unknown camera field ..." with the closest names, and a hint when the name belongs to the
// other record.
template <class Record, class Other>
std::string UnknownField(const std::string& name, std::span<const RecordField<Record>> fields,
                         std::span<const RecordField<Other>> other_fields, const char* what,
                         const char* other_hint) {
  std::string text = "unknown " + std::string(what) + " field '" + Shortened(name) + "'";
  // An overlong name gets no suggestions, matching the limit in ClosestNames.
  if (name.size() > kMaxFieldNameLength) {
    return text + "; field names are at most " + std::to_string(kMaxFieldNameLength) +
           " characters";
  }
  // A name belonging to the other record gets the hint to use the other form instead of
  // suggestions.
  if (FindField(other_fields, name)) return text + "; " + name + " is " + other_hint;
  return text + "; closest: " + JoinNames(ClosestNames(name, FieldNames(fields)));
}

}  // namespace

std::string UnknownCameraField(const std::string& name) {
  return UnknownField(name, CameraFields(), ProgramFields(), "camera",
                      "a program setting (set --program)");
}

std::string UnknownProgramField(const std::string& name) {
  return UnknownField(name, ProgramFields(), CameraFields(), "program", "a camera field (set N)");
}

std::string JoinNames(const std::vector<std::string>& names) {
  // Names are joined with ", "; an empty list gives an empty text.
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace korvane

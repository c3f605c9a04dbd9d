/*
 * Turns typed text into numbers for the settings pages. LeadingNumber does the plain conversion
 * and NumberText does the reverse. The Store functions run LeadingNumber's result through a
 * field's rule and range, found by name in the camera or program record table.
 */
#include "ui/number_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/record_fields.h"

namespace korvane {

int32_t LeadingNumber(const QString& text) {
  int i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Held in 64 bits so that one digit more than 32 bits hold can be checked before it overflows.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i].unicode() - '0');
    if (value > std::numeric_limits<int32_t>::max()) {
      // Stops at the limit: "99999999999" gives 2147483647, while "-99999999999" holds 2147483648
      // here and returns -2147483648 after the negation below.
      value = std::numeric_limits<int32_t>::max() + int64_t{negative ? 1 : 0};
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

QString NumberText(int64_t value) { return QString::number(value); }

namespace {

template <class Record>
int64_t RuledNumber(std::span<const RecordField<Record>> fields, std::string_view name,
                    const QString& text) {
  const RecordField<Record>* field = FindField(fields, name);
  if (field == nullptr || field->kind != FieldKind::kNumber) {
    // A page naming a field the table does not hold is a fault of the program, not of the input.
    std::fprintf(stderr, "korvane: no number field %s\n", std::string(name).c_str());
    std::abort();
  }
  // The rule sees the raw number first and only its result is clamped, so the value handed back
  // lies between the field's min and max.
  return std::clamp(ApplyNumberRule(field->rule, LeadingNumber(text)), field->min, field->max);
}

}  // namespace

void StoreCameraNumber(const QString& text, std::string_view field, int32_t& member) {
  member = static_cast<int32_t>(RuledNumber(CameraFields(), field, text));
}

void StoreCameraNumber(const QString& text, std::string_view field, int16_t& member) {
  member = static_cast<int16_t>(RuledNumber(CameraFields(), field, text));
}

void StoreProgramNumber(const QString& text, std::string_view field, int32_t& member) {
  member = static_cast<int32_t>(RuledNumber(ProgramFields(), field, text));
}

}  // namespace korvane

#include "ui/number_text.h"

#include <limits>

namespace korvane {

int32_t LeadingNumber(const QString& text) {
  int i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i].unicode() - '0');
    if (value > std::numeric_limits<int32_t>::max()) {
      value = std::numeric_limits<int32_t>::max() + int64_t{negative ? 1 : 0};
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

int32_t AbsoluteNumber(const QString& text) {
  const int64_t value = LeadingNumber(text);
  const int64_t absolute = value < 0 ? -value : value;
  return static_cast<int32_t>(std::min<int64_t>(absolute, std::numeric_limits<int32_t>::max()));
}

QString NumberText(int64_t value) { return QString::number(value); }

}  // namespace korvane

#pragma once
// Numbers typed into plain edit fields: leading-digit decimal conversion, as the settings pages
// read them (leading blanks and a sign allowed, digits up to the first other character, no
// digits give 0, values beyond 32 bits are held at the 32-bit limits).
// Thread-safety: pure functions.

#include <QString>
#include <cstdint>

namespace korvane {

int32_t LeadingNumber(const QString& text);
// The absolute value of LeadingNumber (the most negative number gives the largest).
int32_t AbsoluteNumber(const QString& text);
QString NumberText(int64_t value);

}  // namespace korvane

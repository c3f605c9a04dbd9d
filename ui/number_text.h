#pragma once
// Numbers typed into plain edit fields: leading-digit decimal conversion, as the settings pages
// read them (leading blanks and a sign allowed, digits up to the first other character, no
// digits give 0, values beyond 32 bits are held at the 32-bit limits).
// Thread-safety: pure functions.

#include <QString>
#include <cstdint>
#include <string_view>

namespace korvane {

int32_t LeadingNumber(const QString& text);
QString NumberText(int64_t value);

// A number typed for a field of the camera record or the program settings, stored as the
// field's settings page stores it: LeadingNumber, then the field's rule and range from the
// record table, so each rule is written once. field must name a number of that table.
void StoreCameraNumber(const QString& text, std::string_view field, int32_t& member);
void StoreCameraNumber(const QString& text, std::string_view field, int16_t& member);
void StoreProgramNumber(const QString& text, std::string_view field, int32_t& member);

}  // namespace korvane

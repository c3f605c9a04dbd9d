#pragma once
// Record fields as text and JSON for korvane config: reading a typed value with the checks and
// rules of the settings pages, showing a value, and the closest field names to a mistyped one.
// Thread-safety: pure functions.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_fields.h"
#include "platform/status.h"

namespace korvane {

// Longer field names are no field's; longer texts no page takes. Both are refused before any
// work on them, so a hostile import costs nothing.
inline constexpr size_t kMaxFieldNameLength = 64;
inline constexpr size_t kMaxTextLength = 4096;

// The start of text for a message: at most 64 characters, "..." and the length after a cut.
std::string Shortened(std::string_view text);

// A text as show prints it: quoted and escaped as in JSON.
std::string QuotedText(const std::string& text);

// Sets field from text ("1", "on", "-15", "0x00FF00", any text). On a value the page would
// change (an absolute value, a limit) note says what was stored. A failure names the field and
// what it takes; record unchanged then.
template <class Record>
Status SetFieldFromText(const RecordField<Record>& field, Record& record, std::string_view text,
                        std::string& note);

// The same from a JSON value: true/false or 0/1 for flags, whole numbers, strings, and for
// text that is not UTF-8 an object {"hex": "..."}.
template <class Record>
Status SetFieldFromJson(const RecordField<Record>& field, Record& record,
                        const nlohmann::json& value, std::string& note);

// The value as `show` prints it: numbers in decimal, colours as 0xBBGGRR, texts quoted.
template <class Record>
std::string FieldText(const RecordField<Record>& field, Record& record);

template <class Record>
nlohmann::json FieldJson(const RecordField<Record>& field, Record& record);

// One line on what the field takes ("a whole number; negative numbers are made positive").
template <class Record>
std::string WhatFieldTakes(const RecordField<Record>& field);

// Up to `count` names of `names` closest to `name` (edit distance, parts of names count);
// none for a name longer than kMaxFieldNameLength.
std::vector<std::string> ClosestNames(std::string_view name, const std::vector<std::string>& names,
                                      size_t count = 3);

// "unknown camera field 'x'" with the closest names, or a hint when the name is a program
// setting; UnknownProgramField the other way round.
std::string UnknownCameraField(const std::string& name);
std::string UnknownProgramField(const std::string& name);

// "a, b, c"
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace korvane

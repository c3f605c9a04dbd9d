#pragma once
// Record fields as text and JSON for korvane config: reading a typed value with the checks and
// rules of the settings pages, showing a value, and the closest field names to a mistyped one.
// Thread-safety: pure functions.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_fields.h"

namespace korvane {

// Sets field from text ("1", "on", "-15", "0x00FF00", any text). On a value the page would
// change (an absolute value, a limit) note says what was stored. False with error naming the
// field and what it takes; record unchanged then.
template <class Record>
bool SetFieldFromText(const RecordField<Record>& field, Record& record, std::string_view text,
                      std::string& note, std::string& error);

// The same from a JSON value: true/false or 0/1 for flags, whole numbers, strings, and for
// text that is not UTF-8 an object {"hex": "..."}.
template <class Record>
bool SetFieldFromJson(const RecordField<Record>& field, Record& record, const nlohmann::json& value,
                      std::string& note, std::string& error);

// The value as `show` prints it: numbers in decimal, colours as 0xBBGGRR, texts quoted.
template <class Record>
std::string FieldText(const RecordField<Record>& field, Record& record);

template <class Record>
nlohmann::json FieldJson(const RecordField<Record>& field, Record& record);

// One line on what the field takes ("a whole number; negative numbers are made positive").
template <class Record>
std::string WhatFieldTakes(const RecordField<Record>& field);

// Up to `count` names of `names` closest to `name` (edit distance, parts of names count).
std::vector<std::string> ClosestNames(std::string_view name, const std::vector<std::string>& names,
                                      size_t count = 3);

// "a, b, c"
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace korvane

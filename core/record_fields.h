#pragma once
// Every stored value of a camera record (cameras.dat) and of the program settings (korvan.cfg)
// by its record name, in file order, with its kind and the rule its settings page applies to a
// typed value. One table serves tools that name fields in text (korvane config) and anything
// else that needs to reach a field by name; it holds no text parsing, so the engine stays free
// of any text or JSON format.
// Thread-safety: the tables are immutable; reaching a field is as safe as the record it is in.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/program_state.h"
#include "core/settings_files.h"

namespace korvane {

// Where a field's value lives inside its record. The selections are 32-bit enums, reached as
// their own type: visitors treat every std::is_enum_v alternative as a whole number.
using FieldRef =
    std::variant<bool*, int16_t*, int32_t*, uint32_t*, std::string*, std::array<uint8_t, 44>*,
                 PictureFormat*, CaptureFormat*, ReferenceMode*, NameMode*, ExecuteMode*,
                 ProtocolMode*, RecordMode*, double*>;

enum class FieldKind {
  kFlag,     // 0 or 1
  kNumber,   // a whole number in [min, max], then the page rule
  kChoice,   // one of `choices`
  kColour,   // 0x000000..0xFFFFFF, red in the low byte
  kText,     // 8-bit text
  kBytes44,  // a raw 44-byte record
  kDecimal,  // a number with a fraction in [min, max] (Korvane's own fields only)
};

// What the settings page does with a typed number before it stores it.
enum class NumberRule {
  kPlain,
  kAbsolute,
  kAbsoluteAtMost100,
  kAtLeast1,
  kClamp0To100,
};

struct FieldChoice {
  int32_t value;
  const char* meaning;
};

template <class Record>
struct RecordField {
  const char* name;
  FieldKind kind;
  FieldRef (*ref)(Record&);
  NumberRule rule = NumberRule::kPlain;
  int64_t min = INT32_MIN;  // kNumber: what the stored width holds
  int64_t max = INT32_MAX;
  std::span<const FieldChoice> choices = {};
  // False for values no page edits (reserved values, the camera kind, the picture name that
  // follows the address); they are still read and written whole.
  bool editable = true;
  // Korvane's own field: kept in korvane.json, not in the binary record.
  bool own = false;
  // kText: what a typed value must look like; the reason it is refused, empty when it fits.
  std::string (*check)(std::string_view text) = nullptr;
};

using CameraField = RecordField<StoredCamera>;
using ProgramField = RecordField<ProgramSettings>;

// Stored camera values in cameras.dat order (reserved values written as 0 are not listed),
// then Korvane's own camera fields (`own`, korvane.json).
std::span<const CameraField> CameraFields();
// korvan.cfg values in file order, then Korvane's own program fields.
std::span<const ProgramField> ProgramFields();

template <class Record>
const RecordField<Record>* FindField(std::span<const RecordField<Record>> fields,
                                     std::string_view name) {
  for (const auto& field : fields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// The page rule applied to a number already known to lie in [field.min, field.max].
int64_t ApplyNumberRule(NumberRule rule, int64_t value);

}  // namespace korvane

#pragma once
// A record field's value as a whole number, whatever its stored type (flag, 16- or 32-bit
// number, stored selection): one way to read and write them for every tool that reaches
// fields by name. Thread-safety: as safe as the record the field is in.

#include <cstdint>
#include <type_traits>
#include <variant>

#include "core/record_fields.h"

namespace korvane {

// 0 for a field that holds no number (a text, the raw 44 bytes).
inline int64_t LoadInteger(FieldRef ref) {
  return std::visit(
      [](auto* p) -> int64_t {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
          return static_cast<int64_t>(*p);
        } else {
          return 0;
        }
      },
      ref);
}

// Cut to the stored width; a field that holds no number is left alone.
inline void StoreInteger(FieldRef ref, int64_t value) {
  std::visit(
      [value](auto* p) {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, bool>) {
          *p = value != 0;
        } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
          *p = static_cast<T>(value);
        }
      },
      ref);
}

}  // namespace korvane

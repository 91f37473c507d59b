// The one rule by which a host double becomes an integer, shared by every
// module and by every host (no host header needed).
#ifndef HOST_HOST_NUMBERS_H
#define HOST_HOST_NUMBERS_H

#include <cstdint>
#include <limits>

namespace host {

// Truncates toward zero; NaN and values outside the int32 range give INT32_MIN.
inline std::int32_t truncate_to_int32(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Truncates toward zero; NaN and values outside the int64 range give INT64_MIN.
inline std::int64_t truncate_to_int64(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace host

#endif

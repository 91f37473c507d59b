// Message text for warnings: printf-style formatting into a string, and
// numbers in the fewest digits that read back as themselves.
#ifndef SAMPLER_MESSAGE_TEXT_H
#define SAMPLER_MESSAGE_TEXT_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sampler {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string formatted(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, arguments);
  va_end(arguments);
  return text;
}

// The shortest text, from six significant digits on (so 10 is not 1e+01),
// that reads back as `value`.
inline std::string shortest_text(double value) {
  char text[32];
  for (int digits = 6; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) return text;
  }
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace sampler

#endif

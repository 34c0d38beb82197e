#pragma once
// Errors are values: an operation that can fail returns Expected<T> (or Status when it has no
// result), whose error is the text the Assistant reports or prints.

#include <expected>
#include <string>

namespace vexo {

template <typename T>
using Expected = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> failure(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace vexo

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zinth::fake {

// Reads an application/x-www-form-urlencoded body as a device does: "+" is a space and %XX a
// byte. A malformed escape gives nothing.
std::optional<std::vector<std::pair<std::string, std::string>>> form_decode(std::string_view body);

}  // namespace zinth::fake

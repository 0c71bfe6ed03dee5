#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zinth {

// application/x-www-form-urlencoded, as browsers write it: ASCII letters, digits and "*-._"
// stay as they are, a space becomes "+", every other byte of the UTF-8 text becomes %XX.
std::string form_encode(std::string_view text);

// "key=value" pairs joined by "&", in the order given.
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

}  // namespace zinth

// The value of each byte as a hexadecimal digit of either case, for the readers of patch lines.
#pragma once

#include <array>
#include <cstdint>

namespace tandel {

// Digit values of the hexadecimal digits; 0xFF for every other byte.
constexpr std::array<uint8_t, 256> MakeHexValues() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = 0xFF;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
    return t;
}
inline constexpr std::array<uint8_t, 256> kHexValue = MakeHexValues();

}  // namespace tandel

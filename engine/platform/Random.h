// Randomness from the system, for names no other file has.
#pragma once

#include <cstddef>
#include <string>

namespace tandel::platform {

// Fills n bytes with random bytes from the system; where it has none yet (early boot), with
// bytes made from the clock and the process id, which still differ per attempt.
void RandomBytes(unsigned char* bytes, std::size_t n);
// n random letters and digits.
std::string RandomLetters(std::size_t n);

}  // namespace tandel::platform

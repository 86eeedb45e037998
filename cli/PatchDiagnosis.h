// Why a patch was refused: the line that refused it and what is wrong with that line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandel::cli {

struct Refusal {
    uint64_t line = 0;  // 1 for the first line; 0 when no line refuses the patch
    std::string reason;
};

// Reads the patch at path as a run with the recover choice reads it and finds the first line
// that is not a record of the patch's shape; when every line is one and the target's size is
// given, the first record that starts past the target's end.
Refusal FindRefusal(const std::string& path, bool recover, std::optional<uint64_t> targetSize);

}  // namespace tandel::cli

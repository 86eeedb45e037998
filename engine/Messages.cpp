#include "Messages.h"

#include <cstdio>

namespace tandel::msg {

std::string TargetMismatch(uint64_t blocks, uint64_t firstOffset) {
    char offset[20];
    std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(firstOffset));
    if (blocks == 1)
        return std::string("The file does not match the patch: the block at offset ") + offset +
               " holds neither its old nor its new bytes!";
    return "The file does not match the patch: " + std::to_string(blocks) +
           " blocks hold neither their old nor their new bytes, the first at offset " + offset +
           "!";
}

}  // namespace tandel::msg

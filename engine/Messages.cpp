#include "Messages.h"

#include "PatchFormat.h"

namespace tandel::msg {

std::string TargetMismatch(uint64_t blocks, uint64_t firstOffset) {
    const std::string offset = FormatOffset(firstOffset);
    if (blocks == 1)
        return "The file does not match the patch: the block at offset " + offset +
               " holds neither its old nor its new bytes!";
    return "The file does not match the patch: " + std::to_string(blocks) +
           " blocks hold neither their old nor their new bytes, the first at offset " + offset +
           "!";
}

}  // namespace tandel::msg

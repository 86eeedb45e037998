/*
 * Turns message types and activities into fixed English text; the returned pointers are string
 * literals, so callers never free them.
 */
#include "Host.h"

namespace tandel {

const char* MessageCaption(MessageType type) {
    switch (type) {
        case MessageType::Warning:
            return "Warning";
        case MessageType::Error:
            return "Error";
        case MessageType::Information:
            break;
    }
    return "Information";
}

const char* ActivityLabel(Activity activity) {
    switch (activity) {
        case Activity::Comparing:
            return "comparing";
        case Activity::WritingPatch:
            return "writing patch";
        case Activity::ReadingPatch:
            return "reading patch";
        // Leaves the switch for the final return, which also answers a value outside the
        // enumerators.
        case Activity::WritingTarget:
            break;
    }
    return "writing target";
}

}  // namespace tandel

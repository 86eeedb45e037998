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

}  // namespace tandel

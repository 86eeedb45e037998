#include "Apply.h"

#include "RunError.h"

// Placeholder until the application run is written.
namespace tandel {

void RunApply(Host&, RunState&, const std::string&, const std::string&, bool) {
    throw RunError("Applying patches is not available yet");
}

}  // namespace tandel

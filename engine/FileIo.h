// The engine's files: the system's side is in platform/File.h and platform/Replacement.h.
#pragma once

#include <exception>
#include <string>

#include "platform/File.h"
#include "platform/Replacement.h"

namespace tandel {

// Opens path with open; the RunError it throws goes to error instead, and the file is then not
// open: for a run that reports a failure to open only later.
File OpenKeepingError(File (*open)(const std::string&), const std::string& path,
                      std::exception_ptr& error);

}  // namespace tandel

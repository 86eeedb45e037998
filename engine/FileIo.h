// The engine's files: the system's side is in platform/File.h and platform/Replacement.h.
#pragma once

#include <exception>
#include <string>

#include "platform/File.h"
#include "platform/Replacement.h"

namespace tandel {

// Opens path with open as the run's file of that role: an error in opening it, and in every
// operation on it later, concerns that file.
File OpenAs(FileRole role, File (*open)(const std::string&), const std::string& path);

}  // namespace tandel

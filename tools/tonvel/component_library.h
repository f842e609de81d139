// Finding and loading libTonvel.so for the tool: $TONVEL_LIBRARY when set,
// else the library beside the tool: ../lib in the build tree, the installed
// library folder in a prefix.
#pragma once

#include <memory>
#include <string>

#include <tonvel/client.h>

namespace tonvel::tool {

std::string ComponentLibraryPath();
std::unique_ptr<client::Library> LoadComponent();

}  // namespace tonvel::tool

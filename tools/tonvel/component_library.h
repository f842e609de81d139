// Finding and loading libTonvel.so for the tool: $TONVEL_LIBRARY when set,
// else the library built beside the tool (../lib from the executable).
#pragma once

#include <memory>
#include <string>

#include <tonvel/client.h>

namespace tonvel::tool {

std::string ComponentLibraryPath();
std::unique_ptr<client::Library> LoadComponent();

}  // namespace tonvel::tool

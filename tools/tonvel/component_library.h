// Finding and loading libTonvel.so for the tool: $TONVEL_LIBRARY when set,
// else the library beside the tool: ../lib in the build tree, the installed
// library folder in a prefix.
#pragma once

#include <memory>
#include <string>

#include <tonvel/client.h>

namespace tonvel::tool {

// A library of ours for the tool: `$environment` when set, else `fileName`
// beside the tool (../lib in the build tree, the installed library folder in
// a prefix).
std::string OurLibraryPath(const char* environment, const char* fileName);

std::string ComponentLibraryPath();
std::unique_ptr<client::Library> LoadComponent();

}  // namespace tonvel::tool

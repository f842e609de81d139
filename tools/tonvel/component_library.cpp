#include "tools/tonvel/component_library.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tonvel::tool {

std::string ComponentLibraryPath() {
    if (const char* path = std::getenv("TONVEL_LIBRARY"); path && *path) return path;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libTonvel.so";
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/'));
    return dir + "/../lib/libTonvel.so";
}

std::unique_ptr<client::Library> LoadComponent() {
    return std::make_unique<client::Library>(ComponentLibraryPath().c_str());
}

}  // namespace tonvel::tool

#include "tools/tonvel/component_library.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tonvel::tool {

std::string OurLibraryPath(const char* environment, const char* fileName) {
    if (const char* path = std::getenv(environment); path && *path) return path;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return fileName;
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/'));
    // The build tree keeps libraries in ../lib; an installed prefix in its
    // library folder, which the build names relative to the programs' folder.
    for (const char* relative : {"../lib", TONVEL_INSTALLED_LIBRARY_DIR}) {
        std::string candidate = dir + "/" + relative + "/" + fileName;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return dir + "/../lib/" + fileName;
}

std::string ComponentLibraryPath() {
    return OurLibraryPath("TONVEL_LIBRARY", "libTonvel.so");
}

std::unique_ptr<client::Library> LoadComponent() {
    return std::make_unique<client::Library>(ComponentLibraryPath().c_str());
}

}  // namespace tonvel::tool

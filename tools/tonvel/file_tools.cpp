/*
 * Hands a file command over to the tonvel-files program in this executable's own directory by
 * replacing the process image. IsFileCommand decides by exact name which commands go that way;
 * RunFileTools builds the path and the argument vector and calls execv, so on success the exit
 * code the user sees is that of tonvel-files.
 */
#include "tools/tonvel/file_tools.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "tools/common/tool_error.h"

namespace tonvel::tool {

namespace {

// Beside this executable, in the build tree and in an installed prefix alike.
std::string FileToolsPath() {
    char self[PATH_MAX];
    // readlink adds no terminator, so the string is built from n. On failure the empty path leaves
    // errno for RunFileTools to print.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<std::size_t>(n));
    path.erase(path.find_last_of('/') + 1);
    return path + "tonvel-files";
}

}  // namespace

bool IsFileCommand(std::string_view name) {
    for (const TFileCommand& command : kFileCommands)
        if (name == command.name) return true;
    return false;
}

int RunFileTools(const std::vector<std::string>& arguments) {
    const std::string path = FileToolsPath();
    if (path.empty()) {
        std::fprintf(stderr, "tonvel: cannot find where this program lives: %s\n",
                     std::strerror(errno));
        return kExitFailure;
    }
    // argv[0] "tonvel" makes its messages speak as the command the user ran.
    std::vector<char*> argv;
    std::string self = "tonvel";
    argv.push_back(self.data());
    // execv takes mutable pointers; `copies` must not be resized once they are taken.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Replacing the process discards unflushed stdio buffers.
    std::fflush(stdout);
    execv(path.c_str(), argv.data());
    std::fprintf(stderr, "tonvel: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
    return kExitFailure;
}

}  // namespace tonvel::tool

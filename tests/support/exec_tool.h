// In a forked child: replaces it with the tool at `path`, argv[0] "tonvel"
// and `args` behind it; exits 127 when that cannot be done.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace tonvel::test {

[[noreturn]] inline void ExecTool(const char* path, const std::vector<std::string>& args) {
    std::vector<std::string> owned = {"tonvel"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path, argv.data());
    _exit(127);
}

}  // namespace tonvel::test

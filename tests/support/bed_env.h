// What `scripts/netbed.sh up` printed, as its NAME=value lines: the bed's
// namespaces and addresses, by name. Other lines are passed over.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace tonvel::test {

inline std::map<std::string, std::string> ParseBedEnv(const std::string& text) {
    std::map<std::string, std::string> env;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (const auto eq = line.find('='); eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

}  // namespace tonvel::test

// The private test server's sinks, through pactl: what a user does when a
// headset is unplugged and another one is made the default.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tonvel::test {

// pactl's exit status for `arguments` on the server at `address`.
inline int PactlOn(const std::string& address, const std::string& arguments) {
    const std::string command = "pactl --server=" + address + " " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

// The null sink unloaded, as a device unplugged is (its monitor goes with
// it), and another one named `name` loaded and made the default sink and
// source.
inline bool ReplaceNullSinkOn(const std::string& address, const std::string& name) {
    FILE* out = popen(("pactl --server=" + address + " list short modules").c_str(), "r");
    if (!out) return false;
    std::string index;
    char line[512];
    while (std::fgets(line, sizeof line, out))
        if (std::strstr(line, "module-null-sink"))
            index = std::string(line, std::strcspn(line, "\t"));
    pclose(out);
    return !index.empty() && PactlOn(address, "unload-module " + index) == 0 &&
           PactlOn(address, "load-module module-null-sink sink_name=" + name +
                                " rate=48000 channels=2") == 0 &&
           PactlOn(address, "set-default-sink " + name) == 0 &&
           PactlOn(address, "set-default-source " + name + ".monitor") == 0;
}

}  // namespace tonvel::test

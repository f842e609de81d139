// A whole file's bytes; empty when it cannot be read.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tonvel::test {

inline std::string Slurp(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    std::string text(size, '\0');
    std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(size));
    return text;
}

}  // namespace tonvel::test

// Reading a command's input: a named file, or standard input for "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tonvel::tool {

class CInputFile {
public:
    explicit CInputFile(const std::string& name);  // throws when it cannot be opened
    ~CInputFile();
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    // Reads up to `count` bytes; fewer only at the end. Throws on a read error.
    std::size_t Read(std::uint8_t* bytes, std::size_t count);
    std::vector<std::uint8_t> ReadAll();

private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

}  // namespace tonvel::tool

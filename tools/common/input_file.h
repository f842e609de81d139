// Reading a command's input: a named file, or standard input for "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tonvel::tool {

// Throws CUsageError, saying what `name` is instead, unless it is a regular
// file (through links): for inputs read whole or more than once, which a
// stream cannot be.
void RequireRegularFile(const std::string& name);

// What kind of file `name` is when it is not a regular one ("a directory",
// "a FIFO", ...); empty for a regular file or one that does not exist.
std::string OtherFileKind(const std::string& name);

class CInputFile {
public:
    // Throws when it cannot be opened, or is a directory.
    explicit CInputFile(const std::string& name);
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

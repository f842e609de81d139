/*
 * Reads a command's input from a named file or standard input, gathering short reads into full
 * ones and throwing on errors, so that a count below the one asked for means the end of the input.
 */
#include "tools/common/input_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tonvel::tool {

CInputFile::CInputFile(const std::string& name) : name_(name) {
    if (name == "-") {
        file_ = stdin;
        name_ = "standard input";
        return;
    }
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_) throw std::runtime_error("cannot open " + name + ": " + std::strerror(errno));
}

CInputFile::~CInputFile() {
    if (file_ && file_ != stdin) std::fclose(file_);
}

std::size_t CInputFile::Read(std::uint8_t* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = std::fread(bytes + got, 1, count - got, file_);
        got += n;
        if (n == 0) break;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(file_))
        throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
    return got;
}

std::vector<std::uint8_t> CInputFile::ReadAll() {
    std::vector<std::uint8_t> all;
    std::uint8_t block[65536];
    // A read of 0 bytes ends the loop, so empty input gives an empty vector.
    while (const std::size_t got = Read(block, sizeof block))
        all.insert(all.end(), block, block + got);
    return all;
}

}  // namespace tonvel::tool

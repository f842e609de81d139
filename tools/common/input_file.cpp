/*
 * Reads input files through stdio and names file kinds from their mode bits. The two functions
 * that take only a name stat the path without opening it. The reader object instead holds one
 * stream from construction to destruction. ReadAll is a loop over Read, so the error check in Read
 * covers both.
 */
#include "tools/common/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/common/tool_error.h"

namespace tonvel::tool {

namespace {

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return S_ISREG(mode) ? std::string() : "not a regular file";
}

}  // namespace

std::string OtherFileKind(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return {};
    return KindOf(info.st_mode);
}

void RequireRegularFile(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) {
        if (errno == ENOENT) throw CUsageError("no file " + name);
        throw CUsageError("cannot open " + name + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode))
        throw CUsageError(name + " is " + KindOf(info.st_mode) + ", not a regular file");
}

CInputFile::CInputFile(const std::string& name) : name_(name) {
    if (name == "-") {
        file_ = stdin;
        name_ = "standard input";
        return;
    }
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_) throw std::runtime_error("cannot open " + name + ": " + std::strerror(errno));
    // A directory opens for reading, and fails only at the first read.
    struct stat info {};
    if (fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
        // The destructor does not run for an object whose constructor throws, so the stream has to
        // be closed here.
        std::fclose(file_);
        file_ = nullptr;
        throw std::runtime_error(name + " is a directory, not a file");
    }
}

CInputFile::~CInputFile() {
    // Standard input belongs to the process, so it is left open.
    if (file_ && file_ != stdin) std::fclose(file_);
}

std::size_t CInputFile::Read(std::uint8_t* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = std::fread(bytes + got, 1, count - got, file_);
        got += n;
        if (n == 0) break;
    }
    // fread gives 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(file_))
        throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
    return got;
}

std::vector<std::uint8_t> CInputFile::ReadAll() {
    std::vector<std::uint8_t> all;
    std::uint8_t block[65536];
    // A count of 0 ends the loop. A file of 70000 bytes arrives as 65536, then 4464, then 0.
    while (const std::size_t got = Read(block, sizeof block))
        all.insert(all.end(), block, block + got);
    return all;
}

}  // namespace tonvel::tool

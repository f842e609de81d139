/*
 * Takes an output from a name to a finished file in one of three modes: standard output, an
 * existing device or pipe written in place, or a temporary file beside the target. The constructor
 * picks the mode after comparing the output with the inputs. Write sends bytes to the one
 * descriptor whatever the mode, and Commit ends the output. An object destroyed uncommitted closes
 * its own descriptor and unlinks its temporary name. Fail builds its message from errno, so it
 * must follow the failing call directly.
 */
#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/common/tool_error.h"

namespace tonvel::tool {

namespace {

bool StatOf(const std::string& name, bool output, struct stat& info) {
    if (name == "-") return fstat(output ? STDOUT_FILENO : STDIN_FILENO, &info) == 0;
    return stat(name.c_str(), &info) == 0;
}

// "a/b.wav" gives "a", "/b.wav" gives "/" and "b.wav" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void RefuseOutputThatIsAnInput(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (!StatOf(output, true, out)) return;  // a new file cannot be an input
    // Standard output to a terminal or pipe is never one of the files read.
    if (output == "-" && !S_ISREG(out.st_mode)) return;
    for (const std::string& input : inputs) {
        struct stat in {};
        if (!StatOf(input, false, in)) continue;
        // Device and inode together identify a file, so two different paths or hard links to it
        // still match.
        if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw CUsageError(
                "the output " + (output == "-" ? std::string("(standard output)") : output) +
                " is the input " + (input == "-" ? std::string("(standard input)") : input) +
                "; writing it would destroy the input");
        }
    }
}

COutputFile::COutputFile(const std::string& name, const std::vector<std::string>& inputs)
    : name_(name) {
    if (name.empty()) throw CUsageError("the output name is empty");
    RefuseOutputThatIsAnInput(name, inputs);
    if (name == "-") {
        standardOutput_ = true;
        fd_ = STDOUT_FILENO;
        return;
    }
    target_ = name;
    struct stat existing {};
    const bool exists = stat(name.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode))
            throw std::runtime_error("the output " + name + " is a directory");
        // A device or pipe cannot be replaced by a rename: write it in place.
        fd_ = open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) Fail("cannot open");
        // Commit then skips the sync and the rename, and the empty temporary_ leaves the
        // destructor nothing to unlink.
        inPlace_ = true;
        return;
    }
    if (exists) {
        // Through a link, the file it points to is the one replaced.
        char resolved[PATH_MAX];
        if (realpath(name.c_str(), resolved)) target_ = resolved;
    }
    // The temporary name shares the target's folder because rename cannot cross file systems.
    // "a/out.wav" becomes "a/.out.wav.tonvel-" and six characters that mkostemp fills in.
    temporary_ = FolderOf(target_) + "/." + LeafOf(target_) + ".tonvel-XXXXXX";
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temporary_.clear();
        Fail("cannot create a file in the folder of");
    }
    // mkostemp creates the file with mode 0600, so the old file's permissions, or those of an
    // ordinary new file, are set by hand.
    const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
    if (fchmod(fd_, mode) != 0) Fail("cannot set the permissions of");
}

COutputFile::~COutputFile() {
    if (committed_) return;
    if (fd_ >= 0 && !standardOutput_) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

void COutputFile::Fail(const std::string& what) const {
    throw std::runtime_error(what + " " +
                             (standardOutput_ ? std::string("standard output") : name_) + ": " +
                             std::strerror(errno));
}

void COutputFile::Write(const void* data, std::size_t bytes) {
    if (committed_) throw std::logic_error("write after commit");
    const auto* at = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        // write may take fewer bytes than asked: if 600 of 1000 go out, the next turn starts at
        // byte 600 with 400 left.
        const ssize_t put = write(fd_, at, bytes);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A return of 0 sets no errno, and Fail would otherwise report a stale one.
            if (put == 0) errno = EIO;
            Fail("cannot write");
        }
        at += put;
        bytes -= static_cast<std::size_t>(put);
    }
}

void COutputFile::Commit() {
    if (committed_) return;
    if (standardOutput_) {
        committed_ = true;
        return;
    }
    // A regular file is synced so that the rename never exposes a file whose
    // data is not yet on the disk.
    if (!inPlace_ && fsync(fd_) != 0) Fail("cannot write");
    const int fd = fd_;
    // Cleared before the close, so that after a failing close the destructor does not close the
    // same number again.
    fd_ = -1;
    if (close(fd) != 0) Fail("cannot write");
    // The rename comes last. If it fails, committed_ is still false and the destructor removes the
    // temporary file.
    if (!inPlace_ && rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot replace");
    committed_ = true;
}

}  // namespace tonvel::tool

// Where a command's output goes, so that no failure loses the user's data.
//
// "-" is standard output. An existing target that is not a regular file (a
// device, a pipe) is written in place. Any other target is written to a
// temporary name in its own folder and renamed over it only by Commit, so a
// command that fails leaves the old file, or none, behind. An output that is
// one of the command's inputs (through any path, link or standard stream) is
// refused before anything is opened. Every write, the flush and the close
// are checked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tonvel::tool {

class COutputFile {
public:
    // Throws CUsageError for an output that is an input, std::runtime_error
    // when the output cannot be created.
    COutputFile(const std::string& name, const std::vector<std::string>& inputs);
    ~COutputFile();  // an output never committed is removed
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    const std::string& Name() const { return name_; }
    // The descriptor to write to, for libraries that write themselves; the
    // object keeps owning it.
    int Descriptor() const { return fd_; }
    bool Seekable() const { return !inPlace_ && !standardOutput_; }

    void Write(const void* data, std::size_t bytes);  // throws on any error
    // Makes the output final: sync, close, rename over the target.
    void Commit();

private:
    [[noreturn]] void Fail(const std::string& what) const;

    std::string name_;    // as the user gave it, for messages
    std::string target_;  // the file finally written (links resolved)
    std::string temporary_;
    int fd_ = -1;
    bool inPlace_ = false;
    bool standardOutput_ = false;
    bool committed_ = false;
};

// Throws CUsageError when `output` names the same file as one of `inputs`
// ("-" as an input is standard input, as the output standard output).
void RefuseOutputThatIsAnInput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace tonvel::tool

// How a tool command fails. A usage error (bad arguments, a refused name or
// format) exits 2 with a short usage; any other failure exits 1.
#pragma once

#include <stdexcept>
#include <string>

namespace tonvel::tool {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class CUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tonvel::tool

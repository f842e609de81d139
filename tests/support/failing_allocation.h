// Makes the next array allocation of the test program fail with
// std::bad_alloc, to exercise what a piece leaves behind when growing fails.
#pragma once

namespace tonvel::test {

void FailNextArrayAllocation() noexcept;

}  // namespace tonvel::test

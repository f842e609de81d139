#include <thread>

#include <gtest/gtest.h>

#include "component/runtime_services.h"

namespace {

TEST(LastErrorTest, EachThreadHasItsOwn) {
    SetLastError(1234);
    DWORD seenAtStart = 1;
    DWORD seenAfterSet = 0;
    std::thread other([&] {
        seenAtStart = GetLastError();
        SetLastError(ERROR_INVALID_HANDLE);
        seenAfterSet = GetLastError();
    });
    other.join();
    EXPECT_EQ(seenAtStart, 0u);
    EXPECT_EQ(seenAfterSet, ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace

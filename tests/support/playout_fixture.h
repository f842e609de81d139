// Tests of NativeAudio.Playout through the ABI, on the virtual clock.
#pragma once

#include <tonvel/native_audio.h>

#include "platform/host/host_control.h"
#include "tests/support/component_fixture.h"

namespace tonvel::test {

class PlayoutComponentTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        host::UseVirtualClock(1'000'000);
        statics_ = StaticsOf<NativeAudio::IPlayoutStatics>(NativeAudio::kClassPlayout);
    }
    void TearDown() override {
        statics_ = nullptr;
        host::UseRealClock();
        ComponentTest::TearDown();
    }

    ComPtr<NativeAudio::IPlayoutStatics> statics_;
};

}  // namespace tonvel::test

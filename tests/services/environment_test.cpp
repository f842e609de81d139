// NativeAudio.Environment through the ABI.
#include <gtest/gtest.h>

#include "tests/support/component_fixture.h"
#include "tests/support/recording_sink.h"

namespace {

using namespace NativeAudio;
using tonvel::test::RecordingSink;

class EnvironmentTest : public tonvel::test::ComponentTest {};

TEST_F(EnvironmentTest, SameSinkTwiceTakesOneReferenceAndANewSinkReleasesTheOld) {
    auto statics = StaticsOf<IEnvironmentStatics>(kClassEnvironment);
    auto first = tonvel::client::Make<RecordingSink>();
    auto second = tonvel::client::Make<RecordingSink>();
    ASSERT_EQ(statics->SetTraceSink(first.Get()), S_OK);
    ASSERT_EQ(statics->SetTraceSink(first.Get()), S_OK);
    EXPECT_EQ(first->References(), 2u);
    ASSERT_EQ(statics->SetTraceSink(second.Get()), S_OK);
    EXPECT_EQ(first->References(), 1u);
    EXPECT_EQ(second->References(), 2u);
    ASSERT_EQ(statics->SetTraceSink(nullptr), S_OK);
    EXPECT_EQ(second->References(), 1u);
    EXPECT_TRUE(first->Lines().empty() && second->Lines().empty())
        << "installing calls no sink method";
}

TEST_F(EnvironmentTest, UnloadingTheLibraryReleasesTheInstalledSink) {
    auto sink = tonvel::client::Make<RecordingSink>();
    ASSERT_EQ(StaticsOf<IEnvironmentStatics>(kClassEnvironment)->SetTraceSink(sink.Get()), S_OK);
    EXPECT_EQ(sink->References(), 2u);
    EXPECT_EQ(Lib().CanUnloadNow(), S_OK) << "the sink is the application's object, not ours";
    library_.reset();
    EXPECT_EQ(sink->References(), 1u);
    library_ = std::make_unique<tonvel::client::Library>(TONVEL_LIBRARY_PATH);
}

}  // namespace

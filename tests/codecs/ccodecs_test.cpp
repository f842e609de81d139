// NativeAudio.CCodecs through the ABI.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include <tonvel/codecs.h>

#include "tests/support/component_fixture.h"
#include "tests/support/recording_sink.h"

namespace {

using namespace NativeAudio;

class CCodecsTest : public tonvel::test::ComponentTest {};

TEST_F(CCodecsTest, TheCatalogueIsTheFourCodecsInOrderAsANewArrayEachCall) {
    auto statics = StaticsOf<ICCodecsStatics>(kClassCCodecs);
    TCodec* previous = nullptr;
    for (int call = 0; call < 2; ++call) {
        std::uint32_t length = 0;
        TCodec* codecs = nullptr;
        ASSERT_EQ(statics->GetAvailableCodecs(&length, &codecs), S_OK);
        ASSERT_EQ(length, 4u);
        const TCodec expected[] = {{4, 20}, {9, 20}, {10, 20}, {11, 20}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(codecs[i].CodecId, expected[i].CodecId);
            EXPECT_EQ(codecs[i].FrameMs, expected[i].FrameMs);
        }
        EXPECT_NE(codecs, previous);
        CoTaskMemFree(previous);
        previous = codecs;
    }
    CoTaskMemFree(previous);
    EXPECT_EQ(statics->GetAvailableCodecs(nullptr, nullptr), E_POINTER);
}

// The published codec table is what an application sizes its frames from: it
// must list exactly the catalogue the component answers, in its order.
TEST_F(CCodecsTest, ThePublishedCodecTableIsTheCatalogue) {
    auto statics = StaticsOf<ICCodecsStatics>(kClassCCodecs);
    std::uint32_t length = 0;
    TCodec* codecs = nullptr;
    ASSERT_EQ(statics->GetAvailableCodecs(&length, &codecs), S_OK);
    ASSERT_EQ(length, std::size(kCodecFormats));
    for (std::uint32_t i = 0; i < length; ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        EXPECT_EQ(codecs[i].CodecId, kCodecFormats[i].CodecId);
        EXPECT_EQ(codecs[i].FrameMs, kCodecFormats[i].FrameMs);
        EXPECT_EQ(FindCodecFormat(codecs[i].CodecId), &kCodecFormats[i]);
    }
    CoTaskMemFree(codecs);
}

TEST_F(CCodecsTest, TheCallIsTracedAndASinkFailureFailsIt) {
    auto env = StaticsOf<IEnvironmentStatics>(kClassEnvironment);
    auto sink = tonvel::client::Make<tonvel::test::RecordingSink>();
    ASSERT_EQ(env->SetTraceSink(sink.Get()), S_OK);
    auto statics = StaticsOf<ICCodecsStatics>(kClassCCodecs);
    std::uint32_t length = 0;
    TCodec* codecs = nullptr;
    ASSERT_EQ(statics->GetAvailableCodecs(&length, &codecs), S_OK);
    CoTaskMemFree(codecs);
    auto lines = sink->Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), u"Write:NativeAudio::CCodecHandling::GetAvailableCodecs");
    EXPECT_EQ(lines.back(), u"Unindent");

    constexpr HRESULT kSinkCode = static_cast<HRESULT>(0x80070070u);
    sink->FailOn(tonvel::test::RecordingSink::Call::Write, kSinkCode);
    codecs = reinterpret_cast<TCodec*>(0x1);
    EXPECT_EQ(statics->GetAvailableCodecs(&length, &codecs), kSinkCode);
    EXPECT_EQ(codecs, nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(env->SetTraceSink(nullptr), S_OK);
}

TEST_F(CCodecsTest, InstancesCanBeActivated) {
    tonvel::ComPtr<IInspectable> instance;
    ASSERT_EQ(Lib().Factory(kClassCCodecs)->ActivateInstance(instance.Put()), S_OK);
    EXPECT_EQ(tonvel::test::ClassNameOf(instance.Get()), u"NativeAudio.CCodecs");
}

}  // namespace

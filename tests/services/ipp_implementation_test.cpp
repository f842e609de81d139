// NativeAudio.IppImplementation through the ABI: the six statics work on the
// caller's own arrays, by reference to their first element.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/component_fixture.h"

namespace {

using namespace NativeAudio;
using tonvel::ComPtr;

class IppImplementationTest : public tonvel::test::ComponentTest {
protected:
    ComPtr<IIppImplementationStatics> Ipp() {
        return StaticsOf<IIppImplementationStatics>(kClassIppImplementation);
    }
};

TEST_F(IppImplementationTest, MoveHandlesOverlapAndCopyCopies) {
    auto ipp = Ipp();
    std::vector<int16_t> buffer = {1, 2, 3, 4, 5};
    ASSERT_EQ(ipp->MoveSamples(&buffer[1], &buffer[0], 4), S_OK);
    EXPECT_EQ(buffer, (std::vector<int16_t>{2, 3, 4, 5, 5}));
    buffer = {1, 2, 3, 4, 5};
    ASSERT_EQ(ipp->MoveSamples(&buffer[0], &buffer[1], 4), S_OK);
    EXPECT_EQ(buffer, (std::vector<int16_t>{1, 1, 2, 3, 4})) << "as if through a temporary copy";

    std::vector<int16_t> source = {5, 6, 7}, destination(3, 0);
    ASSERT_EQ(ipp->CopySamples(&source[0], &destination[0], 3), S_OK);
    EXPECT_EQ(destination, source);
}

TEST_F(IppImplementationTest, ZeroAndMultiplyWorkInPlace) {
    auto ipp = Ipp();
    std::vector<int16_t> samples = {100, -200, 300};
    ASSERT_EQ(ipp->MultiplySamples(3, &samples[0], 3), S_OK);
    EXPECT_EQ(samples, (std::vector<int16_t>{300, -600, 900}));
    std::vector<int16_t> big = {20000, -20000};
    ASSERT_EQ(ipp->MultiplySamples(2, &big[0], 2), S_OK);
    EXPECT_EQ(big, (std::vector<int16_t>{-25536, 25536}))
        << "the low 16 bits of the 32-bit product";
    ASSERT_EQ(ipp->ZeroSamples(&samples[1], 2), S_OK);
    EXPECT_EQ(samples, (std::vector<int16_t>{300, 0, 0}));
}

TEST_F(IppImplementationTest, SampleDownAndUpStartAtPhaseZero) {
    auto ipp = Ipp();
    std::vector<int16_t> source = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, down(3, -1);
    int32_t length = -1, phase = -1;
    ASSERT_EQ(ipp->SampleDown(&source[0], 10, &down[0], &length, 4, &phase), S_OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(down, (std::vector<int16_t>{0, 4, 8}));

    std::vector<int16_t> two = {7, 9}, up(6, -1);
    ASSERT_EQ(ipp->SampleUp(&two[0], 2, &up[0], &length, 3, &phase), S_OK);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(up, (std::vector<int16_t>{7, 0, 0, 9, 0, 0}));
}

TEST_F(IppImplementationTest, OutOfContractArgumentsAreRefusedAndTouchNothing) {
    auto ipp = Ipp();
    std::vector<int16_t> buffer = {1, 2, 3};
    int32_t length = 7, phase = 7;
    EXPECT_EQ(ipp->SampleDown(&buffer[0], 3, &buffer[0], &length, 0, &phase), E_INVALIDARG);
    EXPECT_EQ(length, 0) << "out parameters are cleared on entry";
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(ipp->SampleUp(&buffer[0], 3, &buffer[0], &length, -1, &phase), E_INVALIDARG);
    EXPECT_EQ(ipp->SampleUp(&buffer[0], 0x40000000, &buffer[0], &length, 4, &phase), E_INVALIDARG)
        << "a result longer than 32 bits can count";
    EXPECT_EQ(ipp->SampleDown(&buffer[0], 3, &buffer[0], nullptr, 2, &phase), E_POINTER);
    EXPECT_EQ(ipp->SampleUp(&buffer[0], 3, &buffer[0], &length, 2, nullptr), E_POINTER);
    EXPECT_EQ(ipp->SampleDown(nullptr, 3, &buffer[0], &length, 2, &phase), E_POINTER);
    EXPECT_EQ(ipp->MoveSamples(nullptr, &buffer[0], 2), E_POINTER);
    EXPECT_EQ(ipp->CopySamples(&buffer[0], nullptr, 2), E_POINTER);
    EXPECT_EQ(ipp->ZeroSamples(nullptr, 1), E_POINTER);
    EXPECT_EQ(ipp->MultiplySamples(2, nullptr, 1), E_POINTER);
    EXPECT_EQ(ipp->ZeroSamples(&buffer[0], -1), E_INVALIDARG);
    EXPECT_EQ(ipp->MultiplySamples(2, &buffer[0], -3), E_INVALIDARG);
    EXPECT_EQ(buffer, (std::vector<int16_t>{1, 2, 3}));
    // Nothing to touch: null buffers are fine.
    EXPECT_EQ(ipp->ZeroSamples(nullptr, 0), S_OK);
    EXPECT_EQ(ipp->MoveSamples(nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(ipp->SampleDown(nullptr, 0, nullptr, &length, 3, &phase), S_OK);
    EXPECT_EQ(length, 0);
}

TEST_F(IppImplementationTest, InstancesCarryNoStateOfTheirOwn) {
    ComPtr<IActivationFactory> factory;
    ASSERT_EQ(Lib().GetActivationFactory(kClassIppImplementation, factory.Put()), S_OK);
    ComPtr<IInspectable> instance;
    ASSERT_EQ(factory->ActivateInstance(instance.Put()), S_OK);
    ASSERT_TRUE(instance);
    EXPECT_EQ(tonvel::test::ClassNameOf(instance.Get()), u"NativeAudio.IppImplementation");
}

}  // namespace

// Runtime pieces of the platform: strings, objects with weak references,
// events and arrays.
#include <gtest/gtest.h>

#include <thread>

#include "platform/rt/boundary.h"
#include "platform/rt/event_source.h"
#include "platform/rt/hstring.h"
#include "platform/rt/platform_array.h"
#include "platform/rt/runtime_class.h"
#include "platform/rt/weak_ref.h"

namespace {

using tonvel::ComPtr;
using namespace tonvel::rt;

TEST(PlatformStringTest, EmptyAndAbsentAreTheSame) {
    HSTRING s = reinterpret_cast<HSTRING>(0x1);
    ASSERT_EQ(WindowsCreateString(u"abc", 0, &s), S_OK);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(WindowsCreateString(nullptr, 0, &s), S_OK);
    EXPECT_EQ(s, nullptr);
    std::uint32_t length = 7;
    EXPECT_EQ(std::u16string_view(WindowsGetStringRawBuffer(nullptr, &length)), u"");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(WindowsCreateString(nullptr, 3, &s), E_POINTER);
    EXPECT_EQ(WindowsCreateString(u"abc", 3, nullptr), E_POINTER);
}

TEST(PlatformStringTest, CountedTextKeepsEmbeddedZerosAndDuplicatesShareIt) {
    const char16 text[] = {u'a', 0, u'b'};
    HString s(std::u16string_view(text, 3));
    EXPECT_EQ(WindowsGetStringLen(s.Get()), 3u);
    EXPECT_EQ(s.View(), std::u16string_view(text, 3));
    HString copy = s;
    EXPECT_EQ(copy.Get(), s.Get()) << "duplication shares the immutable block";
    s = HString();
    EXPECT_EQ(copy.View(), std::u16string_view(text, 3)) << "the duplicate outlives the original";
}

TEST(PlatformStringTest, AReferenceReadsTheCallersTextAndDuplicatesCopyIt) {
    char16 text[] = u"frame";
    HSTRING_HEADER header;
    HSTRING s = nullptr;
    ASSERT_EQ(WindowsCreateStringReference(text, 5, &header, &s), S_OK);
    std::uint32_t length = 0;
    EXPECT_EQ(WindowsGetStringRawBuffer(s, &length), text) << "the text is not copied";
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(WindowsGetStringLen(s), 5u);

    HString copy;
    ASSERT_EQ(WindowsDuplicateString(s, copy.Put()), S_OK);
    EXPECT_NE(copy.View().data(), text);
    HString shared = copy;
    EXPECT_EQ(shared.Get(), copy.Get()) << "the copy is an ordinary counted string";
    text[0] = u'F';
    EXPECT_EQ(copy.View(), u"frame") << "the duplicate does not depend on the caller's memory";

    // Deleting a reference must leave the caller's memory alone (ASan reports a
    // free of it).
    EXPECT_EQ(WindowsDeleteString(s), S_OK);
    EXPECT_EQ(HString::ViewOf(s), u"Frame");

    const HStringReference wrapped(std::u16string_view(text, 5));
    EXPECT_EQ(wrapped.View().data(), text);
    EXPECT_EQ(wrapped.View(), u"Frame");
}

TEST(PlatformStringTest, AReferenceNeedsATerminatedTextAndItsOutParameters) {
    const char16 abc[] = u"abc";
    const char16 abcd[] = u"abcd";
    HSTRING_HEADER header;
    HSTRING s = nullptr;
    struct {
        const char16* source;
        std::uint32_t length;
        HSTRING_HEADER* header;
        HSTRING* string;
        HRESULT expected;
        bool null;
    } const cases[] = {
        {abc, 3, &header, &s, S_OK, false},          {abc, 0, &header, &s, S_OK, true},
        {nullptr, 0, &header, &s, S_OK, true},       {abcd, 3, &header, &s, E_INVALIDARG, true},
        {nullptr, 3, &header, &s, E_POINTER, true},  {abc, 3, nullptr, &s, E_POINTER, true},
        {abc, 3, &header, nullptr, E_POINTER, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << ", expected " << c.expected);
        s = reinterpret_cast<HSTRING>(0x1);
        EXPECT_EQ(WindowsCreateStringReference(c.source, c.length, c.header, c.string), c.expected);
        if (c.string) {
            EXPECT_EQ(s == nullptr, c.null);
        }
    }
}

struct ISample : IInspectable {
    TONVEL_IID(0xECC94000, 0x23C8, 0x4C7A, 0xB4, 0x6A, 0x3E, 0x30, 0x62, 0x0D, 0x77, 0x14)
};

class Sample final : public RuntimeClass<Sample, ISample> {
public:
    static constexpr std::u16string_view kRuntimeClassName = u"Test.Sample";
    explicit Sample(int* alive) : alive_(alive) { ++*alive_; }
    ~Sample() override { --*alive_; }

private:
    int* alive_;
};

TEST(RuntimeClassTest, WeakReferenceGivesDisconnectedOnceTheObjectDied) {
    int alive = 0;
    auto object = ComPtr<ISample>::Attach(new Sample(&alive));
    WeakRef weak;
    ASSERT_EQ(WeakRef::Of(object.Get(), &weak), S_OK);
    ComPtr<ISample> strong;
    ASSERT_EQ(weak.Resolve(&strong), S_OK);
    EXPECT_EQ(strong.Get(), object.Get());
    strong = nullptr;
    object = nullptr;
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(weak.Resolve(&strong), RPC_E_DISCONNECTED);
    EXPECT_FALSE(strong);
}

TEST(RuntimeClassTest, ResolvingRacingTheLastReleaseNeverRevivesTheObject) {
    for (int round = 0; round < 200; ++round) {
        int alive = 0;
        auto object = ComPtr<ISample>::Attach(new Sample(&alive));
        WeakRef weak;
        ASSERT_EQ(WeakRef::Of(object.Get(), &weak), S_OK);
        std::thread resolver([&] {
            ComPtr<ISample> strong;
            HRESULT hr = weak.Resolve(&strong);
            EXPECT_TRUE(hr == S_OK || hr == RPC_E_DISCONNECTED);
        });
        object = nullptr;
        resolver.join();
        EXPECT_EQ(alive, 0);
    }
}

struct IIntHandler : IUnknown {
    TONVEL_IID(0x957F599B, 0x907F, 0x4D5B, 0x8E, 0xD5, 0xD2, 0x6E, 0x50, 0x1A, 0x16, 0x02)
    virtual HRESULT Invoke(std::int32_t value) = 0;
};

class ScriptedHandler final : public IIntHandler {
public:
    ScriptedHandler(std::vector<int>* log, int id, HRESULT result)
        : log_(log), id_(id), result_(result) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Invoke(std::int32_t) override {
        log_->push_back(id_);
        if (onInvoke) onInvoke();
        return result_;
    }
    std::function<void()> onInvoke;

private:
    ~ScriptedHandler() = default;
    std::vector<int>* log_;
    int id_;
    HRESULT result_;
    std::uint32_t refs_ = 1;
};

TEST(EventSourceTest, RaiseCallsASnapshotInOrderDroppingDisconnectedHandlers) {
    EventSource<IIntHandler> event;
    std::vector<int> log;
    auto* first = new ScriptedHandler(&log, 1, S_OK);
    auto* gone = new ScriptedHandler(&log, 2, RPC_E_DISCONNECTED);
    auto* third = new ScriptedHandler(&log, 3, S_OK);
    EventRegistrationToken t1{}, t2{}, t3{}, late{};
    auto* added = new ScriptedHandler(&log, 4, S_OK);
    first->onInvoke = [&] { event.Add(added, &late); };  // added during the raise
    event.Add(first, &t1);
    event.Add(gone, &t2);
    event.Add(third, &t3);
    for (auto* h : {first, gone, third}) h->Release();

    EXPECT_EQ(event.Raise(7), S_OK);
    added->Release();  // the event holds it now
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}))
        << "the handler added mid-raise waits for the next one";
    EXPECT_EQ(event.Count(), 3u) << "the disconnected handler is gone";
    first->onInvoke = nullptr;
    log.clear();
    EXPECT_EQ(event.Raise(7), S_OK);
    EXPECT_EQ(log, (std::vector<int>{1, 3, 4}));
}

TEST(EventSourceTest, AnyOtherHandlerFailureStopsTheRaise) {
    EventSource<IIntHandler> event;
    std::vector<int> log;
    EventRegistrationToken t{};
    auto* failing = new ScriptedHandler(&log, 1, E_ACCESSDENIED);
    auto* after = new ScriptedHandler(&log, 2, S_OK);
    event.Add(failing, &t);
    event.Add(after, &t);
    failing->Release();
    after->Release();
    EXPECT_EQ(event.Raise(0), E_ACCESSDENIED);
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(event.Count(), 2u);
}

TEST(BoundaryTest, ExceptionsBecomeResultCodes) {
    EXPECT_EQ(AbiCall([] { Throw(E_BOUNDS); }), E_BOUNDS);
    EXPECT_EQ(AbiCall([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(AbiCall([] { throw 42; }), E_FAIL);
    EXPECT_EQ(AbiCall([] { return S_FALSE; }), S_FALSE);
}

TEST(PlatformArrayTest, EachResultIsANewBlockOfTheElements) {
    const std::int16_t samples[] = {1, -2, 3};
    std::uint32_t length = 0;
    std::int16_t* a = nullptr;
    std::int16_t* b = nullptr;
    NewArray<std::int16_t>(samples, &length, &a);
    NewArray<std::int16_t>(samples, &length, &b);
    ASSERT_EQ(length, 3u);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::vector<std::int16_t>(a, a + 3), std::vector<std::int16_t>(samples, samples + 3));
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    NewArray<std::int16_t>({}, &length, &a);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(a, nullptr);
}

}  // namespace

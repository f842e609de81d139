// Loads libTonvel.so the way an application does, and checks after every test
// that the component reports it can unload: no object of it leaked.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include <tonvel/client.h>

namespace tonvel::test {

// The library reports it can unload: no object of it is alive. `whose` names
// the objects in the failure.
inline void ExpectCanUnload(const client::Library& library,
                            std::string_view whose = "a component object") {
    EXPECT_EQ(library.CanUnloadNow(), S_OK) << whose << " is still alive";
}

class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override { library_ = std::make_unique<client::Library>(TONVEL_LIBRARY_PATH); }
    void TearDown() override {
        ExpectCanUnload(*library_);
        library_.reset();
    }

    const client::Library& Lib() const { return *library_; }

    template <class Statics>
    ComPtr<Statics> StaticsOf(std::u16string_view classId) const {
        return library_->GetStatics<Statics>(classId);
    }

    std::unique_ptr<client::Library> library_;
};

// The runtime class name an object reports.
inline std::u16string ClassNameOf(IInspectable* object) {
    client::String name;
    client::Check(object->GetRuntimeClassName(name.Put()));
    return name.Text();
}

}  // namespace tonvel::test

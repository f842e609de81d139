// Loads the installed component by class id, reads the codec catalogue and
// checks that the component can unload afterwards.
#include <tonvel/client.h>

#include <cstdio>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : TONVEL_COMPONENT;
    try {
        tonvel::client::Library library(path);
        {
            auto codecs =
                library.GetStatics<NativeAudio::ICCodecsStatics>(NativeAudio::kClassCCodecs);
            if (!codecs) return 1;
        }
        if (library.CanUnloadNow() != S_OK) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
    std::puts("consumer: ok");
    return 0;
}

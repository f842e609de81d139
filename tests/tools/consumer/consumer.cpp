// Loads the installed component by class id, reads the codec catalogue, checks
// it against the installed codec table, and checks that the component can
// unload afterwards.
#include <tonvel/client.h>
#include <tonvel/codecs.h>

#include <cstdio>
#include <iterator>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : TONVEL_COMPONENT;
    try {
        tonvel::client::Library library(path);
        {
            auto codecs =
                library.GetStatics<NativeAudio::ICCodecsStatics>(NativeAudio::kClassCCodecs);
            if (!codecs) return 1;
            // The installed codec table is the catalogue the component answers.
            std::uint32_t length = 0;
            NativeAudio::TCodec* catalogue = nullptr;
            tonvel::client::Check(codecs->GetAvailableCodecs(&length, &catalogue));
            bool same = length == std::size(NativeAudio::kCodecFormats);
            for (std::uint32_t i = 0; same && i < length; ++i)
                same = catalogue[i].CodecId == NativeAudio::kCodecFormats[i].CodecId &&
                       catalogue[i].FrameMs == NativeAudio::kCodecFormats[i].FrameMs;
            CoTaskMemFree(catalogue);
            if (!same) {
                std::fputs("consumer: the codec table is not the catalogue\n", stderr);
                return 1;
            }
        }
        if (library.CanUnloadNow() != S_OK) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
    std::puts("consumer: ok");
    return 0;
}

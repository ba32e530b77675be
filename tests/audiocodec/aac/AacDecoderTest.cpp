#include "aac/AacDecoderLibrary.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec::Aac {
namespace {

using namespace Testing;

/// A tone under bursts of noise, whose attacks make the encoder switch to short windows.
std::string Transients(int sampleRate, int channels, double seconds = 2)
{
    const std::string left = "0.25*sin(2*PI*440*t)+0.5*lt(mod(t,0.37),0.03)*(random(0)-0.5)";
    const std::string right = "0.25*sin(2*PI*660*t+1)+0.4*lt(mod(t+0.1,0.29),0.02)*(random(1)-0.5)";
    return "-f lavfi -i \"aevalsrc=exprs='" + left + (channels == 2 ? "|" + right : "") +
           "':s=" + std::to_string(sampleRate) + ":d=" + std::to_string(seconds) + "\" ";
}

std::string MakeAdts(int sampleRate, int channels, const std::string& options = "-aac_pns 0")
{
    return MakeMedia("aac", Transients(sampleRate, channels) + "-c:a aac -b:a " +
                                std::to_string(32 * channels * (sampleRate >= 32000 ? 2 : 1)) + "k " + options +
                                " -f adts");
}

struct Decoded {
    Pcm pcm;
    AudioOutBuf out{};
    int32_t result = 0;
};

/// Feeds `pieces` one call each through the unsized decode.
Pcm DecodePieces(const std::vector<Bytes>& pieces, int32_t* lastResult = nullptr)
{
    AacDecHandle* handle = nullptr;
    EXPECT_EQ(AAC_DEC_Create(&handle), 0);
    Pcm pcm;
    for (const Bytes& piece : pieces) {
        std::vector<uint8_t> room(4096 * (piece.size() + 12288) / 8 + 4096);
        AudioOutBuf out{};
        out.data = room.data();
        const int32_t result = AAC_DEC_Decode(handle, piece.data(), int32_t(piece.size()), &out);
        if (lastResult)
            *lastResult = result;
        const Pcm samples = ToPcm(ByteView(room.data(), size_t(out.datalen)));
        pcm.insert(pcm.end(), samples.begin(), samples.end());
    }
    AAC_DEC_Destroy(&handle);
    return pcm;
}

struct Case {
    int sampleRate;
    int channels;
};

TEST(AacDecoder, AgreesWithFfmpeg)
{
    for (const Case& c : {Case{44100, 2}, Case{48000, 1}, Case{8000, 1}, Case{16000, 2}, Case{22050, 1}, Case{32000, 2},
                          Case{11025, 2}, Case{24000, 2}}) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " channels");
        const std::string path = MakeAdts(c.sampleRate, c.channels);
        const Pcm expected = DecodeSound(path);
        const Pcm actual = DecodePieces({ReadFile(path)});
        // Our first frame gives no samples.
        const Pcm shifted(expected.begin() + 1024 * c.channels, expected.end());
        ASSERT_GE(actual.size() + 2048 * c.channels, shifted.size());
        std::cout << c.sampleRate << " " << c.channels << " snr " << SignalToNoise(shifted, actual) << " max "
                  << LargestDifference(shifted, actual) << " sizes " << shifted.size() << " " << actual.size() << "\n";
        EXPECT_GT(SignalToNoise(shifted, actual), 60);
    }
}

} // namespace
} // namespace Korvel::AudioCodec::Aac

#include "AudioTrans/AudioTrans.h"
#include "Convert/RecordingWriter.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Remuxo {
namespace {

using namespace Korvel::Testing;
using Testing::AudioFrame;

/// G.711 A-law of a 440 Hz tone at 8000 Hz, made by ffmpeg.
Bytes AlawTone(double seconds)
{
    return ReadFile(MakeMedia("alaw", ToneInput(seconds, 8000) + "-c:a pcm_alaw -f alaw"));
}

/// Feeds the bytes in frames of `step` bytes and gathers every encoded piece.
Bytes Reencode(CAudioTrans& trans, const Bytes& input, uint32_t encodeType, uint32_t rate, uint32_t channels,
               size_t step, uint32_t* outType = nullptr)
{
    Bytes output;
    for (size_t at = 0; at + step <= input.size(); at += step) {
        Sievra::QZ_FRAME_INFO frame = AudioFrame(encodeType, ByteView(input).subspan(at, step), rate, channels);
        AudioOut out{};
        const bool pcm = encodeType == kEncodePcm16 || encodeType == kEncodePcm8;
        EXPECT_EQ(pcm ? trans.EncodePcm(frame, out) : trans.Transcode(frame, out), 0);
        ForEachEncodedFrame(frame.body, frame.bodyLength, out, 0, [&](const uint8_t* data, uint32_t size, int32_t) {
            output.insert(output.end(), data, data + size);
            return 0;
        });
        if (outType && out.framenum > 0)
            *outType = frame.encodeType;
    }
    return output;
}

TEST(AudioTrans, G711BecomesEachCompressedCodecAtThePitchAndLengthOfItsSource)
{
    struct Case {
        const char* key;
        const char* extension;
        uint32_t encodeType;
        /// Samples that a drained encoder may add to its source: its delay and the padding of the last frame.
        int beyond;
    };
    const Bytes alaw = AlawTone(2);
    for (const Case& c :
         {Case{"audio_encode_aac", "aac", kEncodeAac, 2 * 1024},
          Case{"audio_encode_mp2", "mp2", kEncodeMpegAudio, 1152}, Case{"audio_encode_mp3", "mp3", kEncodeMp3, 576}}) {
        SCOPED_TRACE(c.key);
        CAudioTrans trans;
        ASSERT_EQ(trans.SetParam(c.key, 1), 0);
        uint32_t type = 0;
        Bytes coded = Reencode(trans, alaw, kEncodeG711A, 8000, 1, 160, &type);
        EXPECT_EQ(type, c.encodeType);
        Sievra::QZ_FRAME_INFO rest{};
        rest.currentChannel = 1;
        AudioOut out{};
        ASSERT_EQ(trans.Flush(rest, out), 0);
        EXPECT_GT(out.framenum, 0);
        ForEachEncodedFrame(rest.body, rest.bodyLength, out, 0, [&](const uint8_t* data, uint32_t size, int32_t) {
            coded.insert(coded.end(), data, data + size);
            return 0;
        });
        EXPECT_EQ(rest.encodeType, c.encodeType);
        EXPECT_EQ(uint32_t{rest.currentChannel}, 0u) << "the channel of the frames encoded";
        const std::string path = TempFile(std::string("reencoded.") + c.extension, coded);
        const int rate = std::stoi(Probe(path, "stream=sample_rate").at(0).at("sample_rate"));
        const Pcm decoded = DecodeSound(path);
        EXPECT_NEAR(Pitch(decoded, rate), 440, 5);
        // All of the source, and at most the encoder's delay and the padding of the last frame besides.
        const double seconds = double(decoded.size()) / rate;
        EXPECT_GE(seconds, 2.0);
        EXPECT_LE(seconds, 2.0 + double(c.beyond) / rate);
    }
}

TEST(AudioTrans, StereoPcmBecomesMonoG711At8000HzWithItsPitchAndLength)
{
    for (int rate : {8000, 44100}) {
        SCOPED_TRACE(rate);
        const Bytes stereo = ToBytes(Tone(440, rate, 1, 2));
        CAudioTrans trans;
        trans.SetG711Target(false);
        const size_t step = size_t(rate) / 50 * 4;
        uint32_t type = 0;
        const Bytes alaw = Reencode(trans, stereo, kEncodePcm16, uint32_t(rate), 2, step, &type);
        EXPECT_EQ(type, kEncodeG711A);
        const Pcm decoded = DecodeSound(TempFile("mono.alaw", alaw), "-f alaw -ar 8000 -ac 1");
        EXPECT_NEAR(Pitch(decoded, 8000), 440, 5);
        EXPECT_NEAR(double(decoded.size()), 8000, 160);
    }
}

TEST(AudioTrans, WideningAndG711DecodingEqualFfmpegsConversions)
{
    Bytes u8(2000);
    for (size_t i = 0; i < u8.size(); ++i)
        u8[i] = uint8_t(i * 37);
    CAudioTrans trans;
    Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodePcm8, u8, 8000, 1, 8);
    ASSERT_EQ(trans.WidenPcm8(frame), 0);
    EXPECT_EQ(Bytes(frame.body, frame.body + frame.bodyLength),
              OutputOf("ffmpeg -v error -f u8 -ar 8000 -ac 1 -i - -f s16le -", u8));

    const Bytes alaw = AlawTone(0.5);
    frame = AudioFrame(kEncodeG711A, alaw, 8000);
    AudioOut out{};
    ASSERT_EQ(trans.Decode(frame, out), 0);
    EXPECT_EQ(uint32_t{frame.encodeType}, kEncodePcm16);
    EXPECT_EQ(Bytes(frame.body, frame.body + frame.bodyLength),
              OutputOf("ffmpeg -v error -f alaw -ar 8000 -ac 1 -i - -f s16le -", alaw));
}

/// AAC of G.726 `coded` in frames of 40 ms whose record names `encodeType`, `rate` and `bitsPerSec`.
Bytes G726ToAac(const Bytes& coded, uint32_t codedBitsPerSec, uint32_t encodeType, uint32_t rate, uint32_t bitsPerSec)
{
    CAudioTrans trans;
    EXPECT_EQ(trans.SetParam("audio_bitrate", 32000), 0);
    Bytes aac;
    const auto take = [&](const Sievra::QZ_FRAME_INFO& frame, const AudioOut& out) {
        ForEachEncodedFrame(frame.body, frame.bodyLength, out, 0, [&](const uint8_t* data, uint32_t size, int32_t) {
            aac.insert(aac.end(), data, data + size);
            return 0;
        });
    };
    const size_t step = codedBitsPerSec / 200;
    for (size_t at = 0; at + step <= coded.size(); at += step) {
        Sievra::QZ_FRAME_INFO frame = AudioFrame(encodeType, ByteView(coded).subspan(at, step), rate);
        frame.bitsPerSec = bitsPerSec;
        AudioOut out{};
        EXPECT_EQ(trans.Transcode(frame, out), 0);
        take(frame, out);
    }
    Sievra::QZ_FRAME_INFO rest{};
    AudioOut out{};
    EXPECT_EQ(trans.Flush(rest, out), 0);
    take(rest, out);
    return aac;
}

// A program stream's map may name G.726 by its stream type alone, and its reader then gives the frames 16000 Hz and no
// bit rate. G.726 is decoded at 8000 Hz in the words that its bit rate names, or its encode type where the bit rate
// is none of G.726's; a bit rate that the stream names holds over the encode type. The AAC made of it is the one that
// a record naming the rate gives, and ffmpeg hears the tone at its pitch and length. (ffmpeg's coder leaks otherwise
// than the standard at 40 kbit/s, so the standard's decoding of its tone there drifts by about 1 %.)
TEST(AudioTrans, G726IsDecodedInTheWordsOfItsBitRateOrElseOfItsEncodeType)
{
    struct Case {
        const char* name;
        uint32_t encodeType;
        uint32_t samplesPerSec;
        uint32_t bitsPerSec;
        uint32_t coded; ///< the bit rate the sound was coded at
        uint32_t codedType;
    };
    const Case cases[] = {
        {"40 kbit/s without a bit rate", kEncodeG726_40, 16000, 0, 40000, kEncodeG726_40},
        {"32 kbit/s without a bit rate", kEncodeG726_32, 16000, 0, 32000, kEncodeG726_32},
        {"24 kbit/s without a bit rate", kEncodeG726_24, 16000, 0, 24000, kEncodeG726_24},
        {"16 kbit/s without a bit rate", kEncodeG726_16, 16000, 0, 16000, kEncodeG726_16},
        {"32 kbit/s with a bit rate none of G.726's", kEncodeG726_32, 8000, 64000, 32000, kEncodeG726_32},
        {"a descriptor's 24 kbit/s over the stream type's 32", kEncodeG726_32, 8000, 24000, 24000, kEncodeG726_24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = ReadFile(MakeMedia("g726", ToneInput(2, 8000, 1000) + "-c:a g726 -b:a " +
                                                           std::to_string(c.coded / 1000) + "k -f g726"));
        const Bytes aac = G726ToAac(coded, c.coded, c.encodeType, c.samplesPerSec, c.bitsPerSec);
        EXPECT_TRUE(aac == G726ToAac(coded, c.coded, c.codedType, 8000, c.coded)) << "as with its rate named";
        const std::string path = TempFile("g726.aac", aac);
        const int rate = std::stoi(Probe(path, "stream=sample_rate").at(0).at("sample_rate"));
        const Pcm decoded = DecodeSound(path);
        EXPECT_EQ(rate, 8000);
        EXPECT_NEAR(Pitch(decoded, rate), 1000, 15);
        const double seconds = double(decoded.size()) / rate;
        EXPECT_GE(seconds, 2.0);
        EXPECT_LE(seconds, 2.0 + 2 * 1024.0 / rate);
    }
}

TEST(AudioTrans, UndecodableAudioGivesNoPieces)
{
    // IMA ADPCM (9) has no decoder here.
    const Bytes adpcm = ReadFile(MakeMedia("wav", ToneInput(0.2, 8000) + "-c:a adpcm_ima_wav"));
    CAudioTrans trans;
    Sievra::QZ_FRAME_INFO frame = AudioFrame(9, adpcm, 8000);
    AudioOut out{};
    out.framenum = 5; // what an earlier frame left
    EXPECT_EQ(trans.Transcode(frame, out), 2);
    EXPECT_EQ(out.framenum, 0);
}

TEST(AudioTrans, ACodecKeyAfterTheFirstFramesRemakesTheEncoder)
{
    const Bytes alaw = AlawTone(1);
    CAudioTrans trans;
    uint32_t type = 0;
    EXPECT_FALSE(Reencode(trans, alaw, kEncodeG711A, 8000, 1, 1600, &type).empty());
    EXPECT_EQ(type, kEncodeAac) << "AAC unless a key chose otherwise";
    ASSERT_EQ(trans.SetParam("audio_encode_mp3", 1), 0);
    const Bytes mp3 = Reencode(trans, alaw, kEncodeG711A, 8000, 1, 1600, &type);
    EXPECT_EQ(type, kEncodeMp3);
    const std::string path = TempFile("switched.mp3", mp3);
    EXPECT_EQ(Probe(path, "stream=codec_name").at(0).at("codec_name"), "mp3");
    EXPECT_EQ(trans.SetParam("audio_offset", 0), 15);
}

// A program stream's payload may begin inside a frame whose bytes look like a header of another layer.
TEST(AudioTrans, TheLayerOfMpegAudioIsTakenFromHeadersThatTheNextFrameConfirms)
{
    const Clip layer2 = AudioClip(Korvel::Testing::AudioCodec::Mp2, 0.2, 48000);
    ASSERT_GE(layer2.frames.size(), 3u);
    const Bytes tail =
        Korvel::Testing::Join({Korvel::Testing::Hex("11 FF FB 90 64"), Bytes(20, 0x22)}); // a layer III header
    const Bytes payload = Korvel::Testing::Join({tail, layer2.frames[0].data, layer2.frames[1].data});
    EXPECT_EQ(MpegAudioLayer(payload).layer, 2u);
    EXPECT_TRUE(MpegAudioLayer(payload).sure);
    EXPECT_EQ(MpegAudioLayer(tail).layer, 3u) << "a header that nothing confirms";
    EXPECT_FALSE(MpegAudioLayer(tail).sure);
    EXPECT_EQ(MpegAudioLayer(Bytes(50, 0x22)).layer, 0u);

    CAudioTrans trans;
    EXPECT_EQ(trans.MpegLayer(AudioFrame(kEncodeMpegAudio, payload, 48000)), 2u);
    EXPECT_EQ(trans.MpegLayer(AudioFrame(kEncodeMpegAudio, tail, 48000)), 2u) << "the frames before it hold";
}

TEST(AudioTrans, AudioInTheTargetFormPassesToTheWriterByteForByte)
{
    const Testing::RecordingWriters writers({Wrapton::kPackageTs});
    const Wrapton::WTCreateParam create = {.size = sizeof(Wrapton::WTCreateParam)};
    Wrapton::WTHandle writer = Wrapton::WT_CreateHandle(Wrapton::kPackageTs, &create);
    ASSERT_NE(writer, nullptr);
    const Clip aac = AudioClip(Korvel::Testing::AudioCodec::Aac, 0.3, 32000);
    CAudioTrans trans;
    for (const ClipFrame& piece : aac.frames) {
        Sievra::QZ_FRAME_INFO frame = AudioFrame(kEncodeAac, piece.data, 32000);
        EXPECT_EQ(trans.UserSetAudio(writer, kEncodeAac, frame, 77), 0);
    }
    ASSERT_EQ(Testing::Log().frames.size(), aac.frames.size());
    for (size_t i = 0; i < aac.frames.size(); ++i) {
        EXPECT_EQ(Testing::Log().frames[i].payload, aac.frames[i].data);
        EXPECT_EQ(uint32_t{Testing::Log().frames[i].record.time}, 77u);
    }
    Wrapton::WT_DestroyHandle(writer);
}

} // namespace
} // namespace Korvel::Remuxo

/*
 * Runs the ADTS, WAV and raw audio analyzers over ffmpeg-made and hand-built input and checks
 * where they cut it and what they report for each frame. Feed pushes a stream through a CLogicData
 * in blocks of a chosen size, flushes, and returns the copies that Frames took in its callback.
 * Repeating a case with blocks from one byte up to the whole input shows that the cuts do not
 * depend on how the data arrives. Chunk and Chunks write and read RIFF chunks, so the WAV cases
 * can rebuild a file with other sizes and surroundings.
 */
#include "StreamAnalzyer/RawAudioStream/RawAudioStream.h"

#include "../../Packed.h"
#include "support/Clips.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

// A frame as delivered, with bytes of its own, so it can still be compared after Feed's buffer is
// gone.
struct Cut {
    Bytes data;
    uint32_t encodeType, streamType, sampleRate, channels, bits, timestamp, sequence;
    // The third argument of OnFrame; the WAV test checks that it is the number given to
    // SetCallbackParam.
    uint64_t value;
};

class Frames : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t value) override
    {
        EXPECT_EQ(Get(frame->frameType), uint32_t(kFrameAudio));
        EXPECT_EQ(Get(frame->body), Get(frame->frameData));
        cuts.push_back({T::Copy({frame->frameData, frame->frameDataLength}), frame->encodeType, frame->streamType,
                        frame->samplesPerSec, frame->channels, frame->bitsPerSample, frame->timestamp, frame->frameSeq,
                        value});
        return 0;
    }

    std::vector<Cut> cuts;
};

// The flush belongs to the result: it must succeed even after damaged input, and it lets the
// analyzer hand out what it still holds at the end. Use a fresh analyzer for a new stream, as its
// frame numbers are expected to start at 1.
std::vector<Cut> Feed(IStreamAnalzyer& analyzer, ByteView stream, size_t blockSize)
{
    CLogicData buffer;
    Frames frames;
    for (const Bytes& block : T::Pieces(stream, blockSize)) {
        EXPECT_EQ(buffer.InputData(block.data(), uint32_t(block.size())), kBufferOk);
        analyzer.ParseData(&buffer, &frames);
    }
    EXPECT_EQ(analyzer.Flush(&buffer, &frames), 0u);
    return frames.cuts;
}

TEST(AACStream, CutsFfmpegAdtsAtAnyBlockSizeAndCarriesTheTimeFraction)
{
    for (int rate : {48000, 44100, 8000}) {
        const T::Clip clip = T::AudioClip(T::AudioCodec::Aac, 1, rate, 2);
        // A false sync of sample-rate index 13 and one of a length below the header's lead the stream.
        const Bytes whole = T::Join({
            T::Hex("FF F1 74 80 01 7F FC 00"), // sample-rate index 13
            T::Hex("FF F1 50 80 00 1F FC"),    // a frame of 0 bytes
            clip.Whole(),
        });
        for (size_t blockSize : {size_t(1), size_t(7), whole.size()}) {
            SCOPED_TRACE(std::to_string(rate) + ", blocks of " + std::to_string(blockSize));
            CAACStream analyzer;
            const std::vector<Cut> cuts = Feed(analyzer, whole, blockSize);
            ASSERT_EQ(cuts.size(), clip.frames.size());
            for (size_t i = 0; i < cuts.size(); ++i) {
                EXPECT_EQ(cuts[i].data, clip.frames[i].data) << i;
                EXPECT_EQ(cuts[i].sampleRate, uint32_t(rate));
                EXPECT_EQ(cuts[i].channels, 2u);
                EXPECT_EQ(cuts[i].encodeType, uint32_t(kEncodeAac));
                EXPECT_EQ(cuts[i].streamType, uint32_t(QZ_STREAM_AAC));
                EXPECT_EQ(cuts[i].sequence, i + 1);
                // The time is that of the frame's end, computed from the running total and not by
                // adding rounded steps. At 44100 Hz a frame lasts 23.2 ms: the fifth must say 5 *
                // 1024000 / 44100 = 116, where five steps of 23 would give 115.
                EXPECT_EQ(cuts[i].timestamp, (i + 1) * 1024000 / rate) << i;
            }
        }
    }
    // A last frame shorter than twelve bytes is still a frame.
    const Bytes tiny = T::Hex("FF F1 50 80 01 3F FC 21 00 49");
    CAACStream analyzer;
    ASSERT_EQ(Feed(analyzer, tiny, 3).size(), 1u);
}

/// A RIFF chunk, padded to an even length.
Bytes Chunk(std::string_view tag, ByteView body)
{
    Bytes chunk = T::Copy(AsBytes(tag));
    // The size field holds the length without the pad byte, in little-endian order, as RIFF wants
    // it.
    const uint32_t size = uint32_t(body.size());
    for (int i = 0; i < 4; ++i)
        chunk.push_back(uint8_t(size >> (8 * i)));
    chunk.insert(chunk.end(), body.begin(), body.end());
    if (size & 1)
        chunk.push_back(0);
    return chunk;
}

/// The chunks of a WAV file after "RIFF", its size and "WAVE".
std::vector<std::pair<std::string, Bytes>> Chunks(ByteView file)
{
    std::vector<std::pair<std::string, Bytes>> chunks;
    // The first chunk follows the 12 bytes of "RIFF", size and "WAVE". A chunk is read only if its
    // 8-byte header is there in full.
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = LoadU32LE(file.data() + at + 4);
        chunks.push_back(
            {std::string(reinterpret_cast<const char*>(file.data() + at), 4), T::Copy(Slice(file, at + 8, size))});
        // Moves over the header, the body and the pad byte of an odd size: a body of 5 bytes moves
        // 14.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

TEST(WavStream, PayloadsAreFfmpegsRawSamplesWhateverChunksComeFirst)
{
    struct Case {
        const char* name;
        std::string codec;
        std::string raw; ///< ffmpeg's format for the bare samples.
        uint32_t encodeType;
        /// The data size as written, 0xFFFFFFFF as for a pipe, or 0 as in a recording cut before it was patched.
        enum { kWritten, kPiped, kZero } dataSize = kWritten;
    };
    const Case cases[] = {
        {"PCM", "pcm_s16le", "s16le", kEncodePcm16},
        {"8-bit PCM, the codes' own encode type", "pcm_u8", "u8", 7},
        {"A-law, piped", "pcm_alaw", "alaw", kEncodeG711A, Case::kPiped},
        {"PCM whose data size was never written", "pcm_s16le", "s16le", kEncodePcm16, Case::kZero},
        {"IMA ADPCM", "adpcm_ima_wav", "", 9},
    };
    for (const Case& c : cases) {
        const std::string path = T::MakeMedia("wav", T::ToneInput(0.7, 8000) + "-ac 1 -c:a " + c.codec);
        const Bytes file = T::ReadFile(path);
        Bytes format;
        Bytes samples;
        for (const auto& [tag, body] : Chunks(file)) {
            if (tag == "fmt ")
                format = body;
            if (tag == "data")
                samples = body;
        }
        ASSERT_FALSE(format.empty());
        // The IMA ADPCM case names no raw format, so this cross-check is left out for it;
        // elsewhere it confirms that Chunks found the right bytes.
        if (!c.raw.empty()) {
            const Bytes raw = T::ReadFile(T::MakeMedia(c.raw, "-i " + path + " -c copy -f " + c.raw));
            ASSERT_EQ(raw, samples);
        }
        // A text chunk that holds the word "data" comes before the format.
        Bytes dataChunk = Chunk("data", samples);
        // Overwrites the size field, which follows the four-byte tag. With a size of 0 or
        // 0xFFFFFFFF the analyzer has to take everything up to the end of the input as samples.
        if (c.dataSize != Case::kWritten)
            std::memset(dataChunk.data() + 4, c.dataSize == Case::kPiped ? 0xFF : 0, 4);
        const Bytes body = T::Join(
            {AsBytes("WAVE"), Chunk("LIST", AsBytes("INFOISFT\x05\0\0\0data\0")), Chunk("fmt ", format), dataChunk});
        // The RIFF size is written as zero, so the analyzer cannot rely on it to find the end.
        const Bytes wav = T::Join({AsBytes("RIFF"), T::Hex("00 00 00 00"), body});
        // The block size stands 12 bytes into the format body, after the tag, the channels, the
        // sample rate and the byte rate (2 + 2 + 4 + 4).
        const uint16_t blockAlign = LoadU16LE(format.data() + 12);
        // An ADPCM block can only be decoded as a whole, so each one is a frame; the other cases
        // go out in pieces of 4096 bytes.
        const uint32_t frameSize = c.encodeType == 9 ? blockAlign : 4096;
        for (size_t blockSize : {size_t(1), size_t(333), wav.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
            CWavStream analyzer;
            analyzer.SetCallbackParam(77);
            const std::vector<Cut> cuts = Feed(analyzer, wav, blockSize);
            ASSERT_FALSE(cuts.empty());
            Bytes joined;
            for (size_t i = 0; i < cuts.size(); ++i) {
                // The last frame takes what is left and may be shorter.
                if (i + 1 < cuts.size()) {
                    EXPECT_EQ(cuts[i].data.size(), frameSize) << i;
                }
                EXPECT_EQ(cuts[i].encodeType, c.encodeType);
                EXPECT_EQ(cuts[i].streamType, uint32_t(QZ_STREAM_WAV));
                EXPECT_EQ(cuts[i].sampleRate, 8000u);
                EXPECT_EQ(cuts[i].channels, 1u);
                EXPECT_EQ(cuts[i].sequence, i + 1);
                EXPECT_EQ(cuts[i].value, 77u);
                joined.insert(joined.end(), cuts[i].data.begin(), cuts[i].data.end());
            }
            // A block left unfinished at the end is not delivered, so the expected bytes are
            // rounded down to whole blocks.
            const size_t whole = samples.size() / blockAlign * blockAlign;
            EXPECT_EQ(joined, Bytes(samples.begin(), samples.begin() + ptrdiff_t(whole)));
        }
    }
}

// Frames hold whole sample blocks (4095 bytes of 3-byte blocks, not 4096) and stop at the data size; samples of 24
// and 32 bits go out as their two most significant bytes, 16-bit PCM.
TEST(WavStream, StopsAtTheDataSizeInWholeBlocksAndCutsDeeperSamplesTo16Bits)
{
    struct Case {
        Bytes format;
        uint32_t sampleBytes;
        size_t first, second; // stored bytes of the two frames
    };
    // A format chunk's body for PCM of one channel at 8000 Hz in samples of `bytes` bytes.
    const auto pcm = [](uint8_t bytes, uint16_t byteRate) {
        return T::Join({
            T::Hex("01 00"),                                        // wFormatTag: PCM
            T::Hex("01 00"),                                        // nChannels
            T::Hex("40 1F 00 00"),                                  // nSamplesPerSec
            Bytes{uint8_t(byteRate), uint8_t(byteRate >> 8), 0, 0}, // nAvgBytesPerSec
            Bytes{bytes, 0},                                        // nBlockAlign
            Bytes{uint8_t(8 * bytes), 0},                           // wBitsPerSample
        });
    };
    // Traced for 3-byte samples: 4096 / 3 = 1365 blocks make a first frame of 4095 stored bytes
    // and 905 remain. Those hold 301 samples, and the last 2 bytes are dropped. At two bytes a
    // sample the frames go out as 2730 and 602 bytes.
    const Case cases[] = {
        {pcm(3, 16000), 3, 4095, 905}, // PCM, 24 bits
        {pcm(4, 32000), 4, 4096, 904}, // PCM, 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleBytes);
        const Bytes samples = T::RandomBytes(5000);
        // The text behind the data chunk would show up as extra samples if the analyzer read past
        // the data size.
        const Bytes wav = T::Join({AsBytes("RIFF"), T::Hex("00 00 00 00"), AsBytes("WAVE"), Chunk("fmt ", c.format),
                                   Chunk("data", samples), AsBytes("trailing bytes that are no samples")});
        CWavStream analyzer;
        const std::vector<Cut> cuts = Feed(analyzer, wav, 1000);
        ASSERT_EQ(cuts.size(), 2u);
        Bytes expected;
        // Samples are stored low byte first, so the two most significant bytes are the last two of
        // each, already in the order of 16-bit PCM.
        for (size_t at = 0; at + c.sampleBytes <= c.first + c.second; at += c.sampleBytes) {
            expected.push_back(samples[at + c.sampleBytes - 2]);
            expected.push_back(samples[at + c.sampleBytes - 1]);
        }
        EXPECT_EQ(cuts[0].data.size(), c.first / c.sampleBytes * 2);
        EXPECT_EQ(cuts[1].data.size(), c.second / c.sampleBytes * 2);
        EXPECT_EQ(T::Join({cuts[0].data, cuts[1].data}), expected);
        for (const Cut& cut : cuts) {
            EXPECT_EQ(cut.encodeType, uint32_t(kEncodePcm16));
            EXPECT_EQ(cut.bits, 16u);
        }
    }
}

TEST(RawAudioStream, CutsFortyMillisecondsOnceItsParametersAreSet)
{
    CRawAudioStream analyzer;
    CLogicData buffer;
    Frames frames;
    const Bytes input = T::RandomBytes(1000);
    ASSERT_EQ(buffer.InputData(input.data(), uint32_t(input.size())), kBufferOk);
    EXPECT_EQ(analyzer.ParseData(&buffer, &frames), uint32_t(QZ_BAD_PARAMETER));
    EXPECT_TRUE(frames.cuts.empty());

    analyzer.SetParam(kRawAudioEncodeType, kEncodePcm16);
    analyzer.SetParam(kRawAudioChannels, 1);
    analyzer.SetParam(kRawAudioSampleRate, 8000);
    analyzer.SetParam(kRawAudioBitsPerSample, 16);
    // An unknown name is accepted and, as the frames below show, does not disturb the four
    // settings.
    EXPECT_TRUE(analyzer.SetParam("other", 5));
    // The refused call must not leave its input behind. Had the first 1000 bytes stayed, there
    // would now be 2000, enough for three frames and not one.
    ASSERT_EQ(buffer.InputData(input.data(), uint32_t(input.size())), kBufferOk);
    EXPECT_EQ(analyzer.ParseData(&buffer, &frames), 0u);
    ASSERT_EQ(frames.cuts.size(), 1u);
    // 40 ms at 8000 Hz is 320 samples, or 640 bytes at 16 bits and one channel.
    EXPECT_EQ(frames.cuts[0].data, Bytes(input.begin(), input.begin() + 640));
    EXPECT_EQ(frames.cuts[0].streamType, kStreamRawAudio);
    // The 360 bytes kept join the next input.
    ASSERT_EQ(buffer.InputData(input.data(), 280), kBufferOk);
    EXPECT_EQ(analyzer.ParseData(&buffer, &frames), 0u);
    ASSERT_EQ(frames.cuts.size(), 2u);
    EXPECT_EQ(frames.cuts[1].data, T::Join({Slice(ByteView(input), 640, 360), Slice(ByteView(input), 0, 280)}));
    EXPECT_EQ(frames.cuts[1].sequence, 2u);
    // The size still reads 640 after those bytes have gone out as the second frame, so after a
    // parse it does not tell how much input is waiting.
    EXPECT_EQ(buffer.GetSize(), 640u);
}

TEST(RawAudioStreams, DamagedInputFinishes)
{
    const Bytes aac = T::AudioClip(T::AudioCodec::Aac, 0.5).Whole();
    const Bytes wav = T::ReadFile(T::MakeMedia("wav", T::ToneInput(0.5, 8000) + "-c:a pcm_s16le"));
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        CAACStream adts;
        CWavStream riff;
        // The block size changes with the seed, so the cuts between blocks fall elsewhere in each
        // round. The checks inside Feed and OnFrame still apply to whatever frames come out.
        Feed(adts, T::Damaged(aac, seed), 500 + seed);
        Feed(riff, T::Damaged(wav, seed), 500 + seed);
    }
}

} // namespace
} // namespace Korvel::Sievra

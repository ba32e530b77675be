/*
 * Drives the AAC decoder through its C interface and through the frame decoder beneath it, mostly
 * on ADTS streams that ffmpeg encodes from synthetic signals. ffmpeg's own PCM is the reference
 * for sound quality; the other tests compare our decoder with itself, after the stream was cut
 * into pieces, regrouped, wrapped in another container or damaged. Helpers at bit level rewrite
 * ADTS headers, so a changed stream still carries the real raw blocks. Decoder state lasts from
 * call to call, so tests feed frames in stream order and create a new decoder where they need a
 * clean start.
 */
#include "aac/AacDecoderLibrary.h"
#include "aac/Decoder.h"
#include "common/BitWriter.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Korvel::AudioCodec::Aac {
namespace {

using namespace Testing;

/// A tone under bursts of noise, whose attacks make the encoder switch to short windows.
std::string Transients(int sampleRate, int channels, double seconds)
{
    // For 30 ms of each 370 ms the left channel gets noise of up to 0.25 either way. The right
    // channel has its own tone, period and random generator, so the two channels do not carry the
    // same signal.
    const std::string left = "0.25*sin(2*PI*440*t)+0.5*lt(mod(t,0.37),0.03)*(random(0)-0.5)";
    const std::string right = "0.25*sin(2*PI*660*t+1)+0.4*lt(mod(t+0.1,0.29),0.02)*(random(1)-0.5)";
    return "-f lavfi -i \"aevalsrc=exprs='" + left + (channels == 2 ? "|" + right : "") +
           "':s=" + std::to_string(sampleRate) + ":d=" + std::to_string(seconds) + "\" ";
}

// PNS is off by default because substituted noise is random, and two decoders could not be
// compared sample by sample.
std::string MakeAdts(int sampleRate, int channels, const std::string& options = "-aac_pns 0", double seconds = 2)
{
    // The bitrate follows the channels and the rate: 44100 Hz stereo gets 32 * 2 * 2 = 128k, 8000
    // Hz mono gets 32k.
    const int bitrate = 32 * channels * (sampleRate >= 32000 ? 2 : 1);
    return MakeMedia("aac", Transients(sampleRate, channels, seconds) + "-c:a aac -b:a " + std::to_string(bitrate) +
                                "k " + options + " -f adts");
}

/// ffmpeg's PCM without the first frame, which our decoder does not output.
Pcm FfmpegAfterFirstFrame(const std::string& path, int channels)
{
    const Pcm pcm = DecodeSound(path);
    // The clamp keeps the start iterator inside the buffer when ffmpeg gives less than one frame;
    // the result is then empty.
    return Pcm(pcm.begin() + std::min<size_t>(pcm.size(), 1024 * size_t(channels)), pcm.end());
}

// Owns one library handle for a scope. Create and Destroy both take the address of the pointer, so
// the handle must stay a plain member that can be passed by address.
struct Handle {
    Handle() { EXPECT_EQ(AAC_DEC_Create(&handle), 0); }
    ~Handle() { AAC_DEC_Destroy(&handle); }
    aacDecHandle* handle = nullptr;
};

/// The output room that an unsized call needs for `input` bytes and what the decoder holds.
size_t RoomFor(size_t input)
{
    // Counts one full stereo frame, 1024 * 2 samples of 2 bytes = 4096 bytes, for each 8 bytes of
    // input, with 12288 bytes added for what earlier calls left in the decoder. Even one byte of
    // input therefore asks for about 6 MB.
    return 4096 * ((input + 12288) / 8 + 1);
}

/// One unsized decode call with room for everything the call can produce.
struct Call {
    Call(aacDecHandle* handle, ByteView input, Bytes* sharedRoom = nullptr)
    {
        // With a shared buffer the own room stays empty, and a loop over single bytes does not
        // allocate megabytes for each call. The next call overwrites the shared buffer, so the
        // samples are taken out into pcm before the constructor ends.
        Bytes& output = sharedRoom ? *sharedRoom : room;
        if (output.size() < RoomFor(input.size()))
            output.resize(RoomFor(input.size()));
        out.data = output.data();
        result = AAC_DEC_Decode(handle, input.data(), int32_t(input.size()), &out);
        pcm = ToPcm(ByteView(output.data(), size_t(out.datalen)));
    }
    Bytes room;
    AudioOutBuf out{};
    int32_t result = 0;
    Pcm pcm;
};

Pcm DecodeInPieces(ByteView stream, size_t pieceSize)
{
    // One decoder takes all the pieces, since a frame cut at the end of one piece is completed by
    // the next.
    Handle decoder;
    // Sized for the largest piece from the start, capped by the stream for callers that pass a
    // huge piece size.
    Bytes room(RoomFor(std::min(pieceSize, stream.size())));
    Pcm pcm;
    for (const Bytes& piece : Pieces(stream, pieceSize)) {
        const Call call(decoder.handle, piece, &room);
        pcm.insert(pcm.end(), call.pcm.begin(), call.pcm.end());
    }
    return pcm;
}

/// The sized decode, fed again with what each call left; checks the bookkeeping of every call.
Pcm DecodeSized(ByteView stream, size_t pieceSize, uint32_t sizeQuery)
{
    Handle decoder;
    uint32_t size = 0;
    // The size query also sets the limit that the sized decode works with, so it has to come
    // before the first decode call.
    EXPECT_EQ(AAC_DEC_GetSize(&decoder.handle, sizeQuery, &size), 0);
    Bytes room(size);
    Pcm pcm;
    // The limit on calls ends the loop if a decoder stops consuming input, where position would
    // otherwise stand still.
    for (size_t position = 0, calls = 0; position < stream.size() && calls < 100000; ++calls) {
        const ByteView piece = Slice(stream, position, pieceSize);
        AudioOutBuf out{};
        out.data = room.data();
        const int32_t result = AAC_DEC_DecodeToSize(decoder.handle, piece.data(), int32_t(piece.size()), &out);
        // 7 is the answer of a sized decode for which no size was set.
        EXPECT_NE(result, 7);
        EXPECT_LE(uint32_t(out.datalen), size);
        // samplenum counts the 16-bit samples of all channels together: a stereo frame gives 2048
        // samples and 4096 bytes.
        EXPECT_EQ(out.samplenum * 2, out.datalen);
        if (out.framenum) {
            EXPECT_EQ(out.samplenum, out.framenum * out.channels * 1024);
        }
        // Only what was consumed is stepped over. If 800 of 3000 bytes are left, position moves by
        // 2200 and the next piece starts with those 800 bytes.
        position += piece.size() - size_t(out.leftlen);
        const Pcm samples = ToPcm(ByteView(room.data(), size_t(out.datalen)));
        pcm.insert(pcm.end(), samples.begin(), samples.end());
    }
    return pcm;
}

std::vector<Bytes> SplitAdts(ByteView stream)
{
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 7 <= stream.size();) {
        // The 13-bit length is spread over three bytes and includes the header. For 6000 the parts
        // are 2, 238 and 0: 2 * 2048 + 238 * 8 + 0. The sync word is not checked, so the stream
        // has to begin on a header and consist of whole frames.
        const size_t length = size_t(stream[at + 3] & 3) << 11 | size_t(stream[at + 4]) << 3 | stream[at + 5] >> 5;
        frames.push_back(Copy(Slice(stream, at, length)));
        at += length;
    }
    return frames;
}

void SetFrameLength(Bytes& frame, size_t length)
{
    // The inverse of the length read in SplitAdts, leaving the neighbouring bits as they are. The
    // top part is not masked, so the length must stay below 8192.
    frame[3] = uint8_t((frame[3] & 0xFC) | length >> 11);
    frame[4] = uint8_t(length >> 3);
    frame[5] = uint8_t((frame[5] & 0x1F) | (length & 7) << 5);
}

void SetChannelConfiguration(Bytes& frame, unsigned configuration)
{
    // The three-bit field crosses a byte boundary: its high bit is the lowest bit of byte 2, the
    // other two are the highest of byte 3. Configuration 6 is stored as 1 and 10.
    frame[2] = uint8_t((frame[2] & 0xFE) | configuration >> 2);
    frame[3] = uint8_t((frame[3] & 0x3F) | (configuration & 3) << 6);
}

/// One ADTS frame that carries the raw blocks of `frames`.
Bytes MultiBlockFrame(const std::vector<Bytes>& frames)
{
    // The first frame's header serves for the whole group, so there must be at least one frame,
    // and all need the same format and 7-byte headers without a CRC.
    Bytes frame(frames[0].begin(), frames[0].begin() + 7);
    for (const Bytes& single : frames)
        frame.insert(frame.end(), single.begin() + 7, single.end());
    // The field holds the number of blocks minus one in two bits: four blocks are stored as 3, and
    // more than four do not fit.
    frame[6] = uint8_t((frame[6] & 0xFC) | (frames.size() - 1));
    // The copied header still announces the first frame's length, so it is corrected once all
    // blocks are in place.
    SetFrameLength(frame, frame.size());
    return frame;
}

/// The frame with a CRC word, which the decoder does not check.
Bytes ProtectedFrame(const Bytes& frame)
{
    Bytes protectedFrame = Join({Slice(ByteView(frame), 0, 7), Hex("12 34"), Slice(ByteView(frame), 7)});
    // Clearing the protection_absent bit announces the CRC word; without this its two bytes would
    // be read as the start of the raw block.
    protectedFrame[1] &= 0xFE;
    SetFrameLength(protectedFrame, protectedFrame.size());
    return protectedFrame;
}

/// An ADIF header for a single-element program, then the raw blocks of the ADTS frames.
Bytes AdifStream(const std::vector<Bytes>& frames, unsigned rateIndex, bool stereo)
{
    ByteWriter out;
    BitWriter bits(out);
    for (char c : std::string_view("ADIF"))
        bits.Bits(8, uint8_t(c));
    bits.Bits(3, 0);      // copyright_id_present, original_copy, home
    bits.Bits(1, 0);      // bitstream_type: constant rate
    bits.Bits(23, 64000); // bitrate
    bits.Bits(4, 0);      // one program
    // Present only because bitstream_type is 0; a variable rate header has no such field.
    bits.Bits(20, 0);     // adif_buffer_fullness
    bits.Bits(4, 0);      // element_instance_tag
    bits.Bits(2, 1);      // object_type: low complexity
    bits.Bits(4, rateIndex);
    bits.Bits(4, 1); // one front element
    // The counts of side, back, LFE, data and coupling elements, all zero.
    bits.Bits(4 + 4 + 2 + 3 + 4, 0);
    bits.Bits(3, 0); // no mixdowns
    // One bit that tells a channel pair from a single channel, then a four-bit tag of 0: 16 is
    // binary 10000, a pair.
    bits.Bits(5, stereo ? 16 : 0);
    // The comment length has to start on a byte boundary.
    bits.Flush();
    bits.Bits(8, 0); // comment_field_bytes
    Bytes stream = Copy(out.View());
    for (const Bytes& frame : frames)
        stream.insert(stream.end(), frame.begin() + 7, frame.end());
    return stream;
}

struct Stream {
    int sampleRate;
    int channels;
};

struct Encoding {
    int sampleRate;
    int channels;
    const char* options = "-aac_pns 0";
    const char* signal = nullptr; ///< Left and right expression; the transients by default.
};

TEST(AacDecoder, AgreesWithFfmpeg)
{
    for (const Encoding& e : {
             Encoding{44100, 2},
             Encoding{48000, 1},
             Encoding{32000, 2},
             Encoding{24000, 2},
             Encoding{22050, 1},
             Encoding{16000, 2},
             Encoding{11025, 2},
             Encoding{8000, 1},
             Encoding{96000, 1},
             Encoding{64000, 2},
             // A full-scale square wave, whose decoded overshoot clips.
             Encoding{44100, 1, "-aac_pns 0", "0.999*sgn(sin(2*PI*200*t))"},
             // Decaying clicks, which the encoder shapes with TNS.
             Encoding{44100, 1, "-aac_pns 0", "0.5*(random(0)-0.5)*exp(-mod(t,0.05)*200)"},
             Encoding{48000, 2, "-aac_pns 0 -aac_ms 1 -aac_is 0"},
             // Channel configuration 0: the channels are given by a program config element.
             Encoding{44100, 2, "-aac_pns 0 -aac_pce 1"},
         }) {
        SCOPED_TRACE(testing::Message() << e.sampleRate << " Hz, " << e.channels << " channels, " << e.options << " "
                                        << (e.signal ? e.signal : ""));
        const std::string input = e.signal ? "-f lavfi -i \"aevalsrc=exprs='" + std::string(e.signal) +
                                                 "':s=" + std::to_string(e.sampleRate) + ":d=2\" "
                                           : Transients(e.sampleRate, e.channels, 2);
        const int bitrate = 32 * e.channels * (e.sampleRate >= 32000 ? 2 : 1);
        const std::string path =
            MakeMedia("aac", input + "-c:a aac -b:a " + std::to_string(bitrate) + "k " + e.options + " -f adts");
        const Pcm expected = FfmpegAfterFirstFrame(path, e.channels);
        // The temporary handle lives until the end of this statement, which is long enough: the
        // decode runs in the constructor, and Call keeps the samples but not the handle.
        const Call call(Handle().handle, ReadFile(path));
        EXPECT_EQ(call.out.frequency, e.sampleRate);
        EXPECT_EQ(call.out.channels, e.channels);
        // The offset is the bytes from one sample to the next of the same channel: 4 in stereo.
        EXPECT_EQ(call.out.offset, 2 * e.channels);
        EXPECT_EQ(call.out.depth, 16);
        EXPECT_EQ(call.pcm.size(), expected.size());
        // The ratio is an average over two seconds and could hide a short fault, which the bound
        // on the largest difference then catches.
        EXPECT_GT(SignalToNoise(expected, call.pcm), 65);
        EXPECT_LE(LargestDifference(expected, call.pcm), 4);
    }
}

TEST(AacDecoder, NoiseSubstitutionKeepsTheEnergyOfEachFrame)
{
    const std::string path = MakeMedia(
        "aac", "-f lavfi -i \"aevalsrc=exprs='0.3*(random(0)-0.5)*(1+sin(2*PI*3*t))+0.1*sin(2*PI*500*t)':s=22050:d=2\" "
               "-c:a aac -b:a 24k -aac_pns 1 -f adts");
    const Pcm expected = FfmpegAfterFirstFrame(path, 1);
    const Pcm actual = Call(Handle().handle, ReadFile(path)).pcm;
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t at = 0; at + 1024 <= actual.size(); at += 1024) {
        const Pcm a(actual.begin() + long(at), actual.begin() + long(at + 1024));
        const Pcm e(expected.begin() + long(at), expected.begin() + long(at + 1024));
        // Noise can only be compared by level. One decibel allows a factor of about 1.12, so a
        // level of 1000 may be met by 891 to 1122. The added 1 keeps the logarithm finite for a
        // silent frame.
        EXPECT_NEAR(20 * std::log10(Rms(a) + 1), 20 * std::log10(Rms(e) + 1), 1) << "frame at " << at;
    }
    // The stream really carries noise bands.
    aacDecState decoder;
    const Bytes stream = ReadFile(path);
    const uint8_t* input = stream.data();
    int32_t left = int32_t(stream.size());
    std::vector<int16_t> pcm(2048);
    int noisyBlocks = 0;
    // Each call moves input and left past the frame it decoded, and the loop ends at the first
    // result other than kOk, as when the input runs out.
    while (decoder.AAC_DEC_DecodeFrame(input, left, pcm.data()) == kOk)
        noisyBlocks += decoder.AAC_DEC_GetFrameInfo().pnsUsed;
    EXPECT_GT(noisyBlocks, 10);
}

TEST(AacDecoder, GivesTheSameSamplesHoweverTheInputIsSplit)
{
    for (const Stream& s : {Stream{44100, 2}, Stream{8000, 1}}) {
        const Bytes stream = ReadFile(MakeAdts(s.sampleRate, s.channels));
        const Pcm whole = DecodeInPieces(stream, stream.size());
        // Without this, a decoder that gives nothing at all would pass the comparisons below.
        ASSERT_FALSE(whole.empty());
        // Single bytes split every sync word, as do pieces of odd sizes.
        for (size_t size : {1, 7, 100, 1001, 5000})
            EXPECT_EQ(DecodeInPieces(stream, size), whole) << size << "-byte pieces";
        // The sized decode holds whole frames back until there is room; the last ones stay buffered.
        for (uint32_t query : {1u, 200u, 2000u, 16u << 20}) {
            const Pcm sized = DecodeSized(stream, 3000, query);
            // The next check only compares a prefix, which an empty result would satisfy, so at
            // least half of the sound is required first.
            EXPECT_GE(sized.size(), whole.size() / 2) << query;
            EXPECT_TRUE(std::equal(sized.begin(), sized.end(), whole.begin())) << query;
        }
    }
}

TEST(AacDecoder, DecodesFramesOfSeveralBlocksAndProtectedFrames)
{
    const Bytes stream = ReadFile(MakeAdts(16000, 1));
    const std::vector<Bytes> frames = SplitAdts(stream);
    const Pcm expected = DecodeInPieces(stream, stream.size());
    // Up to four blocks a frame, within the 1024 bytes that a mono frame may have. The last frame is a few bytes,
    // too short to start a decode as a block without a header, so it stays alone.
    std::vector<Bytes> grouped, guarded, group;
    // groupSize is the size the joined frame would have, starting with its one header. At 507
    // bytes a frame of 400 adds 393 and makes 900; another of 400 would make 1293 and so starts a
    // new group.
    size_t groupSize = 7, blocks = 0;
    for (const Bytes& frame : std::span(frames).first(frames.size() - 1)) {
        if (group.size() == 4 || groupSize + frame.size() - 7 > 1024) {
            grouped.push_back(MultiBlockFrame(group));
            group.clear();
            groupSize = 7;
        }
        group.push_back(frame);
        groupSize += frame.size() - 7;
        // Counts the blocks that follow another in their frame, so a group of four adds three. The
        // assertion below needs more than half of the frames to be such blocks.
        blocks += group.size() > 1;
    }
    grouped.push_back(MultiBlockFrame(group));
    grouped.push_back(frames.back());
    ASSERT_GT(blocks, frames.size() / 2);
    for (const Bytes& frame : frames)
        guarded.push_back(ProtectedFrame(frame));
    for (const Bytes& changed : {Join(grouped), Join(guarded)}) {
        // A CRC adds two bytes to every frame, while grouping drops headers, so the size tells the
        // two streams apart.
        SCOPED_TRACE(changed.size() > stream.size() ? "protected" : "grouped");
        EXPECT_EQ(DecodeInPieces(changed, changed.size()), expected);
        EXPECT_EQ(DecodeInPieces(changed, 50), expected);
    }
}

TEST(AacDecoder, DecodesAdif)
{
    for (const Stream& s : {Stream{16000, 1}, Stream{22050, 2}}) {
        const Bytes adts = ReadFile(MakeAdts(s.sampleRate, s.channels, "-aac_pns 0", 0.5));
        const std::vector<Bytes> frames = SplitAdts(adts);
        // Indices 8 and 7 stand for 16000 and 22050 Hz in the AAC table of sampling rates.
        const Bytes adif = AdifStream(frames, s.sampleRate == 16000 ? 8 : 7, s.channels == 2);
        ASSERT_LT(adif.size(), 12288u);
        const Call call(Handle().handle, adif);
        EXPECT_EQ(call.out.frequency, s.sampleRate);
        EXPECT_EQ(call.out.channels, s.channels);
        // Both containers carry the same raw blocks, so the samples must be identical and not just
        // close.
        EXPECT_EQ(call.pcm, DecodeInPieces(adts, adts.size()));
    }
}

TEST(AacDecoder, FirstFrameGivesNoSamplesAndACutFrameWaits)
{
    const std::vector<Bytes> frames = SplitAdts(ReadFile(MakeAdts(48000, 2)));
    Handle decoder;
    const Call first(decoder.handle, frames[0]);
    EXPECT_EQ(first.result, 0);
    // The first block has no earlier half to overlap with, so it gives no samples, although the
    // format is already reported.
    EXPECT_EQ(first.out.datalen, 0);
    EXPECT_EQ(first.out.frequency, 48000);

    const ByteView second(frames[1]);
    const Call cut(decoder.handle, Slice(second, 0, second.size() / 2));
    // 6 reports that the input ended inside a frame. The first half stays in the decoder, and the
    // call below passes only the second half.
    EXPECT_EQ(cut.result, 6);
    EXPECT_EQ(cut.out.datalen, 0);
    const Call rest(decoder.handle, Slice(second, second.size() / 2));
    EXPECT_EQ(rest.result, 0);
    EXPECT_EQ(rest.out.datalen, 4096);
}

TEST(AacDecoder, RecoversAfterGarbage)
{
    const Bytes stream = ReadFile(MakeAdts(44100, 2));
    const std::vector<Bytes> frames = SplitAdts(stream);
    const Pcm clean = DecodeInPieces(stream, stream.size());
    Bytes noise = RandomBytes(3000, 7);
    // Every sync word begins with 0xFF, so noise without that byte holds none.
    std::erase(noise, 0xFF);
    // Garbage without sync words costs nothing; with false headers it may cost the frames next to them.
    Bytes falseHeaders = noise;
    // A copied header announces the length of frame 0, so the decoder may take the noise behind
    // it, or part of a real frame, for a frame body.
    for (size_t at = 0; at + 7 < falseHeaders.size(); at += 500)
        std::copy_n(frames[0].begin(), 7, falseHeaders.begin() + long(at));
    for (const Bytes* garbage : {&noise, &falseHeaders}) {
        std::vector<Bytes> parts;
        for (size_t i = 0; i < frames.size(); ++i) {
            parts.push_back(frames[i]);
            // Garbage goes in after frames 5, 15, 25 and so on, which leaves whole runs of good
            // frames between.
            if (i % 10 == 5)
                parts.push_back(*garbage);
        }
        const Pcm pcm = DecodeInPieces(Join(parts), 4000);
        if (garbage == &noise)
            EXPECT_EQ(pcm, clean);
        else
            EXPECT_GE(pcm.size(), clean.size() * 8 / 10);
    }
}

TEST(AacDecoder, KeepsASyncWordSplitAfterGarbage)
{
    const std::vector<Bytes> frames = SplitAdts(ReadFile(MakeAdts(44100, 1)));
    Bytes noise = RandomBytes(500, 9);
    std::erase(noise, 0xFF);
    Handle decoder;
    EXPECT_EQ(Call(decoder.handle, frames[0]).result, 0);
    // The call ends with the first byte of the next sync word, after bytes that hold none.
    const Call garbage(decoder.handle, Join({noise, Slice(ByteView(frames[1]), 0, 1)}));
    EXPECT_EQ(garbage.result, 6);
    const Call rest(decoder.handle, Join({Slice(ByteView(frames[1]), 1), frames[2]}));
    // Two mono frames of 1024 samples, 2 bytes each. Had the lone 0xFF been thrown away with the
    // noise, frame 1 would be missing here.
    EXPECT_EQ(rest.out.datalen, 2 * 2048);
}

TEST(AacDecoder, BlocksThatDoNotMatchTheHeaderChannels)
{
    const std::vector<Bytes> mono = SplitAdts(ReadFile(MakeAdts(22050, 1)));
    const std::vector<Bytes> stereo = SplitAdts(ReadFile(MakeAdts(22050, 2)));
    // A single channel under a stereo header leaves the other channel silent.
    std::vector<Bytes> widened = mono;
    for (Bytes& frame : widened)
        SetChannelConfiguration(frame, 2);
    const Pcm monoPcm = DecodeInPieces(Join(mono), 100000);
    const Pcm widenedPcm = DecodeInPieces(Join(widened), 100000);
    // The header decides the number of output channels, so the same blocks give twice as many
    // samples.
    ASSERT_EQ(widenedPcm.size(), 2 * monoPcm.size());
    EXPECT_EQ(Channel(widenedPcm, 2, 0), monoPcm);
    EXPECT_EQ(Rms(Channel(widenedPcm, 2, 1)), 0);
    // A pair under a mono header is refused.
    Bytes narrowed = stereo[5];
    SetChannelConfiguration(narrowed, 1);
    // A mono frame may have at most 1024 bytes; staying within that makes sure the refusal below
    // is due to the channel pair and not the size.
    ASSERT_LE(narrowed.size(), 1024u);
    aacDecState decoder;
    const uint8_t* input = narrowed.data();
    int32_t left = int32_t(narrowed.size());
    std::vector<int16_t> pcm(2048);
    EXPECT_EQ(decoder.AAC_DEC_DecodeFrame(input, left, pcm.data()), kBadSyntax);
    // A refused frame is not consumed; the caller has to decide how to go on.
    EXPECT_EQ(left, int32_t(narrowed.size()));
}

uint32_t GetBits(const Bytes& bytes, size_t position, unsigned count)
{
    // Reads from the highest bit of each byte down, as AAC stores its fields. Position 10 is in
    // byte 1, shifted down by 5. At most 32 bits fit the result.
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++position)
        value = value << 1 | (bytes[position / 8] >> (7 - position % 8) & 1);
    return value;
}

void SetBits(Bytes& bytes, size_t position, unsigned count, uint32_t value)
{
    // Writes the highest bit of the value first, in the order GetBits reads: 62 in 6 bits becomes
    // 111110. Other bits of the bytes are kept.
    for (unsigned i = 0; i < count; ++i, ++position) {
        const uint8_t mask = uint8_t(0x80 >> position % 8);
        bytes[position / 8] =
            uint8_t((value >> (count - 1 - i) & 1) ? bytes[position / 8] | mask : bytes[position / 8] & ~mask);
    }
}

TEST(AacDecoder, DropsWhatIsBufferedAfterMoreBandsThanTheRateHas)
{
    const std::vector<Bytes> frames = SplitAdts(ReadFile(MakeAdts(48000, 1)));
    // In a mono block, after the element id, tag, global gain and reserved bit: the window sequence, then max_sfb.
    constexpr size_t kSequence = 7 * 8 + 3 + 4 + 8 + 1, kMaxBands = kSequence + 3;
    size_t k = 3;
    // Sequence 2 means eight short windows, whose max_sfb has 4 bits and not 6, so the search goes
    // on to a frame with long windows. It starts at 3 because frames 0 to 2 are fed first.
    while (GetBits(frames[k], kSequence, 2) == 2)
        ++k;
    Bytes bad = frames[k];
    // 62 fits the 6-bit field but exceeds the 49 bands that long windows have at 48 kHz.
    SetBits(bad, kMaxBands, 6, 62);
    Handle decoder;
    EXPECT_EQ(Call(decoder.handle, Join({frames[0], frames[1], frames[2]})).result, 0);
    const Call dropped(decoder.handle, Join({bad, frames[k + 1]}));
    EXPECT_EQ(dropped.result, 8);
    // The good frame behind the bad one was in the same buffer and is lost with it.
    EXPECT_EQ(dropped.out.datalen, 0);
    const Call next(decoder.handle, frames[k + 2]);
    EXPECT_EQ(next.result, 0);
    // Decoding resumes with a full mono frame, not with a silent first one as in a new stream.
    EXPECT_EQ(next.out.datalen, 2048);
}

TEST(AacDecoder, RefusesMoreThanTwoChannels)
{
    const std::string path = MakeMedia("aac", Transients(48000, 1, 1) + "-ac 6 -c:a aac -aac_pns 0 -f adts");
    // ffmpeg can decode the file, so the refusal below is not caused by a broken stream.
    EXPECT_GT(DecodeSound(path).size(), 0u);
    const Call call(Handle().handle, ReadFile(path));
    EXPECT_EQ(call.out.datalen, 0);
    EXPECT_EQ(call.result, 5);
}

TEST(AacDecoder, StepsOverAFrameTooLongForTheSizedWindow)
{
    // A header announcing 6000 bytes of six channels, which the sized decode can never hold.
    Bytes huge = Join({Hex("FF F1 50 00 00 1F FC"), RandomBytes(6000 - 7, 3)});
    SetChannelConfiguration(huge, 6);
    SetFrameLength(huge, 6000);
    std::erase(huge, 0xFF);
    huge.insert(huge.begin(), {0xFF, 0xF1});
    const Bytes stream = ReadFile(MakeAdts(44100, 2));
    const Pcm expected = DecodeInPieces(stream, stream.size());
    const Pcm pcm = DecodeSized(Join({huge, stream}), 2000, 30000);
    EXPECT_GT(pcm.size(), expected.size() / 2);
    // Compares the last two stereo frames at the same distance from the start of the sound, so a
    // sample lost or added earlier would shift them and fail.
    EXPECT_TRUE(std::equal(pcm.end() - 4096, pcm.end(), expected.begin() + long(pcm.size()) - 4096));
}

TEST(AacDecoder, DamagedInputDecodesCleanly)
{
    const Bytes stream = ReadFile(MakeAdts(32000, 2));
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const Bytes damaged = Damaged(stream, seed);
        // The samples of damaged input are not judged; the calls have to return, and DecodeSized
        // still checks its bookkeeping. The seed also varies the piece size, from 731 to 1940
        // bytes.
        DecodeInPieces(damaged, 700 + seed * 31);
        DecodeSized(damaged, 3000, 1000);
    }
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        // Random bytes with many sync words.
        Bytes random = RandomBytes(20000, seed);
        for (size_t at = 0; at + 2 < random.size(); at += 97)
            random[at] = 0xFF, random[at + 1] |= 0xF0;
        DecodeInPieces(random, 4096);
    }
}

/// Each block's samples, decoded by the frame decoder alone.
std::vector<Pcm> DecodeBlocks(aacDecState& decoder, const std::vector<Bytes>& blocks, size_t skip = 0)
{
    std::vector<Pcm> pcm;
    for (const Bytes& block : blocks) {
        // A skip of 7 removes the ADTS header and leaves the raw block.
        const ByteView data = Slice(ByteView(block), skip);
        const uint8_t* input = data.data();
        int32_t left = int32_t(data.size());
        Pcm samples(2048);
        EXPECT_EQ(decoder.AAC_DEC_DecodeFrame(input, left, samples.data()), kOk);
        // The room is for two channels of 1024 samples; it is cut to what the block gave, so that
        // results can be compared as a whole.
        samples.resize(size_t(decoder.AAC_DEC_GetFrameInfo().samplesPerBlock));
        pcm.push_back(samples);
    }
    return pcm;
}

TEST(AacDecoder, DecodesRawBlocksWithTheCallersParametersAndFlushes)
{
    const std::vector<Bytes> frames = SplitAdts(ReadFile(MakeAdts(22050, 2)));
    aacDecState adts;
    const std::vector<Pcm> expected = DecodeBlocks(adts, frames);
    const aacDecFrameInfo parameters{.channels = 2, .sampleRate = 22050, .profile = kLowComplexityProfile};
    aacDecState raw;
    ASSERT_EQ(raw.AAC_DEC_SetRawParams(false, parameters), kOk);
    EXPECT_EQ(DecodeBlocks(raw, frames, 7), expected);

    // After a flush a block decodes as the first of a stream.
    aacDecState fresh;
    ASSERT_EQ(fresh.AAC_DEC_SetRawParams(false, parameters), kOk);
    const std::vector<Bytes> block = {frames[5]};
    const Pcm first = DecodeBlocks(fresh, block, 7)[0];
    // Without the flush, the second half of the last block decoded above would be added into this
    // one.
    raw.AAC_DEC_Flush();
    EXPECT_EQ(DecodeBlocks(raw, block, 7)[0], first);

    aacDecFrameInfo wrong = parameters;
    // 44000 is not an AAC sampling rate. The rate and the profile are refused with different
    // results.
    wrong.sampleRate = 44000;
    EXPECT_EQ(aacDecState().AAC_DEC_SetRawParams(false, wrong), kBadSyntax);
    wrong = parameters;
    wrong.profile = 3;
    EXPECT_EQ(aacDecState().AAC_DEC_SetRawParams(false, wrong), kBadRawParameters);
}

TEST(AacDecoder, ReadsOverMainProfilePrediction)
{
    const std::vector<Bytes> frames = SplitAdts(
        ReadFile(MakeMedia("aac", Transients(22050, 2, 1) + "-c:a aac -profile:a aac_main -aac_pred 1 -f adts")));
    aacDecState decoder;
    // DecodeBlocks expects every block to succeed; the samples of predicted blocks are not
    // compared with a reference.
    DecodeBlocks(decoder, frames);
    EXPECT_EQ(decoder.FrameCount(), int32_t(frames.size()));
    EXPECT_EQ(decoder.AAC_DEC_GetFrameInfo().profile, kMainProfile);
}

TEST(AacDecoder, SizeQueryAndSizedDecodeChecks)
{
    Handle decoder;
    uint32_t size = 0;
    EXPECT_EQ(AAC_DEC_GetSize(&decoder.handle, 0, &size), 2);
    for (const auto& [length, expected] : {std::pair{1u, 4096u}, {12u, 4096u}, {13u, 4096u}, {1000u, 157696u}}) {
        EXPECT_EQ(AAC_DEC_GetSize(&decoder.handle, length, &size), 0);
        EXPECT_EQ(size, expected) << length;
    }
    // One call describes at most a hundred frames, and what does not fit is fed again: a long input asks no more.
    EXPECT_EQ(AAC_DEC_GetSize(&decoder.handle, 16u << 20, &size), 0);
    EXPECT_EQ(size, 100u * 4096);
    // Reset forgets the size.
    EXPECT_EQ(AAC_DEC_Reset(&decoder.handle, nullptr), 0);
    const Bytes frame = SplitAdts(ReadFile(MakeAdts(8000, 1)))[0];
    Bytes room(8192);
    AudioOutBuf out{};
    out.data = room.data();
    // The handle had a size until the reset, so this result shows that the reset removed it.
    EXPECT_EQ(AAC_DEC_DecodeToSize(decoder.handle, frame.data(), int32_t(frame.size()), &out), 7);
    EXPECT_EQ(AAC_DEC_Decode(decoder.handle, frame.data(), 0, &out), 2);
    EXPECT_EQ(AAC_DEC_Decode(nullptr, frame.data(), 1, &out), 1);
    aacDecHandle* none = nullptr;
    EXPECT_EQ(AAC_DEC_Reset(&none, nullptr), 4);
    EXPECT_EQ(AAC_DEC_Destroy(&none), 1);
}

} // namespace
} // namespace Korvel::AudioCodec::Aac

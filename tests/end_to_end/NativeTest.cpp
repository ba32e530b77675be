#include "Remuxo/Remuxo.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

namespace Korvel::Testing {
namespace {

struct Output {
    Bytes bytes;
};

void Append(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    Bytes& bytes = static_cast<Output*>(user)->bytes;
    if (origin == 1 && offset == 0) {
        bytes.insert(bytes.end(), data, data + length);
        return;
    }
    if (bytes.size() < offset + length)
        bytes.resize(offset + length);
    std::copy(data, data + length, bytes.begin() + ptrdiff_t(offset));
}

void Feed(int64_t handle, ByteView stream, size_t blockSize)
{
    for (const Bytes& block : Pieces(stream, blockSize)) {
        const int32_t result = RX_InputData(handle, block.data(), int32_t(block.size()));
        EXPECT_TRUE(result == RX_OK || result == RX_PARSER_FAILED) << result; // 4 while the type is detected
    }
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    EXPECT_EQ(RX_Close(handle), RX_OK);
}

Bytes NativeStream()
{
    return KvavStream(VideoClip(VideoCodec::H264, 1), VideoCodec::H264);
}

TEST(NativeStreams, PassThroughToKavTargetsByteForByte)
{
    const Bytes stream = NativeStream();
    {
        // The native stream target, by callback.
        Output output;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(8, RX_TYPE_KAV_STREAM, Append, nullptr, &output, &handle), RX_OK);
        Feed(handle, stream, 1000);
        EXPECT_EQ(output.bytes, stream);
    }
    {
        // The native file target, to a file of the conversion's own.
        const std::string path = TempPath("native.kav");
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenFile(RX_TYPE_KAV, path.c_str(), uint32_t(path.size()), &handle), RX_OK);
        Feed(handle, stream, 4096);
        EXPECT_EQ(ReadFile(path), stream);
    }
    {
        // The native file target of a source file, by positioned callback.
        const std::string source = TempFile("source.kav", stream);
        Output output;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenFileEx(RX_TYPE_KAV, source.c_str(), Append, &output, &handle), RX_OK);
        EXPECT_NE(RX_StartTransform(handle), RX_OK) << "a native file is fed, not parsed as a whole file";
        Feed(handle, stream, stream.size());
        EXPECT_EQ(output.bytes, stream);
    }
}

/// The key check value of record 0xB3, by outside tools: the MD5 of the key in capitals, "KVAV" and the two
/// bytes of the record, through the standard CRC-32.
uint32_t KeyCheckValue(ByteView key, uint8_t first, uint8_t second)
{
    const std::string keyFile = TempFile("key.bin", key);
    std::string digest(AsText(OutputOf("openssl md5 -r " + Quoted(keyFile))).substr(0, 32));
    for (char& c : digest)
        c = char(std::toupper(uint8_t(c)));
    const std::string text = digest + "KVAV" + char(first) + char(second);
    const std::string textFile = TempFile("check.bin", AsBytes(text));
    const std::string crc(
        AsText(OutputOf("python3 -c " + Quoted("import sys,zlib; print(zlib.crc32(open(sys.argv[1],'rb').read()))") +
                        " " + Quoted(textFile))));
    return uint32_t(std::stoul(crc));
}

/// A clear native stream whose key frames carry the check value of `key`.
Bytes KeyCheckedStream(const Bytes& key)
{
    const uint32_t check = KeyCheckValue(key, 0x12, 0x34);
    std::vector<KvavFrame> frames = KvavFrames(VideoClip(VideoCodec::H264, 1), VideoCodec::H264);
    Bytes stream;
    for (KvavFrame& frame : frames) {
        if (frame.kind == Kav::kKindKey)
            frame.Record({0xB3, 0x08, uint8_t(check), uint8_t(check >> 8), 0x12, 0x34, uint8_t(check >> 16),
                          uint8_t(check >> 24)});
        ::Korvel::Append(stream, frame.Build());
    }
    return stream;
}

TEST(NativeStreams, KeyCheckPassesTheRightKeyAndRefusesAWrongOne)
{
    const Bytes key = Hex("00112233445566778899AABBCCDDEEFF");
    const Bytes stream = KeyCheckedStream(key);
    for (const bool right : {true, false}) {
        Bytes given = key;
        if (!right)
            given[0] ^= 1;
        Output output;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(8, RX_TYPE_TS, Append, nullptr, &output, &handle), RX_OK);
        ASSERT_EQ(RX_SetExtInfo(handle, "Decryptkey_aes", given.data(), int32_t(given.size())), RX_OK);
        EXPECT_EQ(RX_InputData(handle, stream.data(), int32_t(stream.size())), right ? RX_OK : RX_KEY_FAILED);
        EXPECT_EQ(RX_Close(handle), RX_OK);
        EXPECT_EQ(output.bytes.empty(), !right) << "only frames that pass their check are converted";
    }
}

// A key name matches over the given name's length, first in table order. Only the AES key (type 1) is the one the
// frames are checked against, so a wrong key refuses the frames under exactly the names that select it.
TEST(NativeStreams, EachKeyNameSelectsItsKeyTypeOverTheGivenLength)
{
    const Bytes key = Hex("00112233445566778899AABBCCDDEEFF");
    const Bytes stream = KeyCheckedStream(key);
    Bytes wrong = key;
    wrong[0] ^= 1;
    const struct {
        const char* name;
        bool checked;
    } names[] = {
        {"Decryptkey_aes", true},           {"Decrypt", true},
        {"Decryptkey_aes25", false},        {"Decryptkey_aes256", false},
        {"Decryptkey_aes256_gdpr2", false}, {"Decryptkey_gm_sm4_ecb", false},
        {"Decryptkey_gm_sm4_ofb", false},   {"Decryptkey_gm_sm1_ecb", false},
        {"Decryptkey_gm_sm1_ofb", false},
    };
    for (const auto& [name, checked] : names) {
        SCOPED_TRACE(name);
        Output output;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(8, RX_TYPE_TS, Append, nullptr, &output, &handle), RX_OK);
        ASSERT_EQ(RX_SetExtInfo(handle, name, wrong.data(), int32_t(wrong.size())), RX_OK);
        EXPECT_EQ(RX_InputData(handle, stream.data(), int32_t(stream.size())), checked ? RX_KEY_FAILED : RX_OK);
        EXPECT_EQ(RX_Close(handle), RX_OK);
        EXPECT_EQ(output.bytes.empty(), checked);
    }
}

/// Converts a stream pushed in blocks through RX_OpenProc; the bytes the positioned callback placed.
Bytes ConvertPushed(int32_t sourceType, int32_t targetType, ByteView stream,
                    const std::function<void(int64_t)>& configure = {})
{
    Output output;
    int64_t handle = 0;
    EXPECT_EQ(RX_OpenProc(sourceType, targetType, Append, nullptr, &output, &handle), RX_OK);
    if (configure)
        configure(handle);
    Feed(handle, stream, 4096);
    return output.bytes;
}

bool Contains(ByteView haystack, ByteView needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Another maker's stream carried in native frames (record 0x92): the bodies form a stream of their own, the first
// whole and each later one behind a header of the length that the record gives, which is not part of it.
TEST(NativeStreams, AnEmbeddedStreamIsParsedOnItsOwnWithoutTheRepeatedHeaders)
{
    const std::string embedded =
        MakeMedia("ts", PatternInput(1) + " -c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p -f mpegts");
    const Bytes inner = ReadFile(embedded);
    constexpr uint16_t kHeaderLength = 40;
    const Bytes repeatedHeader(kHeaderLength, 0x47); // sync bytes: taken for the stream, they would break it
    Bytes stream;
    uint32_t sequence = 1;
    for (const Bytes& piece : Pieces(inner, 3000)) {
        KvavFrame frame;
        frame.sequence = sequence;
        frame.Record({Kav::kRecordCompany, 0, 0x34, 0x12, uint8_t(kHeaderLength), 0, 0, 0});
        frame.payload = sequence++ == 1 ? piece : Join({repeatedHeader, piece});
        ::Korvel::Append(stream, frame.Build());
    }
    const Bytes converted = ConvertPushed(8, RX_TYPE_TS, stream);
    ASSERT_FALSE(converted.empty());
    EXPECT_EQ(PictureChecksums(TempFile("embedded.ts", converted)), PictureChecksums(embedded));
}

// Record 0x85 of type 1 says the first bytes of a key frame's payload were raised by a value (modulo 256): they are
// lowered again before conversion. Predicted frames with the same record are left as they are.
TEST(NativeStreams, TheCustomChangeOfKeyFramesIsUndoneAndPredictedFramesPassUnchanged)
{
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    constexpr uint8_t kLength = 40, kValue = 0xF0; // over the parameter sets, wrapping round the byte range
    std::vector<KvavFrame> frames = KvavFrames(clip, VideoCodec::H264);
    Bytes stream;
    for (KvavFrame& frame : frames) {
        frame.Record({0x85, 1, kLength, kValue}); // custom change: type, length, value
        if (frame.kind == Kav::kKindKey)
            for (size_t i = 0; i < kLength; ++i)
                frame.payload[i] = uint8_t(frame.payload[i] + kValue);
        ::Korvel::Append(stream, frame.Build());
    }
    const Bytes converted = ConvertPushed(8, RX_TYPE_TS, stream);
    EXPECT_EQ(PictureChecksums(TempFile("changed.ts", converted)), PictureChecksums(clip.path));
}

// Frames pass through to a KAV target unchanged until the parser reports one it decrypted; from that frame on they
// go through the converter, so no frame goes out with its encryption record marked clear but its bytes rewritten.
TEST(NativeStreams, TheFirstDecryptedFrameEndsPassThrough)
{
    const Bytes key = Hex("000102030405060708090A0B0C0D0E0F");
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    std::vector<KvavFrame> frames = KvavFrames(clip, VideoCodec::H264);
    const size_t firstEncrypted = 10; // the second key frame
    ASSERT_EQ(frames[firstEncrypted].kind, Kav::kKindKey);
    Bytes clearPart, stream;
    std::vector<Bytes> plains, ciphers;
    for (size_t i = 0; i < frames.size(); ++i) {
        KvavFrame& frame = frames[i];
        if (i >= firstEncrypted) {
            const size_t whole = frame.payload.size() / 16 * 16;
            plains.push_back(frame.payload);
            Bytes cipher = OpensslEncrypt("aes-128-ecb", key, {}, ByteView(frame.payload).first(whole));
            ::Korvel::Append(cipher, ByteView(frame.payload).subspan(whole));
            ciphers.push_back(Copy(ByteView(cipher).first(std::min<size_t>(whole, 64))));
            frame.payload = cipher;
            frame.Record({Kav::kRecordEncryption, 0, 0, 0});
        }
        const Bytes built = frame.Build();
        ::Korvel::Append(i < firstEncrypted ? clearPart : stream, built);
    }
    stream = Join({clearPart, stream});
    const Bytes converted = ConvertPushed(8, RX_TYPE_KAV_STREAM, stream, [&](int64_t handle) {
        EXPECT_EQ(RX_SetExtInfo(handle, "Decryptkey_aes", key.data(), int32_t(key.size())), RX_OK);
    });
    ASSERT_GT(converted.size(), clearPart.size());
    EXPECT_EQ(Bytes(converted.begin(), converted.begin() + ptrdiff_t(clearPart.size())), clearPart)
        << "the clear frames pass through byte for byte";
    const ByteView rest = ByteView(converted).subspan(clearPart.size());
    for (size_t i = 0; i < plains.size(); ++i) {
        EXPECT_TRUE(Contains(rest, plains[i])) << "frame " << firstEncrypted + i << " is converted in clear";
        EXPECT_FALSE(Contains(rest, ciphers[i])) << "frame " << firstEncrypted + i;
    }
    // The converter writes frames of its own: the first after the clear ones carries no encryption record (passed
    // through, it would, marked clear). Records are 4 bytes long, 8 from these tags.
    ASSERT_GT(rest.size(), 24u + rest[22]);
    std::vector<uint8_t> tags;
    for (size_t at = 24; at < 24u + rest[22];) {
        tags.push_back(rest[at]);
        at += std::set<uint8_t>{0x82, 0x88, 0x8A, 0x8C, 0x92}.contains(rest[at]) ? 8 : 4;
    }
    EXPECT_EQ(std::ranges::count(tags, Kav::kRecordEncryption), 0) << ToHex(rest.first(24u + rest[22]));
    // Read again (as a native stream, to a transport stream), every picture of the source is there.
    const Bytes again = ConvertPushed(8, RX_TYPE_TS, converted);
    EXPECT_EQ(PictureChecksums(TempFile("decrypted.ts", again)), PictureChecksums(clip.path));
}

// A KAV target with JSON custom data sends it, as an extension frame that the converter makes, behind every video
// key frame that passes through.
TEST(NativeStreams, JsonCustomDataFollowsEachPassedThroughKeyFrame)
{
    const Clip clip = VideoClip(VideoCodec::H264, 1);
    std::vector<KvavFrame> frames = KvavFrames(clip, VideoCodec::H264);
    const std::string json = R"({"camera":"gate 3","zone":7})";
    std::vector<Bytes> built;
    Bytes stream;
    for (const KvavFrame& frame : frames) {
        built.push_back(frame.Build());
        ::Korvel::Append(stream, built.back());
    }
    const Bytes converted = ConvertPushed(8, RX_TYPE_KAV_STREAM, stream, [&](int64_t handle) {
        EXPECT_EQ(RX_SetExtInfo(handle, "package_kav_json_custom_data", json.data(), int32_t(json.size())), RX_OK);
    });
    // Walk the output: each source frame in order, and behind each key frame some bytes that hold the text.
    size_t at = 0, texts = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_LE(at + built[i].size(), converted.size());
        ASSERT_EQ(Bytes(converted.begin() + ptrdiff_t(at), converted.begin() + ptrdiff_t(at + built[i].size())),
                  built[i]);
        at += built[i].size();
        const size_t next = i + 1 < frames.size()
                                ? size_t(std::search(converted.begin() + ptrdiff_t(at), converted.end(),
                                                     built[i + 1].begin(), built[i + 1].end()) -
                                         converted.begin())
                                : converted.size();
        const ByteView between = ByteView(converted).subspan(at, next - at);
        EXPECT_EQ(Contains(between, AsBytes(json)), frames[i].kind == Kav::kKindKey);
        texts += Contains(between, AsBytes(json));
        at = next;
    }
    EXPECT_EQ(texts, size_t(std::ranges::count(frames, Kav::kKindKey, &KvavFrame::kind)));
}

} // namespace
} // namespace Korvel::Testing

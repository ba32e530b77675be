#include "Remuxo/Remuxo.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>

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

} // namespace
} // namespace Korvel::Testing

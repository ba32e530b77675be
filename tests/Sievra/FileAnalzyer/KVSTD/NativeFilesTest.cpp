#include "FileAnalzyer/KVSTD/NativeFiles.h"
#include "Log.h"
#include "Tools/QZDecrypt.h"

#include "../../Packed.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"
#include "support/RecorderStreams.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>

namespace Korvel::Sievra {
namespace {

namespace T = Korvel::Testing;

struct Indexed {
    uint64_t position;
    uint32_t length, encryptType;
};

class Sink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        entries.push_back({index->framePosition, frame->frameDataLength, frame->encryptType});
        return 0;
    }
    int OnFileInfo(FileInfo* info) override
    {
        infos.push_back(*info);
        return 0;
    }
    std::vector<Indexed> entries;
    std::vector<FileInfo> infos;
};

uint32_t Parse(CFileParseBase& analyzer, const Bytes& bytes, Sink& sink)
{
    CQZSmartPtr file = CreateFileManipulate(T::TempFile("native.kvav", bytes).c_str(), 0, 0);
    return analyzer.ParseFile(file.Get(), &sink);
}

Bytes ReadBack(CFileParseBase& analyzer, uint32_t number, FrameInfo& frame)
{
    IndexInfo entry{};
    entry.index = number;
    frame = FrameInfo{};
    if (analyzer.GetFrameByIndex(&entry, &frame, nullptr) != 0)
        return {};
    return T::Copy(ByteView(frame.frameData, frame.frameDataLength));
}

TEST(KVAVFile, IndexesEveryFrameOnceAndReadsItBack)
{
    const T::Clip clip = T::VideoClip(T::VideoCodec::H264, 1);
    std::vector<Bytes> built;
    Bytes file;
    for (const T::KvavFrame& frame : T::KvavFrames(clip, T::VideoCodec::H264)) {
        built.push_back(frame.Build());
        Append(file, built.back());
    }
    CKVAVFile analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, file, sink), 0u);
    ASSERT_EQ(sink.entries.size(), built.size());
    uint64_t position = 0;
    for (uint32_t i = 0; i < built.size(); ++i) {
        EXPECT_EQ(sink.entries[i].position, position) << i;
        EXPECT_EQ(sink.entries[i].length, built[i].size()) << i;
        position += built[i].size();
    }
    uint32_t percent = 0;
    analyzer.GetProcess(&percent);
    EXPECT_EQ(percent, 100u);
    FrameInfo frame{};
    for (uint32_t i : {0u, 7u, uint32_t(built.size() - 1)}) {
        EXPECT_EQ(ReadBack(analyzer, i, frame), built[i]) << i;
        const ByteView body(frame.body, frame.bodyLength);
        EXPECT_TRUE(std::ranges::equal(body, clip.frames[i].data)) << i;
    }
    EXPECT_TRUE(ReadBack(analyzer, uint32_t(built.size()), frame).empty());

    // A frame whose bytes are gone once the file has been indexed is a short read, told in the log.
    const std::string path = T::TempFile("short.kvav", file);
    CKVAVFile again;
    Sink other;
    CQZSmartPtr handle = CreateFileManipulate(path.c_str(), 0, 0);
    ASSERT_EQ(again.ParseFile(handle.Get(), &other), 0u);
    std::filesystem::resize_file(path, file.size() - 10);
    Platform::LogChannel& channel = TessalyLogChannel();
    channel.SetConsole();
    channel.SetLevel(Platform::kLogWarn);
    testing::internal::CaptureStdout();
    IndexInfo entry{};
    entry.index = uint32_t(built.size() - 1);
    EXPECT_EQ(again.GetFrameByIndex(&entry, &frame, nullptr), 13u);
    const std::string output = testing::internal::GetCapturedStdout();
    channel.SetLevel(Platform::kLogFatal);
    const std::string line = "read size " + std::string(" ") + std::to_string(built.back().size() - 10) +
                             "s small than frame len " + std::to_string(built.back().size());
    EXPECT_NE(output.find(line), std::string::npos) << output;
}

// The file holds the frames encrypted: reading back decrypts them again with the key, and marks the record clear.
TEST(KVAVFile, FramesReadBackAreDecryptedWithTheKey)
{
    const Bytes plain = T::RandomBytes(96, 9);
    const Bytes key = T::RandomBytes(16, 10);
    T::KvavFrame frame;
    frame.sequence = 1;
    frame.Record({Kav::kRecordEncryption, 0, 0, 0});
    frame.payload = T::OpensslEncrypt("aes-128-ecb", key, {}, plain);
    const Bytes stored = frame.Build();

    for (const bool withKey : {true, false}) {
        SCOPED_TRACE(withKey);
        CKVAVFile analyzer;
        if (withKey) {
            ASSERT_EQ(analyzer.SetKey(1, key.data(), 16), 0u);
        }
        Sink sink;
        ASSERT_EQ(Parse(analyzer, stored, sink), 0u);
        ASSERT_EQ(sink.entries.size(), 1u);
        FrameInfo back{};
        const Bytes whole = ReadBack(analyzer, 0, back);
        ASSERT_EQ(whole.size(), stored.size());
        const Bytes body = T::Copy(ByteView(back.body, back.bodyLength));
        if (withKey) {
            EXPECT_EQ(body, plain);
            EXPECT_EQ(whole[Kav::kHeaderSize + 1], 0xFF);
            EXPECT_EQ(Get(back.encryptType), 0u);
        } else {
            EXPECT_EQ(whole, stored);
            EXPECT_EQ(Get(back.encryptType), 1u);
        }
    }
}

// A frame under a key record (0xB5) read back with the user's key is decrypted again, and the record, found in the
// frame's extension area by its offset, is marked clear in the copy handed out; without the key the frame comes
// back as stored.
TEST(KVAVFile, FramesUnderAKeyRecordReadBackDecryptedAndMarkedClear)
{
    const Bytes plain = T::RandomBytes(100, 9);
    const Bytes key = T::RandomBytes(32, 13);
    const Bytes iv = T::RandomBytes(16, 11);
    const Bytes id = T::RandomBytes(16, 12);
    const Bytes cipher = T::OpensslEncrypt("aes-256-ofb", key, iv, plain);
    T::KvavFrame frame;
    frame.sequence = 1;
    frame.payload = cipher;
    frame.Record(T::KeyRecord(1, 0, uint32_t(cipher.size()), id, KeyCheckValue(8, id.data(), key.data()), iv));
    const Bytes stored = frame.Build();
    ASSERT_NE(stored[Kav::kHeaderSize + 2], 0);

    for (const bool withKey : {true, false}) {
        SCOPED_TRACE(withKey);
        CKVAVFile analyzer;
        if (withKey) {
            QZ_KEY_INFO record{};
            record.key = key.data();
            record.keyLength = uint32_t(key.size());
            record.id = id.data();
            record.idLength = uint32_t(id.size());
            ASSERT_EQ(analyzer.SetKey(9, reinterpret_cast<const uint8_t*>(&record), sizeof record), 0u);
        }
        Sink sink;
        ASSERT_EQ(Parse(analyzer, stored, sink), 0u);
        ASSERT_EQ(sink.entries.size(), 1u);
        FrameInfo back{};
        const Bytes whole = ReadBack(analyzer, 0, back);
        ASSERT_EQ(whole.size(), stored.size());
        if (withKey) {
            EXPECT_EQ(T::Copy(ByteView(back.body, back.bodyLength)), plain);
            EXPECT_EQ(whole[Kav::kHeaderSize + 2], 0);
            EXPECT_EQ(Get(back.encryptType), 0u);
        } else {
            EXPECT_EQ(whole, stored);
        }
    }
}

TEST(KVAVFile, CutAndDamagedFilesEndInBoundedTime)
{
    const T::Clip clip = T::VideoClip(T::VideoCodec::H264, 1);
    const Bytes file = T::KvavStream(clip, T::VideoCodec::H264);
    for (const size_t cut : {size_t(0), size_t(10), file.size() / 3, file.size() - 1}) {
        CKVAVFile analyzer;
        Sink sink;
        Parse(analyzer, T::Copy(ByteView(file).first(cut)), sink);
        FrameInfo frame{};
        for (uint32_t i = 0; i < sink.entries.size(); ++i)
            EXPECT_FALSE(ReadBack(analyzer, i, frame).empty());
    }
    Bytes damaged = file;
    for (size_t i = 5; i < damaged.size(); i += 97)
        damaged[i] ^= 0x5A;
    CKVAVFile analyzer;
    Sink sink;
    Parse(analyzer, damaged, sink);
}

// A video frame of two video PES packets and an audio packet between them reads back as the two video payloads;
// a packet that claims more than the frame holds gives only what is there.
// Before the older formats tell which of them a file holds, the analyzer passes on the sound frames that they
// share: they are indexed at their own place and read back as they are stored.
TEST(KVOldFile, SoundBeforeTheFormatIsKnownIsIndexedWhereItLies)
{
    std::vector<Bytes> frames;
    Bytes file = T::Hex("5A 5A"); // two bytes before the first frame
    for (size_t i = 0; i < 6; ++i) {
        Bytes frame = T::Hex("00 00 01 F0 0E 00");
        const size_t length = 20 + 7 * i;
        frame.push_back(uint8_t(length));
        frame.push_back(0);
        Append(frame, T::RandomBytes(length, uint32_t(i + 1)));
        frames.push_back(frame);
        Append(file, frame);
    }
    Append(file, T::Hex("00 00 01 F0")); // the code that closes the last frame
    CKVOldFile analyzer;
    Sink sink;
    ASSERT_EQ(Parse(analyzer, file, sink), 0u);
    ASSERT_EQ(sink.entries.size(), frames.size());
    uint64_t position = 2;
    for (uint32_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(sink.entries[i].position, position) << i;
        FrameInfo frame{};
        EXPECT_EQ(ReadBack(analyzer, i, frame), frames[i]) << i;
        EXPECT_EQ(frame.body, frame.frameData + 8) << i;
        position += frames[i].size();
    }
    // Frames cut before the analyzer has chosen a format are not counted into the summary.
    ASSERT_FALSE(sink.infos.empty());
    EXPECT_EQ(Get(sink.infos.back().audioFrameCount), 0u);
    EXPECT_EQ(Get(sink.infos.back().frameCount), 0u);
}

TEST(KVPSFile, ExtractsTheFramesElementaryStream)
{
    auto pes = [](uint8_t id, const Bytes& payload, uint16_t claimed = 0) {
        const uint16_t length = claimed ? claimed : uint16_t(payload.size() + 5);
        Bytes packet = T::Hex("00 00 01");
        packet.push_back(id);
        packet.push_back(uint8_t(length >> 8));
        packet.push_back(uint8_t(length));
        Append(packet, T::Hex("80 80 02 AA BB"));
        Append(packet, payload);
        return packet;
    };
    const Bytes a = T::Hex("00 00 00 01 67 42 00 00 01 65"); // start codes inside the payload stay payload
    const Bytes b = T::RandomBytes(40, 3);
    const Bytes frame = T::Join({T::PsPack(), pes(0xE0, a), pes(0xC0, T::RandomBytes(20, 4)), pes(0xE0, b)});
    CKVPSFile file;
    file.ExtractES(kFrameVideo, frame.data(), uint32_t(frame.size()));
    EXPECT_EQ(T::Copy(file.Extracted()), T::Join({a, b}));

    CKVPSFile cut;
    const Bytes over = pes(0xE0, b, 500);
    cut.ExtractES(kFrameVideo, over.data(), uint32_t(over.size()));
    EXPECT_EQ(T::Copy(cut.Extracted()), b);
}

} // namespace
} // namespace Korvel::Sievra

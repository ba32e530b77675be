#include "Sievra/Sievra.h"

#include "ParserMethod/ParserCreator.h"

#include "platform/LastError.h"

#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

namespace Korvel::Sievra {
namespace {

TEST(Interface, HandleTableHolds4095ParsersAndReusesAFreedNumber)
{
    std::vector<QZHandle> handles;
    for (int i = 0; i < 4095; ++i) {
        const QZHandle handle = QZ_CreateSievra(1 << 20);
        ASSERT_NE(handle, 0u) << i;
        handles.push_back(handle);
    }
    EXPECT_EQ(QZ_CreateSievra(1 << 20), 0u);
    EXPECT_EQ(QZ_CreateFileHandle(0, "any"), 0u);

    const QZHandle freed = handles[1234];
    EXPECT_EQ(QZ_Destroy(freed), QZ_OK);
    EXPECT_EQ(QZ_Destroy(freed), QZ_INVALID_HANDLE);
    EXPECT_EQ(QZ_CreateSievra(1 << 20), freed);
    for (QZHandle handle : handles)
        EXPECT_EQ(QZ_Destroy(handle), QZ_OK);
}

TEST(Interface, HandlesOutOfRangeFreeOrOfTheOtherKind)
{
    const QZHandle stream = QZ_CreateSievra(0);
    const QZHandle file = QZ_CreateFileHandle(0, "missing");
    const uint8_t byte = 0;
    uint32_t value = 7;
    for (QZHandle handle : {QZHandle(0), QZHandle(4096), QZHandle(1) << 40, file}) {
        EXPECT_EQ(QZ_ParseData(handle, &byte, 1), QZ_INVALID_HANDLE) << handle;
        EXPECT_EQ(QZ_GetStreamType(handle, &value), QZ_INVALID_HANDLE) << handle;
        EXPECT_EQ(value, 0u);
        value = 7;
    }
    for (QZHandle handle : {QZHandle(0), QZHandle(4096), stream}) {
        EXPECT_EQ(QZ_GetProcess(handle, &value), QZ_INVALID_HANDLE) << handle;
        EXPECT_EQ(QZ_GetFileStreamType(handle, &value), QZ_INVALID_HANDLE) << handle;
    }
    EXPECT_EQ(QZ_Destroy(0), QZ_INVALID_HANDLE);
    EXPECT_EQ(QZ_Destroy(4096), QZ_INVALID_HANDLE);
    EXPECT_EQ(QZ_GetLastError(4096), QZ_INVALID_HANDLE);
    QZ_Destroy(stream);
    QZ_Destroy(file);
}

TEST(Interface, ArgumentChecks)
{
    const QZHandle handle = QZ_CreateSievra(0);
    const uint8_t data[64] = {};
    EXPECT_EQ(QZ_ParseData(handle, data, 0), QZ_BAD_PARAMETER);
    EXPECT_EQ(QZ_ParseData(0, data, 0), QZ_BAD_PARAMETER); // before the handle is looked up
    EXPECT_EQ(QZ_ParseData(handle, nullptr, 5), QZ_BAD_PARAMETER);
    EXPECT_EQ(QZ_GetOneFrame(handle, nullptr), QZ_BAD_PARAMETER);
    EXPECT_EQ(QZ_GetStreamType(handle, nullptr), QZ_BAD_PARAMETER);

    EXPECT_EQ(QZ_SetParam(handle, QZ_PARAM_RTP, data, 47), QZ_BAD_PARAMETER);
    for (uint32_t type = 2; type <= 8; ++type) {
        EXPECT_EQ(QZ_SetParam(handle, type, data, 63), QZ_BAD_PARAMETER) << type;
        EXPECT_EQ(QZ_SetParam(handle, type, data, 65), QZ_BAD_PARAMETER) << type;
    }
    EXPECT_EQ(QZ_SetParam(handle, 5, nullptr, 64), QZ_BAD_PARAMETER);
    EXPECT_EQ(QZ_SetParam(handle, QZ_PARAM_RAW_AUDIO, data, 23), QZ_BAD_PARAMETER);
    EXPECT_EQ(QZ_SetParam(handle, 1, data, 4), QZ_OK);
    EXPECT_EQ(QZ_SetParam(handle, 13, data, 4), QZ_OK);
    // Named parameters need the type, which is not known: they are dropped, and that is no error.
    EXPECT_EQ(QZ_SetParam(handle, QZ_PARAM_RTP, data, 48), QZ_OK);

    QZ_RTP_PARAM rtp{};
    uint32_t length = 100;
    EXPECT_EQ(QZ_GetParam(handle, QZ_PARAM_RTP, &rtp, &length), QZ_OK);
    EXPECT_EQ(length, 48u);
    length = 47;
    EXPECT_EQ(QZ_GetParam(handle, QZ_PARAM_RTP, &rtp, &length), QZ_BAD_PARAMETER);
    length = 100;
    EXPECT_EQ(QZ_GetParam(handle, 3, &rtp, &length), QZ_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(QZ_GetParam(handle, 0, nullptr, &length), QZ_BAD_PARAMETER);
    QZ_Destroy(handle);
}

TEST(Interface, NoFrameOnANewParser)
{
    const QZHandle handle = QZ_CreateSievra(0);
    QZ_FRAME_INFO frame;
    std::memset(&frame, 0xAB, sizeof frame);
    EXPECT_EQ(QZ_GetOneFrame(handle, &frame), QZ_NO_FRAME);
    EXPECT_EQ(frame.frameType, 0u);
    EXPECT_EQ(frame.streamType, 0u);
    EXPECT_EQ(frame.body, nullptr);
    EXPECT_EQ(QZ_FlushBuffer(handle), QZ_TYPE_UNKNOWN);
    const uint8_t* remain = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(QZ_GetRemainData(handle, &remain, &length), -1);
    QZ_Destroy(handle);
}

TEST(Interface, ParseTypesAndErrorTexts)
{
    const struct {
        uint32_t streamType;
        uint32_t parseType;
    } types[] = {{136, 0}, {148, 3}, {160, 1}, {32, 1}, {197, 0}, {2, 0},  {0, 0}, {15, 2},
                 {155, 2}, {20, 1},  {161, 1}, {8, 3},  {196, 3}, {22, 3}, {12, 3}};
    for (const auto& type : types) {
        uint32_t parseType = 99;
        EXPECT_EQ(QZ_GetParseType(type.streamType, &parseType), QZ_OK);
        EXPECT_EQ(parseType, type.parseType) << type.streamType;
    }
    // Every type that some analyzer reads can be parsed: as a file when it has a file analyzer and no stream one.
    for (uint32_t streamType = 1; streamType < 256; ++streamType) {
        const std::unique_ptr<IStreamAnalzyer> stream(CParserCreator::CreateStreamAnalyzer(streamType));
        const std::unique_ptr<IFileAnalzyer> file(CParserCreator::CreateFileAnalyzer(streamType));
        uint32_t parseType = 0;
        QZ_GetParseType(streamType, &parseType);
        if (stream) {
            EXPECT_TRUE(parseType == 1 || parseType == 3) << streamType;
        } else if (file) {
            EXPECT_EQ(parseType, 2u) << streamType;
        }
    }
    EXPECT_EQ(QZ_GetParseType(8, nullptr), QZ_BAD_PARAMETER);

    const struct {
        int32_t code;
        const char* text;
    } texts[] = {{0, "Success!"},        {11, "File open error!"},
                 {14, "list is empty"},  {17, "IVS parse type is not supported!"},
                 {18, "Unknown error!"}, {-1, "Unknown error!"}};
    for (const auto& text : texts) {
        const char* got = nullptr;
        EXPECT_EQ(QZ_GetErrorString(text.code, &got), QZ_OK);
        EXPECT_STREQ(got, text.text) << text.code;
    }
    EXPECT_EQ(QZ_GetErrorString(0, nullptr), QZ_BAD_PARAMETER);
    EXPECT_STREQ(GetSievraComponentLibraryVersion(), "1.3.44.54920");
}

TEST(Interface, ComponentErrorTextsAreRegisteredInGbk)
{
    initSievraComponentLibrary();
    const char* texts[] = {"成功",
                           "无效句柄",
                           "码流类型不支持解析",
                           "内部线程出错",
                           "参数有误",
                           "文件打开出错，可能已被互斥打开",
                           "文件读取出错",
                           "码流格式有误，无法继续解析",
                           "内部缓冲溢出",
                           "系统内存不足"};
    for (uint32_t code = 0; code < std::size(texts); ++code) {
        const Bytes gbk = Testing::OutputOf("iconv -f UTF-8 -t GBK", AsBytes(texts[code]));
        EXPECT_EQ(Platform::GetErrorMessage("Sievra", code), std::string(AsText(gbk))) << code;
    }
}

TEST(Interface, UnrecognisedDataKeepsGivingFifteenAndAtMostSixteenMegabytes)
{
    const QZHandle handle = QZ_CreateSievra(1 << 20);
    for (uint32_t block = 0; block < 18; ++block) {
        const Bytes data = Testing::RandomBytes(1 << 20, block + 1);
        EXPECT_EQ(QZ_ParseData(handle, data.data(), uint32_t(data.size())), QZ_TYPE_UNKNOWN) << block;
        EXPECT_EQ(QZ_GetLastError(handle), QZ_TYPE_UNKNOWN);
        const uint8_t* remain = nullptr;
        uint32_t length = 0;
        QZ_GetRemainData(handle, &remain, &length);
        EXPECT_LE(length, 16u << 20) << block;
        // The seventeenth block passed 16 MiB: all but its last 4 bytes went, and the eighteenth starts afresh.
        if (block == 17) {
            EXPECT_LT(length, 2u << 20);
        }
    }
    QZ_Destroy(handle);
}

TEST(Interface, AFixedTypeWithoutAnalyzerGivesThreeOnEveryBlock)
{
    const QZHandle handle = QZ_CreateSievraEx(QZ_STREAM_ASF, 0);
    const uint8_t data[16] = {};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(QZ_ParseData(handle, data, sizeof data), QZ_NO_ANALYZER);
        uint32_t type = 0;
        QZ_GetStreamType(handle, &type);
        EXPECT_EQ(type, uint32_t(QZ_STREAM_ASF));
    }
    QZ_Destroy(handle);
}

TEST(Interface, DestroyWhileAnotherThreadIsInsideACall)
{
    // The other thread's reference keeps the parser alive; the second destroy cannot take it.
    const QZHandle handle = QZ_CreateSievra(0);
    std::atomic<bool> stop{false};
    std::thread user([&] {
        const Bytes data = Testing::RandomBytes(4096);
        while (!stop)
            QZ_ParseData(handle, data.data(), uint32_t(data.size()));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(QZ_Destroy(handle), QZ_OK);
    EXPECT_EQ(QZ_Destroy(handle), QZ_INVALID_HANDLE);
    stop = true;
    user.join();
    uint32_t type = 0;
    EXPECT_EQ(QZ_GetStreamType(handle, &type), QZ_INVALID_HANDLE);
}

TEST(Interface, HandlesMadeUsedAndDestroyedOnManyThreadsAtOnce)
{
    // Threads fill and empty slots while they look at each other's handles; every handle is destroyed by exactly
    // one of the threads that race to destroy it, and a number is handed out again only once its parser is gone.
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    const Bytes data = Testing::RandomBytes(512);
    std::atomic<QZHandle> shared[kThreads] = {};
    std::atomic<int> destroyed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const QZHandle own = QZ_CreateSievra(0);
                ASSERT_NE(own, 0u);
                QZ_FRAME_INFO frame{};
                EXPECT_EQ(QZ_ParseData(own, data.data(), uint32_t(data.size())), QZ_TYPE_UNKNOWN);
                EXPECT_EQ(QZ_GetOneFrame(own, &frame), QZ_NO_FRAME);
                shared[t] = own;
                // A parser takes one caller at a time; what any thread may ask is its last error.
                for (auto& other : shared)
                    QZ_GetLastError(other.load());
                // The owner and a neighbour both try to destroy the handle.
                const QZHandle theirs = shared[(t + 1) % kThreads].exchange(0);
                if (theirs != 0 && QZ_Destroy(theirs) == QZ_OK)
                    ++destroyed;
                if (shared[t].exchange(0) == own && QZ_Destroy(own) == QZ_OK)
                    ++destroyed;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(destroyed.load(), kThreads * kRounds);
    // Every slot is free again.
    std::vector<QZHandle> all;
    for (QZHandle handle; (handle = QZ_CreateSievra(0)) != 0;)
        all.push_back(handle);
    EXPECT_EQ(all.size(), 4095u);
    for (QZHandle handle : all)
        QZ_Destroy(handle);
}

/// Every frame of `data` fed in blocks of `block` bytes, copied as soon as it is fetched.
std::vector<Bytes> FramesOf(QZHandle handle, ByteView data, size_t block)
{
    std::vector<Bytes> frames;
    auto drain = [&] {
        QZ_FRAME_INFO frame{};
        while (QZ_GetOneFrame(handle, &frame) == QZ_OK)
            frames.emplace_back(frame.frameData, frame.frameData + frame.frameDataLength);
    };
    for (const Bytes& piece : Testing::Pieces(data, block)) {
        const int32_t result = QZ_ParseData(handle, piece.data(), uint32_t(piece.size()));
        EXPECT_TRUE(result == QZ_OK || result == QZ_TYPE_UNKNOWN) << result;
        drain();
    }
    EXPECT_EQ(QZ_FlushBuffer(handle), QZ_OK);
    drain();
    QZ_Destroy(handle);
    return frames;
}

TEST(Interface, RawH264ThroughTheInterfaceInBlocksOfAnySize)
{
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 1);
    const Bytes whole = clip.Whole();
    std::vector<Bytes> expected;
    for (const Testing::ClipFrame& frame : clip.frames)
        expected.push_back(frame.data);

    EXPECT_EQ(FramesOf(QZ_CreateSievra(1 << 20), whole, whole.size()), expected);
    EXPECT_EQ(FramesOf(QZ_CreateSievra(1 << 20), whole, 4096), expected);
    EXPECT_EQ(FramesOf(QZ_CreateSievraEx(QZ_STREAM_H264, 0), whole, 3), expected);
    EXPECT_EQ(FramesOf(QZ_CreateSievraEx(QZ_STREAM_H264, 0), whole, 1), expected);
}

TEST(Interface, RawVideoWhosePicturesAreLargeGivesAllOfThem)
{
    // Pictures of over 2 MB from a fast encoder: the guess needs several before it knows the stream.
    for (const char* codec : {"libx264", "libx265 -x265-params log-level=none"}) {
        const std::string path =
            Testing::MakeMedia(std::string(codec).starts_with("libx264") ? "h264" : "hevc",
                               "-f lavfi -i testsrc2=s=1920x1080:r=25:d=0.32 -vf noise=alls=60:allf=t -pix_fmt yuv420p "
                               "-preset ultrafast -qp 18 -c:v " +
                                   std::string(codec));
        const Bytes whole = Testing::ReadFile(path);
        const auto packets = Testing::Probe(path, "stream=nb_read_packets", "-count_packets");
        ASSERT_EQ(packets.size(), 1u);
        ASSERT_GT(whole.size() / std::stoul(packets[0].at("nb_read_packets")), 1u << 20) << codec;
        for (size_t block : {size_t(1400), whole.size()}) {
            const std::vector<Bytes> frames = FramesOf(QZ_CreateSievra(1 << 20), whole, block);
            EXPECT_EQ(std::to_string(frames.size()), packets[0].at("nb_read_packets")) << codec << ", " << block;
        }
    }
}

TEST(Interface, AFrameWhoseEndNeverComesIsDroppedPastSixteenMebibytes)
{
    // A picture that starts and never ends: the parser holds at most 16 MiB of it, and the pictures after it come
    // out whole.
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 1);
    const Bytes whole = clip.Whole();
    const QZHandle handle = QZ_CreateSievraEx(QZ_STREAM_H264, 0);
    auto frames = [&] {
        size_t count = 0;
        QZ_FRAME_INFO frame{};
        while (QZ_GetOneFrame(handle, &frame) == QZ_OK)
            ++count;
        return count;
    };
    const Bytes endless = Bytes(1 << 20, 0x33);
    EXPECT_EQ(QZ_ParseData(handle, whole.data(), uint32_t(whole.size())), QZ_OK);
    EXPECT_EQ(frames(), clip.frames.size() - 1);
    for (int block = 0; block < 20; ++block) {
        ASSERT_EQ(QZ_ParseData(handle, endless.data(), uint32_t(endless.size())), QZ_OK);
        const uint8_t* remain = nullptr;
        uint32_t length = 0;
        QZ_GetRemainData(handle, &remain, &length);
        EXPECT_LE(length, 17u << 20) << block;
    }
    EXPECT_EQ(QZ_ParseData(handle, whole.data(), uint32_t(whole.size())), QZ_OK);
    EXPECT_EQ(frames(), clip.frames.size() - 1);
    QZ_Destroy(handle);
}

TEST(Interface, DebugDumpsOfInputAndFrames)
{
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 1);
    const Bytes whole = clip.Whole();
    const std::string directory = std::filesystem::path(Testing::TempPath("dumps/x")).parent_path();
    std::filesystem::create_directories(directory);
    const QZHandle handle = QZ_CreateSievraEx(QZ_STREAM_H264, 0);
    const QZ_DUMP_PARAM dump{directory.c_str(), handle, 2, 64 << 20};
    // A path naming the service's log file leaves the log where it is.
    EXPECT_EQ(QZ_CreatePrintLog((directory + "/Remuxo.log").c_str(), 0, nullptr, 1, &dump), QZ_OK);
    Bytes bodies;
    for (const Bytes& piece : Testing::Pieces(whole, 5000)) {
        QZ_ParseData(handle, piece.data(), uint32_t(piece.size()));
        QZ_FRAME_INFO frame{};
        while (QZ_GetOneFrame(handle, &frame) == QZ_OK)
            Append(bodies, ByteView(frame.body, frame.bodyLength));
    }
    QZ_Destroy(handle);

    std::map<char, Bytes> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename();
        if (name.starts_with("CDbgStreamSave_"))
            dumps[name[15]] = Testing::ReadFile(entry.path());
    }
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps['0'], whole);
    EXPECT_FALSE(bodies.empty());
    EXPECT_EQ(dumps['1'], bodies);
}

/// The pictures' payloads of the input, fed piece by piece to a parser that detects the type, and that type.
std::pair<uint32_t, std::vector<Bytes>> DetectedPictures(const std::vector<Bytes>& pieces)
{
    const QZHandle handle = QZ_CreateSievra(1 << 20);
    std::vector<Bytes> pictures;
    auto drain = [&] {
        QZ_FRAME_INFO frame{};
        while (QZ_GetOneFrame(handle, &frame) == QZ_OK)
            if (frame.frameType == 1)
                pictures.emplace_back(frame.body, frame.body + frame.bodyLength);
    };
    for (const Bytes& piece : pieces) {
        QZ_ParseData(handle, piece.data(), uint32_t(piece.size()));
        drain();
    }
    QZ_FlushBuffer(handle);
    drain();
    uint32_t type = 0;
    QZ_GetStreamType(handle, &type);
    QZ_Destroy(handle);
    return {type, pictures};
}

Bytes Le32(uint32_t value)
{
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

/// A unit of the MP4 fragment stream: "MP4D", its length, its kind (1 the movie box, 0 file data), the offset of
/// its data in the file.
Bytes Mp4dUnit(uint8_t kind, uint64_t offset, ByteView payload)
{
    Bytes unit = Testing::Join({AsBytes("MP4D"), Le32(uint32_t(payload.size() + 20)), Bytes{kind}});
    for (int i = 0; i < 7; ++i)
        unit.push_back(uint8_t(offset >> (8 * i)));
    Append(unit, Bytes(4, 0));
    Append(unit, payload);
    return unit;
}

// The stream analyzers that no other test makes through the factory, from detection on: the older native KVPT
// blocks give back the pictures they wrap, and the MP4 fragment stream the pictures that ffmpeg decodes from the
// file that its units carry.
TEST(Interface, OlderNativeAndMp4FragmentStreamsFromDetectionToPictures)
{
    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::Mpeg4, 1);
    Bytes kvpt;
    std::vector<Bytes> clipPictures;
    for (const Testing::ClipFrame& frame : clip.frames) {
        Append(kvpt, Testing::Join({AsBytes("KVPT"), Le32(uint32_t(frame.data.size())), frame.data}));
        clipPictures.push_back(frame.data);
    }
    Append(kvpt, Testing::Hex("FF FF FF FF")); // the last block ends at the next code
    const auto [kvptType, kvptPictures] = DetectedPictures(Testing::Pieces(kvpt, 4096));
    EXPECT_EQ(kvptType, uint32_t(QZ_STREAM_OLD_NATIVE));
    EXPECT_EQ(kvptPictures, clipPictures);

    const std::string path =
        Testing::MakeMedia("mp4", Testing::PatternInput(1) + Testing::VideoOptions(Testing::VideoCodec::H264) +
                                      " -movflags faststart -f mp4");
    const Bytes file = Testing::ReadFile(path);
    // With faststart the movie box follows the 'ftyp' box.
    const size_t moovAt = LoadU32BE(file.data());
    const ByteView moov = ByteView(file).subspan(moovAt, LoadU32BE(file.data() + moovAt));
    ASSERT_EQ(Bytes(moov.begin() + 4, moov.begin() + 8), Testing::Copy(AsBytes("moov")));
    // Each unit comes in an input of its own, as its sender hands them over.
    std::vector<Bytes> units = {Mp4dUnit(1, 0, moov)};
    for (size_t at = 0; at < file.size(); at += 4000)
        units.push_back(Mp4dUnit(0, at, ByteView(file).subspan(at, std::min<size_t>(4000, file.size() - at))));
    const auto [mp4dType, mp4dPictures] = DetectedPictures(units);
    EXPECT_EQ(mp4dType, uint32_t(QZ_STREAM_MP4_FRAGMENT));
    ASSERT_EQ(mp4dPictures.size(), Testing::Probe(path, "packet=size", "-select_streams v").size());
    Bytes joined;
    for (const Bytes& picture : mp4dPictures)
        Append(joined, picture);
    EXPECT_EQ(Testing::PictureChecksums(Testing::TempFile("fragments.h264", joined), "-f h264"),
              Testing::PictureChecksums(path));
}

// Two stream analyzers that only a given type reaches: raw audio, cut into 40 ms frames once the parameter block
// says what it is, and the IFV stream, whose pictures are those of the H.264 it carries.
TEST(Interface, RawAudioAndIfvStreamsOfAGivenType)
{
    const QZHandle audio = QZ_CreateSievraEx(32, 0);
    ASSERT_NE(audio, 0u);
    QZ_RAWAUDIO_PARAM param{};
    param.encodeType = 16; // PCM
    param.sampleRate = 8000;
    param.bitsPerSample = 16;
    param.channels = 1;
    EXPECT_EQ(QZ_SetParam(audio, QZ_PARAM_RAW_AUDIO, &param, sizeof param - 1), QZ_BAD_PARAMETER);
    ASSERT_EQ(QZ_SetParam(audio, QZ_PARAM_RAW_AUDIO, &param, sizeof param), QZ_OK);
    const Bytes pcm = Testing::RandomBytes(3 * 640 + 100);
    std::vector<Bytes> frames;
    for (const Bytes& piece : Testing::Pieces(pcm, 500)) {
        EXPECT_EQ(QZ_ParseData(audio, piece.data(), uint32_t(piece.size())), QZ_OK);
        QZ_FRAME_INFO frame{};
        while (QZ_GetOneFrame(audio, &frame) == QZ_OK) {
            EXPECT_EQ(frame.frameType, 2u);
            EXPECT_EQ(frame.samplesPerSec, 8000u);
            EXPECT_EQ(frame.channels, 1u);
            EXPECT_EQ(frame.bitsPerSample, 16u);
            frames.emplace_back(frame.body, frame.body + frame.bodyLength);
        }
    }
    QZ_Destroy(audio);
    ASSERT_EQ(frames.size(), 3u) << "8000 samples a second, 16 bits, one channel: 640 bytes a frame";
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], Testing::Copy(Slice(ByteView(pcm), i * 640, 640))) << i;

    const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 1);
    std::vector<Bytes> pictures;
    for (const Testing::ClipFrame& frame : clip.frames)
        pictures.push_back(frame.data);
    EXPECT_EQ(FramesOf(QZ_CreateSievraEx(QZ_STREAM_IFV, 0), clip.Whole(), 4096), pictures);
}

} // namespace
} // namespace Korvel::Sievra

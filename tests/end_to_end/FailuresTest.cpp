// What a conversion says when it cannot do its work: never a success that is none.
#include "Remuxo/Remuxo.h"
#include "support/Clips.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/KvavBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace Korvel::Testing {
namespace {

/// The results of feeding a stream to a handle in blocks and ending the input.
struct Fed {
    std::vector<int32_t> inputs;
    int32_t end = -1;

    bool Stopped() const { return end == RX_STOPPED || std::ranges::count(inputs, RX_STOPPED) > 0; }
};

Fed Feed(int64_t handle, ByteView stream, size_t blockSize = 4096)
{
    Fed fed;
    for (const Bytes& block : Pieces(stream, blockSize))
        fed.inputs.push_back(RX_InputData(handle, block.data(), int32_t(block.size())));
    fed.end = RX_EndInput(handle);
    EXPECT_EQ(RX_Close(handle), RX_OK);
    return fed;
}

TEST(Failures, EveryFileTargetOnAFullDiskAnswersStop)
{
    const Bytes stream = ReadFile(MakeMedia("ts", PatternInput(1) + " " + ToneInput(1, 16000) +
                                                      " -c:v libx264 -bf 0 -g 10 -c:a aac -ac 1 -f mpegts"));
    for (const int32_t type : {RX_TYPE_TS, RX_TYPE_PS, RX_TYPE_MP4, RX_TYPE_FLV, RX_TYPE_AVI, RX_TYPE_ASF, RX_TYPE_KAV,
                               RX_TYPE_MOV, RX_TYPE_QBAV, RX_TYPE_RAW}) {
        SCOPED_TRACE(type);
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenFile(type, "/dev/full", 9, &handle), RX_OK);
        const Fed fed = Feed(handle, stream);
        EXPECT_TRUE(fed.Stopped()) << "a target that takes no byte is no success; the end gave " << fed.end;
        for (const int32_t result : fed.inputs)
            EXPECT_TRUE(result == RX_OK || result == RX_STOPPED || result == RX_PARSER_FAILED) << result;
    }
}

TEST(Failures, ATargetThatCannotBeMadeIsRefusedAtTheOpen)
{
    const std::string directory = std::filesystem::path(TempPath("x")).parent_path().string();
    for (const std::string& target : {std::string("/nonexistent/dir/out.ts"), directory}) {
        for (const int32_t type : {RX_TYPE_TS, RX_TYPE_MP4, RX_TYPE_KAV, RX_TYPE_RAW}) {
            int64_t handle = 0;
            EXPECT_EQ(RX_OpenFile(type, target.c_str(), uint32_t(target.size()), &handle), RX_FILE_NOT_OPENED)
                << target << " " << type;
            EXPECT_EQ(handle, 0);
        }
    }
}

/// The pictures of `decoded` are the first ones of `source`; the last may be one the cut left incomplete.
void ExpectLeadingPictures(const std::vector<std::string>& decoded, const std::vector<std::string>& source,
                           size_t atLeast)
{
    EXPECT_GE(decoded.size(), atLeast);
    ASSERT_LE(decoded.size(), source.size());
    for (size_t i = 0; i + 1 < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], source[i]) << "picture " << i;
}

/// The pictures of a file whose last one may have lost its end: ffmpeg may complain of that one.
std::vector<std::string> CutPictures(const std::string& path)
{
    const CommandResult run = RunCommand("ffmpeg -nostdin -v quiet -threads 1 -i " + Quoted(path) +
                                         " -map 0:v:0 -vf setpts=N/TB -vsync passthrough -f framemd5 -");
    EXPECT_EQ(run.status, 0) << path;
    std::vector<std::string> checksums;
    std::istringstream lines{std::string(AsText(run.output))};
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !line.starts_with('#'))
            checksums.push_back(line.substr(line.rfind(' ') + 1));
    return checksums;
}

/// Video packets that lie wholly before `cut`, by ffprobe's account of the file.
size_t PicturesBefore(const std::string& path, uint64_t cut)
{
    size_t count = 0;
    for (const ProbeRow& row : Probe(path, "packet=pos,size", "-select_streams v"))
        if (std::stoull(row.at("pos")) + std::stoull(row.at("size")) < cut)
            ++count;
    return count;
}

TEST(Failures, WhatWasConvertedBeforeACutInAPushedSourcePlays)
{
    const std::string source = MakeMedia("ts", PatternInput(2) + " " + ToneInput(2, 16000) +
                                                   " -c:v libx264 -bf 0 -g 10 -c:a aac -ac 1 -f mpegts");
    const Bytes stream = ReadFile(source);
    const std::vector<std::string> pictures = PictureChecksums(source);
    for (const double fraction : {0.13, 0.5, 0.77}) {
        // A cut anywhere: inside a packet, a picture, a sound frame.
        const size_t cut = size_t(double(stream.size()) * fraction) + 101;
        for (const auto& [type, extension] : {std::pair{RX_TYPE_MP4, "mp4"}, std::pair{RX_TYPE_PS, "ps"}}) {
            SCOPED_TRACE(std::to_string(cut) + " " + extension);
            const std::string target = TempPath(std::string("cut.") + extension);
            int64_t handle = 0;
            ASSERT_EQ(RX_OpenFile(type, target.c_str(), uint32_t(target.size()), &handle), RX_OK);
            const Fed fed = Feed(handle, ByteView(stream).first(cut), 1316);
            EXPECT_EQ(fed.end, RX_OK);
            ExpectLeadingPictures(CutPictures(target), pictures, PicturesBefore(source, cut) - 1);
        }
    }
}

void Collect(const uint8_t* data, uint32_t length, uint64_t, int32_t, void* user)
{
    Bytes& bytes = *static_cast<Bytes*>(user);
    bytes.insert(bytes.end(), data, data + length);
}

void WritePlaced(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
{
    std::FILE* file = static_cast<std::FILE*>(user);
    if (!(origin == 1 && offset == 0))
        std::fseek(file, long(offset), origin == 0 ? SEEK_SET : SEEK_CUR);
    std::fwrite(data, 1, length, file);
}

void CountFrame(const RX_FRAME_INFO*, const uint8_t*, uint32_t, void* user)
{
    ++*static_cast<size_t*>(user);
}

TEST(Failures, ANativeStreamCutAnywhereGivesTheFramesWhollyBeforeTheCut)
{
    std::vector<Bytes> frames;
    for (const KvavFrame& frame : KvavFrames(VideoClip(VideoCodec::H264, 0.4), VideoCodec::H264))
        frames.push_back(frame.Build());
    const Bytes stream = Join(frames);
    for (size_t cut = 0; cut <= stream.size(); cut += 97) {
        size_t whole = 0;
        for (size_t end = 0, i = 0; i < frames.size() && (end += frames[i].size()) <= cut; ++i)
            ++whole;
        size_t delivered = 0;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(8, RX_TYPE_RAW, nullptr, CountFrame, &delivered, &handle), RX_OK);
        const Fed fed = Feed(handle, ByteView(stream).first(cut), 1000);
        EXPECT_EQ(delivered, whole) << "cut at " << cut << ": a frame cut short is no frame";
        EXPECT_EQ(fed.end, whole == 0 ? RX_PARSER_FAILED : RX_OK) << "cut at " << cut;
        EXPECT_EQ(std::ranges::count(fed.inputs, RX_OK), ptrdiff_t(fed.inputs.size())) << "cut at " << cut;
    }
}

TEST(Failures, ASourceCutBeforeItsFirstFrameIsNoSuccess)
{
    const Bytes stream = ReadFile(MakeMedia("ts", PatternInput(1) + " -c:v libx264 -bf 0 -g 10 -f mpegts"));
    for (const size_t cut : {size_t(0), size_t(100), size_t(376)}) { // nothing, part of a packet, the tables
        for (const int32_t target : {RX_TYPE_PS, RX_TYPE_MP4, RX_TYPE_AVI}) {
            Bytes output;
            int64_t handle = 0;
            ASSERT_EQ(RX_OpenProc(0, target, Collect, nullptr, &output, &handle), RX_OK);
            const Fed fed = Feed(handle, ByteView(stream).first(cut));
            EXPECT_EQ(fed.end, RX_PARSER_FAILED) << cut << " into " << target;
            EXPECT_EQ(output.size(), 0u) << cut << " into " << target << ": a stub of headers was delivered";
        }
    }
}

// The file writers of pictures begin with a video key frame, and a WAV target takes only the codecs it names:
// frames that the target drops, every one, leave a file that plays nothing.
TEST(Failures, ATargetThatTookNoFrameIsNoSuccess)
{
    const Bytes adts = AudioClip(AudioCodec::Aac, 0.5).Whole();
    const Bytes wav = ReadFile(MakeMedia("wav", ToneInput(0.5, 16000) + "-c:a pcm_s16le"));
    const Bytes floating = ReadFile(MakeMedia("wav", ToneInput(0.5, 16000) + "-c:a pcm_f32le"));
    struct Case {
        const char* name;
        ByteView source;
        int32_t target;
        int32_t end;
    };
    const Case cases[] = {
        {"adts to mp4", adts, RX_TYPE_MP4, RX_PARSER_FAILED},
        {"adts to flv", adts, RX_TYPE_FLV, RX_PARSER_FAILED},
        {"adts to asf", adts, RX_TYPE_ASF, RX_PARSER_FAILED},
        {"adts to avi", adts, RX_TYPE_AVI, RX_PARSER_FAILED},
        {"wav to mov", wav, RX_TYPE_MOV, RX_PARSER_FAILED},
        {"floating-point wav to wav", floating, RX_TYPE_WAV, RX_PARSER_FAILED},
        {"adts to ts", adts, RX_TYPE_TS, RX_OK},
        {"wav to wav", wav, RX_TYPE_WAV, RX_OK},
    };
    for (const Case& c : cases) {
        Bytes output;
        int64_t handle = 0;
        ASSERT_EQ(RX_OpenProc(0, c.target, Collect, nullptr, &output, &handle), RX_OK) << c.name;
        EXPECT_EQ(Feed(handle, c.source).end, c.end) << c.name;
        // Nor does the callback receive the head and tail of a file without frames.
        EXPECT_EQ(output.empty(), c.end != RX_OK) << c.name;
        // A target file that took nothing is not left behind as a stub of headers.
        const std::string target = TempPath("nothing.out");
        ASSERT_EQ(RX_OpenFile(c.target, target.c_str(), uint32_t(target.size()), &handle), RX_OK) << c.name;
        EXPECT_EQ(Feed(handle, c.source).end, c.end) << c.name;
        EXPECT_EQ(FileExists(target), c.end == RX_OK) << c.name;
        if (c.end == RX_OK) {
            EXPECT_GT(ReadFile(target).size(), 0u) << c.name;
        }
    }
}

TEST(Failures, ASourceFileCutShortConvertsWhatItHoldsOrIsNoSuccess)
{
    // The index first, so that a cut leaves the index whole and the pictures short; then the index last, so that
    // a cut takes the index away.
    for (const std::string& layout : {std::string("-movflags +faststart"), std::string()}) {
        const std::string whole = MakeMedia("mp4", PatternInput(2) + " -c:v libx264 -bf 0 -g 10 " + layout);
        const Bytes bytes = ReadFile(whole);
        const std::vector<std::string> pictures = PictureChecksums(whole);
        for (const double fraction : {0.3, 0.8}) {
            const size_t cut = size_t(double(bytes.size()) * fraction);
            SCOPED_TRACE(layout + " cut at " + std::to_string(cut));
            const std::string source = TempFile("cut-source.mp4", ByteView(bytes).first(cut));
            const std::string target = TempPath("cut-source.ts");
            std::FILE* file = std::fopen(target.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            int64_t handle = 0;
            const int32_t opened = RX_OpenFileEx(RX_TYPE_TS, source.c_str(), WritePlaced, file, &handle);
            if (opened != RX_OK) {
                std::fclose(file);
                EXPECT_EQ(opened, RX_NOT_SUPPORTED) << "a file without its index cannot be read";
                EXPECT_TRUE(layout.empty());
                continue;
            }
            ASSERT_EQ(RX_StartTransform(handle), RX_OK);
            uint32_t percent = 0;
            for (int wait = 0; wait < 2000 && percent < 100; ++wait) {
                ASSERT_EQ(RX_GetProcess(handle, &percent), RX_OK);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(percent, 100u);
            const int32_t ended = RX_EndInput(handle);
            EXPECT_EQ(RX_Close(handle), RX_OK);
            std::fclose(file);
            if (layout.empty()) {
                EXPECT_EQ(ended, RX_PARSER_FAILED) << "no picture could be read without the index";
                continue;
            }
            EXPECT_EQ(ended, RX_OK);
            ExpectLeadingPictures(CutPictures(target), pictures, PicturesBefore(whole, cut) - 1);
        }
    }
}

} // namespace
} // namespace Korvel::Testing

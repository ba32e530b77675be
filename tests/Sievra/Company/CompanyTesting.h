// What the tests of other recorders' formats share: an ffmpeg-made H.264 clip to wrap, runs of an analyzer fed in
// different pieces, and the judge that decodes the delivered payloads.
#pragma once

#include "../StreamAnalzyer/KVSTD/AnalyzerRun.h"
#include "Sievra/Sievra.h"
#include "support/Clips.h"
#include "support/Files.h"
#include "support/RecorderStreams.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace Korvel::Sievra {

using Testing::Join;

// The recorder formats' builders, shared with the fuzzers' seed maker.
using Testing::CrearoUnit;
using Testing::DaliFrame;
using Testing::DongYangRecord;
using Testing::DvrFrame;
using Testing::H264Clip;
using Testing::H3cPacket;
using Testing::HBHeader;
using Testing::HBRecord;
using Testing::HBVideo;
using Testing::HBVideoFrame;
using Testing::HengYiFrame;
using Testing::HengYiInfo;
using Testing::HikBlock;
using Testing::HikGroup;
using Testing::HikMediaHeader;
using Testing::HikPrivateStreamOfClip;
using Testing::HikStreamHeader;
using Testing::HuangHeFrame;
using Testing::KaerBlock;
using Testing::KaerPicture;
using Testing::LangChiFrame;
using Testing::LanXingFrame;
using Testing::LiyuanFrame;
using Testing::LiyuanPacked;
using Testing::LvffFrame;
using Testing::MdvrxFrame;
using Testing::NalRecord;
using Testing::Packing1;
using Testing::Packing2;
using Testing::PsOfClip;
using Testing::PsPes;
using Testing::Pu8000Frame;
using Testing::PutU32BE;
using Testing::PutU32LE;
using Testing::SanliFrame;
using Testing::SoundBytes;
using Testing::SplitNals;
using Testing::SsavAround;
using Testing::SsavUnit;
using Testing::StarEntry;
using Testing::StarExFrame;
using Testing::StarUnit;
using Testing::StoredPsFrame;
using Testing::TdwyFrame;
using Testing::WithHeader;
using Testing::XgztUnit;
using Testing::ZwsjFrame;

inline std::vector<Delivered> OfType(const std::vector<Delivered>& frames, uint32_t type)
{
    std::vector<Delivered> out;
    for (const Delivered& d : frames)
        if (d.frame.frameType == type)
            out.push_back(d);
    return out;
}

inline std::vector<Bytes> Bodies(const std::vector<Delivered>& frames)
{
    std::vector<Bytes> out;
    for (const Delivered& d : frames)
        out.push_back(d.body);
    return out;
}

inline std::vector<Bytes> ClipPictures(const Testing::Clip& clip)
{
    std::vector<Bytes> out;
    for (const Testing::ClipFrame& f : clip.frames)
        out.push_back(f.data);
    return out;
}

/// The pictures that the delivered video payloads decode to equal the clip's, the last one included.
inline void ExpectClipPictures(const std::vector<Delivered>& video, const Testing::Clip& clip, const std::string& name)
{
    Bytes joined;
    for (const Delivered& d : video)
        joined.insert(joined.end(), d.body.begin(), d.body.end());
    const std::string path = Testing::TempFile(name + ".h264", joined);
    EXPECT_EQ(Testing::PictureChecksums(path, "-f h264"), Testing::PictureChecksums(clip.path));
}

/// Runs a fresh analyzer whole, byte by byte and in 10240-byte pieces: the frames and their sequence numbers are
/// the same each time. Returns the frames of the whole run.
inline std::vector<Delivered> RunEveryWay(const std::function<std::unique_ptr<IStreamAnalzyer>()>& make,
                                          ByteView stream)
{
    std::vector<Delivered> whole;
    for (size_t piece : {size_t(0), size_t(1), size_t(10240)}) {
        SCOPED_TRACE(piece);
        std::unique_ptr<IStreamAnalzyer> analyzer = make();
        const std::vector<Delivered> frames = RunAnalyzer(*analyzer, stream, piece);
        if (piece == 0) {
            whole = frames;
            continue;
        }
        EXPECT_EQ(frames.size(), whole.size());
        for (size_t i = 0; i < std::min(frames.size(), whole.size()); ++i) {
            EXPECT_EQ(frames[i].body, whole[i].body) << i;
            EXPECT_EQ(uint32_t{frames[i].frame.frameSeq}, uint32_t{whole[i].frame.frameSeq}) << i;
            EXPECT_EQ(uint32_t{frames[i].frame.frameType}, uint32_t{whole[i].frame.frameType}) << i;
        }
    }
    return whole;
}

struct InterfaceRun {
    uint32_t streamType = 0;
    size_t video = 0;
    size_t audio = 0;
};

/// Runs `stream` through the public interface in 10240-byte blocks, detecting its type (or parsing it as
/// `streamType`), and counts the frames.
inline InterfaceRun RunThroughInterface(ByteView stream, uint32_t streamType = 0, size_t block = 10240)
{
    const QZHandle handle = streamType ? QZ_CreateSievraEx(streamType, 1 << 20) : QZ_CreateSievra(1 << 20);
    InterfaceRun run;
    const auto drain = [&] {
        QZ_FRAME_INFO frame{};
        while (QZ_GetOneFrame(handle, &frame) == QZ_OK) {
            run.video += frame.frameType == kFrameVideo;
            run.audio += frame.frameType == kFrameAudio;
        }
    };
    for (const Bytes& piece : Testing::Pieces(stream, block)) {
        QZ_ParseData(handle, piece.data(), uint32_t(piece.size()));
        drain();
    }
    QZ_FlushBuffer(handle);
    drain();
    QZ_GetStreamType(handle, &run.streamType);
    QZ_Destroy(handle);
    return run;
}

template <typename Analyzer>
std::unique_ptr<IStreamAnalzyer> Make()
{
    return std::make_unique<Analyzer>();
}

} // namespace Korvel::Sievra

// A writer that stands in for the container writers: it keeps every record that reaches it, with a copy of its
// payload, and hands the payload back as output, with a description of the frame, as a writer does.
#pragma once

#include "Package.h"
#include "Sievra/SievraTypes.h"
#include "WriterTable.h"
#include "common/Bytes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Korvel::Remuxo::Testing {

struct WrittenFrame {
    Wrapton::WTFrameInfo record;
    Bytes payload;
};

struct WriterLog {
    std::vector<WrittenFrame> frames;
    std::vector<Wrapton::WTHeaderInfo> headers; ///< A zero size stands for a null header.
    int headerCalls = 0;
    int tails = 0;
    uint32_t inputAnswer = 0;
    uint32_t tailAnswer = 0;
    /// Output goes as one chunk per frame at this origin; absolute chunks follow each other.
    uint32_t offsetType = Wrapton::kOffsetAbsolute;
    uint64_t written = 0;
    std::vector<std::string> extInfo;   ///< What WT_SetParam handed on.
    std::vector<uint32_t> packageTypes; ///< Of each writer made.
};

/// The log of the writers made since the last Reset(); one writer at a time.
inline WriterLog& Log()
{
    static WriterLog log;
    return log;
}

class RecordingWriter : public Wrapton::CPackage {
public:
    RecordingWriter(uint32_t packageType, const Wrapton::PackageCallbacks* callbacks) : CPackage(packageType, callbacks)
    {
        Log().packageTypes.push_back(packageType);
        Log().written = 0; // each writer starts its own output
    }
    uint32_t SetExtInfo(const void* data, uint32_t length) override
    {
        // A key within its length, up to its terminating zero.
        const auto* text = static_cast<const char*>(data);
        Log().extInfo.emplace_back(text, std::find(text, text + length, '\0'));
        return 0;
    }

    uint32_t Init() override { return 0; }
    uint32_t Deinit() override { return 0; }
    uint32_t InputHeader(const Wrapton::WTHeaderInfo* header, uint32_t) override
    {
        ++Log().headerCalls;
        Log().headers.push_back(header ? *header : Wrapton::WTHeaderInfo{});
        return 0;
    }
    using CPackage::InputData;
    uint32_t InputData(const Wrapton::WTFrameInfo* frame, void*) override
    {
        WriterLog& log = Log();
        log.frames.push_back({*frame, Bytes(frame->data, frame->data + frame->length)});
        if (log.inputAnswer != 0)
            return log.inputAnswer;
        Wrapton::WTOutFrameInfo description{};
        description.valid = 1;
        description.frameType = frame->frameType;
        description.subType = frame->subType;
        description.pts = frame->timestamp;
        description.encodeType = frame->encodeType;
        if (frame->frameType == 2) {
            description.widthOrChannels = frame->channels;
            description.heightOrBitsPerSample = frame->bitsPerSample;
            description.frameRateOrSampleRate = frame->samplesPerSec;
        } else {
            description.widthOrChannels = frame->width;
            description.heightOrBitsPerSample = frame->height;
            description.frameRateOrSampleRate = frame->frameRate;
        }
        Deliver(frame->data, frame->length, log.offsetType, log.offsetType == 0 ? log.written : 0, &description);
        log.written += frame->length;
        return 0;
    }
    uint32_t InputDataEx(uint64_t, const Wrapton::WTFrameInfo*, Memory::CPacket&) override { return 0; }
    uint32_t GetLastFrameInfo(void*) override { return 0; }
    uint32_t CreateTailer(const uint8_t*, uint32_t) override
    {
        ++Log().tails;
        static const uint8_t kTail[] = {'E', 'N', 'D'};
        Deliver(kTail, sizeof kTail, Log().offsetType, Log().offsetType == 0 ? Log().written : 0);
        return Log().tailAnswer;
    }
    bool IsFrameSupported(const Wrapton::WTFrameInfo*) override { return true; }
    uint32_t GetPacketCapacityC(uint32_t, const Wrapton::WTCapacityInfo**, uint32_t* count) override
    {
        *count = 0;
        return 0;
    }
    uint32_t GetPacketCapacityCPP(uint32_t kind, const Wrapton::WTCapacityInfo** entries, uint32_t* count) override
    {
        return GetPacketCapacityC(kind, entries, count);
    }
};

/// Puts the recording writer in place of the package types' writers for the life of the object.
class RecordingWriters {
public:
    explicit RecordingWriters(std::initializer_list<uint32_t> packageTypes) : m_types(packageTypes)
    {
        Log() = {};
        for (uint32_t type : m_types)
            Wrapton::OverrideWriter(type, Wrapton::CreateWriter<RecordingWriter>);
    }
    ~RecordingWriters()
    {
        for (uint32_t type : m_types)
            Wrapton::OverrideWriter(type, nullptr);
    }

private:
    std::vector<uint32_t> m_types;
};

/// A parsed frame as the analyzers give it.
inline Sievra::QZ_FRAME_INFO AudioFrame(uint32_t encodeType, ByteView body, uint32_t rate, uint32_t channels = 1,
                                        uint32_t bits = 16)
{
    Sievra::QZ_FRAME_INFO frame{};
    frame.frameType = 2;
    frame.encodeType = encodeType;
    frame.body = body.data();
    frame.bodyLength = uint32_t(body.size());
    frame.samplesPerSec = rate;
    frame.channels = channels;
    frame.bitsPerSample = bits;
    return frame;
}

inline Sievra::QZ_FRAME_INFO VideoFrame(ByteView body, bool key, uint32_t encodeType = 2)
{
    Sievra::QZ_FRAME_INFO frame{};
    frame.frameType = 1;
    frame.subType = key ? 0 : 1;
    frame.encodeType = encodeType;
    frame.body = body.data();
    frame.bodyLength = uint32_t(body.size());
    frame.width = 176;
    frame.height = 144;
    frame.frameRate = 25;
    return frame;
}

} // namespace Korvel::Remuxo::Testing

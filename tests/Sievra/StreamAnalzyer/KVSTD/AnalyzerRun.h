// Runs a stream analyzer over bytes fed in pieces and keeps what it delivered, payloads copied while they are
// valid.
#pragma once

#include "StreamAnalyzer.h"
#include "support/Input.h"

#include <memory>
#include <vector>

namespace Korvel::Sievra {

struct Delivered {
    FrameInfo frame{};
    bool hasExt = false;
    ExtKVAVIFrameInfo ext{};
    Bytes body;
    Bytes whole;
    uint64_t callbackValue = 0;

    uint32_t State() const { return frame.valid; }
};

class CollectingSink : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override
    {
        Delivered out;
        out.frame = *frame;
        out.hasExt = ext != nullptr;
        if (ext)
            out.ext = *ext;
        if (frame->body)
            out.body.assign(frame->body, frame->body + frame->bodyLength);
        if (frame->frameData)
            out.whole.assign(frame->frameData, frame->frameData + frame->frameDataLength);
        out.callbackValue = callbackValue;
        frames.push_back(std::move(out));
        return 0;
    }
    std::vector<Delivered> frames;
};

/// Feeds `bytes` in pieces of `pieceSize` (0: whole), then flushes.
inline std::vector<Delivered> RunAnalyzer(IStreamAnalzyer& analyzer, ByteView bytes, size_t pieceSize = 0)
{
    CLogicData buffer;
    CollectingSink sink;
    std::vector<Bytes> pieces = Testing::Pieces(bytes, pieceSize ? pieceSize : std::max<size_t>(bytes.size(), 1));
    for (const Bytes& piece : pieces) {
        buffer.InputData(piece.data(), uint32_t(piece.size()));
        analyzer.ParseData(&buffer, &sink);
    }
    analyzer.Flush(&buffer, &sink);
    return sink.frames;
}

/// The frames of one state.
inline std::vector<Delivered> WithState(const std::vector<Delivered>& frames, uint32_t state)
{
    std::vector<Delivered> out;
    for (const Delivered& d : frames)
        if (d.State() == state)
            out.push_back(d);
    return out;
}

} // namespace Korvel::Sievra

// Runs a recorder stream through the parsing library's public interface, from detection to raw frames.
#pragma once

#include "Sievra/Sievra.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <vector>

namespace Korvel::Sievra {

struct RecorderRun {
    uint32_t streamType = 0;
    std::vector<Bytes> video; ///< Payloads of the video frames, in order.
    std::vector<Bytes> audio;
};

/// Feeds `stream` in 4096-byte blocks to a parser that detects its type, then flushes.
inline RecorderRun ThroughInterface(ByteView stream)
{
    RecorderRun run;
    const QZHandle handle = QZ_CreateSievra(1 << 20);
    auto drain = [&] {
        QZ_FRAME_INFO frame{};
        while (QZ_GetOneFrame(handle, &frame) == QZ_OK) {
            Bytes body(frame.body, frame.body + frame.bodyLength);
            if (frame.frameType == 1)
                run.video.push_back(std::move(body));
            else if (frame.frameType == 2)
                run.audio.push_back(std::move(body));
        }
    };
    for (const Bytes& piece : Testing::Pieces(stream, 4096)) {
        QZ_ParseData(handle, piece.data(), uint32_t(piece.size()));
        drain();
    }
    QZ_FlushBuffer(handle);
    drain();
    QZ_GetStreamType(handle, &run.streamType);
    QZ_Destroy(handle);
    return run;
}

} // namespace Korvel::Sievra

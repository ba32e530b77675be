// Conversions as an application runs them, for the end-to-end tables: output gathered in memory at the places
// the library gives.
#pragma once

#include "Remuxo/Remuxo.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/RecorderStreams.h"

#include <chrono>
#include <string>
#include <thread>
#include <variant>

namespace Korvel::Testing {

/// Output at its places; the user pointer of the positioned callbacks.
struct PlacedOutput {
    Bytes bytes;
    size_t position = 0;

    static void Place(const uint8_t* data, uint32_t length, uint64_t offset, int32_t origin, void* user)
    {
        auto& out = *static_cast<PlacedOutput*>(user);
        out.position = origin == 0 ? size_t(offset) : out.position + size_t(offset);
        if (out.bytes.size() < out.position + length)
            out.bytes.resize(out.position + length);
        std::copy(data, data + length, out.bytes.begin() + ptrdiff_t(out.position));
        out.position += length;
    }
};

/// An ffmpeg program stream (H.264 and layer II) as cameras send it: with a stream map in front that types the
/// streams, which ffmpeg writes none of. ffmpeg numbers its video streams by codec: H.264 goes as 0xE2.
inline Bytes WithStreamMap(ByteView stream)
{
    const Bytes entries = Hex("1B E2 00 00 04 C0 00 00");
    Bytes body = Hex("80 01 00 00 00");
    body.push_back(uint8_t(entries.size()));
    body.insert(body.end(), entries.begin(), entries.end());
    body.resize(body.size() + 4, 0);
    Bytes map = Hex("00 00 01 BC 00");
    map.push_back(uint8_t(body.size()));
    map.insert(map.end(), body.begin(), body.end());
    return Join({PsPack(), map, stream});
}

/// Converts a source file as a file-to-file job: parsed whole on the library's thread where the source is such
/// a file, fed in blocks of `blockSize` by the caller otherwise. Returns the output, or what went wrong.
inline std::variant<Bytes, std::string> ConvertFile(const std::string& source, int32_t targetType,
                                                    size_t blockSize = 10240)
{
    PlacedOutput out;
    int64_t handle = 0;
    if (const int32_t opened = RX_OpenFileEx(targetType, source.c_str(), PlacedOutput::Place, &out, &handle);
        opened != RX_OK)
        return "open gave " + std::to_string(opened);
    if (RX_StartTransform(handle) == RX_OK) {
        uint32_t percent = 0;
        for (int wait = 0; wait < 4000 && percent < 100; ++wait) {
            if (RX_GetProcess(handle, &percent) != RX_OK)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (percent != 100) {
            RX_Close(handle);
            return "progress stopped at " + std::to_string(percent);
        }
    } else {
        const Bytes whole = ReadFile(source);
        for (size_t at = 0; at < whole.size(); at += blockSize) {
            const size_t length = std::min(blockSize, whole.size() - at);
            const int32_t fed = RX_InputData(handle, whole.data() + at, int32_t(length));
            if (fed != RX_OK && fed != RX_PARSER_FAILED) { // 4 while the type is still detected
                RX_Close(handle);
                return "input gave " + std::to_string(fed);
            }
        }
    }
    const int32_t ended = RX_EndInput(handle);
    const int32_t closed = RX_Close(handle);
    if (ended != RX_OK || closed != RX_OK)
        return "end gave " + std::to_string(ended) + ", close " + std::to_string(closed);
    if (out.bytes.empty())
        return std::string("no output");
    return std::move(out.bytes);
}

} // namespace Korvel::Testing

/*
 * Walks the start codes of a frame once, remembering where the first header began and whether a
 * layer header was seen, and decides at the first picture.
 */
#include "Mpeg4Config.h"

#include "common/Scan.h"

namespace Korvel::Wrapton {
namespace {

// Start-code values of ISO/IEC 14496-2.
constexpr bool IsVideoObject(uint8_t code)
{
    return code <= 0x1F;
}
constexpr bool IsVideoObjectLayer(uint8_t code)
{
    return code >= 0x20 && code <= 0x2F;
}
constexpr uint8_t kVisualObjectSequence = 0xB0;
constexpr uint8_t kVisualObject = 0xB5;
constexpr uint8_t kVop = 0xB6;

} // namespace

ByteView FindMpeg4Configuration(ByteView frame)
{
    size_t first = kNotFound;
    bool hasLayer = false;
    // The value byte behind the 3-byte prefix must exist before it is read.
    for (size_t code = FindStartCode(frame); code != kNotFound && code + 3 < frame.size();
         code = FindStartCode(frame, code + 3)) {
        const uint8_t value = frame[code + 3];
        if (value == kVop) {
            if (first == kNotFound || !hasLayer)
                return {};
            // The picture's own start code is left out: headers at 0 and a picture at 30 give 30
            // bytes.
            return frame.subspan(first, code - first);
        }
        if (first == kNotFound && (value == kVisualObjectSequence || value == kVisualObject || IsVideoObject(value) ||
                                   IsVideoObjectLayer(value)))
            first = code;
        hasLayer = hasLayer || (first != kNotFound && IsVideoObjectLayer(value));
    }
    return {};
}

} // namespace Korvel::Wrapton

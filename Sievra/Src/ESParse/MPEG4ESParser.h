// The MPEG-4 Part 2 member of the elementary-stream parsers: picture kind from the video object planes, size from
// the video object layer header and rate from its timing fields.
#pragma once

#include "ESParser.h"

namespace Korvel::Sievra {

class CMPEG4ESParser : public CESParser {
public:
    /// 0 when a video object layer gave the size, which ends the call; -1 otherwise. A plane before the layer sets
    /// the sub type.
    int32_t Parse(const uint8_t* data, uint32_t length, FrameInfo* frame) override;
    /// The coding type of the first plane; sprites count as predicted.
    int32_t GetFrameType(const uint8_t* data, uint32_t length) override;
    uint32_t GetEncodeType() override { return kEncodeMpeg4; }
    bool IsFrameStart(const uint8_t* data, uint32_t length) override;
    /// A plane that is not a sprite.
    bool IsNewFrame(const uint8_t* data, uint32_t length) override;

    /// The size of the first video object layer; keeps no state.
    bool GetPicSize(const uint8_t* data, uint32_t length, uint32_t size[2]);
    /// Writes the rate of the layer whose header follows `data` (the byte after its start code); at most 20 bytes are
    /// read. Sets `lowRate` for rates from 1 to 120. A fixed increment of 0 writes nothing.
    static int32_t ParseFrameRate(const uint8_t* data, FrameInfo* frame, uint8_t* lowRate);

private:
    struct Profile {
        uint32_t studio = 0;
        uint32_t profile = 0;
        uint32_t level = 0;
    };

    /// Walks the start codes; with `frame` it is Parse(), else GetPicSize().
    bool Walk(const uint8_t* data, uint32_t length, Profile& profile, FrameInfo* frame, uint32_t size[2]);

    Profile m_profile;
};

} // namespace Korvel::Sievra

// A parsed frame as the components hand it out: named entries in a description map, and a data object.
#pragma once

#include "FrameInfo.h"
#include "Sievra/SievraComponent.h"
#include "Sievra/SievraTypes.h"

#include <string>

namespace Korvel::Sievra {

class CSievraDataImpl : public ISievraData {
public:
    const uint8_t* getBuffer() override { return m_data; }
    uint32_t getLen() override { return m_length; }
    const uint8_t* getBodyBuffer() override { return m_body; }
    uint32_t getBodyLen() override { return m_bodyLength; }
    void Set(const uint8_t* data, uint32_t length, const uint8_t* body, uint32_t bodyLength)
    {
        m_data = data;
        m_length = length;
        m_body = body;
        m_bodyLength = bodyLength;
    }

private:
    const uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
    const uint8_t* m_body = nullptr;
    uint32_t m_bodyLength = 0;
};

// The components' numbers for the internal ones.
uint32_t ComponentFrameType(uint32_t frameType);
uint32_t ComponentSubType(uint32_t subType);
uint32_t ComponentEncodeType(uint32_t frameType, uint32_t encodeType);
/// Component encode numbers back to internal ones, for video or audio.
uint32_t InternalEncodeType(bool video, uint32_t encodeType);
uint32_t ComponentStreamType(uint32_t streamType);
uint32_t ComponentValidity(uint32_t valid);
/// The parse type that the components report for a stream type.
uint32_t ComponentParseType(uint32_t streamType);

/// "blockpos_left_" and 3 give "blockpos_left_3".
std::string KeyWithIndex(const char* prefix, int32_t n);

/// Writes a frame's entries into `map` (never cleared: keys of earlier frames stay) and points `data` at it.
void BuildFrameEntries(CSievraDataImpl& data, const FrameInfo& frame, const ExtKVAVIFrameInfo& ext,
                       DescriptionMap& map);
/// The index entry's and the file summary's entries.
void BuildIndexEntries(const IndexInfo& index, DescriptionMap& map);
void BuildFileEntries(const FileInfo& info, DescriptionMap& map);
/// The internal records of a public frame record, for every field the builder reads; the extension record only
/// for key frames of the native formats.
void RebuildFrame(const QZ_FRAME_INFO& in, FrameInfo& frame, ExtKVAVIFrameInfo& ext);

} // namespace Korvel::Sievra

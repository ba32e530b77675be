#include "AttrMap.h"

#include "common/FrameCodes.h"

#include <ctime>
#include <new>

namespace Korvel::Wrapton {
namespace {

const int64_t* Find(const AttrMap& attributes, const std::string& key)
{
    auto found = attributes.find(key);
    return found == attributes.end() ? nullptr : &found->second;
}

template <typename Field>
void ReadInto(const AttrMap& attributes, const char* key, Field& field)
{
    if (const int64_t* value = Find(attributes, key))
        field = Field(uint64_t(*value));
}

/// The largest grid whose entries fit one allocation that the record can describe.
constexpr uint64_t kMaxGridEntries = UINT32_MAX / sizeof(GridEntry);

std::unique_ptr<GridEntry[]> ReadGrid(const AttrMap& attributes, WTFrameInfo& frame)
{
    ReadInto(attributes, "n_slice", frame.gridColumns);
    ReadInto(attributes, "m_slice", frame.gridRows);
    const uint64_t count = uint64_t(frame.gridColumns) * frame.gridRows;
    if (count == 0 || count > kMaxGridEntries)
        return nullptr;
    std::unique_ptr<GridEntry[]> entries(new (std::nothrow) GridEntry[count]());
    if (!entries)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        GridEntry& entry = entries[i];
        const uint32_t number = i + 1;
        ReadInto(attributes, MakeIndexedKey("blockpos_left_", number).c_str(), entry.left);
        ReadInto(attributes, MakeIndexedKey("blockpos_top_", number).c_str(), entry.top);
        ReadInto(attributes, MakeIndexedKey("blockpos_right_", number).c_str(), entry.right);
        ReadInto(attributes, MakeIndexedKey("blockpos_bottom_", number).c_str(), entry.bottom);
        ReadInto(attributes, MakeIndexedKey("blockdata_offset_", number).c_str(), entry.dataOffset);
    }
    frame.gridFlag = 1;
    frame.gridEntries = reinterpret_cast<const uint8_t*>(entries.get());
    return entries;
}

} // namespace

std::string UIntToDecimalString(uint32_t value)
{
    return std::to_string(value);
}

std::string MakeIndexedKey(const char* prefix, uint32_t index)
{
    return std::string(prefix) + UIntToDecimalString(index);
}

uint32_t LocalSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm calendar{};
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    calendar.tm_sec = second;
    calendar.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&calendar);
    return seconds == std::time_t(-1) ? 0 : uint32_t(seconds);
}

std::unique_ptr<GridEntry[]> AttrMapToFrameInfo(AttrMap& attributes, WTFrameInfo& frame)
{
    frame.size = sizeof(WTFrameInfo);
    frame.frameType = CmptTypeToFrameType(uint32_t(attributes["frametype"]));
    frame.subType = CmptSubTypeToFrameSubType(uint32_t(attributes["framesubtype"]));
    frame.encodeType = CmptEncodeToEncodeType(uint32_t(attributes["encodetype"]));
    ReadInto(attributes, "timestamp", frame.timestamp);

    int date[6] = {};
    const char* const dateKeys[6] = {"year", "month", "day", "hour", "minute", "second"};
    for (int i = 0; i < 6; ++i)
        if (const int64_t* value = Find(attributes, dateKeys[i]))
            date[i] = int(*value);
    frame.time = date[0] != 0 ? LocalSeconds(date[0], date[1], date[2], date[3], date[4], date[5]) : 0;

    ReadInto(attributes, "tpcompanytype", frame.companyType);
    ReadInto(attributes, "tpstreamheaderlen", frame.companyHeaderLength);
    if (frame.frameType == kFrameVideo) {
        ReadInto(attributes, "width", frame.width);
        ReadInto(attributes, "height", frame.height);
        ReadInto(attributes, "rate", frame.frameRate);
        ReadInto(attributes, "deinterlace", frame.interlace);
    } else if (frame.frameType == kFrameAudio) {
        ReadInto(attributes, "samplespersec", frame.samplesPerSec);
        ReadInto(attributes, "bitspersample", frame.bitsPerSample);
        ReadInto(attributes, "channels", frame.channels);
        ReadInto(attributes, "bitrate", frame.bitRate);
    }
    std::unique_ptr<GridEntry[]> grid = ReadGrid(attributes, frame);
    ReadInto(attributes, "rotationangle", frame.rotation);
    ReadInto(attributes, "matotalchannels", frame.audioTracks);
    ReadInto(attributes, "macurchannel", frame.audioTrackIndex);
    return grid;
}

void CmptFrameToFrameInfo(const CmptFrameInfo& in, WTFrameInfo& frame)
{
    frame.length = in.length;
    frame.frameType = CmptTypeToFrameType(in.frameType);
    frame.subType = CmptSubTypeToFrameSubType(in.subType);
    frame.encodeType = CmptEncodeToEncodeType(in.encodeType);
    frame.discontinuity = CmptDiscontinuityToFlag(in.discontinuity);
    frame.timestamp = in.timestamp;
    frame.width = in.width;
    frame.height = in.height;
    frame.frameRate = in.frameRate;
    frame.interlace = in.interlace;
    frame.samplesPerSec = in.samplesPerSec;
    frame.bitsPerSample = in.bitsPerSample;
    frame.channels = in.channels;
    frame.bitRate = in.bitRate;
    frame.sequence = in.sequence;
    if (in.year != 0)
        frame.time =
            LocalSeconds(int(in.year), int(in.month), int(in.day), int(in.hour), int(in.minute), int(in.second));
}

} // namespace Korvel::Wrapton

/*
 * Translates frame, index and file records into the numbers and named entries that component
 * callers see. BuildFrameEntries is the main path: it maps the type codes through the tables,
 * writes the entries for the kind of frame, lets WriteOptionalGroups and WriteSliceGroup add what
 * the frame carries, and finally points the data object at the bytes. RebuildFrame turns a public
 * frame record back into the internal pair, so that the file parser's callback can take the same
 * path. Nothing here keeps state, and an absent group writes no keys instead of zeros.
 */
#include "FrameEntries.h"

#include <cstring>

namespace Korvel::Sievra {
namespace {

// Scans the rows in order and returns the second column of the first match. The array reference
// lets N follow the table, so rows can be added without changing a count.
template <size_t N>
uint32_t Lookup(const uint32_t (&table)[N][2], uint32_t value, uint32_t otherwise)
{
    for (const auto& row : table)
        if (row[0] == value)
            return row[1];
    return otherwise;
}

// Rows are internal subtype, component subtype. Internal 0 maps to 1, which leaves the result 0
// for unlisted values such as 12. Internal 5 and 6 share 6, so the mapping cannot be reversed.
constexpr uint32_t kSubTypes[][2] = {{0, 1},   {1, 2},    {2, 3},    {3, 4},    {4, 5},    {5, 6},    {6, 6},
                                     {7, 8},   {8, 9},    {9, 10},   {10, 11},  {11, 12},  {13, 14},  {14, 15},
                                     {15, 16}, {16, 24},  {17, 23},  {18, 25},  {19, 26},  {20, 27},  {21, 28},
                                     {22, 29}, {128, 17}, {129, 18}, {130, 19}, {131, 20}, {132, 21}, {255, 22}};

// Several internal codes may share a component code: 2, 4 and 8 all become 2.
constexpr uint32_t kVideoEncodes[][2] = {{1, 1},  {2, 2},  {3, 3},  {4, 2},   {8, 2},   {9, 6},   {11, 4},  {12, 5},
                                         {35, 7}, {37, 8}, {38, 9}, {39, 10}, {40, 11}, {41, 12}, {129, 13}};

// The reverse of the table above, with one internal code chosen for each component code. Internal
// 8 becomes 2 and comes back as 4; 9 becomes 6 and comes back as 9. A new row above needs its
// partner here.
constexpr uint32_t kVideoEncodesBack[][2] = {{1, 1},  {2, 4},  {3, 3},   {4, 11},  {5, 12},  {6, 9},   {7, 35},
                                             {8, 37}, {9, 38}, {10, 39}, {11, 40}, {12, 41}, {13, 129}};

// Covers the types below 129 only; ComponentStreamType handles 129 to 153 before it looks here.
// Types 1 and 11 share 4.
constexpr uint32_t kStreamTypes[][2] = {{1, 4},   {3, 1},   {4, 2},   {5, 3},   {7, 7},   {8, 6},   {9, 12},  {10, 13},
                                        {11, 4},  {12, 8},  {14, 11}, {15, 15}, {16, 5},  {17, 10}, {18, 16}, {19, 18},
                                        {21, 21}, {22, 22}, {23, 23}, {24, 19}, {25, 24}, {26, 25}, {27, 14}, {28, 26}};

// These three lists feed ComponentParseType. No type stands in two of them, so the order of the
// tests there does not matter; keep it so when adding one.
constexpr uint32_t kParseStream[] = {5, 20, 28, 30, 135, 147, 149, 151, 152, 153, 154, 157, 194};
constexpr uint32_t kParseFile[] = {9, 10, 15, 19, 27, 155, 156};
constexpr uint32_t kParseBoth[] = {1,   3,   4,   6,   7,   8,   11,  12,  13,  14,  16,  17,  18,
                                   21,  22,  23,  24,  25,  26,  29,  31,  129, 130, 131, 132, 133,
                                   134, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 150};

template <size_t N>
bool Listed(const uint32_t (&list)[N], uint32_t value)
{
    for (uint32_t entry : list)
        if (entry == value)
            return true;
    return false;
}

/// Stream types whose frames report no header length.
bool HasNoHeaderLength(uint32_t streamType)
{
    return streamType == QZ_STREAM_PS || streamType == QZ_STREAM_TS || streamType == QZ_STREAM_KVPS ||
           streamType == QZ_STREAM_HIKPS;
}

// Describes a picture cut into a grid of blocks. Without columns or rows it writes nothing. The
// grid and block size are written even when the position table is then rejected, so a reader
// cannot take the "blockpos_" keys for granted.
void WriteSliceGroup(const FrameInfo& frame, const ExtKVAVIFrameInfo& ext, DescriptionMap& map)
{
    const uint16_t columns = ext.blockColumns, rows = ext.blockRows;
    if (columns == 0 || rows == 0)
        return;
    map["n_slice"] = columns;
    map["m_slice"] = rows;
    // Replaces the picture size that BuildFrameEntries wrote earlier with the size of one block,
    // so this must run after it.
    map["width"] = ext.blockWidth;
    map["height"] = ext.blockHeight;
    // Widened first, because two 16-bit factors would be multiplied as int and could overflow it.
    const uint32_t count = uint32_t(columns) * rows;
    const uint16_t tableLength = ext.blockTableLength, tableOffset = ext.blockTableOffset;
    // Each entry takes 16 bytes. A grid of 3 by 2 needs a table length whose sixteenth is 6, so 96
    // fits and 80 does not.
    if (count != tableLength / 16u)
        return;
    const uint8_t* data = frame.frameData;
    // The table's place and length come from the stream: it must lie wholly inside the frame data.
    if (!data || uint64_t(tableOffset) + uint64_t(count) * 16 > frame.frameDataLength)
        return;
    const uint8_t* table = data + tableOffset;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = table + 16 * i;
        int16_t edges[4];
        int32_t offset;
        // Copied instead of read through a cast pointer, as the table may start at any byte. An
        // entry holds four 16-bit edges in bytes 0 to 7 and a 32-bit offset in bytes 8 to 11; the
        // last four bytes are not read.
        std::memcpy(edges, entry, sizeof edges);
        std::memcpy(&offset, entry + 8, sizeof offset);
        // Key numbers start at 1: the entry at table + 16 becomes "blockpos_left_2" and its
        // companions.
        const auto k = int32_t(i + 1);
        map[KeyWithIndex("blockpos_left_", k)] = edges[0];
        map[KeyWithIndex("blockpos_top_", k)] = edges[1];
        map[KeyWithIndex("blockpos_right_", k)] = edges[2];
        map[KeyWithIndex("blockpos_bottom_", k)] = edges[3];
        map[KeyWithIndex("blockdata_offset_", k)] = offset;
    }
}

// Each group has a gate field, and a zero gate leaves out all its keys, so callers tell absence by
// the missing key. Keys are matched by exact spelling: changing one letter hides the entry from
// whoever looks it up.
void WriteOptionalGroups(const FrameInfo& frame, const ExtKVAVIFrameInfo& ext, DescriptionMap& map)
{
    if (ext.fogPresent != 0) {
        map["fogthmode"] = int32_t(ext.fogThresholdMode);
        map["fogthintension"] = int32_t(ext.fogThresholdIntensity);
        map["fogairlightmode"] = int32_t(ext.fogAirLightMode);
        map["fogairlightintension"] = int32_t(ext.fogAirLightIntensity);
    }
    if (frame.svcLayers != 0) {
        map["svcalllevels"] = frame.svcLayers;
        map["svclevelorder"] = frame.svcLayerOrder;
    }
    if (frame.companyType != 0) {
        map["tpcompanytype"] = frame.companyType;
        map["tpstreamheaderlen"] = frame.companyHeaderLength;
    }
    if (frame.totalChannels != 0) {
        map["matotalchannels"] = frame.totalChannels;
        map["macurchannel"] = frame.currentChannel;
    }
    if (frame.encryptType != 0) {
        map["encrypttype"] = frame.encryptType;
        map["encryptlen"] = int32_t(frame.encryptLength);
        map["encryptoffset"] = frame.encryptOffset;
    }
    if (ext.customChangeType != 0) {
        map["customchangetype"] = ext.customChangeType;
        map["custonchangelen"] = ext.customChangeLength;
        map["custonchangevalue"] = ext.customChangeValue;
    }
    // The denominator is the gate, so a rate in the map never has a zero divisor: 30000 over 1001
    // is written, 25 over 0 is not.
    if (frame.rateDenominator != 0) {
        map["ratevalue"] = frame.rateNumerator;
        map["ratedenominator"] = frame.rateDenominator;
    }
    WriteSliceGroup(frame, ext, map);
    if (ext.fisheyeInstallStyle != 0) {
        map["fisheyegain"] = ext.fisheyeGain;
        map["fisheyedenoiselevel"] = ext.fisheyeDenoiseLevel;
        map["fishinstallstyle"] = ext.fisheyeInstallStyle;
        map["fisheyecircle_x"] = ext.fisheyeCircleX;
        map["fisheyecircle_y"] = ext.fisheyeCircleY;
        map["fisheyeradius"] = ext.fisheyeRadius;
        map["fisheyecorrectmode"] = ext.fisheyeCorrectMode;
    }
    if (ext.signatureSampleLength != 0) {
        map["digtalsignaturesamplelen"] = ext.signatureSampleLength;
        map["digtalsignatureencdeclen"] = ext.signatureDataLength;
        // Only algorithm 1 keeps its number; other values are reported as 0.
        map["digtalsignaturedigestalgorithm"] = ext.signatureDigestAlgorithm == 1 ? 1 : 0;
        map["digtalsignatureencryptalogrithm"] = ext.signatureEncryptAlgorithm == 1 ? 1 : 0;
        // The address travels as an integer. It points at the same bytes as the record and holds
        // only as long as they do.
        map["digtalsignatureencdecptr"] = int64_t(reinterpret_cast<uintptr_t>(ext.signatureData));
    }
    // Both sides must be nonzero, otherwise the whole ratio group is dropped.
    if (ext.ratioWidth != 0 && ext.ratioHeight != 0) {
        map["ratiowidth"] = ext.ratioWidth;
        map["ratioheigth"] = ext.ratioHeight;
        map["ratioencodewidth"] = ext.ratioEncodeWidth;
        map["ratioencodeheight"] = ext.ratioEncodeHeight;
    }
    if (frame.rotationAngle != 0)
        map["rotationangle"] = frame.rotationAngle;
    if (frame.programCount != 0) {
        map["programcount"] = frame.programCount;
        map["programnumber"] = frame.programNumber;
    }
}

} // namespace

// The result is a character code: 'V' is 86, 'A' 65, 'X' 88 and 'U' 85.
uint32_t ComponentFrameType(uint32_t frameType)
{
    switch (frameType) {
    case kFrameVideo: return 'V';
    case kFrameAudio: return 'A';
    case kFrameData: return 'X';
    default: return 'U';
    }
}

uint32_t ComponentSubType(uint32_t subType)
{
    return Lookup(kSubTypes, subType, 0);
}

// Codes mean different things for video and audio, so the frame type picks the mapping. Audio
// codes move in two blocks: 7 to 16 become 21 to 30, and 25 to 34 become 32 to 41. The result 0
// stands for no known encoding.
uint32_t ComponentEncodeType(uint32_t frameType, uint32_t encodeType)
{
    if (frameType == kFrameVideo)
        return Lookup(kVideoEncodes, encodeType, 0);
    if (frameType != kFrameAudio)
        return 0;
    if (encodeType >= 7 && encodeType <= 16)
        return encodeType + 14;
    if (encodeType == kEncodeG711U)
        return 31;
    if (encodeType >= 25 && encodeType <= 34)
        return encodeType + 7;
    return 0;
}

// Undoes the two audio shifts, so 21 returns to 7 and 41 to 34; video goes through the reverse
// table. Unlisted codes give 0.
uint32_t InternalEncodeType(bool video, uint32_t encodeType)
{
    if (video)
        return Lookup(kVideoEncodesBack, encodeType, 0);
    if (encodeType >= 21 && encodeType <= 30)
        return encodeType - 14;
    if (encodeType == kEncodeMpegAudio)
        return 22;
    if (encodeType >= 32 && encodeType <= 41)
        return encodeType - 7;
    return 0;
}

uint32_t ComponentStreamType(uint32_t streamType)
{
    // This range has the same numbers on both sides: 135 stays 135. Types above it are not in the
    // table and give 0, such as 155.
    if (streamType >= 129 && streamType <= 153)
        return streamType;
    return Lookup(kStreamTypes, streamType, 0);
}

// Codes 0 to 5 and 7 to 9 pass unchanged, 11 becomes 6 and 13 becomes 11. The rest, such as 6 or
// 12, fall to 10, which keeps component 6 for internal 11 alone.
uint32_t ComponentValidity(uint32_t valid)
{
    if (valid <= 5 || (valid >= 7 && valid <= 9))
        return valid;
    if (valid == 11)
        return 6;
    if (valid == 13)
        return 11;
    return 10;
}

// Returns 1, 2 or 3 after the list that holds the type, so 20 gives 1, 15 gives 2 and 7 gives 3.
// An unlisted type gives 0.
uint32_t ComponentParseType(uint32_t streamType)
{
    if (Listed(kParseStream, streamType))
        return 1;
    if (Listed(kParseFile, streamType))
        return 2;
    if (Listed(kParseBoth, streamType))
        return 3;
    return 0;
}

std::string KeyWithIndex(const char* prefix, int32_t n)
{
    return std::string(prefix) + std::to_string(n);
}

// Adds to the map without clearing it, so keys of an earlier frame survive if this one does not
// write them.
void BuildFrameEntries(CSievraDataImpl& data, const FrameInfo& frame, const ExtKVAVIFrameInfo& ext, DescriptionMap& map)
{
    const uint32_t frameType = frame.frameType, streamType = frame.streamType;
    map["frametype"] = ComponentFrameType(frameType);
    map["framesubtype"] = ComponentSubType(frame.subType);
    map["encodetype"] = ComponentEncodeType(frameType, frame.encodeType);
    map["streamtype"] = ComponentStreamType(streamType);
    // Stored as a signed 32-bit value: 4294967295 appears as -1, and a reader who wants the
    // unsigned number must cast it back.
    map["frameseq"] = int32_t(frame.frameSeq);
    map["valid"] = ComponentValidity(frame.valid);
    map["framedatalen"] = int32_t(frame.frameDataLength);
    map["framebodylen"] = int32_t(frame.bodyLength);
    // A body that starts 24 bytes into the frame data gives 24. CFileParserImpl::getFrameByIndex
    // adds this entry to "fileoffset", so for the types that report 0 its payload and frame
    // positions are the same.
    map["headerlen"] = HasNoHeaderLength(streamType) ? 0 : int64_t(frame.body - frame.frameData);
    if (frameType == kFrameVideo) {
        map["rate"] = int32_t(frame.frameRate);
        map["width"] = int32_t(frame.width);
        map["height"] = int32_t(frame.height);
        const uint32_t interlace = frame.deinterlace;
        // 0 and 1 pass through, and larger values are reported as 2.
        map["deinterlace"] = interlace <= 1 ? interlace : 2;
    } else if (frameType == kFrameAudio) {
        map["samplespersec"] = int32_t(frame.samplesPerSec);
        map["bitspersample"] = int32_t(frame.bitsPerSample);
        map["channels"] = int32_t(frame.channels);
        map["bitspersec"] = frame.bitsPerSec;
    }
    const QZ_TIME time = frame.time;
    // A time of seven zeros counts as no time and leaves the keys out. One nonzero field is enough
    // to write all seven.
    if (time.year || time.month || time.day || time.hour || time.minute || time.second || time.millisecond) {
        map["year"] = time.year;
        map["month"] = time.month;
        map["day"] = time.day;
        map["hour"] = time.hour;
        map["minute"] = time.minute;
        map["second"] = time.second;
        map["millisecond"] = time.millisecond;
    }
    map["timestamp"] = int32_t(frame.timestamp);
    // Comes after the video entries because the slice group overwrites "width" and "height".
    WriteOptionalGroups(frame, ext, map);
    data.Set(frame.frameData, frame.frameDataLength, frame.body, frame.bodyLength);
}

// Together with "headerlen" these entries let getFrameByIndex find the frame again. The payload
// position has no key of its own, as it is rebuilt from offset plus header length.
void BuildIndexEntries(const IndexInfo& index, DescriptionMap& map)
{
    map["fileoffset"] = int64_t(index.framePosition);
    map["fileindex"] = int64_t(index.index);
}

// Before the first summary arrives the record is all zeros, and so are these entries. The start
// and end times and the audio-only flag are not passed on.
void BuildFileEntries(const FileInfo& info, DescriptionMap& map)
{
    map["filelength"] = int64_t(info.fileLength);
    map["fileduration"] = info.duration;
    map["createtime"] = info.createTime;
    map["framecount"] = info.frameCount;
    map["videocount"] = info.videoFrameCount;
    map["audiocount"] = info.audioFrameCount;
    map["keyframecount"] = info.keyFrameCount;
    map["maxframesize"] = info.largestFrameSize;
}

// Expects both output records zeroed by the caller, because ext may stay untouched. Pointers are
// copied, not the bytes behind them, so the result lives no longer than the input's buffers.
void RebuildFrame(const QZ_FRAME_INFO& in, FrameInfo& frame, ExtKVAVIFrameInfo& ext)
{
    frame.frameType = in.frameType;
    frame.subType = in.subType;
    frame.encodeType = in.encodeType;
    frame.streamType = in.streamType;
    frame.body = in.body;
    frame.bodyLength = in.bodyLength;
    frame.frameData = in.frameData;
    frame.frameDataLength = in.frameDataLength;
    frame.time = in.time;
    frame.timestamp = in.timestamp;
    frame.frameSeq = in.frameSeq;
    frame.valid = in.valid;
    frame.frameRate = in.frameRate;
    frame.width = in.width;
    frame.height = in.height;
    frame.deinterlace = in.deinterlace;
    frame.samplesPerSec = in.samplesPerSec;
    frame.bitsPerSample = in.bitsPerSample;
    frame.channels = in.channels;
    frame.bitsPerSec = in.bitsPerSec;
    frame.svcLayers = in.svcLayers;
    frame.svcLayerOrder = in.svcLayerOrder;
    frame.companyType = in.companyType;
    frame.companyHeaderLength = in.companyHeaderLength;
    frame.totalChannels = in.totalChannels;
    frame.currentChannel = in.currentChannel;
    frame.encryptType = in.encryptType;
    frame.encryptLength = in.encryptLength;
    frame.encryptOffset = in.encryptOffset;
    frame.rateNumerator = in.rateNumerator;
    frame.rateDenominator = in.rateDenominator;
    frame.rotationAngle = in.rotationAngle;
    frame.programCount = in.programCount;
    frame.programNumber = in.programNumber;
    const uint32_t subType = in.subType, streamType = in.streamType;
    const bool keyFrame = in.frameType == kFrameVideo && IsKeySubType(subType);
    // The extended fields are taken over only for video key frames of these four stream types. For
    // other frames ext keeps its zeros, which closes the gates in WriteOptionalGroups: an audio
    // frame gets no fog, fisheye or signature keys.
    if (!keyFrame || (streamType != QZ_STREAM_KVAV && streamType != QZ_STREAM_QBAV && streamType != QZ_STREAM_ZRAV &&
                      streamType != QZ_STREAM_SVC))
        return;
    ext.fogPresent = in.fogPresent;
    ext.fogThresholdMode = in.fogThresholdMode;
    ext.fogThresholdIntensity = in.fogThresholdIntensity;
    ext.fogAirLightMode = in.fogAirLightMode;
    ext.fogAirLightIntensity = in.fogAirLightIntensity;
    ext.customChangeType = in.customChangeType;
    ext.customChangeLength = in.customChangeLength;
    ext.customChangeValue = in.customChangeValue;
    ext.blockColumns = in.blockColumns;
    ext.blockRows = in.blockRows;
    ext.blockWidth = in.blockWidth;
    ext.blockHeight = in.blockHeight;
    ext.blockTableOffset = in.blockTableOffset;
    ext.blockTableLength = in.blockTableLength;
    ext.fisheyeGain = in.fisheyeGain;
    ext.fisheyeDenoiseLevel = in.fisheyeDenoiseLevel;
    ext.fisheyeInstallStyle = in.fisheyeInstallStyle;
    ext.fisheyeCorrectMode = in.fisheyeCorrectMode;
    ext.fisheyeCircleX = in.fisheyeCircleX;
    ext.fisheyeCircleY = in.fisheyeCircleY;
    ext.fisheyeRadius = in.fisheyeRadius;
    ext.ratioWidth = in.ratioWidth;
    ext.ratioHeight = in.ratioHeight;
    ext.ratioEncodeWidth = in.ratioEncodeWidth;
    ext.ratioEncodeHeight = in.ratioEncodeHeight;
    ext.signatureSampleLength = in.signatureSampleLength;
    ext.signatureDataLength = in.signatureDataLength;
    ext.signatureDigestAlgorithm = in.signatureDigestAlgorithm;
    ext.signatureEncryptAlgorithm = in.signatureEncryptAlgorithm;
    ext.signatureData = in.signatureData;
}

} // namespace Korvel::Sievra

/*
 * Packs video, audio and data frames into framed records: a header, a run of small extension
 * records, the payload and a trailer. Input does the common work: it takes the payload as views in
 * m_pieces, lets StartVideo, StartAudio or StartData fill the header and the extension, and then
 * Assemble joins the parts. The header, extension and pieces belong to the current frame, while
 * the picture format, the counters and the dates carry over to later ones. Encryption and the
 * attachment header change m_pieces, so they come before the extension, whose check value covers
 * the final bytes. Video is refused until a key picture has set m_video.
 */
#include "KavPacket.h"

#include "Log.h"
#include "common/Crc32.h"
#include "common/FrameCodes.h"
#include "common/KavFormat.h"
#include "tool/FrameCodes.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

namespace Korvel::Wrapton {
namespace {

// The first size of m_scratch; Encrypt enlarges it when a region is longer.
constexpr uint32_t kScratchSize = 10240;

// A codec without a code in the format cannot be written, so IsFrameSupported refuses it before
// any state changes.
bool HasVideoCodec(uint32_t encodeType)
{
    return Kav::VideoCodecCode(encodeType) != 0;
}

/// The kind byte of a video frame; 0 for a sub type that no reader takes.
uint8_t VideoKind(uint32_t encodeType, uint32_t subType)
{
    // The codec decides before the sub type does, so an MJPEG frame gets a kind whatever its sub
    // type.
    if (encodeType == kEncodeMjpeg)
        return Kav::kKindJpeg;
    if (IsKeySubType(subType))
        return Kav::kKindKey;
    if (subType == kSubPredicted || subType == kSubPredictedB)
        return Kav::kKindPredicted;
    if (subType == kSubBidirectional)
        return Kav::kKindBidirectional;
    return 0;
}

// Tells apart sub types that share a kind byte: kSubPredicted and kSubPredictedB both become
// kKindPredicted, with 0 and 1 here.
uint8_t VideoSubKind(uint32_t subType)
{
    return subType == kSubKeyB || subType == kSubPredictedB ? 1 : subType == kSubKeyC ? 2 : 0;
}

/// Data sub types 4 to 6 are attachments; 11 is written as 15, which readers take as 0.
uint8_t DataSubKind(uint32_t subType)
{
    switch (subType) {
    case 4:
    case 5:
    case 6: return Kav::kAttachmentSubKind;
    case 7: return 5;
    case 11: return 15;
    default: return 0;
    }
}

/// The local date of `seconds`, or nothing when the C library cannot convert it or its year does not fit the
/// packed date's six bits (2000 to 2063); the writer then dates the frame by the system time.
std::optional<Kav::PackedTime> LocalDate(int64_t seconds)
{
    const time_t time = time_t(seconds);
    std::tm local{};
    if (!localtime_r(&time, &local) || local.tm_year < 100 || local.tm_year > 163)
        return std::nullopt;
    // The C library counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become
    // January 2024.
    return Kav::PackedTime{uint32_t(local.tm_year + 1900), uint32_t(local.tm_mon + 1), uint32_t(local.tm_mday),
                           uint32_t(local.tm_hour),        uint32_t(local.tm_min),     uint32_t(local.tm_sec)};
}

constexpr WTCapacityInfo Entry(uint32_t codec)
{
    return {codec, {}};
}

constexpr WTCapacityInfo kVideoCapacity[] = {Entry(4), Entry(1),  Entry(12),  Entry(3),
                                             Entry(9), Entry(35), Entry(129), Entry(11)};
constexpr WTCapacityInfo kAudioCapacity[] = {Entry(14), Entry(22), Entry(26), Entry(31), Entry(16),
                                             Entry(11), Entry(34), Entry(25), Entry(30), Entry(29),
                                             Entry(28), Entry(27), Entry(8),  Entry(32), Entry(33)};
// The lists for GetPacketCapacityCPP use other numbers than those for GetPacketCapacityC, so the
// two pairs cannot be exchanged.
constexpr WTCapacityInfo kVideoCapacityCpp[] = {Entry(2), Entry(1), Entry(5),  Entry(3),
                                                Entry(6), Entry(7), Entry(13), Entry(4)};
constexpr WTCapacityInfo kAudioCapacityCpp[] = {Entry(28), Entry(31), Entry(33), Entry(38), Entry(30),
                                                Entry(25), Entry(41), Entry(32), Entry(37), Entry(36),
                                                Entry(35), Entry(34), Entry(22), Entry(39), Entry(40)};

// Takes the tables as array references, so that each count comes from the table itself. The caller
// receives a pointer to constant static storage and must not free it. Kind 0 asks for video and 1
// for audio; another kind leaves both outputs untouched.
template <size_t V, size_t A>
uint32_t Capacity(const WTCapacityInfo (&video)[V], const WTCapacityInfo (&audio)[A], uint32_t kind,
                  const WTCapacityInfo** entries, uint32_t* count)
{
    if (!entries || !count)
        return WT_BAD_ARGUMENT;
    if (kind == 0) {
        *entries = video;
        *count = V;
    } else if (kind == 1) {
        *entries = audio;
        *count = A;
    } else {
        WT_LOG(Platform::kLogWarn, "Unknow capacity type.\n");
        return WT_BAD_ARGUMENT;
    }
    return WT_OK;
}

/// `pieces` with the bytes from `offset` on replaced by `replacement`.
void Splice(const std::vector<ByteView>& pieces, uint64_t offset, ByteView replacement, std::vector<ByteView>& out)
{
    // The output must be another vector than `pieces`, since it is cleared before the input is
    // read. Only views are rearranged, so the bytes behind both the pieces and the replacement
    // must outlive the result.
    out.clear();
    const uint64_t end = offset + replacement.size();
    uint64_t position = 0;
    // With pieces of 10 and 10 bytes, offset 5 and 10 new bytes, the first piece gives its 5
    // leading bytes and then the replacement, and the second gives its last 5 bytes, from 15 on.
    for (ByteView piece : pieces) {
        const uint64_t pieceEnd = position + piece.size();
        if (position < offset)
            out.push_back(piece.first(size_t(std::min(pieceEnd, offset) - position)));
        // True for just one piece, the one that holds `offset`, so a region that spans several
        // pieces is still inserted once.
        if (position <= offset && offset < pieceEnd)
            out.push_back(replacement);
        if (pieceEnd > end)
            out.push_back(piece.subspan(size_t(std::max(position, end) - position)));
        position = pieceEnd;
    }
}

} // namespace

// The variant is limited to 0 to 2 because Assemble uses it as an index for the magic and the
// trailer tag.
CKavPacket::CKavPacket(uint32_t packageType, const PackageCallbacks* callbacks, uint32_t variant)
    : CPackage(packageType, callbacks), m_variant(std::min<uint32_t>(variant, 2)), m_timeBase(GetUnixTime())
{
    m_pieces.reserve(16);
    m_splice.reserve(16);
}

// Takes over only the fields that are set, so a second header with zeros keeps the earlier
// settings. A null header is accepted and changes nothing.
uint32_t CKavPacket::InputHeader(const WTHeaderInfo* header, uint32_t)
{
    if (!header)
        return WT_OK;
    if (header->useSystemTime)
        m_useSystemTime = true;
    if (header->timeScale)
        m_timeScale = header->timeScale;
    // The length is that of the whole custom record, tag and length byte included, as
    // AddCustomData uses it.
    if (header->osdFlag) {
        m_customPresent = true;
        m_customLength = header->osdLength;
    }
    // The field counts from 1 so that 0 can mean "not given": 1 selects method 0, 2 selects method
    // 1.
    if (header->checkType)
        m_checkMethod = uint8_t(header->checkType - 1);
    if (header->noCheck == 1)
        m_noCheck = true;
    return WT_OK;
}

// Lets through just the three frame types that Input knows how to start. Its last branch relies on
// this: what is neither video nor audio there is data.
bool CKavPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    if (!frame)
        return false;
    switch (frame->frameType) {
    case kFrameVideo: return HasVideoCodec(frame->encodeType);
    case kFrameAudio: return frame->encodeType != 0;
    case kFrameData: return true;
    default: return false;
    }
}

uint32_t CKavPacket::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return Capacity(kVideoCapacity, kAudioCapacity, kind, entries, count);
}

uint32_t CKavPacket::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return Capacity(kVideoCapacityCpp, kAudioCapacityCpp, kind, entries, count);
}

uint32_t CKavPacket::InputData(const WTFrameInfo* frame, void*)
{
    return Input(frame, {});
}

// The assembled frame is built in the caller's packet and is also passed to Deliver, unlike the
// form with a packet list.
uint32_t CKavPacket::InputData(const WTFrameInfo* frame, Memory::CPacket& packet)
{
    return Input(frame, {.packet = &packet});
}

// The list arrives as an integer that holds a pointer to a PacketList. A null or empty list falls
// back to the frame's own data pointer, and the result is then delivered as in the other calls.
uint32_t CKavPacket::InputDataEx(uint64_t payloadList, const WTFrameInfo* frame, Memory::CPacket& packet)
{
    const auto* list = reinterpret_cast<const PacketList*>(uintptr_t(payloadList));
    return Input(frame, {.packet = &packet, .list = list && !list->empty() ? list : nullptr});
}

uint32_t CKavPacket::SetEncryptType(uint32_t type, const uint8_t* key, uint32_t length)
{
    // The old key goes first, so a call that fails leaves encryption off instead of going on with
    // the previous key. A null or empty key is the way to turn encryption off.
    m_encryptor.reset();
    if (key && length) {
        if (type != 0)
            return WT_BAD_ARGUMENT;
        auto aes = std::make_unique<CAes>();
        if (!aes->SetKey(key, length))
            return WT_BAD_ARGUMENT;
        m_encryptor = std::move(aes);
    }
    if (m_scratch.empty())
        m_scratch.resize(kScratchSize);
    return WT_OK;
}

// Both the checks and the order matter here: the payload is collected and measured first, because
// the Start methods read m_pieces and m_payloadLength, and Assemble needs all that they set. The
// pieces point into the caller's memory and are good for this call only.
uint32_t CKavPacket::Input(const WTFrameInfo* frame, Target target)
{
    if (!frame)
        return WT_BAD_ARGUMENT;
    if (!IsFrameSupported(frame)) {
        WT_LOG(Platform::kLogInfo, "Frame encodetype unsupport! frame_type:%d encodetype:%d\n", frame->frameType,
               frame->encodeType);
        return WT_FRAME_REFUSED;
    }
    m_pieces.clear();
    if (target.list) {
        uint64_t total = 0;
        for (const Memory::CPacket& packet : *target.list) {
            total += packet.size();
            // Empty packets add no piece, so a list with a single filled packet counts as one
            // contiguous payload in AudioDuration.
            if (packet.size() != 0)
                m_pieces.push_back({packet.getBuffer(), packet.size()});
        }
        // The frame's length is what the header will state, so a list that holds more or fewer
        // bytes is refused.
        if (total != frame->length)
            return WT_BAD_ARGUMENT;
    } else {
        if (!frame->data || frame->length == 0)
            return WT_BAD_ARGUMENT;
        m_pieces.push_back({frame->data, frame->length});
    }
    m_payloadLength = frame->length;
    // Cleared for every frame, since not all fields are set by each type; an audio frame, for
    // instance, leaves the sub kind at 0.
    m_header.fill(0);
    m_encrypted = false;

    const uint32_t frameType = frame->frameType;
    if (frameType == kFrameVideo) {
        if (const uint32_t result = StartVideo(*frame); result != WT_OK)
            return result;
    } else if (frameType == kFrameAudio) {
        StartAudio(*frame);
    } else {
        StartData(*frame);
    }
    const uint32_t result = Assemble(target);
    // The video number advances only after a successful assembly, so a video frame that fails here
    // leaves its number to the next one. The audio and data counters have already moved on in
    // their Start methods.
    if (result == WT_OK && frameType == kFrameVideo)
        ++m_videoCounter;
    return result;
}

// Fills the header and the description of a picture. Both refusals come before any member is
// changed, so the description of the last good frame stays readable.
uint32_t CKavPacket::StartVideo(const WTFrameInfo& frame)
{
    const uint8_t kind = VideoKind(frame.encodeType, frame.subType);
    if (kind == 0)
        return WT_BAD_ARGUMENT;
    const bool key = IsKeyOrJpegSubType(frame.subType);
    if (!key && !m_video.valid)
        return WT_BAD_ARGUMENT;
    // Later pictures take their size, interlace and codec record from this key picture, not from
    // their own fields.
    if (key)
        m_video = {true, frame.encodeType, frame.interlace, frame.width, frame.height, frame.frameRate};

    m_description = {};
    m_description.valid = 1;
    m_description.frameType = frame.frameType;
    m_description.subType = frame.subType;
    // Has to run before BuildExtension: the data check is taken over the payload as it will be
    // written, and the encryption record depends on m_encrypted.
    Encrypt(frame);

    m_header[Kav::kKindAt] = kind;
    m_header[Kav::kSubKindAt] = VideoSubKind(frame.subType);
    BuildExtension(frame);
    // A sequence number from the caller replaces the counter, and later frames without one count
    // on from it.
    if (frame.sequence)
        m_videoCounter = frame.sequence;
    StoreU32LE(&m_header[Kav::kSequenceAt], m_videoCounter);

    // The header has 16 bits for this, so the value starts again at 0 after 65535.
    uint32_t milliseconds = frame.timestamp & 0xFFFF;
    // Without a timestamp the time follows from the picture's number: at rate 25, number 3 gives 2
    // * 1000 / 25 = 80. It is computed anew from the number each time, so rounding does not add
    // up.
    if (frame.timestamp == 0 && m_video.frameRate != 0)
        milliseconds = uint32_t(uint64_t(m_videoCounter - 1) * 1000 / m_video.frameRate) & 0xFFFF;
    // Data frames without a timestamp are given this value.
    m_lastVideoMilliseconds = milliseconds;
    StoreU16LE(&m_header[Kav::kMillisecondsAt], uint16_t(milliseconds));

    const uint32_t date = VideoDate(frame);
    StoreU32LE(&m_header[Kav::kTimeAt], date);
    SetDescriptionDate(date, 48);
    m_description.pts = m_description.dts = frame.timestamp;
    m_description.one = 1;
    m_description.encodeType = frame.encodeType;
    m_description.widthOrChannels = m_video.width;
    m_description.heightOrBitsPerSample = m_video.height;
    m_description.frameRateOrSampleRate = frame.frameRate;
    return WT_OK;
}

// Fills the header and the description of a sound frame. In the description the bit rate takes the
// first four bytes of the tail, so the date begins at 52 here and at 48 for video.
void CKavPacket::StartAudio(const WTFrameInfo& frame)
{
    m_description = {};
    m_description.valid = 1;
    m_description.frameType = frame.frameType;
    m_description.subType = frame.subType;
    // Timed from the clear payload: encryption would hide the frame headers that AAC and MPEG audio are timed by.
    const double duration = frame.timestamp == 0 ? AudioDuration(frame) : 0;
    Encrypt(frame);

    m_header[Kav::kKindAt] = Kav::kKindAudio;
    BuildExtension(frame);
    if (frame.sequence)
        m_audioCounter = frame.sequence;
    StoreU32LE(&m_header[Kav::kSequenceAt], m_audioCounter++);

    uint32_t milliseconds = frame.timestamp & 0xFFFF;
    if (frame.timestamp == 0) {
        // The frame gets the time reached before it; its own duration moves the clock for the next
        // one.
        milliseconds = m_audioMilliseconds & 0xFFFF;
        const double whole = double(uint64_t(duration));
        m_audioMilliseconds += uint32_t(whole);
        m_audioFraction += duration - whole;
        // Carries the parts of milliseconds that the integer clock drops. With 20.4 ms per frame
        // the fraction reaches 1.2 at the third frame, which adds one: the clock stands at 61 and
        // 0.2 is kept.
        if (m_audioFraction > 1.0) {
            m_audioMilliseconds += 1;
            m_audioFraction -= 1.0;
        }
    }
    StoreU16LE(&m_header[Kav::kMillisecondsAt], uint16_t(milliseconds));

    const uint32_t date = VideoDate(frame);
    StoreU32LE(&m_header[Kav::kTimeAt], date);
    m_description.pts = m_description.dts = frame.timestamp;
    m_description.one = 1;
    m_description.encodeType = frame.encodeType;
    m_description.widthOrChannels = frame.channels;
    m_description.heightOrBitsPerSample = frame.bitsPerSample;
    m_description.frameRateOrSampleRate = frame.samplesPerSec;
    StoreU32LE(m_description.tail48, frame.bitRate);
    SetDescriptionDate(date, 52);
}

// Fills the header of a data frame. Data is not encrypted, and its date is worked out here without
// touching the one that video and sound share.
void CKavPacket::StartData(const WTFrameInfo& frame)
{
    m_description = {};
    m_header[Kav::kKindAt] = Kav::kKindData;
    const uint8_t subKind = frame.subType <= 24 ? DataSubKind(frame.subType) : 0;
    m_header[Kav::kSubKindAt] = subKind;

    if (subKind == Kav::kAttachmentSubKind) {
        static constexpr const char* kKinds[] = {"TEXT", "JPEG", "BMP "};
        // All three names are four bytes long, "BMP " with its space, because exactly four are
        // copied. Sub type 5 takes index 1, "JPEG".
        const char* kind = frame.subType >= 4 && frame.subType <= 6 ? kKinds[frame.subType - 4] : "TEXT";
        uint32_t crc = 0;
        // Each piece continues from the previous result, so a split payload gives the CRC of the
        // joined bytes.
        for (ByteView piece : m_pieces)
            crc = Crc32(piece, crc);
        std::memcpy(m_attachmentHeader.data(), kind, 4);
        StoreU32LE(&m_attachmentHeader[4], crc);
        // The checksum and this length describe the payload alone, so both are taken before the
        // attachment header is put in front and counted.
        StoreU32LE(&m_attachmentHeader[8], m_payloadLength);
        m_pieces.insert(m_pieces.begin(), ByteView(m_attachmentHeader));
        m_payloadLength += Kav::kAttachmentHeaderSize;
    }
    BuildExtension(frame);

    StoreU16LE(&m_header[Kav::kMillisecondsAt], uint16_t(frame.timestamp ? frame.timestamp : m_lastVideoMilliseconds));
    if (frame.sequence)
        m_dataCounter = frame.sequence;
    StoreU32LE(&m_header[Kav::kSequenceAt], m_dataCounter++);

    uint32_t date = 0;
    if (frame.time) {
        if (const auto local = LocalDate(frame.time)) {
            date = Kav::PackTime(*local);
        } else {
            m_timeBase = GetUnixTime();
            date = PackKvavTime(m_timeBase);
        }
    } else {
        // Without a time of its own the frame takes m_timeBase, the system time as last read by
        // the writer, which may be as old as its construction.
        date = PackKvavTime(m_timeBase);
    }
    StoreU32LE(&m_header[Kav::kTimeAt], date);
}

// Works on a copy of the frame record that points at the bytes in m_pieces. It must be called
// before Encrypt, and its gathered copy is finished with when Encrypt uses m_gather again.
double CKavPacket::AudioDuration(const WTFrameInfo& frame)
{
    // AAC and MPEG audio are timed by the frame headers in the payload, so the duration must read the bytes being
    // written: with a packet list those are the packets', and the record's own pointer may be null or shorter.
    WTFrameInfo written = frame;
    written.length = m_payloadLength;
    if (m_pieces.size() == 1) {
        written.data = m_pieces[0].data();
    } else if (m_pieces.size() > 1 && (frame.encodeType == kEncodeAac || frame.encodeType == kEncodeMpegAudio)) {
        m_gather.resize(std::max<size_t>(m_gather.size(), m_payloadLength));
        uint8_t* to = m_gather.data();
        for (ByteView piece : m_pieces)
            to = CopyBytes(to, piece);
        written.data = m_gather.data();
    } else {
        written.data = nullptr; // the other codecs are timed by the length alone
    }
    return GetAudioFrameDuration(&written);
}

// Gives video and sound frames their packed date through one shared m_lastDate. The frame's own
// time comes first; a frame without one repeats the last date if an earlier frame had a time, and
// otherwise the system clock is read. With m_useSystemTime set, the frame times are ignored.
uint32_t CKavPacket::VideoDate(const WTFrameInfo& frame)
{
    if (!m_useSystemTime && frame.time != 0) {
        m_frameTimeSeen = true;
        if (const auto local = LocalDate(frame.time)) {
            m_lastDate = Kav::PackTime(*local);
        } else {
            m_timeBase = GetUnixTime();
            m_lastDate = PackKvavTime(m_timeBase);
        }
    } else if (!m_useSystemTime && m_frameTimeSeen) {
        // A frame without a time of its own, in a stream that has them, keeps the last date.
    } else {
        m_timeBase = GetUnixTime();
        m_systemTimeInUse = true;
        m_lastDate = PackKvavTime(m_timeBase);
    }
    return m_lastDate;
}

// Unpacks the date that went into the header, so the two agree. `offset` counts from the start of
// the description and may not be below 48, where the tail begins; the year is stored from 2000, so
// 2024 becomes 24.
void CKavPacket::SetDescriptionDate(uint32_t packed, uint32_t offset)
{
    const Kav::PackedTime date = Kav::UnpackTime(packed);
    uint8_t* to = m_description.tail48 + (offset - 48);
    to[0] = uint8_t(date.year - 2000);
    to[1] = uint8_t(date.month);
    to[2] = uint8_t(date.day);
    to[3] = uint8_t(date.hour);
    to[4] = uint8_t(date.minute);
    to[5] = uint8_t(date.second);
}

// Encrypts one region of the payload and leaves the rest as it is. m_encrypted is set only at the
// end, so the extension names a region just when it has really been replaced.
void CKavPacket::Encrypt(const WTFrameInfo& frame)
{
    if (!m_encryptor)
        return;
    const uint32_t offset = frame.encryptOffset;
    if (offset >= m_payloadLength)
        return;
    // The region is cut at the end of the payload: offset 100 and length 500 in a payload of 400
    // bytes give 300.
    const uint32_t length = std::min(frame.encryptLength, m_payloadLength - offset);
    if (m_scratch.size() < length)
        m_scratch.resize(length);
    // Goes in as the room in m_scratch and comes back as the number of bytes written.
    uint32_t produced = uint32_t(m_scratch.size());
    const bool byPointer = m_pieces.size() == 1 && m_pieces[0].data() == frame.data;
    const uint8_t* region = nullptr;
    if (byPointer) {
        region = frame.data + offset;
    } else {
        // A payload from a packet list: the region is gathered, encrypted and written in place of its clear bytes.
        m_gather.resize(std::max<size_t>(m_gather.size(), length));
        uint64_t position = 0;
        uint8_t* to = m_gather.data();
        for (ByteView piece : m_pieces) {
            // The overlap of this piece and the region. For offset 6 and length 8 over two pieces
            // of 10 bytes, the first gives 6 to 10 and the second 10 to 14.
            const uint64_t from = std::max<uint64_t>(position, offset);
            const uint64_t until = std::min<uint64_t>(position + piece.size(), uint64_t(offset) + length);
            if (from < until)
                to = CopyBytes(to, piece.subspan(size_t(from - position), size_t(until - from)));
            position += piece.size();
        }
        region = m_gather.data();
    }
    if (!m_encryptor->Encrypt(region, length, m_scratch.data(), &produced) || produced > length)
        return;
    if (byPointer) {
        // The caller's payload is encrypted in place, as readers of the caller's buffer expect.
        std::memcpy(const_cast<uint8_t*>(region), m_scratch.data(), produced);
        const_cast<WTFrameInfo&>(frame).encryptLength = length;
    } else {
        Splice(m_pieces, offset, {m_scratch.data(), produced}, m_splice);
        m_pieces.swap(m_splice);
    }
    m_encrypted = true;
    m_encryptOffset = uint16_t(offset);
    m_encryptLength = length;
}

// Hands out the next `length` bytes of the extension, zeroed, so callers set only the fields that
// matter. When the room is too small it returns null and uses nothing up; the caller then leaves
// that record out and a shorter one may still fit.
uint8_t* CKavPacket::Record(uint64_t length)
{
    if (length > m_extension.size() - m_extensionLength)
        return nullptr;
    uint8_t* record = m_extension.data() + m_extensionLength;
    std::memset(record, 0, size_t(length));
    m_extensionLength += uint32_t(length);
    return record;
}

// Adds the records that describe the picture format. Key and MJPEG pictures carry size and codec;
// a predicted or bidirectional picture carries the codec record only while its rate differs from
// the key picture's.
void CKavPacket::AddVideoRecords(const WTFrameInfo& frame)
{
    const uint8_t codec = Kav::VideoCodecCode(m_video.encodeType);
    auto pictureSize = [&] {
        const uint8_t interlace = uint8_t(2 - m_video.interlace);
        // The short form stores eighths in one byte each, so both sides must divide by 8 and stay
        // below 2048, as 2048 / 8 = 256 no longer fits. 1920 x 1080 becomes 240 and 135; 2560 x
        // 1440 takes the long form.
        const bool small =
            m_video.width % 8 == 0 && m_video.height % 8 == 0 && m_video.width < 2048 && m_video.height < 2048;
        if (small) {
            if (uint8_t* r = Record(4)) {
                r[0] = Kav::kRecordPictureSize;
                r[1] = interlace;
                r[2] = uint8_t(m_video.width / 8);
                r[3] = uint8_t(m_video.height / 8);
            }
        } else if (uint8_t* r = Record(8)) {
            r[0] = Kav::kRecordLongPictureSize;
            r[1] = interlace;
            StoreU16LE(r + 4, uint16_t(m_video.width));
            StoreU16LE(r + 6, uint16_t(m_video.height));
        }
    };
    auto videoCodec = [&](uint32_t rate) {
        if (uint8_t* r = Record(4)) {
            r[0] = Kav::kRecordVideoCodec;
            r[2] = codec;
            r[3] = uint8_t(rate);
        }
    };
    const uint32_t subType = frame.subType;
    if ((subType == kSubPredicted || subType == kSubBidirectional) && frame.frameRate != m_video.frameRate) {
        videoCodec(frame.frameRate);
    } else if (frame.encodeType == kEncodeMjpeg || IsKeySubType(subType)) {
        pictureSize();
        videoCodec(m_video.frameRate);
        // Room for both records is checked first, so they are written together or not at all, and
        // neither Record call can return null.
        if (frame.fisheyeInstallStyle != 0 && m_extension.size() - m_extensionLength >= 16) {
            uint8_t* install = Record(8);
            install[0] = Kav::kRecordFisheyeInstall;
            install[3] = frame.fisheyeInstallStyle;
            uint8_t* correction = Record(8);
            correction[0] = Kav::kRecordFisheyeCorrection;
            correction[1] = frame.fisheyeCorrectMode;
            StoreU16LE(correction + 2, frame.fisheyeCircleX);
            StoreU16LE(correction + 4, frame.fisheyeCircleY);
            StoreU16LE(correction + 6, frame.fisheyeRadius);
        }
    } else if (subType == kSubPredictedB) {
        pictureSize();
        videoCodec(frame.frameRate);
    }
}

// Writes the caller's custom data. It is kept in m_customData, so later frames that qualify but
// bring none repeat the last data. Ten bytes give a record of 12.
void CKavPacket::AddCustomData(const WTFrameInfo& frame)
{
    if (frame.customData && frame.customDataLength >= 1 && frame.customDataLength <= 255) {
        m_customPresent = true;
        // The length byte counts the tag and itself; 254 and 255 bytes of data wrap it and write no record.
        m_customLength = uint8_t(frame.customDataLength + 2);
        std::memcpy(m_customData.data(), frame.customData, frame.customDataLength);
    }
    if (!m_customPresent || m_customLength < 3)
        return;
    if (uint8_t* r = Record(m_customLength)) {
        r[0] = Kav::kRecordCustomData;
        r[1] = m_customLength;
        std::memcpy(r + 2, m_customData.data(), m_customLength - 2u);
    }
}

// Builds the extension from its start for one frame, in a fixed order of records. When the room
// runs short, earlier records win. It needs the final m_pieces and, for pictures, an up-to-date
// m_video.
void CKavPacket::BuildExtension(const WTFrameInfo& frame)
{
    m_extensionLength = 0;
    const uint32_t frameType = frame.frameType;
    if (frameType == kFrameVideo) {
        AddVideoRecords(frame);
    } else if (frameType == kFrameAudio) {
        const uint8_t codec = Kav::AudioCodecCode(frame.encodeType);
        const uint8_t rate = Kav::SampleRateIndex(frame.samplesPerSec);
        if (uint8_t* r = Record(4)) {
            r[0] = Kav::kRecordAudio;
            r[1] = uint8_t(frame.channels);
            r[2] = codec;
            r[3] = rate;
        }
        // The bit rate has no place in the short record, so it comes in a longer one that repeats
        // the other fields.
        if (frame.bitRate != 0)
            if (uint8_t* r = Record(8)) {
                r[0] = Kav::kRecordLongAudio;
                r[1] = 8;
                r[2] = uint8_t(frame.channels);
                r[3] = codec;
                r[4] = rate;
                r[5] = Kav::BitRateCode(frame.bitRate);
            }
    }
    if (!m_noCheck)
        if (uint8_t* r = Record(8)) {
            DataCheck check(m_checkMethod);
            // Runs over the pieces as they will be written, with encrypted bytes and an attachment
            // header included.
            for (ByteView piece : m_pieces)
                check.Add(piece);
            r[0] = Kav::kRecordDataCheck;
            StoreU32LE(r + 1, check.Value());
            r[7] = m_checkMethod;
        }
    if (m_encrypted)
        if (uint8_t* r = Record(8)) {
            r[0] = Kav::kRecordPartialEncryption;
            StoreU16LE(r + 2, m_encryptOffset);
            StoreU32LE(r + 4, m_encryptLength);
        }
    if (frame.gridFlag && frame.gridEntries) {
        // Multiplied in 64 bits so that large counts cannot wrap and pass the room check; 2
        // columns and 3 rows need 96 bytes and the 8 before them.
        const uint64_t entries = uint64_t(frame.gridColumns) * frame.gridRows * 16;
        if (uint8_t* r = Record(8 + entries)) {
            r[0] = Kav::kRecordPictureGrid;
            r[1] = uint8_t(frame.gridColumns);
            r[2] = uint8_t(frame.gridRows);
            StoreU16LE(r + 3, uint16_t(m_video.width));
            StoreU16LE(r + 5, uint16_t(m_video.height));
            std::memcpy(r + 8, frame.gridEntries, size_t(entries));
        }
    }
    if (frame.rotation != 0 && frame.subType == kSubKey)
        if (uint8_t* r = Record(4)) {
            r[0] = Kav::kRecordRotation;
            r[1] = uint8_t(frame.rotation);
        }
    if (frame.companyType != 0)
        if (uint8_t* r = Record(8)) {
            r[0] = Kav::kRecordCompany;
            StoreU16LE(r + 2, frame.companyType);
            StoreU16LE(r + 4, frame.companyHeaderLength);
        }
    if (frame.audioTracks > 1)
        if (uint8_t* r = Record(4)) {
            r[0] = Kav::kRecordAudioTracks;
            r[1] = frame.audioTracks;
            r[2] = frame.audioTrackIndex;
        }
    if (frame.svcLayer != 0)
        if (uint8_t* r = Record(4)) {
            r[0] = Kav::kRecordScalable;
            r[1] = frame.svcLayer;
            r[2] = frame.svcChannel;
        }
    if (frameType == kFrameVideo &&
        (IsKeySubType(frame.subType) || frame.subType == kSubPredictedB || frame.encodeType == kEncodeMjpeg))
        AddCustomData(frame);
}

// Completes the header and writes all parts in order, either into the caller's packet or into
// m_buffer. The copies rely on `total` matching the parts exactly, so kMinFrameSize has to equal
// the header and the trailer together.
uint32_t CKavPacket::Assemble(Target target)
{
    StoreU32BE(m_header.data(), Kav::kMagics[m_variant]);
    m_header[6] = 1;
    m_header[7] = 0;
    // Added in 64 bits, so that a payload near 4 GiB is refused below instead of wrapping to a
    // small length.
    const uint64_t total = uint64_t(m_payloadLength) + m_extensionLength + Kav::kMinFrameSize;
    if (total > UINT32_MAX)
        return WT_BAD_ARGUMENT;
    StoreU32LE(&m_header[Kav::kLengthAt], uint32_t(total));
    m_header[Kav::kExtensionLengthAt] = uint8_t(m_extensionLength);
    // The sum covers every header byte before it, so it must be computed after the last of them is
    // set.
    m_header[Kav::kCheckAt] = uint8_t(CalcByteSum(m_header.data(), Kav::kCheckAt));
    uint8_t trailer[Kav::kTrailerSize];
    StoreU32BE(trailer, Kav::kTrailerTags[m_variant]);
    StoreU32LE(trailer + 4, uint32_t(total));

    const uint8_t* frame = nullptr;
    if (target.packet) {
        Memory::CPacket& packet = *target.packet;
        if (packet.size() != total)
            packet.resize(size_t(total));
        uint8_t* to = packet.getBuffer();
        to = CopyBytes(to, m_header);
        to = CopyBytes(to, {m_extension.data(), m_extensionLength});
        for (ByteView piece : m_pieces)
            to = CopyBytes(to, piece);
        CopyBytes(to, {trailer, sizeof trailer});
        frame = packet.getBuffer();
        // With a packet list the caller takes the result from the packet: nothing is delivered and
        // m_outputCount stays as it was.
        if (target.list)
            return WT_OK;
    } else {
        m_buffer.Reset();
        // Grown in advance until the whole frame fits; a failure ends the call before anything is
        // delivered.
        while (m_buffer.GetCapacity() < total)
            if (m_buffer.Grow() != CDynamicBuffer::kOk)
                return WT_OUT_OF_MEMORY;
        bool ok = m_buffer.Write(m_header.data(), Kav::kHeaderSize) == 0 &&
                  (m_extensionLength == 0 || m_buffer.Write(m_extension.data(), m_extensionLength) == 0);
        for (ByteView piece : m_pieces)
            ok = ok && m_buffer.Write(piece.data(), uint32_t(piece.size())) == 0;
        ok = ok && m_buffer.Write(trailer, sizeof trailer) == 0;
        if (!ok)
            return WT_OUT_OF_MEMORY;
        frame = m_buffer.GetData();
    }
    m_outputCount += Deliver(frame, uint32_t(total), kOffsetAppend, 0, &m_description);
    return WT_OK;
}

// Translates the description of the last started frame to the codes of CmptFrameInfo, which
// `description` must point to. The fields for size or sound format are set only for their own
// frame type, so the others keep what the caller had in them.
uint32_t CKavPacket::GetLastFrameInfo(void* description)
{
    if (!description)
        return WT_BAD_ARGUMENT;
    auto& out = *static_cast<CmptFrameInfo*>(description);
    const WTOutFrameInfo& last = m_description;
    out.frameType = FrameTypeToCmptType(last.frameType);
    out.subType = FrameSubTypeToCmptSubType(last.subType);
    out.encodeType = EncodeTypeToCmptEncode(last.frameType, last.encodeType);
    out.pts = last.pts;
    out.dts = last.dts;
    // Sound has its bit rate in the first four bytes of the tail, which moves the date from 48 to
    // 52.
    const uint8_t* date = last.tail48 + (last.frameType == kFrameAudio ? 4 : 0);
    out.year = date[0];
    out.month = date[1];
    out.day = date[2];
    out.hour = date[3];
    out.minute = date[4];
    out.second = date[5];
    if (last.frameType == kFrameVideo) {
        out.width = last.widthOrChannels;
        out.height = last.heightOrBitsPerSample;
        out.frameRate = last.frameRateOrSampleRate;
    } else if (last.frameType == kFrameAudio) {
        out.channels = last.widthOrChannels;
        out.samplesPerSec = last.frameRateOrSampleRate;
        out.bitsPerSample = LoadU32LE(last.tail48);
    }
    out.discontinuity = last.valid;
    return WT_OK;
}

} // namespace Korvel::Wrapton

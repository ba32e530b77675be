#include "AsfPackets.h"

#include "Log.h"
#include "Sievra/SievraTypes.h"
#include "common/Bytes.h"

#include <cstring>
#include <new>

namespace Korvel::Sievra {

namespace {

constexpr uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint32_t kDataObjectFixed = 50;
constexpr uint32_t kNoField = 0xFFFFFFFF;
/// A replicated data length of 1 marks compressed payloads: whole media objects behind a length byte each.
constexpr uint32_t kCompressed = 1;
constexpr uint32_t kTimedReplicatedData = 8;

/// The stream number, media object number, offset into the media object and replicated data length of a payload:
/// false when the packet ends first.
bool ReadPayloadHeader(CAsfPacket& packet, uint32_t propertyFlags, ASF_PAYLOAD_INFO* payload)
{
    const uint32_t stream = packet.Field(1);
    payload->streamNumber = stream & 0x7F;
    payload->keyFrame = stream >> 7;
    payload->mediaObjectNumber = packet.Field((propertyFlags >> 4) & 3);
    payload->offsetIntoMediaObject = packet.Field((propertyFlags >> 2) & 3);
    payload->replicatedDataLength = packet.Field(propertyFlags & 3);
    return packet.Ok();
}

/// The media objects of compressed payload data of `length` bytes at the cursor, each behind its length byte, all
/// timed by the offset field; the cursor ends behind the data.
void TakeCompressed(CAsfPacket& packet, ASF_PAYLOAD_INFO payload, uint32_t length, std::vector<ASF_PAYLOAD_INFO>* out)
{
    ByteReader objects(packet.Take(length));
    if (!packet.Ok())
        return;
    payload.presentationTime = payload.offsetIntoMediaObject;
    payload.offsetIntoMediaObject = 0;
    while (objects.Remaining() != 0) {
        const uint32_t size = objects.U8();
        const ByteView object = objects.Take(size);
        if (!objects.Ok())
            break;
        payload.dataPosition = packet.FilePosition(object);
        payload.payloadDataLength = size;
        out->push_back(payload);
        ++payload.mediaObjectNumber;
    }
}

/// One payload of `length` bytes at the cursor, timed by its replicated data; nothing when the data do not fit.
void TakePayload(CAsfPacket& packet, ASF_PAYLOAD_INFO payload, uint32_t presentationTime, uint32_t length,
                 std::vector<ASF_PAYLOAD_INFO>* out)
{
    const ByteView data = packet.Take(length);
    if (!packet.Ok())
        return;
    payload.presentationTime = presentationTime;
    payload.dataPosition = packet.FilePosition(data);
    payload.payloadDataLength = length;
    out->push_back(payload);
}

} // namespace

uint32_t GetLengthTypeSize(uint32_t lengthType)
{
    static constexpr uint32_t kSizes[] = {0, 1, 2, 4};
    return kSizes[lengthType & 3];
}

uint32_t ReadLengthTypeField(CAsfPacket& packet, uint32_t lengthType)
{
    const uint32_t value = packet.Field(lengthType);
    return packet.Ok() ? value : kNoField;
}

int32_t ParseErrorCorrectionData(CAsfPacket& packet)
{
    const uint32_t flags = packet.Field(1);
    if (!packet.Ok())
        return -1;
    // Without bit 7 the byte already belongs to the payload parsing information.
    if ((flags & 0x80) == 0) {
        packet.Rewind();
        return 0;
    }
    const uint32_t length = (flags >> 5) & 3 ? 0 : flags & 0x0F;
    return packet.Skip(length) ? int32_t(1 + length) : -1;
}

int32_t ParsePayloadParsingInfo(CAsfPacket& packet, ASF_PAYLOAD_PARSING_INFO* info, uint32_t* propertyFlags)
{
    const uint32_t start = packet.At();
    const uint32_t lengthTypes = packet.Field(1);
    *propertyFlags = packet.Field(1);
    if (!packet.Ok())
        return -1;
    info->multiplePayloads = lengthTypes & 1;
    info->packetLength = ReadLengthTypeField(packet, lengthTypes >> 5);
    info->sequence = ReadLengthTypeField(packet, lengthTypes >> 1);
    info->paddingLength = ReadLengthTypeField(packet, lengthTypes >> 3);
    info->sendTime = packet.Field(3);
    info->duration = packet.Field(2);
    if (!packet.Ok() || info->packetLength == kNoField || info->sequence == kNoField || info->paddingLength == kNoField)
        return -1;
    info->headerLength = packet.At() - start;
    return 0;
}

int32_t ReadReplicatedData(CAsfPacket& packet, uint32_t length, uint8_t out[8])
{
    if (length < kTimedReplicatedData)
        return -1;
    const ByteView data = packet.Take(length);
    if (!packet.Ok())
        return -1;
    std::memcpy(out, data.data(), kTimedReplicatedData);
    return 0;
}

std::vector<ASF_PAYLOAD_INFO> CSinglePayloadParser::GetPayloads(CAsfPacket& packet,
                                                                const ASF_PAYLOAD_PARSING_INFO& info,
                                                                const uint32_t& propertyFlags)
{
    std::vector<ASF_PAYLOAD_INFO> payloads;
    ASF_PAYLOAD_INFO payload{};
    if (!ReadPayloadHeader(packet, propertyFlags, &payload))
        return payloads;
    uint8_t replicated[kTimedReplicatedData];
    const bool compressed = payload.replicatedDataLength == kCompressed;
    if (compressed ? !packet.Skip(kCompressed)
                   : ReadReplicatedData(packet, payload.replicatedDataLength, replicated) != 0)
        return payloads;
    // The data fill the packet up to its padding: what the packet size leaves after the error-correction data,
    // the payload parsing information and the payload's own header, which the cursor has passed.
    const uint64_t used = uint64_t(info.paddingLength) + packet.At();
    if (used > m_packetSize)
        return payloads;
    const uint32_t length = m_packetSize - uint32_t(used);
    if (compressed)
        TakeCompressed(packet, payload, length, &payloads);
    else
        TakePayload(packet, payload, LoadU32LE(replicated + 4), length, &payloads);
    return payloads;
}

std::vector<ASF_PAYLOAD_INFO> CMultiPayloadParser::GetPayloads(CAsfPacket& packet, const ASF_PAYLOAD_PARSING_INFO&,
                                                               const uint32_t& propertyFlags)
{
    std::vector<ASF_PAYLOAD_INFO> payloads;
    const uint32_t flags = packet.Field(1);
    const uint32_t count = flags & 0x3F;
    const uint32_t lengthType = flags >> 6;
    for (uint32_t i = 0; i < count && packet.Ok(); ++i) {
        ASF_PAYLOAD_INFO payload{};
        if (!ReadPayloadHeader(packet, propertyFlags, &payload))
            break;
        if (payload.replicatedDataLength == kCompressed) {
            // Compressed payloads are taken apart into their media objects, so that none is lost.
            QZ_LOG(Platform::kLogWarn, "This is Muliti payload, compressed payload data");
            packet.Skip(kCompressed);
            const uint32_t length = packet.Field(lengthType);
            if (!packet.Ok())
                break;
            TakeCompressed(packet, payload, length, &payloads);
            continue;
        }
        uint8_t replicated[kTimedReplicatedData];
        const bool timed = ReadReplicatedData(packet, payload.replicatedDataLength, replicated) == 0;
        // Replicated data too short to time the payload are passed over, and so is the payload.
        if (!timed && !packet.Skip(payload.replicatedDataLength))
            break;
        const uint32_t length = packet.Field(lengthType);
        if (!packet.Ok())
            break;
        if (timed)
            TakePayload(packet, payload, LoadU32LE(replicated + 4), length, &payloads);
        else if (!packet.Skip(length))
            break;
    }
    return payloads;
}

int32_t CASFDataObjectParser::ParsePacket(CAsfPacket& packet, uint32_t packetSize)
{
    const int32_t correction = ParseErrorCorrectionData(packet);
    if (correction < 0)
        return -1;
    ASF_PAYLOAD_PARSING_INFO info{};
    uint32_t propertyFlags = 0;
    if (ParsePayloadParsingInfo(packet, &info, &propertyFlags) != 0)
        return -1;
    // The payloads end where the padding begins.
    if (info.paddingLength >= packetSize)
        return -1;
    packet.Limit(packetSize - info.paddingLength);
    std::vector<ASF_PAYLOAD_INFO> payloads;
    if (info.multiplePayloads)
        payloads = CMultiPayloadParser().GetPayloads(packet, info, propertyFlags);
    else
        payloads = CSinglePayloadParser(packetSize, uint32_t(correction)).GetPayloads(packet, info, propertyFlags);
    if (m_listener)
        for (const ASF_PAYLOAD_INFO& payload : payloads)
            m_listener->OnPayload(&payload);
    return 0;
}

int32_t CASFDataObjectParser::Parse(CFileReader* reader, uint32_t packetSize, uint64_t fileLength)
{
    if (!reader)
        return -1;
    uint8_t fixed[kDataObjectFixed];
    if (reader->Read(fixed, kDataObjectFixed) < kDataObjectFixed)
        return -1;
    if (std::memcmp(fixed, kDataObject, sizeof kDataObject) != 0 || packetSize == 0)
        return QZ_FILE_BAD_FORMAT;
    // The packet size comes from the file: no packet can be longer than what the file holds after the Data
    // Object's start, so a larger claim costs no more memory than the file itself.
    const uint64_t start = reader->Tell();
    const uint64_t room = fileLength > start ? fileLength - start : 0;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(std::min<uint64_t>(packetSize, room)));
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    // Every packet moves the walk on by the packet size, whatever its headers say or fail to say, and the walk
    // ends at the end of the file whatever the Data Object claims.
    while (!m_stop.load()) {
        const uint64_t position = reader->Tell();
        if (position >= fileLength)
            break;
        const uint32_t read = reader->Read(buffer.data(), uint32_t(buffer.size()));
        if (read == 0)
            break;
        CAsfPacket packet(ByteView(buffer).first(read), position);
        ParsePacket(packet, packetSize);
        reader->Seek(position + packetSize);
        m_position.store(reader->Tell());
    }
    reader->Seek(fileLength);
    return 0;
}

} // namespace Korvel::Sievra

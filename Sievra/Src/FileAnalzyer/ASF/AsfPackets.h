// The Data Object of an ASF file: its data packets, each with its error-correction data and payload parsing
// information, and the payloads that a packet carries, one (single payload) or several behind a count (multiple
// payloads). Each payload goes to a listener as a description of where its data lies; nothing here reads frames.
#pragma once

#include "FileAnalzyer/FileReader.h"
#include "common/ByteReader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Korvel::Sievra {

/// One payload of a data packet.
struct ASF_PAYLOAD_INFO {
    uint64_t dataPosition;
    uint32_t presentationTime; ///< ms, from the replicated data
    uint32_t mediaObjectNumber;
    uint32_t offsetIntoMediaObject;
    uint32_t replicatedDataLength;
    uint32_t payloadDataLength;
    uint32_t streamNumber;
    uint32_t keyFrame;
};

/// The payload parsing information of one data packet.
struct ASF_PAYLOAD_PARSING_INFO {
    uint32_t packetLength;
    uint32_t sequence;
    uint32_t paddingLength;
    uint32_t sendTime; ///< ms
    uint32_t duration;
    uint32_t multiplePayloads;
    uint32_t headerLength; ///< The bytes that the information itself took.
};

/// Hears of every payload of the Data Object, in file order.
class IASFDataObjectListener {
public:
    virtual ~IASFDataObjectListener() = default;
    virtual void OnPayload(const ASF_PAYLOAD_INFO* payload) = 0;
};

/// One data packet held in memory, read through a cursor that cannot overrun it: every read past its end fails
/// and leaves the packet failed. `position` is the file position of its first byte.
class CAsfPacket {
public:
    CAsfPacket(ByteView bytes, uint64_t position) : m_bytes(bytes), m_in(bytes), m_position(position) {}

    bool Ok() const { return m_in.Ok(); }
    uint32_t At() const { return uint32_t(m_in.Position()); }
    /// The file position of `bytes`, which lie in the packet.
    uint64_t FilePosition(ByteView bytes) const { return m_position + uint64_t(bytes.data() - m_bytes.data()); }
    /// The value of a field of length type 0 (absent, 0) to 3 (u32), little-endian.
    uint32_t Field(uint32_t lengthType)
    {
        switch (lengthType & 3) {
        case 1: return m_in.U8();
        case 2: return m_in.U16LE();
        case 3: return m_in.U32LE();
        default: return 0;
        }
    }
    /// The next `count` bytes; empty, and the packet failed, when they are not all there.
    ByteView Take(uint64_t count) { return m_in.Take(count); }
    bool Skip(uint64_t count)
    {
        m_in.Skip(count);
        return m_in.Ok();
    }
    /// Reads the packet again from its first byte.
    void Rewind() { m_in = ByteReader(m_bytes); }
    /// Ends the packet at `length`, which may only shorten it; a cursor already past it fails.
    void Limit(uint32_t length)
    {
        if (length >= m_bytes.size())
            return;
        const size_t at = m_in.Position();
        const bool ok = m_in.Ok();
        m_bytes = m_bytes.first(length);
        m_in = ByteReader(m_bytes);
        if (ok)
            m_in.Seek(at);
        else
            m_in.Fail();
    }

private:
    ByteView m_bytes;
    ByteReader m_in;
    uint64_t m_position;
};

/// The bytes of a field of length type 0, 1, 2 or 3: 0, 1, 2, 4.
uint32_t GetLengthTypeSize(uint32_t lengthType);
/// The value of a field of `lengthType`: 0 for type 0, all ones when the packet ends first.
uint32_t ReadLengthTypeField(CAsfPacket& packet, uint32_t lengthType);
/// Passes the error-correction data at the packet's start: their length, -1 when the packet ends first.
int32_t ParseErrorCorrectionData(CAsfPacket& packet);
/// Reads the payload parsing information and the property flags: 0, or -1 when the packet ends first.
int32_t ParsePayloadParsingInfo(CAsfPacket& packet, ASF_PAYLOAD_PARSING_INFO* info, uint32_t* propertyFlags);
/// Reads the 8 bytes of replicated data that time a payload (media object size, presentation time) and passes
/// the rest: 0, or -1 for a length below 8 or a packet that ends first.
int32_t ReadReplicatedData(CAsfPacket& packet, uint32_t length, uint8_t out[8]);

/// The payloads of one data packet, read from where its payload parsing information ends.
class CDataPacketsParserBase {
public:
    virtual ~CDataPacketsParserBase() = default;
    virtual std::vector<ASF_PAYLOAD_INFO> GetPayloads(CAsfPacket& packet, const ASF_PAYLOAD_PARSING_INFO& info,
                                                      const uint32_t& propertyFlags) = 0;
};

/// A packet of one payload, whose data fills the packet up to its padding.
class CSinglePayloadParser : public CDataPacketsParserBase {
public:
    CSinglePayloadParser(uint32_t packetSize, uint32_t errorCorrectionLength)
        : m_packetSize(packetSize), m_errorCorrectionLength(errorCorrectionLength)
    {
    }
    std::vector<ASF_PAYLOAD_INFO> GetPayloads(CAsfPacket& packet, const ASF_PAYLOAD_PARSING_INFO& info,
                                              const uint32_t& propertyFlags) override;

private:
    uint32_t m_packetSize;
    /// Kept as the packet layer gives it; the payload length is found from the packet size and its padding.
    [[maybe_unused]] uint32_t m_errorCorrectionLength;
};

/// A packet of several payloads, each with its own length.
class CMultiPayloadParser : public CDataPacketsParserBase {
public:
    std::vector<ASF_PAYLOAD_INFO> GetPayloads(CAsfPacket& packet, const ASF_PAYLOAD_PARSING_INFO& info,
                                              const uint32_t& propertyFlags) override;
};

/// Walks the data packets of the Data Object and hands each payload to the listener.
class CASFDataObjectParser {
public:
    void SetListener(IASFDataObjectListener* listener) { m_listener = listener; }
    void SetStop() { m_stop.store(true); }
    /// The file position the walk has reached; read by other threads for the progress.
    uint64_t Position() const { return m_position.load(); }
    /// Walks the Data Object at the reader: 0 (the reader is then at the end of the file); 9 when it is not a Data
    /// Object or no packet size is known; -1 when fewer than its 50 fixed bytes are there; 13 when no packet can
    /// be held.
    int32_t Parse(CFileReader* reader, uint32_t packetSize, uint64_t fileLength);

private:
    /// One packet: 0, or -1 when its headers cannot be read.
    int32_t ParsePacket(CAsfPacket& packet, uint32_t packetSize);

    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_position{0};
    IASFDataObjectListener* m_listener = nullptr;
};

} // namespace Korvel::Sievra

// Reads KVAV frames back by the rules of the format: header check byte, trailer, extension records by their
// length rules, and the data check of record 0x88 computed here, independently of the writer.
#pragma once

#include "common/Bytes.h"

#include <map>
#include <string>

namespace Korvel::Testing {

struct ReadFrame {
    std::string magic;
    std::string trailer;
    uint8_t kind = 0;
    uint8_t subKind = 0;
    uint32_t sequence = 0;
    uint32_t date = 0;
    uint16_t milliseconds = 0;
    /// By tag; a tag that comes twice keeps the last record.
    std::map<uint8_t, Bytes> records;
    Bytes payload;
    bool checkByteGood = false;
    /// Record 0x88's value equals the check computed over the payload; true without the record.
    bool dataCheckGood = false;
};

/// CRC-32 bit by bit, the textbook way.
uint32_t SlowCrc32(ByteView bytes);

/// Every frame of `stream`, in order; stops at the first one that does not hold together.
std::vector<ReadFrame> ReadKvavFrames(ByteView stream);

} // namespace Korvel::Testing

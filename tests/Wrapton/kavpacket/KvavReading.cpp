/*
 * Walks a byte stream frame by frame, each being a 24-byte header, an extension area, a payload
 * and an 8-byte trailer. ReadKvavFrames takes a frame only when the lengths at its two ends agree,
 * then has RecordLength cut the extension area into records and Check recompute the payload's
 * value. A bad length ends the walk, while a wrong check only clears a flag in the frame.
 */
#include "KvavReading.h"

namespace Korvel::Testing {
namespace {

// The size counts the tag byte and is never 0, so the caller's loop over the area moves on. Bytes
// past the end of the area read as 0.
size_t RecordLength(ByteView area, size_t at)
{
    const uint8_t tag = area[at];
    const uint8_t byte1 = at + 1 < area.size() ? area[at + 1] : 0;
    switch (tag) {
    case 0x82:
    case 0x88:
    case 0x8A:
    case 0x8C:
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x95:
    case 0x9A:
    case 0x9B: return 8;
    // The product is cut to 16 bits before the 8 is added: bytes 2 and 3 give 8 + 96 = 104.
    case 0x99: return 8 + size_t(uint16_t(byte1 * 16 * (at + 2 < area.size() ? area[at + 2] : 0)));
    case 0xB1: return byte1 > 2 ? byte1 : 4;
    default: return tag >= 0xB7 ? (byte1 ? byte1 : 4) : 4;
    }
}

} // namespace

uint32_t SlowCrc32(ByteView bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

namespace {

uint32_t Check(uint8_t method, ByteView payload)
{
    if (method == 2)
        return SlowCrc32(payload);
    uint32_t value = 0;
    for (size_t i = 0; i < payload.size(); i += 4) {
        uint32_t word = 0;
        // A tail shorter than four bytes is padded with zeros: 01 02 becomes the word 0x0201.
        for (size_t j = 0; j < 4 && i + j < payload.size(); ++j)
            word |= uint32_t(payload[i + j]) << (8 * j);
        value = method == 0 ? value + word : value ^ word;
    }
    return method <= 1 ? value : 0;
}

} // namespace

std::vector<ReadFrame> ReadKvavFrames(ByteView stream)
{
    std::vector<ReadFrame> frames;
    size_t at = 0;
    while (at + 32 <= stream.size()) {
        const ByteView header = stream.subspan(at, 24);
        const uint32_t length = LoadU32LE(&header[12]);
        if (length < 32 || at + length > stream.size() || LoadU32LE(&stream[at + length - 4]) != length)
            break;
        ReadFrame frame;
        frame.magic = std::string(AsText(header.first(4)));
        frame.trailer = std::string(AsText(stream.subspan(at + length - 8, 4)));
        frame.kind = header[4];
        frame.subKind = header[5];
        frame.sequence = LoadU32LE(&header[8]);
        frame.date = LoadU32LE(&header[16]);
        frame.milliseconds = LoadU16LE(&header[20]);
        uint32_t sum = 0;
        for (size_t i = 0; i < 23; ++i)
            sum += header[i];
        frame.checkByteGood = uint8_t(sum) == header[23];
        const size_t extension = header[22];
        // Keeps length - 32 - extension below from wrapping: a frame of 40 bytes has room for 8
        // extension bytes at most.
        if (32 + extension > length)
            break;
        const ByteView area = stream.subspan(at + 24, extension);
        for (size_t r = 0; r < area.size();) {
            const size_t size = RecordLength(area, r);
            frame.records[area[r]] = Bytes(area.begin() + r, area.begin() + std::min(r + size, area.size()));
            r += size;
        }
        const ByteView payload = stream.subspan(at + 24 + extension, length - 32 - extension);
        frame.payload.assign(payload.begin(), payload.end());
        frame.dataCheckGood = true;
        if (auto check = frame.records.find(0x88); check != frame.records.end())
            frame.dataCheckGood = LoadU32LE(&check->second[1]) == Check(check->second[7], payload);
        frames.push_back(std::move(frame));
        at += length;
    }
    return frames;
}

} // namespace Korvel::Testing

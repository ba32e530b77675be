#include "ParserCreator.h"

#include "ESParse/MpaHeader.h"
#include "HeaderChecks.h"
#include "Log.h"
#include "common/MpegAudio.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kNoType = 0;

constexpr uint32_t StartCode(uint8_t last)
{
    return 0x00000100u | last;
}

constexpr bool IsStartCode(uint32_t code)
{
    return (code & 0xFFFFFF00u) == 0x00000100u;
}

constexpr bool IsPesCode(uint32_t code)
{
    return code >= 0x000001BCu && code <= 0x000001FFu;
}

constexpr bool IsProgramStreamCode(uint32_t code)
{
    return code == 0x000001BAu || code == 0x000001BBu || IsPesCode(code);
}

constexpr bool IsLegacyCode(uint32_t code)
{
    return code == 0x000001F0u || (code >= 0x000001FAu && code <= 0x000001FDu);
}

// The ASF File Properties Object, as stored.
constexpr uint8_t kAsfFileProperties[16] = {0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11,
                                            0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65};
// The GUID ABD3D211-A9BA-11CF-8EE6-00C00C205365, which starts the files of stream type 140.
constexpr uint8_t kIfvGuid[16] = {0x11, 0xd2, 0xd3, 0xab, 0xba, 0xa9, 0xcf, 0x11,
                                  0x8e, 0xe6, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65};

// The first two bytes of every code that some row looks at. A code outside this set matches no row and adds
// nothing to the code list, so the scan passes over it without running the rows: most bytes of a stream are such.
class CandidateTable {
public:
    constexpr CandidateTable()
    {
        constexpr uint16_t kPairs[] = {
            0x5249, 0x4B56, 0x6B76, 0x5142, 0x7162, 0x5A52, 0x7A72, 0x0000, 0x000D, 0x5353, 0xFFFF, 0xA1DC,
            0x6674, 0x6D6F, 0x6D64, 0x3448, 0x464C, 0x4E57, 0x504E, 0x706E, 0x2323, 0x5713, 0x4848, 0x4441,
            0x55AA, 0x4C56, 0x6C76, 0x7075, 0x0100, 0x5354, 0x4647, 0x4A56, 0x4D44, 0x4C41, 0x11D2, 0x1000,
            0x9000, 0x494D, 0x4B41, 0x4944, 0x4141, 0x6800, 0xDB1F, 0x4D50, 0xFFD8,
        };
        for (uint16_t pair : kPairs)
            Set(pair);
        for (uint32_t second = 0; second < 256; ++second)
            Set(uint16_t(0x4700 | second)); // transport-stream sync byte
        for (uint32_t second = 0xE0; second < 256; ++second)
            Set(uint16_t(0xFF00 | second)); // MPEG audio and ADTS sync words
    }
    constexpr bool operator[](uint32_t code) const
    {
        const uint32_t pair = code >> 16;
        return (m_bits[pair >> 6] >> (pair & 63)) & 1;
    }

private:
    constexpr void Set(uint16_t pair) { m_bits[pair >> 6] |= uint64_t(1) << (pair & 63); }

    uint64_t m_bits[1024] = {};
};

constexpr CandidateTable kCandidates;
static_assert(kCandidates[0x00000100] && kCandidates[FourCC("MDVR")] && !kCandidates[0x33333333]);

bool Equals(const uint8_t* bytes, const char* text)
{
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

} // namespace

// Reads.

const uint8_t* CParserCreator::Read(int64_t pos, uint64_t length)
{
    if (pos < 0 || length == 0 || uint64_t(pos) + length > uint64_t(m_size))
        return nullptr;
    m_moved = true;
    return m_buffer->GetData(uint32_t(pos), uint32_t(length));
}

bool CParserCreator::ReadBE32(int64_t pos, uint32_t* value)
{
    const uint8_t* bytes = Read(pos, 4);
    if (bytes)
        *value = LoadU32BE(bytes);
    return bytes != nullptr;
}

bool CParserCreator::ReadLE32(int64_t pos, uint32_t* value)
{
    const uint8_t* bytes = Read(pos, 4);
    if (bytes)
        *value = LoadU32LE(bytes);
    return bytes != nullptr;
}

uint8_t CParserCreator::Byte(int64_t pos) const
{
    return pos < 0 || pos >= m_size ? 0 : m_buffer->GetByte(uint32_t(pos));
}

// The scan.

void CParserCreator::BeginPass(CLogicData* buffer)
{
    m_buffer = buffer;
    m_size = int64_t(buffer->GetSize());
    if (!m_adtsWalks.empty())
        m_adtsWalks = {}; // gives back the storage of a long run
    m_namesSearched = 0;
    m_nameFound = false;
}

void CParserCreator::AddCode(uint8_t code)
{
    if (m_codes.size() >= kMaxCodes)
        m_codes.erase(m_codes.begin(), m_codes.begin() + kMaxCodes / 2);
    m_codes.push_back(code);
}

uint32_t CParserCreator::GetAnalyType(CLogicData* buffer)
{
    BeginPass(buffer);
    uint32_t first = 0;
    m_legacyStart = ReadBE32(0, &first) && IsLegacyCode(first);

    uint32_t result = kNoType;
    const bool legacyStart = m_legacyStart;
    auto judge = [&](uint32_t code, int64_t pos) {
        if (legacyStart || kCandidates[code])
            result = Judge(code, pos);
    };
    // A code at a position holds the four bytes from there on, with FF before the first byte. The positions whose
    // four bytes lie in one part of the buffer are read there directly, each on its own; the few that straddle the
    // seam, or begin before the first byte, are put together byte by byte. A probe's read may move bytes across the
    // seam, and then the parts are looked up again.
    int64_t pos = -3;
    while (pos <= m_size - 4 && result == kNoType) {
        const ByteView retained = buffer->Retained();
        const ByteView input = buffer->Input();
        m_moved = false;
        const int64_t seam = int64_t(retained.size());
        const bool inRetained = pos >= 0 && pos + 3 < seam;
        const bool inInput = pos >= seam;
        if (!inRetained && !inInput) {
            uint32_t code = 0;
            for (int64_t at = pos; at < pos + 4; ++at)
                code = code << 8 | (at < 0 ? 0xFF : buffer->GetByte(uint32_t(at)));
            judge(code, pos++);
            continue;
        }
        const uint8_t* data = inRetained ? retained.data() + pos : input.data() + (pos - seam);
        const int64_t last = inRetained ? seam - 4 : m_size - 4;
        for (const int64_t first = pos; pos <= last; ++pos) {
            const uint8_t* bytes = data + (pos - first);
            if (legacyStart || kCandidates[uint32_t(LoadU16BE(bytes)) << 16]) {
                result = Judge(LoadU32BE(bytes), pos);
                if (result != kNoType || m_moved) {
                    ++pos;
                    break;
                }
            }
        }
    }

    const int64_t size = int64_t(buffer->GetSize());
    if (size >= kGuessSize) {
        m_seen4K = true;
        if (size >= kCutSize)
            m_seen32K = true;
    }
    if (result == kNoType) {
        if (m_seen32K) {
            result = GuessElementaryStream();
            buffer->ClearFront(size - 3);
        } else if (m_seen4K) {
            result = GuessElementaryStream();
            buffer->ClearFront(0);
        } else {
            m_codes.clear();
            buffer->ClearFront(0);
        }
    }
    if (result != kNoType)
        QZ_LOG(Platform::kLogWarn, "StreamType:%d\n", int(result));
    m_buffer = nullptr;
    return result;
}

uint32_t CParserCreator::JudeType(CLogicData* buffer, uint32_t code, int64_t pos)
{
    BeginPass(buffer);
    return Judge(code, pos);
}

uint32_t CParserCreator::Judge(uint32_t code, int64_t pos)
{
    uint32_t result = ExclusiveRows(code, pos);
    if (result == kNoType) {
        bool stop = false;
        result = FurtherRows(code, pos, &stop);
        if (result == kNoType && !stop) {
            if ((code & 0xFFF00000u) == 0xFFF00000u && pos >= 0 && AdtsProbe(pos))
                result = QZ_STREAM_AAC;
            else
                result = LastRows(code, pos);
        }
    }
    if (result != kNoType)
        QZ_LOG(Platform::kLogWarn, "StreamType:%d\n", int(result));
    else if (IsStartCode(code))
        AddCode(uint8_t(code));
    return result;
}

// The first rows: at most one of them takes the code; a row that does not fire passes on to the further rows,
// except the rows that only hold at the first byte and the older native probes, which let the rows below look at
// the code.
uint32_t CParserCreator::ExclusiveRows(uint32_t code, int64_t pos)
{
    if (code == FourCC("RIFF")) {
        const uint8_t* form = Read(pos + 8, 4);
        if (form && Equals(form, "AVI "))
            return QZ_STREAM_AVI;
        if (form && Equals(form, "WAVE"))
            return QZ_STREAM_WAV;
        return kNoType;
    }
    if (code == FourCC("KVII") && pos == 0)
        return QZ_STREAM_KVAV;
    if (code == FourCC("KVAV") || code == FourCC("kvav"))
        return IsValidNativeHeader(Read(pos, kNativeHeaderSize)) ? QZ_STREAM_KVAV : kNoType;
    if (code == FourCC("QBAV") || code == FourCC("qbav"))
        return IsValidNativeHeader(Read(pos, kNativeHeaderSize)) ? QZ_STREAM_QBAV : kNoType;
    if (code == FourCC("ZRAV") || code == FourCC("zrav"))
        return IsValidNativeHeader(Read(pos, kNativeHeaderSize)) ? QZ_STREAM_ZRAV : kNoType;

    if (LegacyProbe(code, pos, 16, 12, 8, 4) || LegacyProbe(code, pos, 8, 4, 16, 12) ||
        LegacyProbe(code, pos, 20, 12, 12, 4) || LegacyProbeKvpt(code, pos))
        return QZ_STREAM_OLD_NATIVE;

    auto counted = [](int32_t& counter, int32_t threshold, uint32_t type) {
        return ++counter >= threshold ? type : kNoType;
    };

    if (code == StartCode(0xF2))
        return counted(m_count.f2, 6, QZ_STREAM_OLD_NATIVE);
    if (code == StartCode(0xF0)) {
        if (LegacyProbeF0(pos) && m_count.f0++ > 10)
            return QZ_STREAM_OLD_NATIVE;
        return kNoType;
    }
    if (code == FourCC("SSAV")) {
        uint32_t n = 0, next = 0;
        if (Read(pos, 25) && ReadLE32(pos + 21, &n) && ReadBE32(pos + 25 + int64_t(n), &next) && next == FourCC("SSAV"))
            return 149;
        return kNoType;
    }
    if (code == 0xFFFFFFFFu) {
        const uint8_t* header = Read(pos, 8);
        if (!header)
            return kNoType;
        const uint32_t kind = LoadU32LE(header + 4);
        if (kind == 1 || kind == 3)
            ++m_count.ffff;
        return m_count.ffff >= 3 ? 152 : kNoType;
    }
    // A PES code that the program-stream probe refuses goes on to the rows below: 00 00 01 C7 opens the frames of
    // another recorder format.
    if (IsProgramStreamCode(code) && ProgramStreamProbe(pos))
        return QZ_STREAM_PS;
    if (code == 0xA1DCAB8Cu) {
        const uint8_t* guid = Read(pos, 16);
        return guid && std::memcmp(guid, kAsfFileProperties, 16) == 0 ? QZ_STREAM_ASF : kNoType;
    }
    if (code == FourCC("ftyp") || code == FourCC("moov") || code == FourCC("mdat"))
        return counted(m_count.boxes, 2, QZ_STREAM_MP4);
    if (code == FourCC("4HKH") && pos == 0)
        return QZ_STREAM_HIKPRIV;
    if ((code & 0xFFFFFF00u) == (FourCC("FLV ") & 0xFFFFFF00u) && pos == 0)
        return QZ_STREAM_FLV;
    if (code == FourCC("NWJK")) {
        const uint8_t* header = Read(pos, 16);
        if (!header)
            return kNoType;
        switch (header[11]) {
        case 0x40:
        case 0x62:
        case 0x10:
        case 0x51:
        case 0x52: return QZ_STREAM_LIYUAN;
        default: return kNoType;
        }
    }
    if (code >> 24 == 0x47)
        return TransportStreamProbe(pos) ? QZ_STREAM_TS : kNoType;
    if (code == FourCC("PNAV") || code == FourCC("pnav"))
        return IsValidWrappedNativeHeader(Read(pos, kNativeHeaderSize)) ? QZ_STREAM_PNAV : kNoType;
    if (code == FourCC("####")) {
        uint32_t n = 0, next = 0;
        if (Read(pos, 13) && ReadBE32(pos + 4, &n) && ReadBE32(pos + int64_t(n), &next) && next == code)
            return 154;
        return kNoType;
    }
    if (code == 0x57130000u)
        return counted(m_count.code5713, 6, QZ_STREAM_H3C);
    if (code == StartCode(0xC7))
        return counted(m_count.c7, 6, QZ_STREAM_HENGYI);
    if (code == FourCC("HHDV") && pos == 0)
        return QZ_STREAM_HUANGHE;
    if (code == StartCode(0x0B) || code == StartCode(0x0E)) {
        const uint8_t* header = Read(pos, 44);
        return header && LoadU32LE(header + 12) == 0x06070809u && LoadU32LE(header + 40) == 0x0A0B0C0Du
                   ? QZ_STREAM_HUANGHE
                   : kNoType;
    }
    if (code == FourCC("DALI")) {
        const uint8_t* name = Read(pos, 7);
        return name && (Equals(name, "DALI264") || Equals(name, "DALIMP4")) ? QZ_STREAM_DALI : kNoType;
    }
    if (code == 0x55AAAA55u)
        return counted(m_count.aa55, 6, QZ_STREAM_DALI);
    if (code == FourCC("LVFF") || code == FourCC("lvf "))
        return counted(m_count.lvff, 2, QZ_STREAM_LVFF);
    if (code == FourCC("pu80")) {
        m_count.pu80 += 5;
        return m_count.pu80 > 10 ? QZ_STREAM_PU8000 : kNoType;
    }
    if (code == 0x01000000u) {
        auto isGroup = [this](int64_t at) {
            const uint8_t* header = Read(at, 24);
            return header && LoadU32LE(header) == 1 && LoadU32LE(header + 4) == 1;
        };
        uint32_t n = 0;
        if (isGroup(pos) && ReadLE32(pos + 16, &n) && isGroup(pos + 24 + int64_t(n)))
            return QZ_STREAM_PU8000;
        return kNoType;
    }
    if (code == FourCC("STAR")) {
        m_count.star += 5;
        return m_count.star > 10 ? QZ_STREAM_STAR : kNoType;
    }
    if (code == 0x46474746u) {
        m_count.star += 5;
        return m_count.star >= 10 ? QZ_STREAM_STAR : kNoType;
    }
    if ((code & 0xFFFFFF00u) == (FourCC("JVS ") & 0xFFFFFF00u))
        return counted(m_count.jvs, 6, QZ_STREAM_ZWSJ);
    if (code == FourCC("MDVR")) {
        // "MDVR" alone marks a raw H.264 stream, also before the byte after it has arrived.
        return Byte(pos + 4) == 'X' && pos + 4 < m_size ? QZ_STREAM_MDVRX : QZ_STREAM_H264;
    }
    if (code == 0x000D5354u) {
        uint32_t n = 0, next = 0;
        if (ReadLE32(pos + 4, &n) && ReadBE32(pos + 32 + int64_t(n), &next) && next == code)
            return QZ_STREAM_SANLI;
        return kNoType;
    }
    if (code == FourCC("LAUN")) {
        const uint8_t* header = Read(pos, 60);
        return header && Equals(header, "LAUNCHDIGITAL") ? QZ_STREAM_LANGCHI : kNoType;
    }
    if (code == 0x11D2D3ABu) {
        const uint8_t* guid = Read(pos, 16);
        return guid && std::memcmp(guid, kIfvGuid, 16) == 0 ? QZ_STREAM_IFV : kNoType;
    }
    return kNoType;
}

uint32_t CParserCreator::FurtherRows(uint32_t code, int64_t pos, bool* stop)
{
    if (code == 0x10000902u || code == 0x90000902u)
        return ++m_count.code0902 >= 5 ? QZ_STREAM_DVR : kNoType;
    if (code == 0x00000002u) {
        uint32_t n = 0, next = 0;
        if (Read(pos, 32) && ReadLE32(pos + 20, &n) && ReadBE32(pos + 32 + int64_t(n), &next) &&
            (next == 0x00011600u || next == 0x0001A000u || next == 0x00000002u))
            return QZ_STREAM_TDWY;
        return kNoType;
    }
    if (code == FourCC("IMKH")) {
        const uint8_t* header = Read(pos, 40);
        if (!header) {
            *stop = true;
            return kNoType;
        }
        switch (LoadU16LE(header + 8)) {
        case 1: return QZ_STREAM_HIKPRIV;
        case 2: return QZ_STREAM_HIKPS;
        case 5: return QZ_STREAM_MP4;
        case 6: return QZ_STREAM_ASF;
        case 0: {
            const uint32_t codec = LoadU16LE(header + 10);
            if (codec == 3)
                return QZ_STREAM_MPEG4;
            if (codec == 0x100)
                return QZ_STREAM_H264;
            *stop = true;
            return kNoType;
        }
        default: return kNoType;
        }
    }
    if (code == 0x01000000u) {
        const uint8_t* group = Read(pos, kGroupHeaderSize);
        if (!group) {
            *stop = true;
            return kNoType;
        }
        uint32_t width = 0, height = 0;
        if (!IsPrivateStreamGroupHeader(group, &width, &height))
            return kNoType;
        const uint8_t* block = Read(pos + kGroupHeaderSize, kBlockHeaderSize);
        if (!block) {
            *stop = true;
            return kNoType;
        }
        return IsPrivateStreamBlockHeader(block, width, height) ? QZ_STREAM_HIKPRIV : kNoType;
    }
    if (code == FourCC("KAER") && pos == 0)
        return QZ_STREAM_KAER;
    if ((code & 0xFFFFFF00u) == (FourCC("ID3 ") & 0xFFFFFF00u) && pos == 0)
        return QZ_STREAM_MP3;
    if ((code & 0xFFE00000u) == 0xFFE00000u && pos == 0)
        return MpegAudioProbe(pos) ? QZ_STREAM_MP3 : kNoType;
    return kNoType;
}

uint32_t CParserCreator::LastRows(uint32_t code, int64_t pos)
{
    if (code == FourCC("AAAA")) {
        const uint8_t* header = Read(pos, 72);
        return header && Equals(header, "AAAAAAAA") ? 157 : kNoType;
    }
    if (code == 0x680062FFu)
        return RecorderNameBefore(pos) ? 158 : kNoType;
    if (code == 0xDB1F9DBFu)
        return 159;
    if (code == FourCC("MP4D")) {
        const uint8_t* header = Read(pos, 20);
        const uint8_t* box = Read(20, 8);
        return header && header[8] == 1 && box && Equals(box + 4, "moov") ? QZ_STREAM_MP4_FRAGMENT : kNoType;
    }
    if (code == 0xFFD8FFE0u) {
        const uint8_t* header = Read(pos, 12);
        return header && Equals(header + 6, "JFIF") && header[10] == 0 ? QZ_STREAM_MJPEG : kNoType;
    }
    return kNoType;
}

// Probes.

// The older native formats: a header of known length whose 24-bit length field leads from a body that starts
// like a start code to the next header.
bool CParserCreator::LegacyProbe(uint32_t code, int64_t pos, uint32_t headerFB, uint32_t fieldFB, uint32_t headerFA,
                                 uint32_t fieldFA)
{
    int64_t body = 0, next = 0;
    if (code == StartCode(0xFB) || code == StartCode(0xFD) || code == StartCode(0xFA) || code == StartCode(0xFC)) {
        const bool formFB = code == StartCode(0xFB) || code == StartCode(0xFD);
        uint32_t length = 0;
        if (!ReadLE32(pos + (formFB ? fieldFB : fieldFA), &length))
            return false;
        body = pos + (formFB ? headerFB : headerFA);
        next = body + int64_t(length & 0xFFFFFF);
    } else if (!m_legacyStart) {
        return false; // at any other code the probe reads offset 0, whose answer is known for this call
    } else {
        return true;
    }
    uint32_t start = 0, following = 0;
    if (!ReadBE32(body, &start) || !ReadBE32(next, &following))
        return false;
    return (start == 0 || start == 1 || IsStartCode(start)) &&
           (following == StartCode(0xF0) || (following >= StartCode(0xFA) && following <= StartCode(0xFD)));
}

bool CParserCreator::LegacyProbeKvpt(uint32_t code, int64_t pos)
{
    if (code != FourCC("KVPT"))
        return false;
    if (++m_count.kvpt >= 3)
        return true;
    uint32_t n = 0, next = 0;
    return Read(pos, 8) && ReadLE32(pos + 4, &n) && ReadBE32(pos + 8 + int64_t(n), &next) && next == code;
}

bool CParserCreator::LegacyProbeF0(int64_t pos)
{
    const uint8_t* header = Read(pos, 8);
    if (!header)
        return false;
    const int64_t offset = int64_t(LoadU16LE(header + 6)) + 8;
    const uint8_t* next = Read(pos + offset, 8);
    if (!next)
        return false;
    if (LoadU32BE(next) == StartCode(0xF0))
        return true;
    const uint8_t* after = Read(pos + offset + 8, 8);
    if (!after)
        return false;
    const uint32_t code = LoadU32BE(after);
    return code == StartCode(0xF0) || (code >= StartCode(0xFA) && code <= StartCode(0xFD));
}

// Walks pack headers, system headers and PES packets by their lengths; each one whose end meets another of them
// confirms the stream, and two confirmations type it.
bool CParserCreator::ProgramStreamProbe(int64_t pos)
{
    uint32_t code = 0xFFFFFFFF;
    int64_t j = pos;
    while (j < m_size) {
        code = code << 8 | Byte(j);
        const int64_t avail = m_size - j;
        int64_t next = -1;
        bool entered = false;
        if (code == 0x000001BAu && avail > 10) {
            entered = true;
            const int64_t stuffing = Byte(j + 10) & 7;
            if (avail > stuffing + 10)
                next = j + stuffing + 11;
        } else if (code == 0x000001BBu && avail > 9) {
            entered = true;
            int64_t k = j + 9;
            while ((Byte(k) & 0x80) && m_size - k > 3)
                k += 3;
            if (!(Byte(k) & 0x80))
                next = k;
        } else if (IsPesCode(code) && avail > 2) {
            entered = true;
            const int64_t length = int64_t(Byte(j + 1)) << 8 | Byte(j + 2);
            if (m_size - 1 > j + length + 2)
                next = j + length + 3;
        }
        if (!entered) {
            ++j;
            continue;
        }
        uint32_t following = 0;
        if (next < 0 || !ReadBE32(next, &following))
            return false;
        if (IsProgramStreamCode(following) && ++m_count.programStream >= 2)
            return true;
        j = next;
        code = 0xFFFFFFFF;
    }
    return false;
}

bool CParserCreator::TransportStreamProbe(int64_t pos)
{
    constexpr int64_t kPacketSize = 188;
    for (int64_t p = pos + kPacketSize;; p += kPacketSize) {
        if (p >= m_size)
            return false;
        if (Byte(p) != 0x47) {
            m_count.transportRun = 0;
            return false;
        }
        if (++m_count.transportRun >= 10)
            return true;
    }
}

bool CParserCreator::MpegAudioProbe(int64_t pos)
{
    int64_t offset = 0;
    for (int frames = 0; frames < 5; ++frames) {
        const uint8_t* bytes = Read(pos + offset, kMpegAudioHeaderSize);
        if (!bytes)
            return false;
        MpaHeader header;
        if (DecodeMpegAudioHeader(&header, LoadU32BE(bytes)) != 0)
            return false;
        offset += header.frameSize;
    }
    return true;
}

// The walk goes on to the last header that fits and fails at any bad one, so a probe at each header of a long run
// would walk the rest of the run again: the outcome from every header walked is kept for the pass.
bool CParserCreator::AdtsProbe(int64_t pos)
{
    std::vector<int64_t> path;
    int32_t tail = 0; // frames counted from where the walk stopped, -1 when it failed
    for (int64_t at = pos;;) {
        if (const auto known = m_adtsWalks.find(at); known != m_adtsWalks.end()) {
            tail = known->second;
            break;
        }
        const uint8_t* header = Read(at, 12);
        if (!header)
            break;
        if ((LoadU16BE(header) & 0xFFF6) != 0xFFF0 || (header[2] & 0x02) || (header[3] & 0x3C)) {
            tail = -1;
            break;
        }
        const uint32_t frameLength = uint32_t(header[3] & 3) << 11 | uint32_t(header[4]) << 3 | header[5] >> 5;
        if (frameLength < 7)
            break;
        path.push_back(at);
        at += frameLength;
    }
    int32_t frames = tail;
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
        if (frames >= 0)
            ++frames;
        m_adtsWalks[*at] = frames;
    }
    return frames >= 5;
}

bool CParserCreator::RecorderNameBefore(int64_t pos)
{
    // The names are searched once per pass: each search starts where the last one ended, less the bytes a name
    // could have begun in.
    constexpr int64_t kLongestName = 13;
    if (!m_nameFound && pos > m_namesSearched) {
        const int64_t from = std::max<int64_t>(0, m_namesSearched - (kLongestName - 1));
        if (const uint8_t* bytes = Read(from, uint64_t(pos - from))) {
            const ByteView head(bytes, size_t(pos - from));
            for (const char* name : {"HBGKSTREAMV30", "HBGKIPCH", "HBGKIPCB"})
                m_nameFound = m_nameFound || FindBytes(head, name) != kNotFound;
            m_namesSearched = pos;
        }
    }
    return m_nameFound && pos >= m_namesSearched;
}

// The guess over the start codes seen.

uint32_t CParserCreator::GuessElementaryStream()
{
    if (IsMpeg4Video())
        return QZ_STREAM_MPEG4;
    if (IsMpeg2Video())
        return QZ_STREAM_MPEG2;
    if (m_sliceRun)
        return kNoType;
    if (IsH264())
        return QZ_STREAM_H264;
    if (IsH265())
        return QZ_STREAM_H265;
    if (IsSvac())
        return QZ_STREAM_SVAC;
    return kNoType;
}

bool CParserCreator::IsMpeg4Video()
{
    uint32_t vop = 0, vo = 0, object = 0, vol = 0, reserved = 0, bad = 0;
    uint32_t code = 0xFFFFFFFF;
    auto count = [&](uint32_t value) {
        if (value < 2 || value > 0x1FF)
            return;
        if (value == 0x1B6)
            ++vop;
        else if (value == 0x1B5)
            ++vo;
        else if (value >= 0x100 && value <= 0x11F)
            ++object;
        else if (value >= 0x120 && value <= 0x12F)
            ++vol;
        else if (value == 0x1B7 || value == 0x1B8)
            ++reserved;
        else if (!((value >= 0x1B0 && value <= 0x1B4) || (value >= 0x1BA && value <= 0x1C3)))
            ++bad;
    };
    for (ByteView part : {m_buffer->Retained(), m_buffer->Input()})
        for (uint8_t byte : part) {
            code = code << 8 | byte;
            count(code);
        }
    if (reserved > 0 && 2 * reserved < vop)
        bad += reserved;
    return vop >= vo && vop >= vol && object >= vol && vol >= 1 && bad == 0 && object + vop > 4;
}

bool CParserCreator::IsMpeg2Video()
{
    auto isSlice = [](uint8_t code) { return code >= 0x01 && code <= 0xAF; };
    bool sequence = false;
    uint64_t sequences = 0, pictures = 0, vops = 0, up = 0, down = 0;
    uint32_t run = 0;
    uint8_t previous = 0;
    for (uint8_t code : m_codes) {
        if (previous == 0xB3 && (code == 0xB5 || code == 0xB8)) {
            sequence = true;
            ++sequences;
        } else if (code == 0x00) {
            ++pictures;
        } else if (code == 0xB6) {
            ++vops;
        }
        if (isSlice(code)) {
            if (isSlice(previous)) {
                (code >= previous ? up : down) += 1;
                run = code == previous + 1 ? run + 1 : 0;
            } else {
                (code == 0x01 ? up : down) += 1;
            }
        }
        previous = code;
    }
    if (run >= 5)
        m_sliceRun = 1;
    return sequence && 9 * sequences <= 10 * pictures && 9 * pictures <= 10 * up && vops == 0 && up > down;
}

bool CParserCreator::IsH264() const
{
    bool pair = false;
    uint32_t count = 0;
    uint32_t previous = 0;
    for (uint8_t code : m_codes) {
        if (code >= 0xBA && code <= 0xFE)
            return false;
        const uint32_t type = code & 0x1F;
        if (previous == 7 && type == 8) {
            pair = true;
            ++count;
        }
        if (type == 1 || type == 5)
            ++count;
        if (pair && count > 5)
            return true;
        previous = type;
    }
    return false;
}

bool CParserCreator::IsH265() const
{
    bool vps = false, sps = false, pps = false;
    uint32_t count = 0;
    for (uint8_t code : m_codes) {
        if (code >= 0xBA && code <= 0xFE)
            return false;
        const uint32_t type = (code & 0x7E) >> 1;
        vps |= type == 32;
        sps |= type == 33;
        pps |= type == 34;
        if (type <= 9 || (type >= 16 && type <= 21))
            ++count;
        if (vps && sps && pps && count > 5)
            return true;
    }
    return false;
}

bool CParserCreator::IsSvac() const
{
    bool pair = false;
    uint32_t count = 0;
    uint32_t previous = 0;
    for (uint8_t code : m_codes) {
        const uint32_t type = (code >> 2) & 0x0F;
        if (previous == 7 && type == 8) {
            pair = true;
            ++count;
        }
        if (type >= 1 && type <= 4)
            ++count;
        if (pair && count > 5)
            return true;
        previous = type;
    }
    return false;
}

} // namespace Korvel::Sievra

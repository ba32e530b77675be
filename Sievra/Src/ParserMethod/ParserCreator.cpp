#include "ParserCreator.h"

#include "ESParse/JPEGESParser.h"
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

/// A PES code that only the program-stream probe looks at, which reads its header and the code its length points to.
constexpr bool IsPlainPesCode(uint32_t code)
{
    return IsPesCode(code) && !IsLegacyCode(code) && code != 0x000001F2u && code != 0x000001C7u;
}

/// The room a plain PES code at `bytes` needs for what its probe reads.
inline int64_t PesProbeRoom(const uint8_t* bytes)
{
    return 10 + int64_t(LoadU16BE(bytes + 4));
}

// The ASF File Properties Object, as stored.
constexpr uint8_t kAsfFileProperties[16] = {0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11,
                                            0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65};
// The GUID ABD3D211-A9BA-11CF-8EE6-00C00C205365, which starts the files of stream type 140.
constexpr uint8_t kIfvGuid[16] = {0x11, 0xd2, 0xd3, 0xab, 0xba, 0xa9, 0xcf, 0x11,
                                  0x8e, 0xe6, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65};

// The first two bytes of every code that some row looks at. A code outside this set matches no row and adds
// nothing to the code list, so the scan passes over it without running the rows: most bytes of a stream are such.
// A byte for each pair, not a bit, so that the test of a position is one load.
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
        Set(0x4842);                        // "HB", the recorder names that row D2 looks for
    }
    constexpr bool operator[](uint32_t code) const { return Pair(uint16_t(code >> 16)) != 0; }
    /// 1 when the pair begins a code that some row looks at, else 0.
    constexpr uint8_t Pair(uint16_t pair) const { return m_pairs[pair]; }

private:
    constexpr void Set(uint16_t pair) { m_pairs[pair] = 1; }

    uint8_t m_pairs[1 << 16] = {};
};

constexpr CandidateTable kCandidates;

/// Whether some row, or the guess, looks at `code` at stream offset `at`. Of the codes that begin 00 00 only the
/// start codes and 00 00 00 xx count, and of those that begin FF FF only FF FF FF FF and, at the first byte, the
/// MPEG audio header.
inline bool IsCandidate(uint32_t code, int64_t at)
{
    if (!kCandidates[code])
        return false;
    if ((code >> 16) == 0)
        return (code >> 8) <= 1;
    if ((code >> 16) == 0xFFFF)
        return code == 0xFFFFFFFFu || at == 0;
    return true;
}

/// The first of the positions `from` to `last` of `data` whose code is a candidate, or last + 1; `base` is the
/// stream offset of data[0].
int64_t NextCandidate(const uint8_t* data, int64_t from, int64_t last, int64_t base)
{
    int64_t at = from;
    // Four positions at a time are passed over when none of their pairs can begin a code, which is nearly always.
    for (; at + 3 <= last; at += 4) {
        const uint8_t* p = data + at;
        if ((kCandidates.Pair(LoadU16BE(p)) | kCandidates.Pair(LoadU16BE(p + 1)) | kCandidates.Pair(LoadU16BE(p + 2)) |
             kCandidates.Pair(LoadU16BE(p + 3))) != 0)
            break;
    }
    for (; at <= last; ++at) {
        if (kCandidates.Pair(LoadU16BE(data + at)) && IsCandidate(LoadU32BE(data + at), base + at))
            return at;
    }
    return last + 1;
}
static_assert(kCandidates[0x00000100] && kCandidates[FourCC("MDVR")] && !kCandidates[0x33333333]);

bool Equals(const uint8_t* bytes, const char* text)
{
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

constexpr uint32_t kRefused = 0xFFFFFFFFu;

} // namespace

// Reads.

void CParserCreator::Short(int64_t end)
{
    if (!m_final && end - m_judging <= int64_t(kLookAhead)) {
        m_short = true;
        m_shortEnd = std::max(m_shortEnd, end);
    }
}

inline const uint8_t* CParserCreator::Read(int64_t pos, uint64_t length)
{
    // Bytes in one part are read in place.
    if (pos >= 0 && length - 1 < kLookAhead && uint64_t(pos) + length <= uint64_t(m_size)) {
        const uint64_t seam = m_retained.size();
        if (uint64_t(pos) + length <= seam)
            return m_retained.data() + pos;
        if (uint64_t(pos) >= seam)
            return m_input.data() + (uint64_t(pos) - seam);
    }
    return ReadAcrossSeam(pos, length);
}

const uint8_t* CParserCreator::ReadAcrossSeam(int64_t pos, uint64_t length)
{
    if (pos < 0 || length == 0 || length > kLookAhead)
        return nullptr;
    if (uint64_t(pos) + length > uint64_t(m_size)) {
        Short(pos + int64_t(length));
        return nullptr;
    }
    // Bytes in one part are read in place; only a read across the seam moves bytes.
    const uint64_t seam = m_retained.size();
    if (uint64_t(pos) + length <= seam)
        return m_retained.data() + pos;
    if (uint64_t(pos) >= seam)
        return m_input.data() + (uint64_t(pos) - seam);
    m_moved = true;
    const uint8_t* bytes = m_buffer->GetData(uint32_t(pos), uint32_t(length));
    LookUpParts();
    return bytes;
}

inline bool CParserCreator::ReadBE32(int64_t pos, uint32_t* value)
{
    const uint8_t* bytes = Read(pos, 4);
    if (bytes)
        *value = LoadU32BE(bytes);
    return bytes != nullptr;
}

inline bool CParserCreator::ReadLE32(int64_t pos, uint32_t* value)
{
    const uint8_t* bytes = Read(pos, 4);
    if (bytes)
        *value = LoadU32LE(bytes);
    return bytes != nullptr;
}

bool CParserCreator::ByteAt(int64_t pos, uint8_t* value)
{
    if (pos < 0)
        return false;
    if (pos >= m_size) {
        Short(pos + 1);
        return false;
    }
    *value = Byte(pos);
    return true;
}

uint8_t CParserCreator::Byte(int64_t pos) const
{
    if (pos < 0 || pos >= m_size)
        return 0;
    const size_t seam = m_retained.size();
    return size_t(pos) < seam ? m_retained[size_t(pos)] : m_input[size_t(pos) - seam];
}

void CParserCreator::LookUpParts()
{
    m_retained = m_buffer->Retained();
    m_input = m_buffer->Input();
}

// The scan.

bool CParserCreator::Counters::Partial() const
{
    for (int32_t count :
         {kvpt, f2, f0, ffff, programStream, boxes, code5713, c7, aa55, lvff, pu80, star, jvs, code0902})
        if (count > 0)
            return true;
    return false;
}

bool CParserCreator::UnchangedPes::Holds(uint32_t value, const uint8_t* bytes, int64_t room) const
{
    if (!valid || value != code || room < 6 || LoadU16BE(bytes + 4) != length)
        return false;
    const int64_t need = PesProbeRoom(bytes);
    return need <= room && LoadU32BE(bytes + need - 4) == following;
}

void CParserCreator::BeginPass(CLogicData* buffer)
{
    m_buffer = buffer;
    m_size = int64_t(buffer->GetSize());
    m_base = buffer->GetBasePos();
    LookUpParts();
    m_short = false;
    m_shortEnd = 0;
    m_unchanged.valid = false;
}

void CParserCreator::KeepHead()
{
    while (m_headSize < sizeof m_head && m_headSize >= m_base && m_headSize < m_base + uint64_t(m_size)) {
        m_head[m_headSize] = m_buffer->GetByte(uint32_t(m_headSize - m_base));
        ++m_headSize;
    }
}

uint32_t CParserCreator::GetAnalyType(CLogicData* buffer)
{
    return Scan(buffer, false);
}

uint32_t CParserCreator::FinishAnalyType(CLogicData* buffer)
{
    return Scan(buffer, true);
}

uint32_t CParserCreator::Scan(CLogicData* buffer, bool final)
{
    BeginPass(buffer);
    if (buffer->GetClearCount() != m_clearCount) {
        // The bytes judged so far are gone: the stream starts again at the buffer's first byte, and so do the
        // offsets of the guess. What the counters and the guess learnt stays.
        m_clearCount = buffer->GetClearCount();
        m_next = Absolute(-3);
        m_waitUntil = 0;
        m_nextGuess = int64_t(m_base) + kGuessSize;
    }
    m_final = final;
    KeepHead();
    uint32_t result = kNoType;
    if (m_refused) {
        result = kRefused;
    } else if (m_headSize >= 4 && IsLegacyCode(LoadU32BE(m_head))) {
        // The older native probes hold at every code of a stream that begins with one of their codes.
        result = QZ_STREAM_OLD_NATIVE;
    } else if (final || m_waitUntil <= Absolute(m_size)) {
        m_waitUntil = 0;
        result = ScanPositions();
    }
    if (result == kNoType && final)
        result = Guess();
    m_final = false;
    m_buffer = nullptr;
    if (result == kRefused) {
        buffer->ClearFront(m_size);
        return kNoType;
    }
    if (result == kNoType)
        buffer->ClearFront(std::max<int64_t>(m_next - int64_t(m_base), 0));
    else
        QZ_LOG(Platform::kLogWarn, "StreamType:%d\n", int(result));
    return result;
}

uint32_t CParserCreator::ScanPositions()
{
    // A code at a position holds the four bytes from there on, with FF before the first byte. The positions whose
    // four bytes lie in one part of the buffer are read there directly, each on its own; the few that straddle the
    // seam, or begin before the first byte, are put together byte by byte. A probe's read may move bytes across the
    // seam, and then the parts are looked up again.
    uint32_t result = kNoType;
    int64_t pos = std::max<int64_t>(m_next - int64_t(m_base), -3);
    // `bytes` holds the code and the `room` bytes from it on, when they lie in one part.
    auto judge = [&](uint32_t code, const uint8_t* bytes, int64_t room) {
        if (IsCandidate(code, Absolute(pos))) {
            m_unchanged.valid = false;
            const bool plainPes = bytes && pos > 0 && IsPlainPesCode(code) && room >= 6 && PesProbeRoom(bytes) <= room;
            const Counters before = m_count;
            GuessState guessed;
            if (plainPes)
                guessed = m_guess;
            m_short = false;
            m_shortEnd = 0;
            m_judging = pos;
            result = Judge(code, pos);
            if (m_short) {
                // Judged again once its bytes are there, as if they had come with this input.
                m_count = before;
                m_waitUntil = Absolute(m_shortEnd);
                return false;
            }
            if (result == kNoType && IsStartCode(code))
                m_guess.AddCode(uint8_t(code));
            if (code <= 0x1FFu)
                m_guess.AddValue(code);
            if (plainPes && result == kNoType && !m_refused && m_count == before && m_guess == guessed) {
                const int64_t need = PesProbeRoom(bytes);
                m_unchanged = {true, code, LoadU16BE(bytes + 4), LoadU32BE(bytes + need - 4)};
            }
            return result == kNoType;
        }
        if (code <= 0x1FFu)
            m_guess.AddValue(code);
        return result == kNoType;
    };
    const int64_t from = Absolute(pos);
    while (result == kNoType) {
        // The guess is made once the codes of the stream's first m_nextGuess bytes are judged, wherever the inputs
        // end.
        if (Absolute(pos) + 3 >= m_nextGuess) {
            if (!m_count.Partial() || m_nextGuess >= int64_t(kPatientGuessSize))
                result = Guess();
            m_nextGuess += kGuessSize;
            continue;
        }
        if (pos > m_size - 4)
            break;
        const int64_t guessAt = m_nextGuess - 3 - int64_t(m_base);
        const ByteView retained = m_retained;
        const ByteView input = m_input;
        m_moved = false;
        const int64_t seam = int64_t(retained.size());
        const bool inRetained = pos >= 0 && pos + 3 < seam;
        const bool inInput = pos >= seam;
        if (!inRetained && !inInput) {
            uint32_t code = 0;
            for (int64_t at = pos; at < pos + 4; ++at)
                code = code << 8 | (at < 0 ? 0xFF : Byte(at));
            if (!judge(code, nullptr, 0))
                break;
            ++pos;
            continue;
        }
        const uint8_t* data = inRetained ? retained.data() + pos : input.data() + (pos - seam);
        const int64_t partEnd = inRetained ? seam : m_size;
        const int64_t last = std::min(partEnd - 4, guessAt - 1);
        bool stop = false;
        for (const int64_t first = pos; pos <= last; ++pos) {
            pos = first + NextCandidate(data, pos - first, last - first, Absolute(first));
            if (pos > last)
                break;
            const uint8_t* bytes = data + (pos - first);
            const uint32_t code = LoadU32BE(bytes);
            if (m_unchanged.Holds(code, bytes, partEnd - pos))
                continue;
            if (!judge(code, bytes, partEnd - pos)) {
                stop = true;
                break;
            }
            if (m_moved) {
                ++pos;
                break;
            }
        }
        if (stop)
            break;
    }
    if (result == kNoType && !m_short)
        m_next = Absolute(std::max<int64_t>(pos, m_size - 3));
    else if (m_short)
        m_next = Absolute(pos);
    m_judged += uint64_t(std::max<int64_t>(m_next - from, 0));
    return result;
}

uint32_t CParserCreator::JudeType(CLogicData* buffer, uint32_t code, int64_t pos)
{
    BeginPass(buffer);
    m_judging = pos;
    return Judge(code, pos);
}

uint32_t CParserCreator::Judge(uint32_t code, int64_t pos)
{
    if (code == FourCC("HBGK"))
        RecorderName(pos);
    const bool startCode = IsStartCode(code);
    uint32_t result = startCode ? StartCodeRows(code, pos) : ExclusiveRows(code, pos);
    if (result == kNoType && !startCode) {
        bool stop = false;
        result = FurtherRows(code, pos, &stop);
        if (result == kNoType && !stop) {
            if ((code & 0xFFF00000u) == 0xFFF00000u && pos >= 0 && AdtsProbe(pos))
                result = QZ_STREAM_AAC;
            else
                result = LastRows(code, pos);
        }
    }
    if (result != kNoType && result != kRefused)
        QZ_LOG(Platform::kLogWarn, "StreamType:%d\n", int(result));
    return result;
}

// The first rows: at most one of them takes a code, and a row that does not fire passes the code on to the further
// rows. Start codes have rows of their own (StartCodeRows).
struct CParserCreator::FirstRows {
    /// The type that the row gives at the code, or none.
    using Check = uint32_t (*)(CParserCreator& self, uint32_t code, int64_t pos);
    enum class Where : bool { Anywhere, FirstByte };
    struct Row {
        uint32_t code;
        uint32_t mask; ///< the bits of the stream's code that must equal `code`
        Where where;
        Check check;
    };
    static constexpr uint32_t kWhole = 0xFFFFFFFFu;
    static constexpr uint32_t kThreeBytes = 0xFFFFFF00u;

    template <uint32_t Type>
    static uint32_t Always(CParserCreator&, uint32_t, int64_t)
    {
        return Type;
    }

    /// Adds `Step` to the row's counter, and gives the type once the counter reaches `Reach`.
    template <int32_t Counters::*Counter, int32_t Step, int32_t Reach, uint32_t Type>
    static uint32_t Counted(CParserCreator& self, uint32_t, int64_t)
    {
        return (self.m_count.*Counter += Step) >= Reach ? Type : kNoType;
    }

    template <uint32_t Type>
    static uint32_t NativeHeader(CParserCreator& self, uint32_t, int64_t pos)
    {
        return IsValidNativeHeader(self.Read(pos, kNativeHeaderSize)) ? Type : kNoType;
    }

    static uint32_t WrappedNativeHeader(CParserCreator& self, uint32_t, int64_t pos)
    {
        return IsValidWrappedNativeHeader(self.Read(pos, kNativeHeaderSize)) ? QZ_STREAM_PNAV : kNoType;
    }

    template <const uint8_t (&Guid)[16], uint32_t Type>
    static uint32_t GuidAt(CParserCreator& self, uint32_t, int64_t pos)
    {
        const uint8_t* guid = self.Read(pos, 16);
        return guid && std::memcmp(guid, Guid, 16) == 0 ? Type : kNoType;
    }

    static uint32_t RiffForm(CParserCreator& self, uint32_t, int64_t pos)
    {
        const uint8_t* form = self.Read(pos + 8, 4);
        if (form && Equals(form, "AVI "))
            return QZ_STREAM_AVI;
        if (form && Equals(form, "WAVE"))
            return QZ_STREAM_WAV;
        return kNoType;
    }

    static uint32_t KvptHeaders(CParserCreator& self, uint32_t code, int64_t pos)
    {
        return self.LegacyProbeKvpt(code, pos) ? QZ_STREAM_OLD_NATIVE : kNoType;
    }

    // The formats whose headers carry the length that leads to the next header.

    static uint32_t SsavHeaders(CParserCreator& self, uint32_t code, int64_t pos)
    {
        uint32_t n = 0, next = 0;
        return self.Read(pos, 25) && self.ReadLE32(pos + 21, &n) && self.ReadBE32(pos + 25 + int64_t(n), &next) &&
                       next == code
                   ? QZ_STREAM_SSAV
                   : kNoType;
    }

    static uint32_t CrearoHeaders(CParserCreator& self, uint32_t code, int64_t pos)
    {
        uint32_t n = 0, next = 0;
        return self.Read(pos, 13) && self.ReadBE32(pos + 4, &n) && self.ReadBE32(pos + int64_t(n), &next) &&
                       next == code
                   ? QZ_STREAM_CREARO
                   : kNoType;
    }

    static uint32_t SanliHeaders(CParserCreator& self, uint32_t code, int64_t pos)
    {
        uint32_t n = 0, next = 0;
        return self.ReadLE32(pos + 4, &n) && self.ReadBE32(pos + 32 + int64_t(n), &next) && next == code
                   ? QZ_STREAM_SANLI
                   : kNoType;
    }

    static uint32_t Pu8000Groups(CParserCreator& self, uint32_t, int64_t pos)
    {
        auto isGroup = [&self](int64_t at) {
            const uint8_t* header = self.Read(at, 24);
            return header && LoadU32LE(header) == 1 && LoadU32LE(header + 4) == 1;
        };
        uint32_t n = 0;
        return isGroup(pos) && self.ReadLE32(pos + 16, &n) && isGroup(pos + 24 + int64_t(n)) ? QZ_STREAM_PU8000
                                                                                             : kNoType;
    }

    // The formats known by a field of their header.

    static uint32_t StarExHeaders(CParserCreator& self, uint32_t, int64_t pos)
    {
        const uint8_t* header = self.Read(pos, 8);
        if (!header)
            return kNoType;
        const uint32_t kind = LoadU32LE(header + 4);
        if (kind == 1 || kind == 3)
            ++self.m_count.ffff;
        return self.m_count.ffff >= 3 ? QZ_STREAM_STAR_EX : kNoType;
    }

    static uint32_t LiyuanHeader(CParserCreator& self, uint32_t, int64_t pos)
    {
        const uint8_t* header = self.Read(pos, 16);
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

    static uint32_t DaliName(CParserCreator& self, uint32_t, int64_t pos)
    {
        const uint8_t* name = self.Read(pos, 7);
        return name && (Equals(name, "DALI264") || Equals(name, "DALIMP4")) ? QZ_STREAM_DALI : kNoType;
    }

    static uint32_t LangchiName(CParserCreator& self, uint32_t, int64_t pos)
    {
        const uint8_t* header = self.Read(pos, 60);
        return header && Equals(header, "LAUNCHDIGITAL") ? QZ_STREAM_LANGCHI : kNoType;
    }

    static uint32_t MdvrMark(CParserCreator& self, uint32_t, int64_t pos)
    {
        // "MDVR" alone marks a raw H.264 stream, also before the byte after it has arrived.
        return self.Byte(pos + 4) == 'X' && pos + 4 < self.m_size ? QZ_STREAM_MDVRX : QZ_STREAM_H264;
    }

    static uint32_t TransportStream(CParserCreator& self, uint32_t, int64_t pos)
    {
        return self.TransportStreamProbe(pos) ? QZ_STREAM_TS : kNoType;
    }

    static constexpr Where kAnywhere = Where::Anywhere;
    static constexpr Where kFirstByte = Where::FirstByte;
    // In the order of the cascade. No two rows take one code.
    static constexpr Row kRows[] = {
        {FourCC("RIFF"), kWhole, kAnywhere, RiffForm},
        {FourCC("KVII"), kWhole, kFirstByte, Always<QZ_STREAM_KVAV>},
        {FourCC("KVAV"), kWhole, kAnywhere, NativeHeader<QZ_STREAM_KVAV>},
        {FourCC("kvav"), kWhole, kAnywhere, NativeHeader<QZ_STREAM_KVAV>},
        {FourCC("QBAV"), kWhole, kAnywhere, NativeHeader<QZ_STREAM_QBAV>},
        {FourCC("qbav"), kWhole, kAnywhere, NativeHeader<QZ_STREAM_QBAV>},
        {FourCC("ZRAV"), kWhole, kAnywhere, NativeHeader<QZ_STREAM_ZRAV>},
        {FourCC("zrav"), kWhole, kAnywhere, NativeHeader<QZ_STREAM_ZRAV>},
        {FourCC("KVPT"), kWhole, kAnywhere, KvptHeaders},
        {FourCC("SSAV"), kWhole, kAnywhere, SsavHeaders},
        {0xFFFFFFFFu, kWhole, kAnywhere, StarExHeaders},
        {0xA1DCAB8Cu, kWhole, kAnywhere, GuidAt<kAsfFileProperties, QZ_STREAM_ASF>},
        {FourCC("ftyp"), kWhole, kAnywhere, Counted<&Counters::boxes, 1, 2, QZ_STREAM_MP4>},
        {FourCC("moov"), kWhole, kAnywhere, Counted<&Counters::boxes, 1, 2, QZ_STREAM_MP4>},
        {FourCC("mdat"), kWhole, kAnywhere, Counted<&Counters::boxes, 1, 2, QZ_STREAM_MP4>},
        {FourCC("4HKH"), kWhole, kFirstByte, Always<QZ_STREAM_HIKPRIV>},
        {FourCC("FLV ") & kThreeBytes, kThreeBytes, kFirstByte, Always<QZ_STREAM_FLV>},
        {FourCC("NWJK"), kWhole, kAnywhere, LiyuanHeader},
        {0x47000000u, 0xFF000000u, kAnywhere, TransportStream},
        {FourCC("PNAV"), kWhole, kAnywhere, WrappedNativeHeader},
        {FourCC("pnav"), kWhole, kAnywhere, WrappedNativeHeader},
        {FourCC("####"), kWhole, kAnywhere, CrearoHeaders},
        {0x57130000u, kWhole, kAnywhere, Counted<&Counters::code5713, 1, 6, QZ_STREAM_H3C>},
        {FourCC("HHDV"), kWhole, kFirstByte, Always<QZ_STREAM_HUANGHE>},
        {FourCC("DALI"), kWhole, kAnywhere, DaliName},
        {0x55AAAA55u, kWhole, kAnywhere, Counted<&Counters::aa55, 1, 6, QZ_STREAM_DALI>},
        {FourCC("LVFF"), kWhole, kAnywhere, Counted<&Counters::lvff, 1, 2, QZ_STREAM_LVFF>},
        {FourCC("lvf "), kWhole, kAnywhere, Counted<&Counters::lvff, 1, 2, QZ_STREAM_LVFF>},
        // Each "pu80" and "STAR" counts 5 and the third gives the type; "FGGF" counts 5 in the "STAR" counter, and
        // the second gives it.
        {FourCC("pu80"), kWhole, kAnywhere, Counted<&Counters::pu80, 5, 11, QZ_STREAM_PU8000>},
        {0x01000000u, kWhole, kAnywhere, Pu8000Groups},
        {FourCC("STAR"), kWhole, kAnywhere, Counted<&Counters::star, 5, 11, QZ_STREAM_STAR>},
        {FourCC("FGGF"), kWhole, kAnywhere, Counted<&Counters::star, 5, 10, QZ_STREAM_STAR>},
        {FourCC("JVS ") & kThreeBytes, kThreeBytes, kAnywhere, Counted<&Counters::jvs, 1, 6, QZ_STREAM_ZWSJ>},
        {FourCC("MDVR"), kWhole, kAnywhere, MdvrMark},
        {0x000D5354u, kWhole, kAnywhere, SanliHeaders},
        {FourCC("LAUN"), kWhole, kAnywhere, LangchiName},
        {0x11D2D3ABu, kWhole, kAnywhere, GuidAt<kIfvGuid, QZ_STREAM_IFV>},
    };
};

uint32_t CParserCreator::ExclusiveRows(uint32_t code, int64_t pos)
{
    for (const FirstRows::Row& row : FirstRows::kRows) {
        if ((code & row.mask) == row.code && (row.where == FirstRows::kAnywhere || pos == 0))
            return row.check(*this, code, pos);
    }
    return kNoType;
}

// The rows that look at start codes, in the order of the cascade; no row of the others takes one.
uint32_t CParserCreator::StartCodeRows(uint32_t code, int64_t pos)
{
    if (code >= StartCode(0xFA) && code <= StartCode(0xFD) &&
        (LegacyProbe(code, pos, 16, 12, 8, 4) || LegacyProbe(code, pos, 8, 4, 16, 12) ||
         LegacyProbe(code, pos, 20, 12, 12, 4)))
        return QZ_STREAM_OLD_NATIVE;
    if (code == StartCode(0xF2))
        return ++m_count.f2 >= 6 ? QZ_STREAM_OLD_NATIVE : kNoType;
    if (code == StartCode(0xF0))
        return LegacyProbeF0(pos) && m_count.f0++ > 10 ? QZ_STREAM_OLD_NATIVE : kNoType;
    if (code == 0x000001BAu && IsMpeg1Pack(pos)) {
        QZ_LOG(Platform::kLogError, "MPEG-1 system stream, not supported.\n");
        m_refused = true;
        return kRefused;
    }
    if (IsProgramStreamCode(code) && ProgramStreamProbe(pos))
        return QZ_STREAM_PS;
    if (code == StartCode(0xC7))
        return ++m_count.c7 >= 6 ? QZ_STREAM_HENGYI : kNoType;
    if (code == StartCode(0x0B) || code == StartCode(0x0E)) {
        const uint8_t* header = Read(pos, 44);
        return header && LoadU32LE(header + 12) == 0x06070809u && LoadU32LE(header + 40) == 0x0A0B0C0Du
                   ? QZ_STREAM_HUANGHE
                   : kNoType;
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
        return header && Equals(header, "AAAAAAAA") ? QZ_STREAM_XGZT : kNoType;
    }
    if (code == 0x680062FFu)
        return m_recorderName ? QZ_STREAM_HB_V30 : kNoType;
    if (code == 0xDB1F9DBFu)
        return QZ_STREAM_LANXING;
    if (code == FourCC("MP4D")) {
        // The box at the stream's offset 20, wherever the code stands.
        const uint8_t* header = Read(pos, 20);
        if (m_headSize < sizeof m_head)
            Short(int64_t(sizeof m_head) - int64_t(m_base));
        return header && header[8] == 1 && m_headSize == sizeof m_head && Equals(m_head + 24, "moov")
                   ? QZ_STREAM_MP4_FRAGMENT
                   : kNoType;
    }
    if (code == 0xFFD8FFE0u) {
        const uint8_t* header = Read(pos, 12);
        if (header && Equals(header + 6, "JFIF") && header[10] == 0)
            return QZ_STREAM_MJPEG;
    }
    if ((code & 0xFFFFFF00u) == 0xFFD8FF00u && IsJpegSegmentMarker(uint8_t(code)))
        return JpegHeadersProbe(pos) ? QZ_STREAM_MJPEG : kNoType;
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
    } else {
        return false; // at any other code the probe reads the stream's first bytes, which the scan looked at first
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

// A pack header, system header or PES packet whose end, by its own length, meets another of them confirms the
// stream, and two confirmations type it. The headers that follow are judged at their own positions.
bool CParserCreator::ProgramStreamProbe(int64_t pos)
{
    const int64_t j = pos + 3;
    const uint8_t* header = Read(pos, 6);
    if (!header)
        return false;
    const uint32_t code = LoadU32BE(header);
    int64_t next = -1;
    uint8_t byte = 0;
    if (code == 0x000001BAu) {
        if (!ByteAt(j + 10, &byte))
            return false;
        const int64_t stuffing = byte & 7;
        next = j + stuffing + 11;
    } else if (code == 0x000001BBu) {
        // Stream entries of 3 bytes, each beginning with a byte whose bit 7 is set.
        constexpr int kMostEntries = 256;
        int64_t k = j + 9;
        for (int entries = 0;; ++entries, k += 3) {
            if (!ByteAt(k, &byte))
                return false;
            if (!(byte & 0x80))
                break;
            if (entries == kMostEntries)
                return false;
        }
        next = k;
    } else {
        next = j + int64_t(LoadU16BE(header + 4)) + 3;
    }
    uint32_t following = 0;
    if (!ReadBE32(next, &following))
        return false;
    return IsProgramStreamCode(following) && ++m_count.programStream >= 2;
}

// The 12-byte pack header of ISO 11172-1: '0010', the clock reference and the mux rate with their marker bits, then
// another system start code.
bool CParserCreator::IsMpeg1Pack(int64_t pos)
{
    const uint8_t* header = Read(pos, 16);
    if (!header)
        return false;
    return (header[4] & 0xF1) == 0x21 && (header[6] & 1) && (header[8] & 1) && (header[9] & 0x80) && (header[11] & 1) &&
           IsProgramStreamCode(LoadU32BE(header + 12));
}

// An image without the JFIF segment: its segments, each a marker and a length, lead from the start of the image
// through a start-of-frame segment to the start of the scan.
bool CParserCreator::JpegHeadersProbe(int64_t pos)
{
    constexpr int kMostSegments = 16;
    bool frame = false;
    int64_t at = pos + 2;
    for (int segments = 0; segments < kMostSegments; ++segments) {
        const uint8_t* header = Read(at, 4);
        if (!header || header[0] != 0xFF)
            return false;
        if (header[1] == 0xDA)
            return frame;
        const uint32_t length = LoadU16BE(header + 2);
        if (!IsJpegSegmentMarker(header[1]) || length < 2)
            return false;
        frame = frame || IsJpegFrameMarker(header[1]);
        at += 2 + length;
    }
    return false;
}

// Ten packets in a row, each 188 bytes after the last.
bool CParserCreator::TransportStreamProbe(int64_t pos)
{
    constexpr int64_t kPacketSize = 188;
    for (int packets = 1; packets <= 10; ++packets) {
        uint8_t sync = 0;
        if (!ByteAt(pos + packets * kPacketSize, &sync) || sync != 0x47)
            return false;
    }
    return true;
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

// Five headers in a row, each where the one before ends.
bool CParserCreator::AdtsProbe(int64_t pos)
{
    // A header is read as far as its frame length: a bad one fails without waiting for the rest.
    int64_t at = pos;
    for (int frames = 0; frames < 5; ++frames) {
        const uint8_t* header = Read(at, 4);
        if (!header || (LoadU16BE(header) & 0xFFF6) != 0xFFF0 || (header[2] & 0x02) || (header[3] & 0x3C))
            return false;
        header = Read(at, 6);
        if (!header)
            return false;
        if ((LoadU16BE(header) & 0xFFF6) != 0xFFF0 || (header[2] & 0x02) || (header[3] & 0x3C))
            return false;
        const uint32_t frameLength = uint32_t(header[3] & 3) << 11 | uint32_t(header[4]) << 3 | header[5] >> 5;
        if (frameLength < 7)
            return false;
        at += frameLength;
    }
    return true;
}

// Row D2 holds once one of the recorder names has been seen anywhere before its code.
bool CParserCreator::RecorderName(int64_t pos)
{
    const uint8_t* shortName = Read(pos, 8);
    if (!shortName)
        return false;
    if (Equals(shortName, "HBGKIPCH") || Equals(shortName, "HBGKIPCB"))
        return m_recorderName = true;
    if (!Equals(shortName, "HBGKSTRE"))
        return false;
    const uint8_t* longName = Read(pos, 13);
    return longName && Equals(longName, "HBGKSTREAMV30") && (m_recorderName = true);
}

// The guess over the start codes seen.

uint32_t CParserCreator::Guess()
{
    if (IsMpeg4Video())
        return QZ_STREAM_MPEG4;
    if (IsMpeg2Video())
        return QZ_STREAM_MPEG2;
    if (m_sliceRun)
        return kNoType;
    if (m_guess.h264 > 0)
        return QZ_STREAM_H264;
    if (m_guess.h265 > 0)
        return QZ_STREAM_H265;
    if (m_guess.svac > 0)
        return QZ_STREAM_SVAC;
    return kNoType;
}

void CParserCreator::GuessState::AddValue(uint32_t value)
{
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
}

void CParserCreator::GuessState::AddCode(uint8_t code)
{
    // MPEG-2 video: sequence headers, pictures, and slice numbers that rise through a picture.
    auto isSlice = [](uint8_t value) { return value >= 0x01 && value <= 0xAF; };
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

    const bool systemCode = code >= 0xBA && code <= 0xFE;
    if (h264 == 0) {
        const uint32_t type = code & 0x1F;
        if (systemCode) {
            h264 = -1;
        } else {
            if (h264Previous == 7 && type == 8) {
                h264Pair = true;
                ++h264Count;
            }
            if (type == 1 || type == 5)
                ++h264Count;
            if (h264Pair && h264Count > 5)
                h264 = 1;
            h264Previous = type;
        }
    }
    if (h265 == 0) {
        const uint32_t type = (code & 0x7E) >> 1;
        if (systemCode) {
            h265 = -1;
        } else {
            vps |= type == 32;
            sps |= type == 33;
            pps |= type == 34;
            if (type <= 9 || (type >= 16 && type <= 21))
                ++h265Count;
            if (vps && sps && pps && h265Count > 5)
                h265 = 1;
        }
    }
    if (svac == 0) {
        const uint32_t type = (code >> 2) & 0x0F;
        if (svacPrevious == 7 && type == 8) {
            svacPair = true;
            ++svacCount;
        }
        if (type >= 1 && type <= 4)
            ++svacCount;
        if (svacPair && svacCount > 5)
            svac = 1;
        svacPrevious = type;
    }
}

bool CParserCreator::IsMpeg4Video() const
{
    const GuessState& g = m_guess;
    uint32_t bad = g.bad;
    if (g.reserved > 0 && 2 * g.reserved < g.vop)
        bad += g.reserved;
    return g.vop >= g.vo && g.vop >= g.vol && g.object >= g.vol && g.vol >= 1 && bad == 0 && g.object + g.vop > 4;
}

bool CParserCreator::IsMpeg2Video()
{
    const GuessState& g = m_guess;
    if (g.run >= 5)
        m_sliceRun = true;
    return g.sequence && 9 * g.sequences <= 10 * g.pictures && 9 * g.pictures <= 10 * g.up && g.vops == 0 &&
           g.up > g.down;
}

} // namespace Korvel::Sievra

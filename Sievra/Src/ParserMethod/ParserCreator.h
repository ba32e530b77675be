// Stream-type detection, and the factories that make the analyzer of a detected type.
//
// Detection looks at every byte position of the buffer: exact magic numbers and look-ahead checks of the structure
// that follows them, hit counters that must reach a threshold over the stream, and, once much data has shown no
// magic, a guess over the MPEG-style start codes seen. The first check that fires wins, so their order is part of
// the behaviour.
#pragma once

#include "LogicData.h"
#include "StreamAnalyzer.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Korvel::Sievra {

class CParserCreator {
public:
    /// Below this size an undetected buffer is scanned whole again on the next call.
    static constexpr uint32_t kGuessSize = 4096;
    /// From this size an undetected buffer keeps only its last 3 bytes.
    static constexpr uint32_t kCutSize = 32768;
    /// The code list keeps at most this many of the latest codes, so that an undetected stream of any length holds
    /// bounded memory and each guess over the list costs the same.
    static constexpr uint32_t kMaxCodes = 65536;

    CParserCreator() = default;
    CParserCreator(const CParserCreator&) = delete;
    CParserCreator& operator=(const CParserCreator&) = delete;

    /// The stream type of the bytes in `buffer`, or 0 while it cannot be told yet. Cuts the buffer when the answer
    /// is 0 or a guess.
    uint32_t GetAnalyType(CLogicData* buffer);
    /// The probes for one start position `pos` (negative for the first three bytes), where `code` holds the four
    /// bytes from `pos` on, the first most significant.
    uint32_t JudeType(CLogicData* buffer, uint32_t code, int64_t pos);

    /// The analyzer of a stream type; null when it has none or memory runs out. Owned by the caller.
    static IStreamAnalzyer* CreateStreamAnalyzer(uint32_t streamType);
    static IFileAnalzyer* CreateFileAnalyzer(uint32_t streamType);

    /// For tests and diagnostics.
    const std::vector<uint8_t>& CodeList() const { return m_codes; }

private:
    struct Counters {
        int32_t kvpt = 0;
        int32_t f2 = 0;
        int32_t f0 = 0;
        int32_t ffff = 0;
        int32_t programStream = 0;
        int32_t transportRun = 0;
        int32_t boxes = 0;
        int32_t code5713 = 0;
        int32_t c7 = 0;
        int32_t aa55 = 0;
        int32_t lvff = 0;
        int32_t pu80 = 0;
        int32_t star = 0;
        int32_t jvs = 0;
        int32_t code0902 = 0;
    };

    /// The probe cascade for one position; JudeType() without forgetting what this pass learnt of the buffer.
    uint32_t Judge(uint32_t code, int64_t pos);
    /// Forgets what the walks of this pass learnt: the buffer's bytes may have changed since.
    void BeginPass(CLogicData* buffer);
    void AddCode(uint8_t code);

    uint32_t ExclusiveRows(uint32_t code, int64_t pos);
    uint32_t FurtherRows(uint32_t code, int64_t pos, bool* stop);
    uint32_t LastRows(uint32_t code, int64_t pos);

    /// Header length and length-field offset for codes 00 00 01 FB and FD, then for FA and FC.
    bool LegacyProbe(uint32_t code, int64_t pos, uint32_t headerFB, uint32_t fieldFB, uint32_t headerFA,
                     uint32_t fieldFA);
    bool LegacyProbeKvpt(uint32_t code, int64_t pos);
    bool LegacyProbeF0(int64_t pos);
    bool ProgramStreamProbe(int64_t pos);
    bool TransportStreamProbe(int64_t pos);
    bool MpegAudioProbe(int64_t pos);
    bool AdtsProbe(int64_t pos);
    /// Whether one of the recorder names of row D2 lies wholly in the first `pos` bytes.
    bool RecorderNameBefore(int64_t pos);

    uint32_t GuessElementaryStream();
    bool IsMpeg4Video();
    bool IsMpeg2Video();
    bool IsH264() const;
    bool IsH265() const;
    bool IsSvac() const;

    /// `length` bytes at `pos`, or null when they are not all in the buffer.
    const uint8_t* Read(int64_t pos, uint64_t length);
    bool ReadBE32(int64_t pos, uint32_t* value);
    bool ReadLE32(int64_t pos, uint32_t* value);
    uint8_t Byte(int64_t pos) const;

    CLogicData* m_buffer = nullptr;
    int64_t m_size = 0;
    /// Whether the buffer begins with 00 00 01 F0 or FA..FD, for the legacy probes at other codes.
    bool m_legacyStart = false;
    /// Set by every read, which may move bytes from the input into the retained part.
    bool m_moved = false;

    std::vector<uint8_t> m_codes;
    /// The ADTS walks of this pass, by header position: the frames the walk from there counts, or -1 when it fails.
    /// Each header is walked once per pass, however many probes lead through it.
    std::unordered_map<int64_t, int32_t> m_adtsWalks;
    /// Row D2 of this pass: the first bytes searched for the recorder names so far, and whether one was found.
    int64_t m_namesSearched = 0;
    bool m_nameFound = false;
    Counters m_count;
    bool m_seen4K = false;
    bool m_seen32K = false;
    uint32_t m_sliceRun = 0;
};

} // namespace Korvel::Sievra

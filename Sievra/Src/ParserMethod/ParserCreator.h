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

namespace Korvel::Sievra {

class CParserCreator {
public:
    /// The elementary-stream guess is made each time the stream has grown by this much, at the same stream offsets
    /// however the bytes arrive.
    static constexpr uint32_t kGuessSize = 4096;
    /// While a counted magic has been seen short of its threshold, the guess waits until the stream is this long:
    /// the format's next header is likely to follow.
    static constexpr uint32_t kPatientGuessSize = 1 << 20;
    /// A probe that would read further than this beyond its position fails; one that reads less waits for its bytes.
    static constexpr uint32_t kLookAhead = 1 << 20;

    CParserCreator() = default;
    CParserCreator(const CParserCreator&) = delete;
    CParserCreator& operator=(const CParserCreator&) = delete;

    /// The stream type of the bytes in `buffer`, or 0 while it cannot be told yet. Each position of the stream is
    /// judged once, in stream order, when the bytes its probes read are there; the buffer keeps the bytes from the
    /// first position not judged yet.
    uint32_t GetAnalyType(CLogicData* buffer);
    /// At the end of the input: judges the positions still waiting with the bytes there are, then guesses.
    uint32_t FinishAnalyType(CLogicData* buffer);
    /// Whether the stream was recognised as a format that is not read (MPEG-1 system streams).
    bool Refused() const { return m_refused; }
    /// The probes for one start position `pos` (negative for the first three bytes), where `code` holds the four
    /// bytes from `pos` on, the first most significant.
    uint32_t JudeType(CLogicData* buffer, uint32_t code, int64_t pos);

    /// The analyzer of a stream type; null when it has none or memory runs out. Owned by the caller.
    static IStreamAnalzyer* CreateStreamAnalyzer(uint32_t streamType);
    static IFileAnalzyer* CreateFileAnalyzer(uint32_t streamType);

    /// For tests: the positions judged so far, each once.
    uint64_t PositionsJudged() const { return m_judged; }

private:
    struct Counters {
        int32_t kvpt = 0;
        int32_t f2 = 0;
        int32_t f0 = 0;
        int32_t ffff = 0;
        int32_t programStream = 0;
        int32_t boxes = 0;
        int32_t code5713 = 0;
        int32_t c7 = 0;
        int32_t aa55 = 0;
        int32_t lvff = 0;
        int32_t pu80 = 0;
        int32_t star = 0;
        int32_t jvs = 0;
        int32_t code0902 = 0;

        /// Whether some counted magic has been seen, short of its threshold.
        bool Partial() const;
        bool operator==(const Counters&) const = default;
    };
    /// What the guess knows of the start codes seen, kept as they arrive.
    struct GuessState {
        // MPEG-4 Part 2, over every code value 2..1FF.
        uint32_t vop = 0, vo = 0, object = 0, vol = 0, reserved = 0, bad = 0;
        // MPEG-2 video.
        bool sequence = false;
        uint64_t sequences = 0, pictures = 0, vops = 0, up = 0, down = 0;
        uint32_t run = 0;
        uint8_t previous = 0;
        // H.264, H.265 and SVAC: each decided for good once it holds or fails.
        int8_t h264 = 0, h265 = 0, svac = 0; ///< 1 holds, -1 failed, 0 not yet
        bool h264Pair = false, svacPair = false, vps = false, sps = false, pps = false;
        uint32_t h264Count = 0, h265Count = 0, svacCount = 0;
        uint32_t h264Previous = 0, svacPrevious = 0;

        void AddValue(uint32_t value);
        void AddCode(uint8_t code);
        bool operator==(const GuessState&) const = default;
    };
    /// The last PES code that was judged without effect on anything, with the bytes its probe read: its header's
    /// length field and the four bytes that the length points to. The same code over the same bytes is judged the
    /// same way again, so damage that repeats one such header is judged once.
    struct UnchangedPes {
        bool valid = false;
        uint32_t code = 0;
        uint16_t length = 0;
        uint32_t following = 0;

        /// Whether the code at `bytes`, of which `room` bytes are there, is the one remembered.
        bool Holds(uint32_t code, const uint8_t* bytes, int64_t room) const;
    };

    uint32_t Scan(CLogicData* buffer, bool final);
    uint32_t ScanPositions();
    /// The probe cascade for one position; JudeType() without the pass set-up.
    uint32_t Judge(uint32_t code, int64_t pos);
    void BeginPass(CLogicData* buffer);
    /// The stream offset of logical position `pos` of the buffer.
    int64_t Absolute(int64_t pos) const { return int64_t(m_base) + pos; }
    void KeepHead();

    /// The table of the first rows, with their checks.
    struct FirstRows;
    uint32_t ExclusiveRows(uint32_t code, int64_t pos);
    uint32_t StartCodeRows(uint32_t code, int64_t pos);
    uint32_t FurtherRows(uint32_t code, int64_t pos, bool* stop);
    uint32_t LastRows(uint32_t code, int64_t pos);

    /// Header length and length-field offset for codes 00 00 01 FB and FD, then for FA and FC.
    bool LegacyProbe(uint32_t code, int64_t pos, uint32_t headerFB, uint32_t fieldFB, uint32_t headerFA,
                     uint32_t fieldFA);
    bool LegacyProbeKvpt(uint32_t code, int64_t pos);
    bool LegacyProbeF0(int64_t pos);
    bool ProgramStreamProbe(int64_t pos);
    bool IsMpeg1Pack(int64_t pos);
    bool TransportStreamProbe(int64_t pos);
    bool MpegAudioProbe(int64_t pos);
    bool AdtsProbe(int64_t pos);
    bool RecorderName(int64_t pos);
    bool JpegHeadersProbe(int64_t pos);

    uint32_t Guess();
    bool IsMpeg4Video() const;
    bool IsMpeg2Video();

    /// `length` bytes at `pos`, or null when they are not all in the buffer; a read that the next input can
    /// complete marks the position as waiting.
    const uint8_t* Read(int64_t pos, uint64_t length);
    const uint8_t* ReadAcrossSeam(int64_t pos, uint64_t length);
    bool ReadBE32(int64_t pos, uint32_t* value);
    bool ReadLE32(int64_t pos, uint32_t* value);
    /// The byte at `pos`; false, and the position waits, when it has not arrived.
    bool ByteAt(int64_t pos, uint8_t* value);
    uint8_t Byte(int64_t pos) const;
    /// Marks the position being judged as waiting for the bytes up to `end`, unless that is beyond the look-ahead.
    void Short(int64_t end);

    /// The buffer's two parts, looked up again whenever a read moves bytes across the seam.
    void LookUpParts();

    CLogicData* m_buffer = nullptr;
    ByteView m_retained;
    ByteView m_input;
    int64_t m_size = 0;
    uint64_t m_base = 0;
    /// The position being judged, and whether a probe found its bytes missing (then the end they reach).
    int64_t m_judging = 0;
    bool m_short = false;
    int64_t m_shortEnd = 0;
    /// At the end of the input nothing more will arrive: a missing byte fails the probe.
    bool m_final = false;
    /// Set by every read, which may move bytes from the input into the retained part.
    bool m_moved = false;

    /// The stream offset of the first position not judged yet; the first three positions begin before the stream.
    int64_t m_next = -3;
    uint32_t m_clearCount = 0;
    /// The stream's end that the waiting position needs before it is judged again.
    int64_t m_waitUntil = 0;
    int64_t m_nextGuess = kGuessSize;
    uint64_t m_judged = 0;
    /// The stream's first bytes, which some rows read wherever they stand.
    uint8_t m_head[28] = {};
    uint32_t m_headSize = 0;
    bool m_recorderName = false;
    bool m_refused = false;

    Counters m_count;
    GuessState m_guess;
    UnchangedPes m_unchanged;
    bool m_sliceRun = false;
};

} // namespace Korvel::Sievra

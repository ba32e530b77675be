/*
 * Checks an AUDIO_CODEC_Config against a constant table of limits per codec type and overwrites in
 * place what the type's row does not allow. Audio_Codec_CheckParam finds the row and passes the
 * fields through a Corrector, which writes each replacement, logs it to standard error and
 * remembers whether the PCM description or another option was touched. Those two flags become the
 * one Correction returned, for which NoteCorrection may print a summary. The order of the checks
 * matters: the offset is derived from the corrected channels, and the bit rate is judged by the
 * corrected frequency.
 */
#include "Correction.h"

#include "Diagnostics.h"

#include <algorithm>
#include <array>
#include <span>

namespace Korvel::AudioCodec {

namespace {

constexpr int32_t kUnchecked = -1;

/// A fixed-length list of allowed values; its unused places hold 0, which is then allowed as well. A list whose first
/// entry is kUnchecked is not checked.
template <size_t N>
using Allowed = std::array<int32_t, N>;

// Only the first place gets the marker and the others stay 0, so a test for an unchecked list has
// to look at list[0].
template <size_t N>
constexpr Allowed<N> Unchecked()
{
    Allowed<N> list = {};
    list[0] = kUnchecked;
    return list;
}

// One row of the table. A field that a row does not name keeps its Unchecked default and is left
// alone. The rows use designated initialisers, which must follow the declaration order, so
// reordering members here can stop them compiling.
struct Capabilities {
    AUDIO_TYPE type;
    Allowed<6> channels = Unchecked<6>();
    Allowed<1> depth = Unchecked<1>();
    Allowed<6> offset = Unchecked<6>();
    Allowed<12> frequency = Unchecked<12>(); ///< The first is the default.
    Allowed<14> bitrate = Unchecked<14>();   ///< Or the minimum and maximum, by type.
    Allowed<14> bitrate2 = Unchecked<14>();  ///< For the higher sample rates, by type.
    Allowed<2> codeFormat = Unchecked<2>();
    Allowed<4> standard = Unchecked<4>();
    Allowed<2> dtx = Unchecked<2>();
    Allowed<8> profile = Unchecked<8>();
    Allowed<9> blockSize = Unchecked<9>();
    Allowed<9> blockSwitch = Unchecked<9>();
    Allowed<6> frameSize = Unchecked<6>();
    Allowed<4> mode = Unchecked<4>();
    Allowed<1> maxPayload = Unchecked<1>();
    Allowed<12> complexity = Unchecked<12>();
    Allowed<2> packetLoss = Unchecked<2>(); ///< Minimum and maximum.
    // Checked against the same config field as `dtx`. A row fills at most one of the two, and the
    // other is skipped as unchecked.
    Allowed<2> dtx2 = Unchecked<2>();       ///< A second list for `dtx`.
    Allowed<6> bandwidth = Unchecked<6>();
    Allowed<2> bitrateMode = Unchecked<2>();
    Allowed<2> inbandfec = Unchecked<2>();
};

// The order counts: CorrectBitrate replaces an unlisted rate with the entry at index 3, here
// 32000. All 14 places are used, so no padding zero lets a bit rate of 0 through.
constexpr Allowed<14> kMpegLowRates = {8000,  16000, 24000, 32000,  40000,  48000,  56000,
                                       64000, 80000, 96000, 112000, 128000, 144000, 160000};

// The types built on this row reach the default case of CorrectBitrate, where the first of
// `bitrates` replaces an unlisted rate: for G.726, 20000 becomes 16000.
constexpr Capabilities Narrowband(AUDIO_TYPE type, Allowed<14> bitrates)
{
    return {.type = type, .channels = {1}, .depth = {16}, .offset = {2}, .frequency = {8000}, .bitrate = bitrates};
}

constexpr Capabilities G726(AUDIO_TYPE type)
{
    Capabilities row = Narrowband(type, {16000, 24000, 32000, 40000});
    row.codeFormat = {0, 1};
    row.standard = {0, 1};
    return row;
}

constexpr Capabilities G7221(AUDIO_TYPE type)
{
    return {.type = type,
            .channels = {1},
            .depth = {16},
            .offset = {2},
            .frequency = {16000, 32000},
            .bitrate = {16000, 24000, 32000},
            .bitrate2 = {24000, 32000, 48000},
            .codeFormat = {0, 1},
            .standard = {0}};
}

// Shared by both directions. It names no bit rate, so the decoder's is not checked; the encoder
// adds its own limits. 16000 comes first because the first frequency is the replacement for an
// unlisted one.
constexpr Capabilities Opus(AUDIO_TYPE type)
{
    return {.type = type,
            .channels = {1, 2},
            .depth = {16},
            .offset = {2, 4},
            .frequency = {16000, 8000, 12000, 24000, 48000},
            .dtx2 = {0, 1}};
}

constexpr Capabilities OpusEncoder()
{
    Capabilities row = Opus(AUDIO_TYPE::OpusEncoder);
    // A minimum and a maximum, not a list: CorrectBitrate accepts everything between them.
    row.bitrate = {6000, 510000};
    row.standard = {0, 1};
    // 200 (20 ms) leads because it is the replacement: a frame size of 120 becomes 200.
    row.frameSize = {200, 25, 50, 100, 400, 600};
    row.mode = {0, 1, 2};
    // With a single entry and no spare place, every other value, 0 included, becomes 1024.
    row.maxPayload = {1024};
    row.complexity = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    row.packetLoss = {0, 100};
    // Five values in six places: the unused one holds 0, so bandwidth 0 (NB) passes too, while 7
    // becomes 1.
    row.bandwidth = {1, 2, 3, 4, 5};
    row.bitrateMode = {0, 1};
    row.inbandfec = {0, 1};
    return row;
}

// The types whose adapters correct their configuration. The decoders of AAC, MP3, MP2, G.723.1 and G.729 do not, and
// the types without a codec are refused before any adapter runs.
constexpr Capabilities kCapabilities[] = {
    Narrowband(AUDIO_TYPE::G711AEncoder, {64000}),
    Narrowband(AUDIO_TYPE::G711UEncoder, {64000}),
    G726(AUDIO_TYPE::G726Encoder),
    G726(AUDIO_TYPE::G726Decoder),
    [] {
        Capabilities row = Narrowband(AUDIO_TYPE::G729Encoder, {8000});
        row.dtx = {0, 1};
        return row;
    }(),
    [] {
        Capabilities row = Narrowband(AUDIO_TYPE::G7231Encoder, {5300, 6300});
        row.dtx = {0, 1};
        return row;
    }(),
    {.type = AUDIO_TYPE::G722Encoder,
     .channels = {1},
     .depth = {16},
     .offset = {2},
     .frequency = {16000},
     .bitrate = {48000, 56000, 64000}},
    {.type = AUDIO_TYPE::G722Decoder, .channels = {1}, .depth = {16}, .offset = {2}, .bitrate = {48000, 56000, 64000}},
    G7221(AUDIO_TYPE::G7221Encoder),
    G7221(AUDIO_TYPE::G7221Decoder),
    {.type = AUDIO_TYPE::Mp2Encoder,
     .channels = {1, 2},
     .depth = {16},
     .offset = {2, 4},
     .frequency = {16000, 22050, 24000, 32000, 44100, 48000},
     .bitrate = kMpegLowRates,
     .bitrate2 = {32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000,
                  384000}},
    {.type = AUDIO_TYPE::Mp3Encoder,
     .channels = {1, 2},
     .depth = {16},
     .offset = {2, 4},
     .frequency = {16000, 24000, 22050, 11025, 12000, 8000, 44100, 48000, 32000},
     .bitrate = kMpegLowRates,
     .bitrate2 = {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000,
                  320000},
     .standard = {0, 3}},
    {.type = AUDIO_TYPE::AacEncoder,
     .channels = {1, 2, 3, 4, 5, 6},
     .depth = {16},
     .offset = {2, 4, 6, 8, 10, 12},
     .frequency = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000},
     .bitrate = {8000, 384000},
     .profile = {0, 1, 3},
     .blockSwitch = {0, 1, 2}},
    OpusEncoder(),
    Opus(AUDIO_TYPE::OpusDecoder),
};

// Applies corrections to one config and keeps count of their kind. It holds a reference, so the
// config must outlive it.
class Corrector {
public:
    explicit Corrector(AUDIO_CODEC_Config& config) : m_config(config) {}

    /// Checks `value` against `list`; a value not in it takes `fallback`, or the list's first entry.
    template <size_t N>
    void Check(const char* name, int32_t& value, const Allowed<N>& list, bool resample = false)
    {
        if (list[0] == kUnchecked || std::find(list.begin(), list.end(), value) != list.end())
            return;
        Set(name, value, list[0], resample);
    }

    // Replaces unconditionally; the caller has already found the value unacceptable. `resample`
    // marks a change to the PCM description, which Result reports differently from a change to an
    // option.
    void Set(const char* name, int32_t& value, int32_t corrected, bool resample = false)
    {
        value = corrected;
        // One line per field, with its name in both places, for example
        // "The channels seted by yourself is not support!!!; So we has setted channels to %d \n" and
        // "The frequency seted by yourself is not support!!!; So we has setted frequency to %d \n".
        std::fprintf(stderr, "The %s seted by yourself is not support!!!; So we has setted %s to %d \n", name, name,
                     corrected);
        (resample ? m_resample : m_fixed) = true;
    }

    Correction Result() const
    {
        // For an encoder a PCM correction outranks option corrections, since the caller's samples
        // no longer match the config. A decoder takes no PCM in, so its PCM corrections are logged
        // but do not affect the result.
        if (!IsDecoderType(m_config.type) && m_resample)
            return kPcmCorrected;
        return m_fixed ? kOptionsCorrected : kNothingCorrected;
    }

private:
    AUDIO_CODEC_Config& m_config;
    bool m_resample = false;
    bool m_fixed = false;
};

bool InList(int32_t value, std::span<const int32_t> list)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

/// The rates of a bit-rate list. A rate is positive: neither the zeros of the unused places nor the marker of a list
/// that is not checked are rates, so a bit rate of 0 or -1 is corrected like any other that is not listed.
std::span<const int32_t> Rates(const Allowed<14>& list)
{
    // An empty span matches no rate, so an unchecked second list adds nothing to the first in the
    // caller's test.
    if (list[0] == kUnchecked)
        return {};
    // Cuts the list at its first 0: G.726's four rates give a span of four, and a full list is
    // returned whole. The span points into `list`, which must outlive it.
    return std::span(list).first(size_t(std::find(list.begin(), list.end(), 0) - list.begin()));
}

// Expects `config.frequency` to be corrected already, because limits and replacements depend on
// it. Called only for rows whose first bit-rate list is checked.
void CorrectBitrate(Corrector& corrector, AUDIO_CODEC_Config& config, const Capabilities& row)
{
    int32_t& bitrate = config.bitrate;
    const int32_t frequency = config.frequency;
    // The range checks compare as unsigned, so a negative rate counts as too high.
    const auto outside = [](int32_t value, uint64_t low, uint64_t high) {
        return uint32_t(value) < low || uint32_t(value) > high;
    };
    switch (row.type) {
    case AUDIO_TYPE::AacEncoder:
        if (outside(bitrate, uint32_t(row.bitrate[0]), uint32_t(row.bitrate[1])))
            corrector.Set("bitrate", bitrate, 2 * frequency);
        // The rate must also lie between one and six times the frequency: at 48000 Hz, 384000
        // passes the first check but exceeds 288000 and becomes 96000. A rate just set to twice
        // the frequency passes here, so it is not corrected twice.
        if (outside(bitrate, uint32_t(frequency), 6 * uint64_t(uint32_t(frequency))))
            corrector.Set("bitrate", bitrate, 2 * frequency);
        return;
    case AUDIO_TYPE::OpusEncoder:
        if (outside(bitrate, uint32_t(row.bitrate[0]), uint32_t(row.bitrate[1])))
            corrector.Set("bitrate", bitrate, 2 * frequency);
        return;
    case AUDIO_TYPE::G7221Encoder:
    case AUDIO_TYPE::G7221Decoder:
        // The frequency picks the list, and first(3) keeps the padding zeros out of it. The last
        // rate is the replacement: 20000 becomes 32000 at 16000 Hz and 48000 at 32000 Hz.
        if (frequency == 16000 && !InList(bitrate, std::span(row.bitrate).first(3)))
            corrector.Set("bitrate", bitrate, row.bitrate[2]);
        else if (frequency == 32000 && !InList(bitrate, std::span(row.bitrate2).first(3)))
            corrector.Set("bitrate", bitrate, row.bitrate2[2]);
        return;
    case AUDIO_TYPE::Mp2Encoder:
    case AUDIO_TYPE::Mp3Encoder: {
        const bool low = row.type == AUDIO_TYPE::Mp2Encoder
                             ? InList(frequency, std::array{16000, 22050, 24000})
                             : InList(frequency, std::array{8000, 11025, 12000, 16000, 22050, 24000});
        const bool high = InList(frequency, std::array{32000, 44100, 48000});
        // An unlisted rate becomes 32000 at the low frequencies. At the high ones it becomes 64000
        // for MP2 and 56000 for MP3, whose second lists differ at index 3.
        if (low && !InList(bitrate, row.bitrate))
            corrector.Set("bitrate", bitrate, row.bitrate[3]);
        else if (high && !InList(bitrate, row.bitrate2))
            corrector.Set("bitrate", bitrate, row.bitrate2[3]);
        return;
    }
    default:
        if (!InList(bitrate, Rates(row.bitrate)) && !InList(bitrate, Rates(row.bitrate2)))
            corrector.Set("bitrate", bitrate, row.bitrate[0]);
        return;
    }
}

} // namespace

Correction Audio_Codec_CheckParam(AUDIO_CODEC_Config& config)
{
    const auto found = std::find_if(std::begin(kCapabilities), std::end(kCapabilities),
                                    [&](const Capabilities& row) { return row.type == config.type; });
    // A type without a row, such as AacDecoder, leaves the config untouched.
    if (found == std::end(kCapabilities))
        return kNothingCorrected;
    const Capabilities& row = *found;
    Corrector corrector(config);

    // InList does not know the marker, so it is tested first.
    if (row.channels[0] != kUnchecked && !InList(config.channels, row.channels))
        corrector.Set("channels", config.channels, 1, true);
    corrector.Check("depth", config.depth, row.depth);
    // Uses the channels as just corrected, at two bytes per sample: 3 channels with offset 6 for
    // MP3 become 1 channel with offset 2.
    if (row.offset[0] != kUnchecked && !InList(config.offset, row.offset))
        corrector.Set("offset", config.offset, config.channels * 2, true);
    // Has to precede the bit rate. For AAC, 44000 Hz becomes 8000, and a bit rate of 128000 is
    // then above 48000 and becomes 16000.
    corrector.Check("frequency", config.frequency, row.frequency, true);
    if (row.bitrate[0] != kUnchecked)
        CorrectBitrate(corrector, config, row);

    corrector.Check("code_format", config.code_format, row.codeFormat);
    corrector.Check("standard", config.standard, row.standard);
    corrector.Check("dtx", config.dtx, row.dtx);
    corrector.Check("profile", config.profile, row.profile);
    corrector.Check("block_switch", config.block_switch, row.blockSwitch);
    corrector.Check("block_size", config.block_size, row.blockSize);
    corrector.Check("frame_size", config.frame_size, row.frameSize);
    corrector.Check("mode", config.mode, row.mode);
    corrector.Check("max_payload", config.max_payload, row.maxPayload);
    corrector.Check("complexity", config.complexity, row.complexity);
    // A range, so Check does not fit. Values on either side take the minimum: both -1 and 101
    // become 0.
    if (row.packetLoss[0] != kUnchecked &&
        (config.packet_loss_perc < row.packetLoss[0] || config.packet_loss_perc > row.packetLoss[1]))
        corrector.Set("packet_loss_perc", config.packet_loss_perc, row.packetLoss[0]);
    corrector.Check("dtx", config.dtx, row.dtx2);
    corrector.Check("bandwidth", config.bandwidth, row.bandwidth);
    corrector.Check("bitrate_Mode", config.bitrate_Mode, row.bitrateMode);
    corrector.Check("inbandfec", config.inbandfec, row.inbandfec);
    return corrector.Result();
}

// Prints only for option corrections. A PCM correction gets no summary here, even when options
// were corrected with it; the line for each field has been logged by then.
void NoteCorrection(Correction correction)
{
    if (correction == kOptionsCorrected)
        Report("The Coefs you seted has mistake, we are already fixed it!!!\n");
}

} // namespace Korvel::AudioCodec

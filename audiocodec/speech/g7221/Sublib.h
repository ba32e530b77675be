// The G.722.1 encoder and decoder sub-libraries: the configuration record and its checks, the packed and G.192
// frame formats in either byte order, partial frames kept across calls, and the result codes.
#pragma once

#include "Layout.h"
#include "audiocodec/Sublib.h"

#include <memory>

namespace Korvel::AudioCodec {

namespace G7221Result {
constexpr int32_t kOk = 0;
constexpr int32_t kNoMemory = SublibError(0);
constexpr int32_t kNullArgument = SublibError(1);
constexpr int32_t kBadFormat = SublibError(2);
constexpr int32_t kBadBitrate = SublibError(3);
constexpr int32_t kBadBandwidth = SublibError(4);
constexpr int32_t kBadOffset = SublibError(5);
constexpr int32_t kBadLength = SublibError(6);
constexpr int32_t kBadFrequency = SublibError(7);
constexpr int32_t kBadByteOrder = SublibError(8);
/// The decoder's reset answers a bad byte order with a code of its own, one below the encoder's.
constexpr int32_t kDecoderBadByteOrder = SublibError(7);
} // namespace G7221Result

namespace G7221Format {
/// Flags: bits 0-3 the frame format, bits 4-7 the byte order of its 16-bit words.
constexpr uint32_t kPacked = 0x00;
constexpr uint32_t kG192 = 0x01;
constexpr uint32_t kBigEndian = 0x10;
constexpr uint16_t kG192Sync = 0x6B21;
constexpr uint16_t kG192Erased = 0x6B20;
constexpr uint16_t kG192Zero = 0x007F;
constexpr uint16_t kG192One = 0x0081;
/// G.192 adds the sync word and the bit count to one word per bit.
constexpr int G192Words(int bits)
{
    return bits + 2;
}
} // namespace G7221Format

struct G7221_Param {
    int32_t bitrate = 0;
    int32_t bandwidth = 0;
    uint32_t flags = 0;
    int32_t frequency = 0;
};

struct G7221_EncHandle {
    int16_t words = 0;
    int16_t bytes = 0;
    int16_t bits = 0;
    int16_t regions = 0;
    int32_t frequency = 0;
    int16_t frameSamples = 0;
    uint16_t g192 = 0;
    std::unique_ptr<int16_t[]> mlt;
    std::unique_ptr<int16_t[]> history;
    std::unique_ptr<int16_t[]> input;
    int32_t fill = 0;
    int32_t swap = 0;
};

struct G7221_DecHandle {
    int16_t seeds[4] = {};
    int16_t oldCoefs[G7221::kMaxFrameSamples] = {};
    int32_t oldSamples[G7221::kMaxFrameSamples / 2] = {};
    int16_t coefs[G7221::kMaxFrameSamples] = {};
    uint16_t flags = 0;
    int16_t words = 0;
    int16_t bits = 0;
    int16_t regions = 0;
    int16_t oldMagShift = 0;
    int16_t magShift = 0;
    int16_t frameError = 0;
    int16_t frameSamples = 0;
    int16_t frameBytes = 0;
    int16_t frameWords = 0;
    std::unique_ptr<uint16_t[]> frame;
    int32_t fill = 0;
    int32_t swap = 0;
    int32_t pendingByte = -1; ///< The first byte of a word whose second byte has not come yet.
};

/// Expands `bits` packed bits at `packed` into a G.192 frame of G192Words(bits) words.
void G7221_PackG192(const uint16_t* packed, int bits, uint16_t* g192);
/// Converts a G.192 frame into packed words in place; false when the frame is marked erased or malformed.
bool G7221_UnpackG192(uint16_t* frame, int bits);

const char* G7221_ENC_GetVersion();
int32_t G7221_ENC_Create(G7221_EncHandle** out);
int32_t G7221_ENC_Config(const G7221_Param* param, G7221_EncHandle** handle);
int32_t G7221_ENC_Encode(G7221_EncHandle* handle, const AudioInBuf* in, uint8_t* out, uint32_t* outLen);
int32_t G7221_ENC_Destroy(G7221_EncHandle* handle);

const char* G7221_DEC_GetVersion();
int32_t G7221_DEC_Create(G7221_DecHandle** out);
int32_t G7221_DEC_Reset(const G7221_Param* param, G7221_DecHandle** handle);
int32_t G7221_DEC_Decode(G7221_DecHandle* handle, uint8_t* data, int32_t len, AudioOutBuf* out);
int32_t G7221_DEC_Destroy(G7221_DecHandle* handle);

using G7221EncoderTable =
    Audio_Sublib_Table<G7221_EncHandle, int32_t(const G7221_Param*, G7221_EncHandle**),
                       int32_t(G7221_EncHandle*, const AudioInBuf*, uint8_t*, uint32_t*), int32_t(G7221_EncHandle*)>;
using G7221DecoderTable =
    Audio_Sublib_Table<G7221_DecHandle, int32_t(const G7221_Param*, G7221_DecHandle**),
                       int32_t(G7221_DecHandle*, uint8_t*, int32_t, AudioOutBuf*), int32_t(G7221_DecHandle*)>;
extern const G7221EncoderTable kG7221EncoderTable;
extern const G7221DecoderTable kG7221DecoderTable;

} // namespace Korvel::AudioCodec

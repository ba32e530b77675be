// The two sub-libraries: checks, stream state and the packing of code words into bytes.

#include "G726.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Korvel::AudioCodec::G726 {

namespace {

// The low nibble of the options picks the packing and the next one the leak; each may be 0 or 1.
// Null pointers are ruled out before `param` is read.
int32_t CheckParam(const G726_State* handle, const G726_Param* param)
{
    if (handle == nullptr || param == nullptr)
        return kSublibNullArgument;
    if (param->rate < 2 || param->rate > 5)
        return kBadRate;
    if ((param->options & 15) > 1 || (param->options >> 4 & 15) > 1)
        return kBadOptions;
    return kSublibOk;
}

/// Starts a new stream.
void Configure(G726_State& state, const G726_Param& param)
{
    // Replacing the whole state also clears `started`, so the next encode or decode call resets
    // the predictor.
    state = G726_State{};
    state.rate = int16_t(param.rate);
    state.options = uint16_t(param.options);
}

PackingFormat FormatOf(const G726_State& state)
{
    return PackingFormat(state.options & 15);
}

/// A state that no config has set up has no code-word width: its tables do not exist and no code word ends.
bool Configured(const G726_State& state)
{
    return state.rate >= 2 && state.rate <= 5;
}

} // namespace

const char* G726_ENC_GetVersion()
{
    return "317825";
}

int32_t G726_ENC_Create(G726_State** out)
{
    return CreateSublibState(out);
}

int32_t G726_ENC_Destroy(G726_State** handle)
{
    return DestroySublibState(handle);
}

int32_t G726_ENC_Config(G726_State* handle, const G726_Param* param)
{
    // A refused parameter set returns before anything is written, so the running stream continues
    // unchanged.
    if (const int32_t checked = CheckParam(handle, param); checked != kSublibOk)
        return checked;
    Configure(*handle, *param);
    // `free` counts the open bits of the byte being built, from 1 to 8; 8 means that nothing is
    // pending.
    handle->free = 8;
    handle->pending = 0;
    return kSublibOk;
}

// No output capacity is passed, so the caller must provide it: up to 7 pending bits plus `rate`
// bits per sample, in whole bytes.
int32_t G726_ENC_Encode(G726_State* handle, AudioInBuf* in, uint8_t* out, uint32_t* outLen)
{
    if (handle == nullptr || in == nullptr || out == nullptr || outLen == nullptr || in->data == nullptr)
        return kSublibNullArgument;
    in->channels = 1;
    in->depth = 16;
    // The offset is the distance in bytes between samples read. At least 2 ensures progress; 4
    // would take every other 16-bit sample.
    in->offset = std::max(in->offset, 2);
    if (in->datalen < in->offset)
        return kSublibBadLength;
    G726_State& state = *handle;
    if (!Configured(state))
        return kBadRate;
    if (state.started == 0) {
        Reset(state.adpcm);
        state.started = 1;
    }
    const int rate = state.rate;
    const bool msbFirst = FormatOf(state) == kMostSignificantFirst;
    uint8_t* const begin = out;
    uint32_t pending = state.pending;
    int free = state.free;
    // Only whole samples: a shorter rest is ignored.
    const uint8_t* const end = in->data + (in->datalen / in->offset) * in->offset;
    for (const uint8_t* at = in->data; at < end; at += in->offset) {
        const int16_t sample = int16_t(at[0] | at[1] << 8);
        const uint32_t code = G726_EncodeSample(state, sample);
        // A code that leaves room in the byte is only stored. At 3 bits, `free` goes 8, 5, 2; the
        // third code then fills the byte with two bits and carries one over, leaving 7 free.
        if (rate < free) {
            pending = msbFirst ? (pending << rate | code) : (pending | code << (8 - free));
            free -= rate;
            continue;
        }
        if (msbFirst) {
            *out++ = uint8_t(pending << free | code >> (rate - free));
            // The low bits that did not fit open the next byte. An exact fit leaves none, and
            // `free` returns to 8.
            pending = code & ((1u << (rate - free)) - 1);
        } else {
            *out++ = uint8_t(pending | code << (8 - free));
            pending = code >> free;
        }
        free += 8 - rate;
    }
    // An unfinished byte waits for the next call and is not counted in `outLen`.
    state.pending = uint8_t(pending);
    state.free = free;
    *outLen = uint32_t(out - begin);
    return kSublibOk;
}

const char* G726_DEC_GetVersion()
{
    return "317849";
}

int32_t G726_DEC_Create(G726_State** out)
{
    return CreateSublibState(out);
}

int32_t G726_DEC_Destroy(G726_State** handle)
{
    return DestroySublibState(handle);
}

int32_t G726_DEC_Config(G726_State* handle, const G726_Param* param)
{
    if (const int32_t checked = CheckParam(handle, param); checked != kSublibOk)
        return checked;
    Configure(*handle, *param);
    handle->partial = 0;
    // `need` is the number of bits still missing from the current code word, so a fresh stream
    // needs all of them.
    handle->need = int16_t(param->rate);
    return kSublibOk;
}

// Codes may straddle bytes and calls. The caller must provide the output room: at 2 bits, each
// input byte yields four samples, or 8 bytes.
int32_t G726_DEC_Decode(G726_State* handle, const uint8_t* data, int32_t len, AudioOutBuf* out)
{
    if (handle == nullptr || data == nullptr || out == nullptr || out->data == nullptr)
        return kSublibNullArgument;
    if (len < 1)
        return kSublibBadLength;
    G726_State& state = *handle;
    if (!Configured(state))
        return kBadRate;
    if (state.started == 0) {
        Reset(state.adpcm);
        state.need = state.rate;
        state.started = 1;
    }
    const int rate = state.rate;
    const bool msbFirst = FormatOf(state) == kMostSignificantFirst;
    uint8_t* to = out->data;
    int need = state.need;
    uint32_t partial = state.partial;
    for (int32_t n = 0; n < len; ++n) {
        uint32_t byte = data[n];
        int unread = 8;
        // One byte can finish several codes. At 3 bits the first byte gives two and leaves two
        // bits, so the third code needs one bit from the next byte.
        while (need <= unread) {
            uint32_t code;
            if (msbFirst) {
                // The held bits are the upper part of the code, and the missing ones come from the
                // top of the unread bits.
                code = partial << need | (byte >> (unread - need) & ((1u << need) - 1));
            } else {
                // Here the held bits are the lower part: `rate - need` of them are present, so the
                // new bits go above them.
                code = partial | (byte & ((1u << need) - 1)) << (rate - need);
                byte >>= need;
            }
            unread -= need;
            const int16_t sample = G726_DecodeSample(state, uint8_t(code));
            // A byte copy, because the output pointer need not be aligned for 16-bit access.
            std::memcpy(to, &sample, 2);
            to += 2;
            need = rate;
            partial = 0;
        }
        if (unread > 0) {
            partial = msbFirst ? (partial << unread | (byte & ((1u << unread) - 1))) : partial | byte << (rate - need);
            // The loop ended with fewer unread bits than needed, so `need` stays at least 1.
            need -= unread;
        }
    }
    state.need = int16_t(need);
    state.partial = partial;
    out->datalen = int32_t(to - out->data);
    return kSublibOk;
}

} // namespace Korvel::AudioCodec::G726

// The table of functions through which a codec's adapter drives the codec's sub-library, and the sub-libraries'
// result codes.
#pragma once

#include "audiocodec/AudioCodec.h"

#include <new>

namespace Korvel::AudioCodec {

/// Sub-library results: 0 for success; errors are small negatives written as the complement of a number. Codes past
/// these three are each sub-library's own.
constexpr int32_t SublibError(int32_t number)
{
    return ~number;
}

constexpr int32_t kSublibOk = 0;
constexpr int32_t kSublibNoMemory = SublibError(0);     ///< -1
constexpr int32_t kSublibNullArgument = SublibError(1); ///< -2
constexpr int32_t kSublibBadLength = SublibError(2);    ///< -3

/// The create slot of a sub-library whose state needs nothing but construction: 0, or -2 without an address and -1
/// when memory runs out.
template <typename State>
int32_t CreateSublibState(State** handle)
{
    if (handle == nullptr)
        return kSublibNullArgument;
    *handle = new (std::nothrow) State;
    return *handle == nullptr ? kSublibNoMemory : kSublibOk;
}

/// The destroy slot that matches it: releases the state and clears the address; -2 when there is none.
template <typename State>
int32_t DestroySublibState(State** handle)
{
    if (handle == nullptr || *handle == nullptr)
        return kSublibNullArgument;
    delete *handle;
    *handle = nullptr;
    return kSublibOk;
}

/// A sub-library's functions, in slot order. The sub-libraries differ in argument order and in whether they take
/// their handle or its address, so each names its own signatures and the table stays typed:
///
///     using G726EncoderTable = Audio_Sublib_Table<G726Handle,
///         int32_t(G726Handle*, const G726Params*),                           // config: h, par
///         int32_t(G726Handle*, const AudioInBuf*, uint8_t*, int32_t*),        // encode: h, in, out, &len
///         int32_t(G726Handle**)>;                                             // destroy: &h
///     extern const G726EncoderTable kG726EncoderTable;
///
/// A slot that a sub-library does not have is null.
template <typename Handle, typename Config, typename Process, typename Destroy>
struct Audio_Sublib_Table {
    using HandleType = Handle;

    const char* (*version)() = nullptr;    ///< Slot 0: the six-digit revision string.
    int32_t (*create)(Handle**) = nullptr; ///< Slot 1: allocates the handle and stores it through the address.
    Config* config = nullptr;              ///< Slot 2: encoders apply the parameters; decoders reset.
    Process* process = nullptr;            ///< Slot 3: encode or decode.
    Destroy* destroy = nullptr;            ///< Slot 4: releases the handle.
};

/// The AAC, MP3, MP2 and Opus decoders add two slots.
template <typename Handle, typename Config, typename Process, typename Destroy, typename OutputSize,
          typename CheckedDecode>
struct Audio_Sublib_DecoderTable : Audio_Sublib_Table<Handle, Config, Process, Destroy> {
    OutputSize* outputSize = nullptr;       ///< Slot 5: the output room that an input length needs.
    CheckedDecode* checkedDecode = nullptr; ///< Slot 6: decodes straight into the caller's AudioOutBuf.
};

} // namespace Korvel::AudioCodec

// A frame of encrypt type 14, as the stand-in security library decrypts it (XOR with initial vector and key
// identifier), and a clear frame beside it.
#pragma once

#include "support/Input.h"
#include "support/KvavBuilder.h"

namespace Korvel::Sievra {

inline const Bytes kOutsideIv = Testing::RandomBytes(16, 41);
inline const Bytes kOutsideId = Testing::RandomBytes(16, 42);

inline Testing::KvavFrame OutsideFrame(uint32_t sequence, const Bytes& plain, uint8_t valueByte = 0)
{
    Testing::KvavFrame frame;
    frame.sequence = sequence;
    frame.payload = plain;
    for (size_t i = 0; i < plain.size(); ++i)
        frame.payload[i] ^= kOutsideIv[i % 16] ^ kOutsideId[i % 16];
    Bytes value(32, 0x11);
    value[0] = valueByte;
    frame.Record(Testing::KeyRecord(6, 0, uint32_t(plain.size()), kOutsideId, 0, kOutsideIv, value));
    return frame;
}

} // namespace Korvel::Sievra

// Checksums shared by the libraries.
#pragma once

#include "common/Bytes.h"

namespace Korvel {

/// The standard reflected CRC-32 (polynomial 0xEDB88320, initial value and final complement all ones), as zip
/// and the native format's key check use it. `crc` continues an earlier result.
uint32_t Crc32(ByteView bytes, uint32_t crc = 0);

/// The CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, not reflected, initial value all ones, no complement).
uint32_t Crc32Mpeg(ByteView bytes, uint32_t crc = 0xFFFFFFFF);

} // namespace Korvel

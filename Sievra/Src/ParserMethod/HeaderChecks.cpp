#include "HeaderChecks.h"

#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/KVSTD/PNAVStream.h"
#include "common/Bytes.h"

namespace Korvel::Sievra {

bool IsValidNativeHeader(const uint8_t* header)
{
    return CKVAVStream::IsValidHeader(header);
}

bool IsValidWrappedNativeHeader(const uint8_t* header)
{
    return CPNAVStream::IsValidHeader(header);
}

bool IsPrivateStreamGroupHeader(const uint8_t* header, uint32_t* width, uint32_t* height)
{
    auto word = [header](int i) { return LoadU32LE(header + 4 * i); };
    if (word(0) != 1)
        return false;
    const uint32_t kind = word(3);
    if (kind != 4096 && kind != 4097)
        return false;
    if (word(4) - 4096 > (kind == 4096 ? 3u : 6u))
        return false;
    const uint32_t rate = word(6);
    if (!(rate >= 4097 && rate <= 4103) && !(rate >= 8193 && rate <= 12289))
        return false;
    if (kind == 4096 && (word(5) < 4097 || word(5) > 4104)) {
        *width = LoadU16LE(header + 20);
        *height = LoadU16LE(header + 22);
    }
    return true;
}

bool IsPrivateStreamBlockHeader(const uint8_t* header, uint32_t width, uint32_t height)
{
    const uint32_t type = LoadU16LE(header);
    const uint64_t length = LoadU32LE(header + 16);
    if (type >= 4099 && type <= 4101)
        return length <= uint64_t(width) * height * 3 / 2;
    if (type == 4097 || type == 4098)
        return length <= 1024;
    if (type == 8193 || type == 8194 || (type >= 12289 && type <= 12291))
        return length < 5121;
    return false;
}

} // namespace Korvel::Sievra

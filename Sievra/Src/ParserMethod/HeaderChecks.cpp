/*
 * Forwards each header check of the stream-type scan to a static check of the format's stream
 * class, so the scan itself includes none of those classes.
 */
#include "HeaderChecks.h"

#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/KVSTD/PNAVStream.h"

namespace Korvel::Sievra {

bool IsValidNativeHeader(const uint8_t* header)
{
    return CKVAVStream::IsValidHeader(header);
}

bool IsValidWrappedNativeHeader(const uint8_t* header)
{
    return CPNAVStream::IsValidHeader(header);
}

// The scan sets both sizes to 0 beforehand, so a header that carries none passes 0 by 0 on to the
// block check.
bool IsPrivateStreamGroupHeader(const uint8_t* header, uint32_t* width, uint32_t* height)
{
    return CHikPrivateStream::CheckGroupHeader(header, width, height, nullptr);
}

bool IsPrivateStreamBlockHeader(const uint8_t* header, uint32_t width, uint32_t height)
{
    return CHikPrivateStream::CheckBlockHeader(header, width, height);
}

} // namespace Korvel::Sievra

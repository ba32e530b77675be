// The interfaces' own bodies, and the registration of the packaging components.
#include "FilePackage.h"
#include "StreamPackage.h"

namespace Korvel::Wrapton {
namespace {

bool NotProvided()
{
    Component::setLastError(Component::kNotProvided);
    return false;
}

} // namespace

bool IFilePackage::open(PackageDelegate)
{
    return NotProvided();
}
bool IFilePackage::open(const char*)
{
    return NotProvided();
}
bool IFilePackage::InputData(const uint8_t*, uint32_t, AttrMap&)
{
    return NotProvided();
}
bool IFilePackage::close()
{
    return NotProvided();
}
bool IFilePackage::GetBackup(TSharedPtr<IWraptonData>&, AttrMap&)
{
    return NotProvided();
}
bool IFilePackage::GetPacketCapacity(uint32_t, const void**, uint32_t*)
{
    return NotProvided();
}
#define WRAPTON_RESERVED(n)                                                                                            \
    bool IFilePackage::rev_func##n()                                                                                   \
    {                                                                                                                  \
        return NotProvided();                                                                                          \
    }
WRAPTON_RESERVED(1)
WRAPTON_RESERVED(2)
WRAPTON_RESERVED(3)
WRAPTON_RESERVED(4)
WRAPTON_RESERVED(5)
WRAPTON_RESERVED(6)
WRAPTON_RESERVED(7)
WRAPTON_RESERVED(8)
WRAPTON_RESERVED(9)
WRAPTON_RESERVED(10)
WRAPTON_RESERVED(11)
WRAPTON_RESERVED(12)
WRAPTON_RESERVED(13)
WRAPTON_RESERVED(14)
WRAPTON_RESERVED(15)
WRAPTON_RESERVED(16)
WRAPTON_RESERVED(17)
WRAPTON_RESERVED(18)
WRAPTON_RESERVED(19)
WRAPTON_RESERVED(20)
WRAPTON_RESERVED(21)
WRAPTON_RESERVED(22)
WRAPTON_RESERVED(23)
WRAPTON_RESERVED(24)
WRAPTON_RESERVED(25)
WRAPTON_RESERVED(26)

bool IWrapton::InputData(const uint8_t*, uint32_t, AttrMap&)
{
    return NotProvided();
}
bool IWrapton::GetData(TSharedPtr<IWraptonData>&)
{
    return NotProvided();
}
bool IWrapton::InputDataEx(uint64_t, const CmptFrameInfo&, Memory::CPacket&, CmptFrameInfo&)
{
    return NotProvided();
}
bool IWrapton::InputData(const uint8_t*, uint32_t, AttrMap&, Memory::CPacket&)
{
    return NotProvided();
}
bool IWrapton::SetParam(const char*, int64_t)
{
    return NotProvided();
}
bool IWrapton::GetParam(const char*, int64_t&)
{
    return NotProvided();
}
bool IWrapton::SetParamData(const char*, const uint8_t*, uint32_t)
{
    return NotProvided();
}
bool IWrapton::GetParamData(const char*, TSharedPtr<IWraptonData>&)
{
    return NotProvided();
}
bool IWrapton::GetPacketCapacity(uint32_t, const void**, uint32_t*)
{
    return NotProvided();
}
#define WRAPTON_STREAM_RESERVED(n)                                                                                     \
    bool IWrapton::rev_func##n()                                                                                       \
    {                                                                                                                  \
        return NotProvided();                                                                                          \
    }
WRAPTON_STREAM_RESERVED(1)
WRAPTON_STREAM_RESERVED(2)
WRAPTON_STREAM_RESERVED(3)
WRAPTON_STREAM_RESERVED(4)
WRAPTON_STREAM_RESERVED(5)
WRAPTON_STREAM_RESERVED(6)
WRAPTON_STREAM_RESERVED(7)
WRAPTON_STREAM_RESERVED(8)
WRAPTON_STREAM_RESERVED(9)
WRAPTON_STREAM_RESERVED(10)
WRAPTON_STREAM_RESERVED(11)
WRAPTON_STREAM_RESERVED(12)
WRAPTON_STREAM_RESERVED(13)
WRAPTON_STREAM_RESERVED(14)
WRAPTON_STREAM_RESERVED(15)
WRAPTON_STREAM_RESERVED(16)
WRAPTON_STREAM_RESERVED(17)
WRAPTON_STREAM_RESERVED(18)
WRAPTON_STREAM_RESERVED(19)
WRAPTON_STREAM_RESERVED(20)
WRAPTON_STREAM_RESERVED(21)
WRAPTON_STREAM_RESERVED(22)
WRAPTON_STREAM_RESERVED(23)

void RegisterPackagingComponents()
{
    static CWrapton::CFactory stream;
    static CFilePackage::CFactory filePackage;
}

} // namespace Korvel::Wrapton

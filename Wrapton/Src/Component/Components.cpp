// The interfaces' own bodies, and the registration of the packaging components.
#include "FilePackage.h"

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

void initWraptonComponentLibrary()
{
    static CFilePackage::CFactory filePackage;
}

} // namespace Korvel::Wrapton

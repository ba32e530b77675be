#include "ComponentShared.h"

#include <algorithm>
#include <cctype>

namespace Korvel::Wrapton {

bool ContainerNameMatches(const std::string& given, const char* lower)
{
    if (given == lower)
        return true;
    std::string upper(lower);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return given == upper;
}

Component::CVersion WraptonComponentVersion()
{
    return Component::CVersion("Wrapton", 1, 3, 33, "54924", "Feb 15 2022");
}

bool FailWith(uint32_t code)
{
    Component::setLastError(code);
    return false;
}

uint32_t InputMappedFrame(CPackage* writer, const uint8_t* data, uint32_t length, AttrMap& attributes,
                          Memory::CPacket* packet, bool encrypting)
{
    if (!writer)
        return kWtNoWriter;
    WTFrameInfo frame{};
    const std::unique_ptr<GridEntry[]> grid = AttrMapToFrameInfo(attributes, frame);
    frame.data = data;
    frame.length = length;
    if (encrypting) {
        frame.encryptOffset = 0;
        frame.encryptLength = length;
    }
    return packet ? writer->InputData(&frame, *packet) : writer->InputData(&frame, nullptr);
}

bool QueryCapacity(CPackage* writer, uint32_t kind, const void** entries, uint32_t* count)
{
    if (!writer)
        return FailWith(kWtNoWriter);
    if (!entries || !count)
        return FailWith(kWtBadArgument);
    const WTCapacityInfo* table = nullptr;
    const uint32_t result = writer->GetPacketCapacityCPP(kind, &table, count);
    *entries = table;
    return result == 0 || FailWith(result);
}

} // namespace Korvel::Wrapton

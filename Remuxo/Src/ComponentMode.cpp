#include "ComponentMode.h"

#include "Remuxo/Remuxo.h"

#include <new>

namespace Korvel::Remuxo {

std::unique_ptr<ComponentRecord> OpenComponent(int32_t targetType)
{
    if (targetType != RX_TYPE_TS_NEW && targetType != RX_TYPE_PS_NEW && targetType != RX_TYPE_KAV_PACKET)
        return nullptr;
    std::unique_ptr<ComponentRecord> record(new (std::nothrow) ComponentRecord);
    if (record)
        record->targetType = targetType;
    return record;
}

void CloseComponent(std::unique_ptr<ComponentRecord>& record)
{
    record.reset();
}

int32_t InputComponentPacket(ComponentRecord& record, Memory::CPacket& packet)
{
    if (!packet.valid())
        return RX_NULL_ARGUMENT;
    if (!record.parsingComponent)
        return RX_PARSER_FAILED;
    return RX_PARSER_FAILED;
}

} // namespace Korvel::Remuxo

// The component mode of the stream-to-stream job: the targets that go through the parsing and packaging libraries'
// components instead of a conversion handle. The record is no handle, and no manager call ever sees it.
#pragma once

#include "platform/Packet.h"

#include <cstdint>
#include <memory>

namespace Korvel::Remuxo {

/// The components of one component-mode job. This system's parsing library offers no packet-taking parsing
/// component, so a record holds none, and the converter's component path is never bound.
struct ComponentRecord {
    int32_t targetType = -1;
    void* parsingComponent = nullptr;
    void* converter = nullptr;
    void* packagingComponent = nullptr;

    bool Complete() const { return parsingComponent && converter && packagingComponent; }
};

/// The record for "ts_new" (15), "ps_new" (16) or "kav_packet" (27); null for any other target.
std::unique_ptr<ComponentRecord> OpenComponent(int32_t targetType);
/// Releases the record's components.
void CloseComponent(std::unique_ptr<ComponentRecord>& record);
/// Gives a packet to the parsing component; 4 when there is none to take it.
int32_t InputComponentPacket(ComponentRecord& record, Memory::CPacket& packet);

} // namespace Korvel::Remuxo

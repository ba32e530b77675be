// The component mode of the stream-to-stream job: the targets "ts_new", "ps_new" and "kav_packet" hold the parsing
// library's "Sievra" component, the converter of the target and the packaging library's "Wrapton" component
// instead of a conversion handle. The record is no handle, and no manager call ever sees it.
#pragma once

#include "Sievra/SievraComponent.h"
#include "Transmux.h"
#include "Wrapton/WraptonComponent.h"
#include "platform/Packet.h"

#include <cstdint>
#include <memory>

namespace Korvel::Remuxo {

/// The components of one component-mode job.
struct ComponentRecord {
    enum State : uint32_t { kEmpty = 0, kComplete = 2 };

    int32_t targetType = -1;
    Component::TComPtr<Sievra::ISievra> parser;
    std::unique_ptr<ITransmux> converter;
    Component::TComPtr<Wrapton::IWrapton> packager;
    uint32_t state = kEmpty;

    bool Complete() const { return parser && converter && packager; }
};

/// Builds the record of a component target: 0; 15 for a null `record`; 9 out of memory; 4 when a component, the
/// converter or the packaging component's name for the target is missing (only 15, 16 and 27 have one).
int32_t OpenComponent(int32_t targetType, std::unique_ptr<ComponentRecord>* record);
/// Releases the record's components: 0, 1 for no record.
int32_t CloseComponent(std::unique_ptr<ComponentRecord>& record);
/// Gives a packet to the parsing component and each frame it yields to the converter's PacketConv: 0; 15 for no
/// record or an invalid packet; 1 for an incomplete record or a converter that could not pack; 13 for a record
/// not made complete; 4 when the parsing component refuses the packet.
int32_t InputComponentPacket(ComponentRecord* record, Memory::CPacket& packet);

} // namespace Korvel::Remuxo

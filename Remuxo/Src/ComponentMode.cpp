/*
 * Opens, feeds and closes a job made of a parser, a converter and a packager. Opening creates the
 * three in that order and gives the caller a record only when all exist. A packet then goes into
 * the parser, and the frames it yields are drawn out one at a time and handed, with the packager,
 * to the converter. The record carries the job's state between calls, so input needs a successful
 * open first.
 */
#include "ComponentMode.h"

#include "Remuxo/Remuxo.h"
#include "Sievra/Sievra.h"
#include "Wrapton/Wrapton.h"

#include <deque>
#include <new>

namespace Korvel::Remuxo {
namespace {

const char* PackagerName(int32_t targetType)
{
    switch (targetType) {
    case RX_TYPE_TS_NEW: return "ts";
    case RX_TYPE_PS_NEW: return "ps";
    case RX_TYPE_KAV_PACKET: return "kav";
    default: return nullptr;
    }
}

template <typename Interface, typename... Names>
Component::TComPtr<Interface> CreateComponent(const char* factoryName, const Names&... names)
{
    auto* factory = Component::CComponentHelper::getComponentFactory<typename Interface::IFactory>(factoryName);
    return Component::makeComponentObject(factory ? factory->create(names...) : nullptr);
}

} // namespace

int32_t OpenComponent(int32_t targetType, std::unique_ptr<ComponentRecord>* record)
{
    if (!record)
        return RX_NULL_ARGUMENT;
    // The static's initialiser runs once per process, on the first call that has a record to fill,
    // and before a factory is looked up.
    static const bool libraries = [] {
        Sievra::initSievraComponentLibrary();
        Wrapton::initWraptonComponentLibrary();
        return true;
    }();
    (void)libraries;

    // Held locally until the end: an early return frees whatever was built and leaves the caller's
    // `record` as it was.
    std::unique_ptr<ComponentRecord> made(new (std::nothrow) ComponentRecord);
    if (!made)
        return RX_OUT_OF_MEMORY;
    made->targetType = targetType;
    made->parser = CreateComponent<Sievra::ISievra>("Sievra", std::string("UNKNOWN"));
    if (!made->parser)
        return RX_PARSER_FAILED;
    made->converter = CreateTransmux(targetType);
    if (!made->converter)
        return RX_PARSER_FAILED;
    const char* packager = PackagerName(targetType);
    if (!packager)
        return RX_PARSER_FAILED;
    made->packager = CreateComponent<Wrapton::IWrapton>("Wrapton", std::string(packager));
    if (!made->packager)
        return RX_PARSER_FAILED;
    made->state = ComponentRecord::kComplete;
    *record = std::move(made);
    return RX_OK;
}

int32_t CloseComponent(std::unique_ptr<ComponentRecord>& record)
{
    if (!record)
        return RX_NO_HANDLE;
    record.reset();
    return RX_OK;
}

int32_t InputComponentPacket(ComponentRecord* record, Memory::CPacket& packet)
{
    if (!record || !packet.valid())
        return RX_NULL_ARGUMENT;
    if (!record->Complete())
        return RX_NO_HANDLE;
    if (record->state == ComponentRecord::kEmpty)
        return RX_WRONG_MODE;
    // This system's parsing component takes no packets, so with it the answer is always 4.
    if (!record->parser->put(packet))
        return RX_PARSER_FAILED;
    ComponentFrame frame{};
    std::deque<Memory::CPacket> payload;
    while (record->parser->getOneFrame(&frame, &payload)) {
        // The deque's address crosses as an integer and the deque is emptied after the call, so
        // PacketConv has to use the pieces before it returns. Answers other than RX_NO_HANDLE do
        // not stop the loop.
        const auto pieces = uint64_t(reinterpret_cast<uintptr_t>(&payload));
        if (record->converter->PacketConv(record->packager.get(), pieces, frame) == RX_NO_HANDLE)
            return RX_NO_HANDLE;
        payload.clear();
        frame = {};
    }
    return RX_OK;
}

} // namespace Korvel::Remuxo

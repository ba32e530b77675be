/*
 * Keeps a map from names to factories, guarded by one mutex, and formats version records.
 * Registering, unregistering and looking up each hold that mutex for their map access alone. The
 * error functions keep nothing here: they pass codes and texts on to the platform layer, the texts
 * under one fixed domain.
 */
#include "platform/Component.h"

#include "platform/LastError.h"

#include <cstdio>
#include <mutex>

namespace Korvel::Component {
namespace {

/// The domain under which the component face keeps its error texts.
constexpr const char* kErrorDomain = "Component";

// The map holds plain pointers and owns no factory, so a factory has to be unregistered before it
// is destroyed.
struct Registry {
    std::mutex mutex;
    std::map<std::string, IFactoryUnknown*> factories;
};

Registry& TheRegistry()
{
    // Never destroyed: factories unregister from the exit pass, in any order with this object.
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

std::string CVersion::text() const
{
    return m_name + " " + std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_revision) +
           " " + m_build + " " + m_date;
}

void CVersion::print() const
{
    std::printf("%s\n", text().c_str());
}

bool registerFactory(const char* name, IFactoryUnknown* factory)
{
    if (!name || !factory)
        return false;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.factories[name] = factory;
    return true;
}

void unregisterFactory(const char* name, IFactoryUnknown* factory)
{
    if (!name)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.factories.find(name);
    // The pointer must match as well as the name: if B has replaced A under one name, A's later
    // unregistering leaves B in place.
    if (found != registry.factories.end() && found->second == factory)
        registry.factories.erase(found);
}

IFactoryUnknown* getComponentFactory(const char* name)
{
    if (!name)
        return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.factories.find(name);
    // The lock ends with this return, so the pointer is good only for as long as the factory
    // itself exists.
    return found == registry.factories.end() ? nullptr : found->second;
}

void setLastError(uint32_t code)
{
    Platform::SetLastError(code);
}

uint32_t getLastError()
{
    return Platform::GetLastError();
}

void setErrorMessage(uint32_t code, const std::string& text)
{
    Platform::SetErrorMessage(kErrorDomain, code, text);
}

std::string getErrorMessage(uint32_t code)
{
    return Platform::GetErrorMessage(kErrorDomain, code);
}

} // namespace Korvel::Component

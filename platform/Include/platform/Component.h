// The component framework: reference-counted objects made by factories that are found by name.
//
// This header uses the standard library only and is installed with the conversion service's public headers, so
// that an application and all three libraries share one registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

/// Marks what the shared libraries let applications see; the libraries' export lists decide the rest.
#ifndef KORVEL_EXPORT
#define KORVEL_EXPORT __attribute__((visibility("default")))
#endif

namespace Korvel::Component {

/// The record that a component reports about itself.
class KORVEL_EXPORT CVersion {
public:
    CVersion() = default;
    CVersion(std::string name, uint32_t major, uint32_t minor, uint32_t revision, std::string build, std::string date)
        : m_name(std::move(name)), m_major(major), m_minor(minor), m_revision(revision), m_build(std::move(build)),
          m_date(std::move(date))
    {
    }
    const std::string& name() const { return m_name; }
    uint32_t major() const { return m_major; }
    uint32_t minor() const { return m_minor; }
    uint32_t revision() const { return m_revision; }
    const std::string& build() const { return m_build; }
    const std::string& date() const { return m_date; }
    /// "name major.minor.revision build date"
    std::string text() const;
    /// Writes text() to the standard output.
    void print() const;

private:
    std::string m_name;
    uint32_t m_major = 0, m_minor = 0, m_revision = 0;
    std::string m_build, m_date;
};

/// The root of every component. A new object holds one reference, its creator's; the last release() destroys it.
class KORVEL_EXPORT IUnknown {
public:
    IUnknown() = default;
    /// A copy is a new object with a reference of its own.
    IUnknown(const IUnknown&) : m_references(1) {}
    IUnknown& operator=(const IUnknown&) { return *this; }

    virtual ~IUnknown() = default;
    virtual void destroy() = 0;
    virtual CVersion getVersion() = 0;
    virtual void addRef() { m_references.fetch_add(1, std::memory_order_relaxed); }
    virtual void release()
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }

private:
    std::atomic<int32_t> m_references{1};
};

/// The root of every factory. A factory registers itself under its name while it exists.
class KORVEL_EXPORT IFactoryUnknown {
public:
    virtual ~IFactoryUnknown() = default;
    /// Where the factory's objects live; "Local" for objects made in this process.
    virtual const char* getServerName() = 0;
};

/// Makes `factory` findable under `name`, replacing an earlier one; false for a null name or factory.
KORVEL_EXPORT bool registerFactory(const char* name, IFactoryUnknown* factory);
/// Removes `name` if `factory` is the one registered under it.
KORVEL_EXPORT void unregisterFactory(const char* name, IFactoryUnknown* factory);
/// The factory registered under `name`; null if none.
KORVEL_EXPORT IFactoryUnknown* getComponentFactory(const char* name);

/// The last error of the calling thread, shared with the three libraries' own error codes.
KORVEL_EXPORT void setLastError(uint32_t code);
KORVEL_EXPORT uint32_t getLastError();
/// Registers a text for an error code; texts are bytes as given.
KORVEL_EXPORT void setErrorMessage(uint32_t code, const std::string& text);
KORVEL_EXPORT std::string getErrorMessage(uint32_t code);

/// The error of an operation that a component does not provide.
constexpr uint32_t kNotProvided = 0x10030010;

/// Where a factory's objects may live, and the server that makes them; this system knows local objects only.
enum class ClassID { local };
enum class ServerInfo { none };

/// A held component: adds a reference on copy and releases it at the end. Holding null is allowed.
template <typename T>
class TComPtr {
public:
    TComPtr() = default;
    /// Takes over the reference that `object` carries (as from a factory's create).
    explicit TComPtr(T* object) : m_object(object) {}
    TComPtr(const TComPtr& other) : m_object(other.m_object)
    {
        if (m_object)
            m_object->addRef();
    }
    TComPtr(TComPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    TComPtr& operator=(TComPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~TComPtr() { reset(); }

    void reset()
    {
        if (T* object = m_object) {
            m_object = nullptr;
            object->release();
        }
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

/// The framework's reference to a new object.
template <typename T>
TComPtr<T> makeComponentObject(T* object)
{
    return TComPtr<T>(object);
}

/// Looks factories up on behalf of a client.
class KORVEL_EXPORT CComponentHelper {
public:
    /// The factory under `name`, cast to the interface's factory type; null when there is none or it is of
    /// another type.
    template <typename Factory>
    static Factory* getComponentFactory(const char* name, ClassID = ClassID::local, ServerInfo = ServerInfo::none)
    {
        return dynamic_cast<Factory*>(Component::getComponentFactory(name));
    }
};

} // namespace Korvel::Component

namespace Korvel {

/// A shared pointer to a small component object.
template <typename T>
using TSharedPtr = std::shared_ptr<T>;

/// Bound callbacks, by the number of their arguments. An empty one tests false.
template <typename R, typename A1>
using TFunction1 = std::function<R(A1)>;
template <typename R, typename A1, typename A2>
using TFunction2 = std::function<R(A1, A2)>;
template <typename R, typename A1, typename A2, typename A3, typename A4>
using TFunction4 = std::function<R(A1, A2, A3, A4)>;

/// Named integer values that travel with component data ("fileoffset", "seekpos", "frametype", ...).
using DescriptionMap = std::map<std::string, int64_t>;

} // namespace Korvel

// The one instance of a class, made on first use.
#pragma once

namespace Korvel::Platform {

/// Gives `T` its single instance. The first call makes it, once even when threads race on that call; it lives
/// until the process ends. `T` befriends this template when its constructor is private.
template <typename T>
class CSingleTon {
public:
    static T& instance()
    {
        static T* const object = new T();
        return *object;
    }

protected:
    CSingleTon() = default;
    ~CSingleTon() = default;
};

} // namespace Korvel::Platform

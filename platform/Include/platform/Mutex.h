// The one recursive mutex of all three libraries and its scoped lock. Each library names the pair after itself.
#pragma once

#include <mutex>

namespace Korvel::Platform {

/// A recursive mutex: the thread that holds it may lock it again, and must unlock it as often.
class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    virtual ~CMutex() = default;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

/// Locks for its scope, unless Unlock() came first.
class CAutoMutexLock {
public:
    explicit CAutoMutexLock(CMutex* mutex) : m_mutex(mutex)
    {
        if (m_mutex)
            m_mutex->Lock();
        m_locked = m_mutex != nullptr;
    }
    explicit CAutoMutexLock(CMutex& mutex) : CAutoMutexLock(&mutex) {}
    CAutoMutexLock(const CAutoMutexLock&) = delete;
    CAutoMutexLock& operator=(const CAutoMutexLock&) = delete;
    virtual ~CAutoMutexLock() { Unlock(); }

    void Unlock()
    {
        if (m_locked)
            m_mutex->Unlock();
        m_locked = false;
    }

private:
    CMutex* m_mutex;
    bool m_locked;
};

} // namespace Korvel::Platform

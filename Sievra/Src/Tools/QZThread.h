// The thread of a file parser.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Korvel::Sievra {

class CQZThread {
public:
    CQZThread() = default;
    CQZThread(const CQZThread&) = delete;
    CQZThread& operator=(const CQZThread&) = delete;
    /// A derived class stops the thread in its own destructor, while its thread body can still run.
    virtual ~CQZThread() { StopThread(); }

    /// Runs InsideThreadProc() on a new thread.
    bool StartThread();
    /// Asks the body to return (IsThreadRunning() turns false) and waits until it has; on the thread itself it
    /// only asks. 0.
    uint32_t StopThread();
    bool IsThreadRunning() const { return m_created.load() && m_running.load(); }
    /// Whether the caller runs on this object's thread.
    bool OnOwnThread() const { return m_threadId.load() == std::this_thread::get_id(); }
    /// Called on the object's own thread, where it cannot wait for itself: the object deletes itself once its
    /// body has returned.
    void DeleteWhenDone() { m_deleteWhenDone = true; }

protected:
    virtual uint32_t InsideThreadProc() = 0;

private:
    void Run();

    std::atomic<bool> m_created{false};
    std::atomic<bool> m_running{false};
    std::atomic<std::thread::id> m_threadId{};
    bool m_deleteWhenDone = false; ///< Only touched on the object's own thread.
    std::mutex m_doneMutex;
    std::condition_variable m_doneSignal;
    bool m_done = true;
};

} // namespace Korvel::Sievra

// A named worker thread that runs one procedure until it returns or is asked to stop.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace Korvel::Platform {

class CThread {
public:
    explicit CThread(std::string name) : m_name(std::move(name)) {}
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    /// A derived class must call destroyThread() in its own destructor, while threadProc() can still run.
    virtual ~CThread();

    /// Starts threadProc() on a new thread; false when a thread is running already or cannot be started.
    bool createThread();
    /// Asks threadProc() to return, and waits until it has. Safe to call more than once, and from threadProc()
    /// itself (then it only asks).
    void destroyThread();
    /// Asks threadProc() to return, without waiting.
    void requestStop() { m_looping.store(false); }

    /// True until a stop is requested.
    bool looping() const { return m_looping.load(); }
    /// True once threadProc() has returned, or when no thread was started.
    bool isThreadOver() const { return m_over.load(); }
    const std::string& name() const { return m_name; }

protected:
    virtual void threadProc() = 0;

private:
    void Run();

    std::string m_name;
    std::thread m_thread;
    std::atomic<bool> m_looping{false};
    std::atomic<bool> m_over{true};
};

} // namespace Korvel::Platform

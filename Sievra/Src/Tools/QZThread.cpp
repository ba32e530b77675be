#include "QZThread.h"

#include <system_error>

namespace Korvel::Sievra {

bool CQZThread::StartThread()
{
    {
        std::lock_guard lock(m_doneMutex);
        if (!m_done)
            return false;
        m_done = false;
    }
    m_created = m_running = true;
    try {
        // Detached: the thread may outlive a wait that cannot be made (a release on the thread itself), and the
        // end of its body is signalled instead of joined.
        std::thread(&CQZThread::Run, this).detach();
    } catch (const std::system_error&) {
        m_created = m_running = false;
        std::lock_guard lock(m_doneMutex);
        m_done = true;
        return false;
    }
    return true;
}

void CQZThread::Run()
{
    m_threadId = std::this_thread::get_id();
    InsideThreadProc();
    if (m_deleteWhenDone) {
        delete this;
        return;
    }
    m_running = false;
    std::lock_guard lock(m_doneMutex);
    m_done = true;
    m_doneSignal.notify_all();
    // Nothing of the object is touched after this: a waiter may delete it as soon as the lock is left.
}

uint32_t CQZThread::StopThread()
{
    if (!m_created.load())
        return 0;
    m_running = false;
    if (OnOwnThread())
        return 0;
    std::unique_lock lock(m_doneMutex);
    m_doneSignal.wait(lock, [this] { return m_done; });
    m_created = false;
    return 0;
}

} // namespace Korvel::Sievra

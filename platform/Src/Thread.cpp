#include "platform/Thread.h"

namespace Korvel::Platform {

CThread::~CThread()
{
    destroyThread();
}

bool CThread::createThread()
{
    if (m_thread.joinable()) {
        if (!m_over.load())
            return false;
        m_thread.join();
    }
    m_looping.store(true);
    m_over.store(false);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        m_looping.store(false);
        m_over.store(true);
        return false;
    }
    return true;
}

void CThread::Run()
{
    try {
        threadProc();
    } catch (...) {
        // No exception leaves a thread's entry.
    }
    m_over.store(true);
}

void CThread::destroyThread()
{
    m_looping.store(false);
    if (!m_thread.joinable())
        return;
    // From the thread itself only the request is possible; the thread then ends on its own.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    m_thread.join();
}

} // namespace Korvel::Platform

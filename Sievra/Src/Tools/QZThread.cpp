#include "QZThread.h"

#include <system_error>

namespace Korvel::Sievra {

bool CQZThread::StartThread()
{
    if (m_thread.joinable())
        return false;
    m_created = m_running = true;
    try {
        m_thread = std::thread([this] {
            InsideThreadProc();
            if (m_deleteWhenDone) {
                m_thread.detach();
                delete this;
            }
        });
    } catch (const std::system_error&) {
        m_created = m_running = false;
        return false;
    }
    return true;
}

uint32_t CQZThread::StopThread()
{
    if (!m_created.load())
        return 0;
    m_running = false;
    if (m_thread.joinable() && !OnOwnThread())
        m_thread.join();
    m_created = false;
    return 0;
}

} // namespace Korvel::Sievra

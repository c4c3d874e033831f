#include "platform/shell/reload_bound.hpp"

namespace platform::shell {

void ReloadBound::loaded(Clock::time_point now)
{
    m_loaded_at = now;
}

bool ReloadBound::ended(Clock::time_point now)
{
    if (m_loaded_at && now - *m_loaded_at >= STEADY)
        m_in_a_row = 0;
    m_loaded_at.reset();
    if (m_in_a_row >= MAX_IN_A_ROW)
        return false;
    ++m_in_a_row;
    return true;
}

}

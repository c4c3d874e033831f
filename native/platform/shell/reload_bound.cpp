/*
 * Counts reloads after the web process ends: a page that stayed up STEADY resets the count, after
 * MAX_IN_A_ROW reloads the next end gives up, and shown() allows one more.
 */
#include "platform/shell/reload_bound.hpp"

namespace platform::shell {

void ReloadBound::loaded(Clock::time_point now)
{
    m_loaded_at = now;
    m_given_up = false;
}

bool ReloadBound::ended(Clock::time_point now)
{
    if (m_loaded_at && now - *m_loaded_at >= STEADY)
        m_in_a_row = 0;
    m_loaded_at.reset();
    m_given_up = m_in_a_row >= MAX_IN_A_ROW;
    if (m_given_up)
        return false;
    ++m_in_a_row;
    return true;
}

bool ReloadBound::shown()
{
    if (!m_given_up)
        return false;
    m_given_up = false;
    m_in_a_row = 1;
    return true;
}

}

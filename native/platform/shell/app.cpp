#include "platform/shell/app.hpp"

#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <thread>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace platform::shell {

std::string_view to_string(MouseButton button)
{
    switch (button) {
    case MouseButton::Left:
        return "Left";
    case MouseButton::Right:
        return "Right";
    case MouseButton::Middle:
        return "Middle";
    }
    return "Left";
}

std::string_view to_string(MouseButtonState state)
{
    return state == MouseButtonState::Up ? "Up" : "Down";
}

void fatal(std::string_view message)
{
    std::string line(message);
    line += '\n';
    std::fflush(stdout);
    // Detached tasks may still run: leave without static destructors.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    _exit(101);
}

std::shared_ptr<runtime::Runtime> Builder::runtime()
{
    if (!m_runtime)
        m_runtime = std::make_shared<runtime::Runtime>(std::max(4u, std::thread::hardware_concurrency()));
    return m_runtime;
}

void Builder::fatal_managed_twice(const char* type)
{
    fatal(std::string("state of type ") + type + " is already managed");
}

}

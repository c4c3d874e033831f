/*
 * Gives names for mouse buttons and their states, and makes the shell's runtime sized to the
 * machine's cores, with SHELL_MIN_WORKERS as the floor.
 */
#include "platform/shell/app.hpp"

#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <string>
#include <thread>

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
    // This is reached only for a value outside the enum, which falls back to Left.
    return "Left";
}

std::string_view to_string(MouseButtonState state)
{
    return state == MouseButtonState::Up ? "Up" : "Down";
}

std::size_t shell_workers(unsigned cores)
{
    // hardware_concurrency gives 0 when unknown; for example, 0 or 2 cores give 4 workers, while
    // 16 give 16.
    return std::max<std::size_t>(cores, SHELL_MIN_WORKERS);
}

std::shared_ptr<runtime::Runtime> make_shell_runtime()
{
    try {
        return std::make_shared<runtime::Runtime>(shell_workers(std::thread::hardware_concurrency()), "shell-worker");
    } catch (const std::exception& e) {
        fatal(std::string("failed to create the shell's async runtime: ") + e.what());
    }
}

void fatal_managed_twice(const char* type)
{
    fatal(std::string("state of type ") + type + " is already managed");
}

}

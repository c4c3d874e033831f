#include "platform/shell/app.hpp"

#include <string>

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

void fatal_managed_twice(const char* type)
{
    fatal(std::string("state of type ") + type + " is already managed");
}

}

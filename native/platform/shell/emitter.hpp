#pragma once

#include <string>
#include <string_view>

namespace platform::shell {

// Sends a named event with a JSON payload ("null" for none) to every window.
class Emitter {
public:
    virtual ~Emitter() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// A channel that streams JSON messages into one page.
class Channel {
public:
    virtual ~Channel() = default;
    // False once the page can no longer take messages (window gone, page
    // reloaded, channel released).
    virtual bool send(std::string message_json) = 0;
};

}

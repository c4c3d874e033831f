#include "platform/mdnsd/daemon.hpp"

namespace platform::mdnsd {

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        std::uint32_t minimum;
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (bytes.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string txt_value_text(const TxtProperty& property)
{
    if (!property.value)
        return {};
    std::string text(property.value->begin(), property.value->end());
    if (!is_valid_utf8(text))
        return {};
    return text;
}

std::string_view status_name(DaemonStatus status)
{
    switch (status) {
    case DaemonStatus::running:
        return "Running";
    case DaemonStatus::shutdown:
        return "Shutdown";
    }
    return "Unknown";
}

}

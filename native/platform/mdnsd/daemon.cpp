/*
 * Small helpers over the daemon's types: a TXT value as text and a status as its display name.
 */
#include "platform/mdnsd/daemon.hpp"

#include "platform/dns/utf8.hpp"

namespace platform::mdnsd {

std::string txt_value_text(const TxtProperty& property)
{
    // A key without "=" reads as empty text, like an invalid value.
    if (!property.value)
        return {};
    std::string text(property.value->begin(), property.value->end());
    if (!platform::dns::is_valid_utf8(text))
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

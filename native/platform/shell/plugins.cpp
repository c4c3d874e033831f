#include "platform/shell/plugins.hpp"

namespace platform::shell::plugins {

namespace {

Plugin named(std::string name)
{
    Plugin plugin;
    plugin.name = std::move(name);
    return plugin;
}

}

Plugin opener()
{
    return named("opener");
}

Plugin updater()
{
    return named("updater");
}

Plugin process()
{
    return named("process");
}

Plugin os()
{
    return named("os");
}

Plugin http()
{
    return named("http");
}

Plugin store()
{
    return named("store");
}

}

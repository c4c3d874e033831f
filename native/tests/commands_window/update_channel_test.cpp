#include "commands/update_channel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using namespace velto_finder_lib::commands::update_channel;

namespace {

const ChannelHosts hosts { "unstable.download.velto.example", "testing.download.velto.example",
    "stable.download.velto.example" };

json with_endpoints(json endpoints)
{
    return { { "updater", { { "endpoints", std::move(endpoints) }, { "pubkey", "k" } } } };
}

}

TEST(UpdateChannel, EndpointHostNamesTheChannel)
{
    struct Case {
        const char* endpoint;
        const char* channel;
    };
    Case cases[] = {
        { "https://stable.download.velto.example/finder/latest.json", "stable" },
        { "https://stable.download.velto.example:8443/x?y#z", "stable" },
        { "HTTPS://STABLE.Download.Velto.Example/latest.json", "stable" },
        { "https://user:secret@stable.download.velto.example/", "stable" },
        { "https://testing.download.velto.example/latest.json", "testing" },
        { "http://unstable.download.velto.example", "unstable" },
        { "https://updates.example.org/latest.json", "updates.example.org" },
        { "https://192.0.2.10/latest.json", "192.0.2.10" },
        { "https://[2001:db8::1]:443/latest.json", "[2001:db8::1]" },
        { "custom://Stable.Download.Velto.Example/x", "Stable.Download.Velto.Example" },
        { "custom://u:p@Updates.Example:1/x", "Updates.Example" },
        { "/finder/latest.json", "" },
        { "latest.json", "" },
        { "mailto:x@y", "" },
        { "x:/y", "" },
        { "file:///stable.download.velto.example/latest.json", "" },
        { "file:stable.download.velto.example", "" },
        { "file://stable.download.velto.example/latest.json", "stable" },
        { "https://", "" },
        { "https://host:99999/", "" },
        { "https://host:80x/", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(channel_for(with_endpoints(json::array({ c.endpoint, "https://testing.download.velto.example/" })), hosts),
            c.channel)
            << c.endpoint;
}

TEST(UpdateChannel, NoUsableEndpointGivesEmptyText)
{
    json configs[] = {
        json::object(),
        json(nullptr),
        json { { "updater", json::object() } },
        json { { "updater", "https://stable.download.velto.example/" } },
        with_endpoints("https://stable.download.velto.example/"),
        with_endpoints(json::array()),
        with_endpoints(json::array({ 1, "https://stable.download.velto.example/" })),
        with_endpoints(json::array({ nullptr })),
    };
    for (const auto& config : configs)
        EXPECT_EQ(channel_for(config, hosts), "") << config.dump();
}

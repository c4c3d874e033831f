#include "constants.hpp"
#include "models/service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace velto_finder_lib;
using models::service::api_port_from_txt;
using models::service::DiscoveredService;
using platform::net::IpAddress;

TEST(PortRule, Table)
{
    struct Case {
        const char* value;
        std::uint16_t port;
    };
    const Case cases[] = {
        { "8080", 8080 }, { "+8080", 8080 }, { "08080", 8080 }, { "0", 0 }, { "+0", 0 }, { "65535", 65535 },
        { "000000000000000000008080", 8080 }, { "", DEFAULT_API_PORT }, { "+", DEFAULT_API_PORT },
        { "-", DEFAULT_API_PORT }, { "-1", DEFAULT_API_PORT }, { "65536", DEFAULT_API_PORT },
        { "80a", DEFAULT_API_PORT }, { "0x1F90", DEFAULT_API_PORT }, { " 8080", DEFAULT_API_PORT },
        { "++1", DEFAULT_API_PORT }, { "99999999999999999999", DEFAULT_API_PORT },
    };
    for (const auto& c : cases)
        EXPECT_EQ(api_port_from_txt({ { "api_port", c.value } }), c.port) << '"' << c.value << '"';
    EXPECT_EQ(api_port_from_txt({}), DEFAULT_API_PORT);
    EXPECT_EQ(api_port_from_txt({ { "API_PORT", "8080" } }), DEFAULT_API_PORT);
}

TEST(DeviceAddressRule, SharedTable)
{
    std::ifstream file(VELTO_DEVICE_ADDRESSES_FIXTURE);
    ASSERT_TRUE(file) << VELTO_DEVICE_ADDRESSES_FIXTURE;
    auto table = nlohmann::json::parse(file).at("cases");
    ASSERT_FALSE(table.empty());
    for (const auto& c : table) {
        auto text = c.at("address").get<std::string>();
        auto device = c.at("device").get<bool>();
        auto number = platform::net::parse_ipv4(text);
        ASSERT_TRUE(number) << text;
        EXPECT_EQ(platform::net::is_device_ipv4(*number), device) << text;
        EXPECT_EQ(platform::net::is_device_address(IpAddress::v4(*number)), device) << text;
        // The same address mapped into IPv6.
        std::array<std::uint8_t, 16> mapped {};
        mapped[10] = mapped[11] = 0xff;
        auto v4 = IpAddress::v4(*number).v4_bytes();
        std::copy(v4.begin(), v4.end(), mapped.begin() + 12);
        EXPECT_EQ(platform::net::is_device_address(IpAddress::v6(mapped)), device) << "::ffff:" << text;
    }
    std::array<std::uint8_t, 16> documentation { 0x20, 0x01, 0x0d, 0xb8 };
    documentation[15] = 1;
    EXPECT_TRUE(platform::net::is_device_address(IpAddress::v6(documentation)));
}

TEST(IpAddressText, Rfc5952)
{
    auto v6 = [](std::initializer_list<std::uint16_t> groups) {
        std::array<std::uint8_t, 16> bytes {};
        std::size_t i = 0;
        for (auto g : groups) {
            bytes[i++] = std::uint8_t(g >> 8);
            bytes[i++] = std::uint8_t(g);
        }
        return IpAddress::v6(bytes).to_string();
    };
    EXPECT_EQ(v6({ 0x2001, 0xdb8, 0, 0, 1, 0, 0, 1 }), "2001:db8::1:0:0:1");
    EXPECT_EQ(v6({ 0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0128 }), "::ffff:192.168.1.40");
    EXPECT_EQ(v6({ 0, 0, 0, 0, 0, 0, 0x102, 0x304 }), "::102:304");
    EXPECT_EQ(v6({ 1, 0, 0, 2, 0, 0, 3, 4 }), "1::2:0:0:3:4");
    EXPECT_EQ(v6({ 0, 0, 0, 0, 0, 0, 0, 0 }), "::");
    EXPECT_EQ(v6({ 0, 0, 0, 0, 0, 0, 0, 1 }), "::1");
    EXPECT_EQ(v6({ 0xfe80, 0, 0, 0, 0xABCD, 0, 0x0012, 0 }), "fe80::abcd:0:12:0");
    EXPECT_EQ(v6({ 1, 0, 2, 3, 4, 5, 6, 7 }), "1:0:2:3:4:5:6:7");
    EXPECT_EQ(IpAddress::v4({ 10, 0, 0, 7 }).to_string(), "10.0.0.7");
}

TEST(DiscoveredService, JsonInDeclaredOrderAndCompact)
{
    DiscoveredService service("a \"b\"\\\x01\xc3\xa9._kiv._tcp.local.", "n", SERVICE_TYPE);
    service.hostname = "host.local";
    service.addresses = { IpAddress::v4({ 192, 0, 2, 5 }) };
    service.port = 80;
    service.txt_records = { { "k", "v" } };
    EXPECT_EQ(service.to_json(),
        "{\"id\":\"a \\\"b\\\"\\\\\\u0001\xc3\xa9._kiv._tcp.local.\",\"name\":\"n\",\"service_type\":\"_kiv._tcp.local.\","
        "\"hostname\":\"host.local\",\"addresses\":[\"192.0.2.5\"],\"port\":80,\"txt_records\":{\"k\":\"v\"}}");

    DiscoveredService bad("x\xff", "", "");
    EXPECT_NO_THROW((void)bad.to_json());
}

TEST(DiscoveredService, CreateAndEquality)
{
    DiscoveredService a("dev._kiv._tcp.local.", "dev", SERVICE_TYPE);
    EXPECT_EQ(a.hostname, "");
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(models::service::instance_label("._kiv._tcp.local."), "");
    EXPECT_EQ(models::service::instance_label("dev._kiv._tcp.local."), "dev");

    auto b = a;
    a.addresses = { IpAddress::v4(1), IpAddress::v4(2) };
    b.addresses = { IpAddress::v4(2), IpAddress::v4(1) };
    EXPECT_NE(a, b);
    b.addresses = a.addresses;
    a.txt_records.emplace("x", "1");
    a.txt_records.emplace("y", "2");
    b.txt_records.emplace("y", "2");
    b.txt_records.emplace("x", "1");
    EXPECT_EQ(a, b);
}

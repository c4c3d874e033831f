#include "platform/dns/message.hpp"
#include "platform/dns/utf8.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace platform::dns;

namespace {

using Bytes = std::vector<std::uint8_t>;

Name name(std::string_view text)
{
    return Name::from_text(text).value();
}

// Bytes from a mix of numbers and strings, e.g. bytes({ 3, "abc", 0 }).
struct Piece {
    Piece(int byte)
        : data(1, static_cast<std::uint8_t>(byte))
    {
    }
    Piece(const char* text)
        : data(text, text + std::char_traits<char>::length(text))
    {
    }
    Bytes data;
};

Bytes bytes(std::initializer_list<Piece> pieces)
{
    Bytes out;
    for (const auto& piece : pieces)
        out.insert(out.end(), piece.data.begin(), piece.data.end());
    return out;
}

Bytes header(int questions, int answers, int authorities = 0, int additionals = 0)
{
    return bytes({ 0, 0, 0x84, 0, 0, questions, 0, answers, 0, authorities, 0, additionals });
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string decode_error(const Bytes& message)
{
    auto decoded = decode(message);
    return decoded ? "decoded" : decoded.error().message();
}

}

TEST(DnsName, FromTextAndLimits)
{
    EXPECT_EQ(name("_kiv._tcp.local").labels(), (std::vector<std::string> { "_kiv", "_tcp", "local" }));
    EXPECT_EQ(name("_kiv._tcp.local."), name("_kiv._tcp.local"));
    EXPECT_TRUE(name("").is_root());
    EXPECT_TRUE(name(".").is_root());
    EXPECT_EQ(name("a.b").wire_length(), 5u);

    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        { "a..b", "empty label in name" },
        { ".a", "empty label in name" },
        { std::string(64, 'x') + ".local", "label longer than 63 bytes" },
        { std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
            "name longer than 255 bytes" },
    };
    for (const auto& c : cases) {
        auto made = Name::from_text(c.text);
        ASSERT_FALSE(made) << c.text;
        EXPECT_EQ(made.error().message(), c.error);
    }
    // 63+63+63+61 labels: exactly 255 bytes on the wire.
    EXPECT_TRUE(Name::from_text(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "."
        + std::string(61, 'd')));
}

TEST(DnsName, TextFormAndCase)
{
    auto dotted = Name::from_labels({ "Lab.7", "local" }).value();
    EXPECT_EQ(dotted.to_text(), "Lab.7.local");
    EXPECT_EQ(Name().to_text(), "");
    EXPECT_EQ(Name::from_labels({ "a\xFF" "b", "local" }).value().to_text(), "a\xEF\xBF\xBD" "b.local");

    EXPECT_TRUE(name("_KIV._Tcp.LOCAL").equals_ignoring_case(name("_kiv._tcp.local")));
    EXPECT_FALSE(name("_KIV._Tcp.LOCAL") == name("_kiv._tcp.local"));
    EXPECT_EQ(name("_KIV._Tcp.LOCAL").key(), name("_kiv._tcp.local").key());
    EXPECT_NE(name("ab.c").key(), name("a.bc").key());
    EXPECT_FALSE(name("a.b").equals_ignoring_case(name("a.b.c")));
}

TEST(Utf8, LossyDecodingUsesMaximalSubparts)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        { "plain", "plain" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },
        { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
        { "\xC3", r },
        { "\xE2\x82", r },
        { "\xE2\x82" "A", r + "A" },
        { "\xF0\x9F\x98", r },
        { "\xC0\xAF", r + r },
        { "\xED\xA0\x80", r + r + r },
        { "\xF4\x90\x80\x80", r + r + r + r },
        { "\x80\xBF", r + r },
        { "\xFF", r },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, TrimWhiteSpaceAtBothEndsOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { " \t\n\v\f\r", "" },
        { "\xc2\x85x\xe1\x9a\x80", "x" },
        { "\xe2\x80\x8a" "a b" "\xe2\x80\xaf\xe2\x81\x9f", "a b" },
        { "\xe3\x80\x80\xc2\xa0" "1.2.3.4" "\xe2\x80\xa9", "1.2.3.4" },
        { "\xe2\x80\x8b" "z", "\xe2\x80\x8b" "z" }, // zero width space is not white space
        { "caf\xc3\xa9 ", "caf\xc3\xa9" },
        // Invalid sequences are not white space, not even an overlong space.
        { "\xc0\xa0" "x ", "\xc0\xa0" "x" },
        { " x\xe2\x80", "x\xe2\x80" },
        { "\xe2\x80 ", "\xe2\x80" },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(trim_white_space(input), expected) << input;
}

TEST(DnsCodec, EncodesQueryWithUnicastBit)
{
    Message query;
    query.id = 0xBEEF;
    query.questions.push_back({ name("_kiv._tcp.local"), TYPE_PTR, CLASS_IN | CLASS_TOP_BIT });
    auto encoded = encode(query).value();
    EXPECT_EQ(encoded,
        bytes({ 0xBE, 0xEF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4, "_kiv", 4, "_tcp", 5, "local", 0, 0, 12, 0x80, 1 }));
    auto decoded = decode(encoded).value();
    EXPECT_EQ(decoded, query);
    EXPECT_TRUE(decoded.questions[0].unicast_response());
    EXPECT_EQ(decoded.questions[0].class_code(), CLASS_IN);
}

TEST(DnsCodec, RoundTripsEveryRecordKindWithCompression)
{
    Message message;
    message.id = 7;
    message.flags = FLAG_RESPONSE | FLAG_AUTHORITATIVE;
    message.questions.push_back({ name("_kiv._tcp.local"), TYPE_PTR, CLASS_IN });
    message.questions.push_back({ name("_http._tcp.local"), TYPE_PTR, CLASS_IN });
    message.answers.push_back({ name("_kiv._tcp.local"), CLASS_IN, 4500, PtrData { name("Lab-7._kiv._tcp.local") } });
    message.authorities.push_back({ name("x.local"), CLASS_IN, 1, OpaqueData { 47, { 1, 2, 3 } } });
    message.additionals.push_back(
        { name("Lab-7._kiv._tcp.local"), CLASS_IN | CLASS_TOP_BIT, 120, SrvData { 0, 5, 1234, name("lab-7.local") } });
    message.additionals.push_back(
        { name("Lab-7._kiv._tcp.local"), CLASS_IN | CLASS_TOP_BIT, 4500, TxtData { { "api_port=8080", "", "model=K1" } } });
    message.additionals.push_back({ name("lab-7.local"), CLASS_IN | CLASS_TOP_BIT, 120, AData { { 10, 1, 2, 3 } } });
    message.additionals.push_back(
        { name("lab-7.local"), CLASS_IN | CLASS_TOP_BIT, 0, AaaaData { { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 } } });
    message.additionals.push_back({ name("lab-7.local"), CLASS_IN, 0, TxtData {} });

    auto encoded = encode(message).value();
    auto decoded = decode(encoded).value();
    EXPECT_EQ(decoded, message);
    EXPECT_TRUE(decoded.additionals[0].cache_flush());
    EXPECT_EQ(decoded.additionals[0].class_code(), CLASS_IN);
    EXPECT_EQ(decoded.additionals[0].type(), TYPE_SRV);
    EXPECT_EQ(decoded.authorities[0].type(), 47);
    ASSERT_NE(decoded.answers[0].get<PtrData>(), nullptr);
    EXPECT_EQ(decoded.answers[0].get<SrvData>(), nullptr);

    // The second question's "_tcp.local" and the answer's owner are pointers.
    EXPECT_EQ(encoded[12 + 17 + 4 + 6], 0xC0);
    EXPECT_EQ(encoded[12 + 17 + 4 + 6 + 1], 17);
    EXPECT_EQ(encoded[12 + 17 + 4 + 6 + 2 + 4], 0xC0);
    EXPECT_EQ(encoded[12 + 17 + 4 + 6 + 2 + 4 + 1], 12);
}

TEST(DnsCodec, EncodeRejectsOversizedTxtString)
{
    Message message;
    message.answers.push_back({ name("a.local"), CLASS_IN, 0, TxtData { { std::string(256, 'x') } } });
    auto encoded = encode(message);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().message(), "TXT string longer than 255 bytes");
}

TEST(DnsCodec, DecodesHandWrittenCompressedReply)
{
    // Owner at 12; the PTR target points back at it; the SRV owner points at
    // the PTR target; trailing bytes are ignored.
    auto message = header(0, 2) + bytes({ 4, "_kiv", 4, "_tcp", 5, "local", 0, 0, 12, 0x80, 1, 0, 0, 0x11, 0x94, 0, 8,
                                          5, "Lab-7", 0xC0, 12, 0xC0, 39, 0, 33, 0, 1, 0, 0, 0, 120, 0, 14, 0, 0, 0, 0,
                                          0x04, 0xD2, 5, "lab-7", 0xC0, 22, 0xAA, 0xBB });
    auto decoded = decode(message).value();
    ASSERT_EQ(decoded.answers.size(), 2u);
    EXPECT_EQ(decoded.answers[0].ttl, 4500u);
    EXPECT_TRUE(decoded.answers[0].cache_flush());
    EXPECT_EQ(decoded.answers[0].get<PtrData>()->target.to_text(), "Lab-7._kiv._tcp.local");
    EXPECT_EQ(decoded.answers[1].name.to_text(), "Lab-7._kiv._tcp.local");
    EXPECT_EQ(decoded.answers[1].get<SrvData>()->target.to_text(), "lab-7.local");
    EXPECT_EQ(decoded.answers[1].get<SrvData>()->port, 1234);
}

TEST(DnsCodec, RejectsMalformedMessages)
{
    auto ptr_owner = bytes({ 4, "_kiv", 4, "_tcp", 5, "local", 0 });
    auto rr = [](std::initializer_list<Piece> type, std::initializer_list<Piece> data) {
        auto fixed = bytes(type) + bytes({ 0, 1, 0, 0, 0, 0 });
        auto rdata = bytes(data);
        return fixed + bytes({ int(rdata.size() >> 8), int(rdata.size() & 0xFF) }) + rdata;
    };
    std::string long_name;
    Bytes long_wire;
    for (int i = 0; i < 5; ++i)
        long_wire = long_wire + bytes({ 60 }) + Bytes(60, 'a');
    long_wire.push_back(0);

    struct Case {
        const char* what;
        Bytes message;
        const char* error;
    };
    const Case cases[] = {
        { "five arbitrary bytes", bytes({ 1, 2, 3, 4, 5 }), "message shorter than its header" },
        { "eleven bytes", Bytes(11, 0), "message shorter than its header" },
        { "counted question missing", header(1, 0), "truncated name" },
        { "question without type", header(1, 0) + bytes({ 0, 0 }), "truncated question" },
        { "counted record missing", header(0, 1), "truncated name" },
        { "record without fixed part", header(0, 1) + ptr_owner + bytes({ 0, 12, 0, 1 }), "truncated record" },
        { "record data past the end", header(0, 1) + ptr_owner + bytes({ 0, 12, 0, 1, 0, 0, 0, 0, 0, 9, 0 }),
            "record data overruns the message" },
        { "pointer to itself", header(0, 1) + bytes({ 0xC0, 12 }) + rr({ 0, 1 }, { 1, 2, 3, 4 }),
            "compression pointer does not point backwards" },
        { "forward pointer", header(0, 1) + bytes({ 0xC0, 14, 0 }) + rr({ 0, 1 }, { 1, 2, 3, 4 }),
            "compression pointer does not point backwards" },
        { "pointer into its own name", header(0, 1) + bytes({ 1, "a", 0xC0, 12 }) + rr({ 0, 1 }, { 1, 2, 3, 4 }),
            "compression pointer does not point backwards" },
        { "pointer loop between two names",
            header(1, 1) + bytes({ 1, "a", 0xC0, 20, 0, 1, 0, 1, 1, "b", 0xC0, 12 }) + rr({ 0, 1 }, { 1, 2, 3, 4 }),
            "compression pointer does not point backwards" },
        { "label type 0x40", header(0, 1) + bytes({ 0x41, "a", 0 }) + rr({ 0, 1 }, { 1, 2, 3, 4 }),
            "unsupported label type" },
        { "label type 0x80", header(0, 1) + bytes({ 0x81, "a", 0 }) + rr({ 0, 1 }, { 1, 2, 3, 4 }),
            "unsupported label type" },
        { "name over 255 bytes", header(1, 0) + long_wire + bytes({ 0, 12, 0, 1 }), "name longer than 255 bytes" },
        { "label past the end", header(1, 0) + bytes({ 9, "abc" }), "truncated name" },
        { "PTR target leaves its data", header(0, 1) + ptr_owner + rr({ 0, 12 }, { 5, "Lab-7" }) + bytes({ 0 }),
            "truncated name" },
        { "SRV data too short", header(0, 1) + ptr_owner + rr({ 0, 33 }, { 0, 0, 0, 0, 4 }), "SRV record data too short" },
        { "SRV target leaves its data", header(0, 1) + ptr_owner + rr({ 0, 33 }, { 0, 0, 0, 0, 4, 0xD2 }),
            "truncated name" },
        { "TXT string overruns", header(0, 1) + ptr_owner + rr({ 0, 16 }, { 3, "ab" }) + bytes({ 0 }),
            "TXT string overruns its record data" },
        { "A of 3 bytes", header(0, 1) + ptr_owner + rr({ 0, 1 }, { 10, 1, 2 }), "A record data is not 4 bytes" },
        { "AAAA of 4 bytes", header(0, 1) + ptr_owner + rr({ 0, 28 }, { 10, 1, 2, 3 }), "AAAA record data is not 16 bytes" },
        { "bad authority record", header(0, 0, 1) + ptr_owner + rr({ 0, 1 }, { 10, 1, 2 }), "A record data is not 4 bytes" },
        { "pointer past the end of a name", header(0, 1) + bytes({ 0xC0 }), "truncated name" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_error(c.message), c.error) << c.what;
}

TEST(DnsCodec, AcceptsOddButValidData)
{
    auto owner = bytes({ 1, "x", 0 });
    auto message = header(0, 2, 0, 1)
        + owner + bytes({ 0, 16, 0x80, 1, 0, 0, 0, 0, 0, 0 }) // empty TXT data
        + owner + bytes({ 0, 12, 0, 1, 0, 0, 0, 0, 0, 3, 0, 0xEE, 0xEE }) // root PTR target, slack ignored
        + bytes({ 0, 0, 41, 0x05, 0xA0, 0, 0, 0, 0, 0, 0 }); // OPT
    auto decoded = decode(message).value();
    EXPECT_TRUE(decoded.answers[0].get<TxtData>()->strings.empty());
    EXPECT_TRUE(decoded.answers[1].get<PtrData>()->target.is_root());
    EXPECT_EQ(decoded.additionals[0].type(), 41);
    EXPECT_EQ(decoded.additionals[0].rclass, 0x05A0);
}

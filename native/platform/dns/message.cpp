/*
 * Encodes and decodes DNS messages in wire format. decode checks that the 12-byte header fits,
 * then reads the questions and the three record sections through a bounds-checked Reader. Each
 * record's data is parsed by type through a second Reader confined to that record's data, and
 * names follow compression pointers only backwards. encode writes the header and sections through
 * a Writer that appends big-endian fields and remembers each name suffix it has written at an
 * offset a pointer can reach, so later names can point back to it. Each record's data length is
 * patched in after its data is written, and section counts, string lengths, record lengths and
 * name lengths are checked against the wire limits.
 */
#include "platform/dns/message.hpp"

#include <map>
#include <optional>

namespace platform::dns {

using platform::runtime::Error;
using platform::runtime::Failure;

namespace {

// The header holds id, flags and four section counts at 2 bytes each: 6 × 2 = 12.
constexpr std::size_t HEADER_LENGTH = 12;
// The top two bits of a label length byte: 11 marks a compression pointer, 00 a plain label, and
// 01 or 10 are rejected as unsupported.
constexpr std::uint8_t POINTER_BITS = 0xC0;
// A pointer carries 14 bits of offset, so 16383 is the highest offset it can reach, and the Writer
// only registers suffixes at or below it.
constexpr std::size_t MAX_POINTER_TARGET = 0x3FFF;

Failure<Error> failure(const char* text)
{
    return Failure { Error(text) };
}

// A cursor over [position, end) of the message; every read is checked.
class Reader {
public:
    // end may lie before the message's end, which confines a record's data, while name pointers
    // can still reach any earlier byte of the whole message.
    Reader(std::span<const std::uint8_t> message, std::size_t position, std::size_t end)
        : m_message(message)
        , m_position(position)
        , m_end(end)
    {
    }

    std::size_t position() const { return m_position; }
    // Never underflows, because every read checks remaining() before it advances m_position.
    std::size_t remaining() const { return m_end - m_position; }

    std::optional<std::uint16_t> u16()
    {
        if (remaining() < 2)
            return std::nullopt;
        // Big-endian: the bytes 0x12 0x34 give 0x1234.
        auto value = static_cast<std::uint16_t>(m_message[m_position] << 8 | m_message[m_position + 1]);
        m_position += 2;
        return value;
    }

    std::optional<std::uint32_t> u32()
    {
        auto high = u16();
        auto low = u16();
        if (!high || !low)
            return std::nullopt;
        // For example, a high half of 0x0001 and a low half of 0x5180 give 86400. If the high half
        // fails, the low one fails too, so nullopt comes back.
        return std::uint32_t(*high) << 16 | *low;
    }

    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count)
    {
        if (remaining() < count)
            return std::nullopt;
        // The view refers into the message without copying, so it is only valid while the
        // message's bytes live.
        auto view = m_message.subspan(m_position, count);
        m_position += count;
        return view;
    }

    // A name whose in-place labels end before this reader's end; pointers may
    // reach anything earlier in the message.
    Result<Name> name()
    {
        std::vector<std::string> labels;
        // Starts at 1 to count the terminating zero byte. A name of _kiv, _tcp and local totals 1
        // + 5 + 5 + 6 = 17.
        std::size_t wire_length = 1;
        std::size_t cursor = m_position;
        std::size_t limit = m_end;
        std::size_t segment_start = m_position;
        // This is where the reader continues after the name: 2 bytes past the first pointer, or 1
        // byte past the terminating zero if no pointer was met.
        std::optional<std::size_t> resume;
        for (;;) {
            if (cursor >= limit)
                return failure("truncated name");
            std::uint8_t length = m_message[cursor];
            if ((length & POINTER_BITS) == POINTER_BITS) {
                if (cursor + 1 >= limit)
                    return failure("truncated name");
                // Takes the low 6 bits of the first byte and the whole second byte. For example,
                // 0xC0 0x0C gives offset 12, the first byte after the header.
                std::size_t target = std::size_t(length & ~POINTER_BITS) << 8 | m_message[cursor + 1];
                // Strictly before the segment holding the pointer, and the
                // segment it starts must end there too: no loop can form.
                if (target >= segment_start)
                    return failure("compression pointer does not point backwards");
                // Only the first pointer sets the resume point; later jumps move the cursor but
                // not the reader.
                if (!resume)
                    resume = cursor + 2;
                limit = segment_start;
                segment_start = target;
                cursor = target;
                continue;
            }
            if ((length & POINTER_BITS) != 0)
                return failure("unsupported label type");
            if (length == 0) {
                if (!resume)
                    resume = cursor + 1;
                break;
            }
            wire_length += 1 + length;
            if (wire_length > MAX_NAME_LENGTH)
                return failure("name longer than 255 bytes");
            // Written as the space left after the length byte, so the label must fit before the
            // current segment's limit.
            if (limit - cursor - 1 < length)
                return failure("truncated name");
            // Label bytes are copied as they are, so any byte value, including a dot, ends up in
            // the label.
            labels.emplace_back(reinterpret_cast<const char*>(&m_message[cursor + 1]), length);
            cursor += 1 + length;
        }
        // Both ways out of the loop (a zero byte or a pointer) have set resume before the break,
        // so the dereference has a value.
        m_position = *resume;
        return Name::from_labels(std::move(labels));
    }

private:
    std::span<const std::uint8_t> m_message;
    std::size_t m_position;
    std::size_t m_end;
};

// data covers exactly one record's data but reads names from the whole message. Known types are
// parsed; any other type keeps its raw bytes as OpaqueData.
Result<RecordData> read_data(std::uint16_t type, Reader data)
{
    switch (type) {
    case TYPE_PTR: {
        return RecordData { PtrData { TRY(data.name()) } };
    }
    case TYPE_SRV: {
        SrvData srv;
        auto priority = data.u16();
        auto weight = data.u16();
        auto port = data.u16();
        // The three u16 reads happen in order, so if port succeeded, priority and weight did too.
        if (!port)
            return failure("SRV record data too short");
        srv.target = TRY(data.name());
        srv.priority = *priority;
        srv.weight = *weight;
        srv.port = *port;
        return RecordData { std::move(srv) };
    }
    case TYPE_TXT: {
        TxtData txt;
        // TXT data is a run of length-prefixed strings up to the end of the data. The bytes 05 'h'
        // 'e' 'l' 'l' 'o' give "hello", and empty data gives no strings at all.
        while (data.remaining() > 0) {
            auto length = data.bytes(1);
            auto text = data.bytes((*length)[0]);
            if (!text)
                return failure("TXT string overruns its record data");
            txt.strings.emplace_back(reinterpret_cast<const char*>(text->data()), text->size());
        }
        return RecordData { std::move(txt) };
    }
    case TYPE_A: {
        // An exact size is required; shorter or longer data is rejected, not padded or cut.
        if (data.remaining() != 4)
            return failure("A record data is not 4 bytes");
        AData a;
        auto bytes = *data.bytes(4);
        std::copy(bytes.begin(), bytes.end(), a.address.begin());
        return RecordData { a };
    }
    case TYPE_AAAA: {
        if (data.remaining() != 16)
            return failure("AAAA record data is not 16 bytes");
        AaaaData aaaa;
        auto bytes = *data.bytes(16);
        std::copy(bytes.begin(), bytes.end(), aaaa.address.begin());
        return RecordData { aaaa };
    }
    default: {
        // Takes whatever is left, which may be zero bytes.
        auto bytes = *data.bytes(data.remaining());
        return RecordData { OpaqueData { type, { bytes.begin(), bytes.end() } } };
    }
    }
}

Result<ResourceRecord> read_record(std::span<const std::uint8_t> message, Reader& reader)
{
    auto name = TRY(reader.name());
    auto type = reader.u16();
    auto rclass = reader.u16();
    auto ttl = reader.u32();
    auto length = reader.u16();
    // Only the last field is checked: each u16 or u32 read fails once the one before it has
    // failed, so a length here means type, class and ttl were read too.
    if (!length)
        return failure("truncated record");
    std::size_t start = reader.position();
    // The outer reader skips the data as a whole, so the next record starts right after it,
    // however the data was parsed.
    if (!reader.bytes(*length))
        return failure("record data overruns the message");
    auto data = TRY(read_data(*type, Reader(message, start, start + *length)));
    // The type is not stored; ResourceRecord::type() derives it from which kind of data was
    // parsed.
    return ResourceRecord { std::move(name), *rclass, *ttl, std::move(data) };
}

Result<void> read_records(std::span<const std::uint8_t> message, Reader& reader, std::uint16_t count,
    std::vector<ResourceRecord>& records)
{
    // The first record that fails stops the whole decode, since TRY returns its failure.
    for (std::uint16_t i = 0; i < count; ++i) {
        records.push_back(TRY(read_record(message, reader)));
    }
    return {};
}

class Writer {
public:
    // Moves the buffer out, so it is called once, when writing is finished.
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }
    std::size_t size() const { return m_bytes.size(); }

    void u8(std::uint8_t value) { m_bytes.push_back(value); }
    void u16(std::uint16_t value)
    {
        u8(static_cast<std::uint8_t>(value >> 8));
        u8(static_cast<std::uint8_t>(value));
    }
    void u32(std::uint32_t value)
    {
        u16(static_cast<std::uint16_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }
    void bytes(const void* data, std::size_t count)
    {
        auto begin = static_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), begin, begin + count);
    }
    // Overwrites two bytes already written; encode uses it to fill in a data-length placeholder.
    void patch_u16(std::size_t at, std::uint16_t value)
    {
        m_bytes[at] = static_cast<std::uint8_t>(value >> 8);
        m_bytes[at + 1] = static_cast<std::uint8_t>(value);
    }

    // Walks the labels from the left. At each suffix it either emits a pointer to an earlier copy
    // and stops, or registers the suffix's offset and writes its label. For example, after
    // _kiv._tcp.local has been written at 12, a later KIV device 00001._kiv._tcp.local writes its
    // first label and then 0xC00C.
    void name(const Name& name, bool compress)
    {
        const auto& labels = name.labels();
        for (std::size_t i = 0; i < labels.size(); ++i) {
            std::string suffix = suffix_key(labels, i);
            if (compress) {
                auto known = m_suffixes.find(suffix);
                if (known != m_suffixes.end()) {
                    u16(static_cast<std::uint16_t>(0xC000 | known->second));
                    return;
                }
            }
            // Registration happens even when compress is false, so later names may point into an
            // uncompressed name. try_emplace keeps the earliest offset for a suffix that is seen
            // again.
            if (size() <= MAX_POINTER_TARGET)
                m_suffixes.try_emplace(std::move(suffix), static_cast<std::uint16_t>(size()));
            u8(static_cast<std::uint8_t>(labels[i].size()));
            bytes(labels[i].data(), labels[i].size());
        }
        u8(0);
    }

private:
    static std::string suffix_key(const std::vector<std::string>& labels, std::size_t from)
    {
        std::string key;
        for (std::size_t i = from; i < labels.size(); ++i) {
            // Each label is prefixed with its length byte, so labels a.bc and ab.c give different
            // keys. The comparison is byte-exact, so names that differ in case are not merged.
            key += static_cast<char>(labels[i].size());
            key += labels[i];
        }
        return key;
    }

    std::vector<std::uint8_t> m_bytes;
    std::map<std::string, std::uint16_t> m_suffixes;
};

Result<void> write_data(Writer& writer, const RecordData& data)
{
    if (auto ptr = std::get_if<PtrData>(&data)) {
        writer.name(ptr->target, true);
    } else if (auto srv = std::get_if<SrvData>(&data)) {
        writer.u16(srv->priority);
        writer.u16(srv->weight);
        writer.u16(srv->port);
        // The SRV target is written uncompressed, though its suffixes still become pointer targets
        // for later names.
        writer.name(srv->target, false);
    } else if (auto txt = std::get_if<TxtData>(&data)) {
        for (const auto& text : txt->strings) {
            // A single length byte prefixes each string, so 255 bytes is the most it can hold.
            if (text.size() > 255)
                return failure("TXT string longer than 255 bytes");
            writer.u8(static_cast<std::uint8_t>(text.size()));
            writer.bytes(text.data(), text.size());
        }
    } else if (auto a = std::get_if<AData>(&data)) {
        writer.bytes(a->address.data(), a->address.size());
    } else if (auto aaaa = std::get_if<AaaaData>(&data)) {
        writer.bytes(aaaa->address.data(), aaaa->address.size());
    } else if (auto opaque = std::get_if<OpaqueData>(&data)) {
        writer.bytes(opaque->bytes.data(), opaque->bytes.size());
    }
    return {};
}

Result<void> write_records(Writer& writer, const std::vector<ResourceRecord>& records)
{
    for (const auto& record : records) {
        writer.name(record.name, true);
        writer.u16(record.type());
        writer.u16(record.rclass);
        writer.u32(record.ttl);
        std::size_t length_at = writer.size();
        // A zero placeholder for the data length, patched once the data is written. The length is
        // the bytes written after the two length bytes.
        writer.u16(0);
        auto written = write_data(writer, record.data);
        if (!written)
            return written;
        std::size_t length = writer.size() - length_at - 2;
        // For example, 70000 bytes of opaque data fail here, after they have been appended to the
        // buffer that encode then drops.
        if (length > 0xFFFF)
            return failure("record data longer than 65535 bytes");
        writer.patch_u16(length_at, static_cast<std::uint16_t>(length));
    }
    return {};
}

}

// Each kind of data maps to its fixed type; opaque data keeps the type it was decoded with.
std::uint16_t ResourceRecord::type() const
{
    struct {
        std::uint16_t operator()(const PtrData&) const { return TYPE_PTR; }
        std::uint16_t operator()(const SrvData&) const { return TYPE_SRV; }
        std::uint16_t operator()(const TxtData&) const { return TYPE_TXT; }
        std::uint16_t operator()(const AData&) const { return TYPE_A; }
        std::uint16_t operator()(const AaaaData&) const { return TYPE_AAAA; }
        std::uint16_t operator()(const OpaqueData& opaque) const { return opaque.type; }
    } visitor;
    return std::visit(visitor, data);
}

Result<std::vector<std::uint8_t>> encode(const Message& message)
{
    // The header carries 16-bit counts, so every count is checked before anything is written.
    for (auto count : { message.questions.size(), message.answers.size(), message.authorities.size(),
             message.additionals.size() }) {
        if (count > 0xFFFF)
            return failure("more than 65535 entries in a section");
    }
    Writer writer;
    writer.u16(message.id);
    writer.u16(message.flags);
    writer.u16(static_cast<std::uint16_t>(message.questions.size()));
    writer.u16(static_cast<std::uint16_t>(message.answers.size()));
    writer.u16(static_cast<std::uint16_t>(message.authorities.size()));
    writer.u16(static_cast<std::uint16_t>(message.additionals.size()));
    for (const auto& question : message.questions) {
        writer.name(question.name, true);
        writer.u16(question.type);
        writer.u16(question.qclass);
    }
    // The sections are written in the same order as their counts in the header, which decode
    // relies on.
    for (const auto* section : { &message.answers, &message.authorities, &message.additionals })
        TRY(write_records(writer, *section));
    return writer.take();
}

Result<Message> decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < HEADER_LENGTH)
        return failure("message shorter than its header");
    Reader reader(bytes, 0, bytes.size());
    Message message;
    // These six reads cannot fail, because the 12-byte header length was checked above.
    message.id = *reader.u16();
    message.flags = *reader.u16();
    auto questions = *reader.u16();
    auto answers = *reader.u16();
    auto authorities = *reader.u16();
    auto additionals = *reader.u16();
    for (std::uint16_t i = 0; i < questions; ++i) {
        auto name = TRY(reader.name());
        auto type = reader.u16();
        auto qclass = reader.u16();
        // As in read_record, only the last read needs checking.
        if (!qclass)
            return failure("truncated question");
        message.questions.push_back(Question { std::move(name), *type, *qclass });
    }
    // Each count from the header drives reading its own section, in header order, with the same
    // reader carrying on from the questions.
    for (auto [count, records] : { std::pair { answers, &message.answers }, std::pair { authorities, &message.authorities },
             std::pair { additionals, &message.additionals } }) {
        TRY(read_records(bytes, reader, count, *records));
    }
    return message;
}

}

// Decodes arbitrary bytes; whatever decodes must encode again and decode to
// the same message, and every name must give its text forms.

#include "platform/dns/message.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::dns;
    auto decoded = decode(std::span(data, size));
    if (!decoded)
        return 0;
    for (const auto& question : decoded->questions)
        (void)question.name.to_text();
    for (const auto* section : { &decoded->answers, &decoded->authorities, &decoded->additionals }) {
        for (const auto& record : *section) {
            (void)record.name.to_text();
            (void)record.name.key();
            if (auto ptr = record.get<PtrData>())
                (void)ptr->target.to_text();
            if (auto srv = record.get<SrvData>())
                (void)srv->target.to_text();
        }
    }
    auto encoded = encode(*decoded);
    if (!encoded)
        std::abort();
    auto again = decode(*encoded);
    if (!again || !(*again == *decoded))
        std::abort();
    return 0;
}

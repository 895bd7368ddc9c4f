// Single-instance records as they arrive on the socket: the input is a byte
// stream cut into records the way the reader cuts it. Each record takes at
// least one byte and no more than what is there, a stream that is complete
// parses the same as its end, and a parsed record written again parses back
// to itself.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "instance_message.hpp"

using namespace holvex_desktop::instance;
using holvex::core::CompactView;

namespace {

void check_round_trip(const InstanceMessage& message) {
    const auto bytes = encode_record(message);
    const auto again = parse_record(bytes, false);
    const auto* parsed = std::get_if<RecordParsed>(&again);
    if (parsed == nullptr || parsed->consumed != bytes.size() || !(parsed->message == message)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CompactView rest(data, size);
    for (int records = 0; records < 10000 && !rest.empty(); ++records) {
        const auto open = parse_record(rest, false);
        const auto ended = parse_record(rest, true);
        if (const auto* parsed = std::get_if<RecordParsed>(&open)) {
            // A whole record reads the same whether more may come or not.
            const auto* at_end = std::get_if<RecordParsed>(&ended);
            if (at_end == nullptr || at_end->consumed != parsed->consumed || !(at_end->message == parsed->message))
                __builtin_trap();
            if (parsed->consumed == 0 || parsed->consumed > rest.size()) __builtin_trap();
            check_round_trip(parsed->message);
            rest = rest.subspan(parsed->consumed);
            continue;
        }
        if (std::holds_alternative<RecordNeedsMore>(ended)) __builtin_trap();
        if (const auto* last = std::get_if<RecordParsed>(&ended)) {
            if (last->consumed == 0 || last->consumed > rest.size()) __builtin_trap();
            check_round_trip(last->message);
        }
        break;
    }
    return 0;
}

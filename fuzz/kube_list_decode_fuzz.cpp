// Any reply text through the JSON parser and every list decoder: each must
// give a value or an error, never crash.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kube/resources.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::system::error_code ec;
    const boost::json::value reply =
        boost::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
    if (ec) return 0;
    using namespace holvex::kube;
    if (auto list = decode_service_list(reply))
        for (const auto& item : list->items) (void)debug(item);
    if (auto list = decode_pod_list(reply))
        for (const auto& item : list->items) (void)debug(item);
    if (auto list = decode_endpoint_slice_list(reply))
        for (const auto& item : list->items) (void)debug(item);
    if (auto list = decode_namespace_list(reply))
        for (const auto& item : list->items) (void)debug(item);
    if (auto pod = decode_pod(reply)) (void)debug(*pod);
    return 0;
}

// The KEXINIT parser and the negotiation against our own proposal.

#include "ssh/kexinit.hpp"

using namespace holvex::ssh;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto server = KexInit::parse(ByteView(data, size));
    if (!server) return 0;
    static const KexInit client = client_kexinit(AlgorithmPreferences{}, true);
    auto negotiated = negotiate(client, *server);
    (void)negotiated;
    (void)server->encode();
    return 0;
}

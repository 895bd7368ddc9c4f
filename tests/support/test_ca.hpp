#pragma once

// A certificate authority made at test time, issuing server and client
// certificates (EC P-256, valid from an hour ago for a day).

#include <memory>
#include <string>
#include <vector>

namespace holvex::test {

struct CertifiedKey {
    std::string cert_pem;
    std::string key_pem;
};

class TestCa {
public:
    explicit TestCa(const std::string& common_name = "holvex test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& cert_pem() const { return ca_.cert_pem; }

    // For 127.0.0.1, ::1 and localhost unless other names are given.
    CertifiedKey issue_server(const std::vector<std::string>& dns_names = {"localhost"},
                              const std::vector<std::string>& ip_addresses = {"127.0.0.1", "::1"}) const;
    // Subject CN is the user name, O entries its groups (as the API server reads them).
    CertifiedKey issue_client(const std::string& user, const std::vector<std::string>& groups = {}) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    CertifiedKey ca_;
};

}  // namespace holvex::test

#include "core/url.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>

using namespace holvex::core;

namespace {

// Inputs checked against the WHATWG URL parser of Node.js.
const std::vector<std::string> url_inputs = {
    // the system's own scheme, in its several shapes
    "holvex://x/y",
    "holvex:/y",
    "holvex:y",
    "holvex://x",
    "holvex://",
    "holvex:///",
    "holvex:",
    "holvex:/",
    "HOLVEX://Open/Path",
    "HoLvEx:/A/B",
    "holvex://host:8080/a?b=c#d",
    "holvex://user:pw@host/p",
    "holvex://x/%7Efoo/%zz",
    "holvex://x/a b/c",
    "holvex://x/a\\b",
    "holvex:\\\\x\\y",
    "holvex://x/./a/../b/%2e%2E/c",
    "holvex://x/é/ü?ä#ö",
    "holvex://[::1]:5/p",
    "holvex://a b/",
    "holvex://x:99999/",
    "holvex://x:12a/",
    "holvex:/a?q=1 2&r=\"'<>`#frag `x",
    "holvex:y?#",
    "holvex://x/y?",
    "holvex://x/y#",
    "holvex:a b ?c",
    "holvex:a\tb\nc\rd",
    "  holvex:/trim  ",
    "\x01holvex:/c0\x1f",
    "holvex://x/\x7f",
    "holvex://%41/",
    "holvex://x@/",
    "holvex://@x/",
    "holvex://a@b@c/",
    "holvex://x/{}|^`",
    "holvex://ho%st/",
    "holvex://x/?a=%zz",
    // special schemes
    "http://example.com",
    "HTTP://EXAMPLE.COM/A",
    "https://a.b:443/x",
    "http://a.b:80/",
    "http://a.b:081/",
    "http://a:b@c/",
    "http://@c/",
    "http:/example.com/",
    "http:example.com/",
    "http:\\\\example.com\\a\\b",
    "http://a/b/../../..",
    "http://a/%2e/b",
    "http://a/b?c d#e f",
    "http://a/b?'",
    "ws://x/",
    "wss://x:443/",
    "ftp://x:21/",
    "http://192.168.0.1/",
    "http://0x7f.1/",
    "http://0300.0250.0.1/",
    "http://4294967295/",
    "http://4294967296/",
    "http://1.2.3.4.5/",
    "http://1.2.3.256/",
    "http://foo.0x/",
    "http://foo.1/",
    "http://[::1]/",
    "http://[1:0::]/",
    "http://[0:0:0:0:0:0:13.1.68.3]/",
    "http://[::ffff:1.2.3.4]/",
    "http://[1:2:3:4:5:6:7:8]/",
    "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[::1/",
    "http://[g::]/",
    "http://[1::2::3]/",
    "http://a b/",
    "http://a<b/",
    "http://a%20b/",
    "http://a%41b/",
    "http://a%/",
    "http://EXAMPLE.%43om/",
    "http://bücher.de/",
    "http://xn--bcher-kva.de/",
    "http://xn--a/",
    "http:///x",
    "http://",
    "http://:80/",
    "http://x:/",
    "http://x:65535/",
    "http://x:65536/",
    "http://x:0000000080/",
    "http://x:8a/",
    "http://user@/",
    "http://a/b\\c",
    "http://a/b|c",
    "http://a/^`{}",
    "http://a/b;c=d",
    "file:///C:/x",
    "file://localhost/etc",
    "file:c:\\x",
    "file:/x/../..",
    "file://host/a",
    "FILE:///a",
    // no scheme, or not a scheme
    "",
    "   ",
    "/just/path",
    "//host/path",
    "example.com",
    "1holvex:/x",
    "ho lvex:/x",
    "holvex",
    "?q",
    "#f",
    "a:",
    "a+b-c.d:/x",
    "mailto:someone@example.com",
    "javascript:alert(1)",
    "data:text/plain,hi there",
    "urn:isbn:0451450523",
    "x:\\y",
    "x://[::1]/",
    "x://a:b:c/",
    "x://ab:12:34/",
};

std::string run_node(const std::string& script, const std::string& input_file) {
    const std::string command = fmt::format("node -e '{}' '{}'", script, input_file);
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

TEST(Url, MatchesNodesWhatwgParser) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::string file = fmt::format("{}/url-inputs-{}.json", ::testing::TempDir(), ::getpid());
    {
        boost::json::array inputs;
        for (const auto& s : url_inputs) inputs.emplace_back(s);
        std::ofstream(file) << boost::json::serialize(inputs);
    }
    const std::string script =
        "const inputs = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
        "console.log(JSON.stringify(inputs.map(s => { try { const u = new URL(s);"
        " return {ok: true, protocol: u.protocol, host: u.host, pathname: u.pathname, search: u.search, hash: u.hash};"
        " } catch (e) { return {ok: false}; } })));";
    const auto output = run_node(script, file);
    std::remove(file.c_str());
    const auto results = boost::json::parse(output).as_array();
    ASSERT_EQ(results.size(), url_inputs.size());

    for (std::size_t i = 0; i < url_inputs.size(); ++i) {
        const auto& expected = results[i].as_object();
        const auto parsed = parse_url(url_inputs[i]);
        SCOPED_TRACE(fmt::format("input {:?}", url_inputs[i]));
        if (!expected.at("ok").as_bool()) {
            EXPECT_TRUE(std::holds_alternative<UrlError>(parsed)) << "parsed: " << std::get<Url>(parsed).debug();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Url>(parsed)) << "failed: " << name_of(std::get<UrlError>(parsed));
        const auto& url = std::get<Url>(parsed);
        const auto text = [&](const char* key) { return std::string(expected.at(key).as_string()); };
        EXPECT_EQ(url.scheme + ":", text("protocol"));
        EXPECT_EQ(url.host_and_port(), text("host"));
        EXPECT_EQ(url.pathname(), text("pathname"));
        EXPECT_EQ(url.query && !url.query->empty() ? "?" + *url.query : "", text("search"));
        EXPECT_EQ(url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "", text("hash"));
    }
}

TEST(Url, FailureNames) {
    const std::vector<std::pair<std::string, UrlError>> cases = {
        {"no-scheme", UrlError::RelativeUrlWithoutBase},
        {"", UrlError::RelativeUrlWithoutBase},
        {"http://", UrlError::EmptyHost},
        {"http://u@/", UrlError::EmptyHost},
        {"http://x:99999/", UrlError::InvalidPort},
        {"holvex://x:1a/", UrlError::InvalidPort},
        {"http://1.2.3.256/", UrlError::InvalidIpv4Address},
        {"http://[1::2::3]/", UrlError::InvalidIpv6Address},
        {"http://a<b/", UrlError::InvalidDomainCharacter},
        {"holvex://a b/", UrlError::InvalidDomainCharacter},
        {"http://xn--a/", UrlError::IdnaError},
    };
    for (const auto& [input, error] : cases) {
        SCOPED_TRACE(input);
        const auto parsed = parse_url(input);
        ASSERT_TRUE(std::holds_alternative<UrlError>(parsed));
        EXPECT_EQ(name_of(std::get<UrlError>(parsed)), name_of(error));
    }
}

TEST(Url, DebugFormLeavesOutThePassword) {
    const auto url = std::get<Url>(parse_url("HOLVEX://me:secret@Host:7/a/%41?q#f"));
    EXPECT_EQ(url.debug(),
              R"(Url { scheme: "holvex", cannot_be_a_base: false, username: "me", host: Some(Opaque("Host")), )"
              R"(port: Some(7), path: "/a/%41", query: Some("q"), fragment: Some("f") })");
    EXPECT_EQ(std::get<Url>(parse_url("holvex:y")).debug(),
              R"(Url { scheme: "holvex", cannot_be_a_base: true, username: "", host: None, port: None, path: "y", )"
              R"(query: None, fragment: None })");
    EXPECT_EQ(std::get<Url>(parse_url("http://[::1]:80/")).debug(),
              R"(Url { scheme: "http", cannot_be_a_base: false, username: "", host: Some(Ipv6(::1)), port: None, )"
              R"(path: "/", query: None, fragment: None })");
}

TEST(Url, WithoutPasswordLeavesOutWhatTheParserTakesForAPassword) {
    const std::pair<std::string, std::string> cases[] = {
        {"holvex://me:s3cret@host/open?x#y", "holvex://me@host/open?x#y"},
        {"holvex://:s3cret@host/", "holvex://@host/"},
        {"holvex://a:b@c@d/p", "holvex://a@d/p"},  // the password runs to the last "@"
        {"holvex://me:s3c\tret@host/", "holvex://me@host/"},
        {"holvex:/\n/me:s3cret@host/", "holvex:/\n/me@host/"},
        {"http:me:s3cret@host/", "http:me@host/"},  // a special scheme's authority needs no slashes
        {"http:\\\\me:s3cret@host\\x", "http:\\\\me@host\\x"},
        {"holvex://me:s3cret@[::1/", "holvex://me@[::1/"},  // fails to parse, still without it
        {"holvex://me@host/a:b@c", "holvex://me@host/a:b@c"},
        {"holvex://host:8080/p", "holvex://host:8080/p"},
        {"no scheme here", "no scheme here"},
    };
    for (const auto& [input, shown] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(without_password(input), shown);
        const auto parsed = parse_url(without_password(input));
        if (const auto* url = std::get_if<Url>(&parsed)) {
            EXPECT_EQ(url->password, "");
        }
    }
    // A link the parser finds no password in is shown as it is; one with a
    // password loses that alone.
    for (const auto& input : url_inputs) {
        SCOPED_TRACE(input);
        const auto before = parse_url(input);
        const auto after = parse_url(without_password(input));
        const auto* url = std::get_if<Url>(&before);
        if (!url) continue;
        if (url->password.empty()) {
            EXPECT_EQ(without_password(input), input);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Url>(after));
        auto expected = *url;
        expected.password.clear();
        EXPECT_EQ(std::get<Url>(after).debug(), expected.debug());
    }
}

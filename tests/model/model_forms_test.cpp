/*
 * Tests the JSON forms of the project records by reading fixture files and inline text into
 * records, writing them back with encode_value and pretty, and comparing the text byte for byte.
 * The helpers fixture, read_text and written are shared by the tests that follow. read_text
 * records a decode failure as a non-fatal expectation and still returns a value, so each test runs
 * to its end. The cases cover key order, nulls for empty optionals, tags in any position,
 * positional array forms, duplicate and unknown keys, and the strict parser's error messages.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <sstream>

#include "config/project.hpp"
#include "core/json/parse.hpp"
#include "core/json/pretty.hpp"

// The written forms of the records and what reading them back gives.

namespace {

using namespace holvex_desktop;
using config::project::ProjectConfigInner;
using forward::kubernetes::KubernetesForwardItem;
using forward::ssh::AgentAuthentication;
using forward::ssh::PasswordAuthentication;
using forward::ssh::SSHConfig;
using forward::ssh::SshConnection;
using forward::ssh::SshForward;
using forward::ssh::SshForwardItem;
namespace json = holvex::core::json;

// Reads a file from tests/model/files whole and in binary mode, so its line endings stay exactly
// as stored for the byte-for-byte comparisons below.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(HOLVEX_SOURCE_DIR) + "/tests/model/files/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class T>
T read_text(const std::string& text) {
    auto r = json::decode_text<T>(text);
    // The error's display text is streamed only on failure, since the ternary keeps error() from
    // being called on a success.
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    // Returning T{} on failure lets the later expectations run and report their own mismatches.
    return r ? *r : T{};
}

template <class T>
std::string written(const T& v) {
    // The written form: encode to a JSON value, then pretty print it; every text comparison in
    // these tests goes through this.
    return json::pretty(json::encode_value(v));
}

TEST(ModelForms, ProjectFileIsWrittenInFieldOrderWithNulls) {
    const auto project = read_text<ProjectConfigInner>(fixture("project_read.json"));
    const auto text = written(project);
    // The comparison is exact, so key order, two-space indentation and null fields must all match
    // the fixture.
    EXPECT_EQ(text, fixture("project_written.json"));
    // Reading the written form again changes nothing.
    EXPECT_EQ(read_text<ProjectConfigInner>(text), project);
    // Writing the reread record gives the same text again, so the written form is stable.
    EXPECT_EQ(written(read_text<ProjectConfigInner>(text)), text);
    // The parsed value (the front end's form) reads to the same records.
    auto from_value = json::decode_value<ProjectConfigInner>(boost::json::parse(text));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, project);
}

TEST(ModelForms, EmptyProject) {
    EXPECT_EQ(written(read_text<ProjectConfigInner>("{}")),
              "{\n  \"treeNodes\": [],\n  \"expandedTreeNodes\": [],\n  \"connections\": []\n}");
    // An empty array reads as the default record, so the positional form is accepted at the top
    // level.
    EXPECT_EQ(read_text<ProjectConfigInner>("[]"), ProjectConfigInner{});
    // In the positional form the second element is the expanded tree nodes, matching the written
    // key order treeNodes, expandedTreeNodes, connections.
    EXPECT_EQ(read_text<ProjectConfigInner>("[[], [\"a\"]]").expanded_tree_nodes, std::vector<std::string>{"a"});
}

TEST(ModelForms, PrettyPrinter) {
    struct Case {
        const char* compact;
        const char* pretty;
    };
    // Empty containers stay on one line. In the last case the control characters 0x01 and 0x1f
    // stay escaped, but 0x7f and the accented letter are written as raw bytes, and the slash is
    // not escaped.
    const Case cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {"{\"a\":{},\"b\":[[]]}", "{\n  \"a\": {},\n  \"b\": [\n    []\n  ]\n}"},
        {"[1,-2,true,null,\"x\"]", "[\n  1,\n  -2,\n  true,\n  null,\n  \"x\"\n]"},
        {"\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\u00e9\"",
         "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\u00e9\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json::pretty(boost::json::parse(c.compact)), c.pretty) << c.compact;
}

TEST(ModelForms, CompactFormKeepsWrittenOrder) {
    // Aggregate order is local port, local host, remote port, remote host, as the expected output
    // shows.
    const SshForward forward{8080, std::nullopt, 80, "db"};
    EXPECT_EQ(boost::json::serialize(json::encode_value(forward)),
              R"({"localPort":8080,"localHost":null,"remotePort":80,"remoteHost":"db"})");
}

// In object form the tags can stand first or last. In array form, type and forwardType lead and
// the other fields follow by position.
TEST(ModelForms, TagMayStandAnywhere) {
    const auto first = read_text<std::vector<client::TreeNode>>(
        R"([{"type":"forward","forwardType":"ssh","id":"a","name":"b","connectionId":"c","forwards":[]}])");
    const auto last = read_text<std::vector<client::TreeNode>>(
        R"([{"id":"a","name":"b","connectionId":"c","forwards":[],"forwardType":"ssh","type":"forward"}])");
    const auto array = read_text<std::vector<client::TreeNode>>(R"([["forward","ssh","a","b","c",[]]])");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first, last);
    EXPECT_EQ(first, array);
    // TreeNode is a variant, and the forward tag selects its ForwardNode alternative.
    EXPECT_EQ(std::get<client::ForwardNode>(first[0]).id(), "a");
}

// The outer "type" key is optional here, and forwardType alone picks the Kubernetes alternative.
TEST(ModelForms, ForwardNodeReadsWithOrWithoutTreeTag) {
    const auto with_type = json::decode_value<std::vector<client::ForwardNode>>(boost::json::parse(
        R"([{"type":"forward","forwardType":"kubernetes","id":"k","name":"n","connectionId":"c","forwards":[]}])"));
    const auto without = json::decode_value<std::vector<client::ForwardNode>>(
        boost::json::parse(R"([{"forwardType":"kubernetes","id":"k","name":"n","connectionId":"c","forwards":[]}])"));
    ASSERT_TRUE(with_type && without);
    EXPECT_EQ(*with_type, *without);
    EXPECT_TRUE(std::holds_alternative<KubernetesForwardItem>((*without)[0]));
}

TEST(ModelForms, OptionalFieldsNullOrAbsent) {
    const auto hops = read_text<std::vector<SSHConfig>>(
        R"([{"host":"h","user":"u","authentication":{"type":"sshagent"}},
            {"host":"h","port":null,"user":"u","authentication":{"type":"sshagent"}},
            ["h",null,"u",["sshagent"]],
            {"host":"h","port":0,"user":"u","authentication":{"type":"sshagent"}}])");
    ASSERT_EQ(hops.size(), 4u);
    // An absent port, a null port and a positional null all read as the same empty optional.
    EXPECT_EQ(hops[0], hops[1]);
    EXPECT_EQ(hops[0], hops[2]);
    EXPECT_FALSE(hops[0].port);
    // A port of 0 is present, which makes it distinct from an absent port.
    EXPECT_EQ(hops[3].port, 0);
    // An empty optional is written as an explicit null, not left out.
    EXPECT_EQ(written(hops[0]),
              "{\n  \"host\": \"h\",\n  \"port\": null,\n  \"user\": \"u\",\n  \"authentication\": {\n"
              "    \"type\": \"sshagent\"\n  }\n}");

    using forward::kubernetes::KubernetesForwardPort;
    const auto ports = read_text<std::vector<KubernetesForwardPort>>(R"([{}, [], [8080], [null, "0.0.0.0"]])");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0], KubernetesForwardPort{});
    EXPECT_EQ(ports[1], KubernetesForwardPort{});
    EXPECT_EQ(ports[2].local_port, 8080);
    EXPECT_EQ(ports[3].local_host, "0.0.0.0");
    EXPECT_EQ(written(ports[0]), "{\n  \"localPort\": null,\n  \"localHost\": null\n}");
}

TEST(ModelForms, PortLimits) {
    // Both ends of the 16-bit port range, 65535 and 0, read back unchanged.
    const auto forwards = read_text<std::vector<SshForward>>(R"([[65535, null, 0]])");
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0].local_port, 65535);
    EXPECT_EQ(forwards[0].remote_port, 0);
}

TEST(ModelForms, MapKeepsLaterEntry) {
    const auto forward = read_text<forward::kubernetes::KubernetesForward>(
        R"({"type":"service","namespace":"n","service":"s","ports":{"p":{"localPort":1},"q":{},"p":{"localPort":2}}})");
    ASSERT_EQ(forward.ports.size(), 2u);
    EXPECT_EQ(forward.ports.at("p").local_port, 2);
}

// Unknown keys such as "extra", and a password under the sshagent tag, are ignored on read, so the
// written text never contains them.
TEST(ModelForms, UnknownKeysAndStrayFieldsAreDropped) {
    const auto connection = read_text<client::Connection>(
        R"({"type":"ssh","id":"s","name":"n","extra":[1,{"x":2}],"connections":[
             {"host":"h","user":"u","authentication":{"type":"sshagent","password":"old"}}]})");
    const auto& ssh = std::get<SshConnection>(connection);
    EXPECT_TRUE(std::holds_alternative<AgentAuthentication>(ssh.connections[0].authentication));
    const auto text = written(connection);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("old"), std::string::npos);

    const auto infer = read_text<client::Connection>(
        R"({"type":"kubernetes","id":"k","name":"n","config":{"type":"infer","path":"x"}})");
    // The "path" key beside the infer tag is dropped, so only the tag is written.
    EXPECT_EQ(written(infer),
              "{\n  \"type\": \"kubernetes\",\n  \"id\": \"k\",\n  \"name\": \"n\",\n"
              "  \"config\": {\n    \"type\": \"infer\"\n  }\n}");
}

TEST(ModelForms, EmptyListsReadAndWriteBack) {
    const auto nodes = read_text<std::vector<client::TreeNode>>(
        R"([{"type":"category","id":"c","name":"n","children":[]},
            {"type":"forward","forwardType":"ssh","id":"f","name":"n","connectionId":"c","forwards":[]}])");
    ASSERT_EQ(nodes.size(), 2u);
    const auto text = written(nodes);
    // Empty lists are written as [] rather than being left out.
    EXPECT_NE(text.find("\"children\": []"), std::string::npos);
    EXPECT_NE(text.find("\"forwards\": []"), std::string::npos);
    const auto empty_hops = read_text<client::Connection>(R"({"type":"ssh","id":"s","name":"n","connections":[]})");
    EXPECT_TRUE(std::get<SshConnection>(empty_hops).connections.empty());
}

TEST(ModelForms, CommandArgumentTakesConnectionObjectAsItIs) {
    // The SshConnection record decodes directly with its "type" key present, and the password
    // alternative keeps its password.
    const auto ssh = json::decode_value<SshConnection>(boost::json::parse(
        R"({"type":"ssh","id":"s","name":"n","connections":[
             {"host":"h","port":22,"user":"u","authentication":{"type":"password","password":"pw"}}]})"));
    ASSERT_TRUE(ssh);
    EXPECT_EQ(std::get<PasswordAuthentication>(ssh->connections[0].authentication).password, "pw");
}

TEST(ModelForms, RecordsAreDeepCopies) {
    auto item = read_text<SshForwardItem>(R"({"id":"i","name":"n","connectionId":"c","forwards":[[1,null,2]]})");
    auto copy = item;
    // Changing the original leaves the copy's forward list unchanged.
    item.forwards[0].local_port = 9;
    EXPECT_EQ(copy.forwards[0].local_port, 1);
}

}  // namespace

namespace {

TEST(ParseValue, StrictReaderRules) {
    auto v = holvex::core::json::parse_value(R"( {"a": 1, "b": [true, null, -2, 1.5, "x"], "a": 2} )");
    ASSERT_TRUE(v);
    // The duplicate "a" keeps the later value 2 at the first key's position, and boost::json
    // serializes 1.5 as 1.5E0.
    EXPECT_EQ(boost::json::serialize(*v), R"({"a":2,"b":[true,null,-2,1.5E0,"x"]})");
    // Each error names a line and column: 128 opening brackets reach the recursion limit at column
    // 128, and empty input reports column 0.
    const std::pair<std::string, const char*> failures[] = {
        {"{} x", "trailing characters at line 1 column 4"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, expected] : failures) {
        auto r = holvex::core::json::parse_value(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().display(), expected);
    }
}

}  // namespace

/*
 * Feeds invalid JSON to the config model's readers and checks each failure's display text word for
 * word. outcome picks the reader by the case's source tag. Tags without a prefix decode text, and
 * their errors end with the line and column where reading stopped. Tags beginning "v-" first parse
 * with boost::json and then decode the value, so their errors carry no position. Two tables run
 * through outcome, a third set of cases pins the nesting limit, and "ok" stands for a read that
 * succeeded.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "config/project.hpp"

// Every failure text of the model's readers, from JSON text (with the
// position where reading stopped) and from parsed values (without).

namespace {

using namespace holvex_desktop;
namespace json = holvex::core::json;

// One case: the source tag, the JSON input, and the exact expected text.
struct Case {
    const char* source;  // which record is read, and from what
    std::string input;
    const char* expected;
};

// Decodes T straight from text, so errors include a position. The result is "ok" or the error's
// display text.
template <class T>
std::string text_outcome(const std::string& input) {
    // Lines are 1-based, and the column counts the characters consumed on that line. "" stops at
    // column 0 and "   " at column 3. In "{} x" the x, the fourth character, is where trailing
    // characters are found. A four-element array for a record that takes fewer, [[], [], [], 1],
    // is reported the same way at column 14, the 1.
    auto r = json::decode_text<T>(input);
    return r ? "ok" : r.error().display();
}

// Two steps: boost::json builds a value, then decode_value reads T from it, so its errors carry no
// position.
template <class T>
std::string value_outcome(const std::string& input) {
    boost::json::parse_options options;
    // Boost's default depth limit is 32. Raising it to 256 lets deep values through the parse,
    // leaving only the reader's own limits.
    options.max_depth = 256;
    auto r = json::decode_value<T>(boost::json::parse(input, {}, options));
    return r ? "ok" : r.error().display();
}

// Maps the source tag to a reader and a record type, and returns that reader's outcome.
std::string outcome(const Case& c) {
    const std::string source = c.source;
    // "project" reads a whole project file record; most text cases place their fault inside its
    // connections or treeNodes.
    if (source == "project") return text_outcome<config::project::ProjectConfigInner>(c.input);
    if (source == "trees") return text_outcome<std::vector<client::TreeNode>>(c.input);
    if (source == "conns") return text_outcome<std::vector<client::Connection>>(c.input);
    // "hop" reads a single SSHConfig, the element type of an SSH connection's connections list.
    if (source == "hop") return text_outcome<forward::ssh::SSHConfig>(c.input);
    // The v- tags read records at several levels from parsed values, so one fault can be compared
    // across readers.
    if (source == "v-conn") return value_outcome<client::Connection>(c.input);
    if (source == "v-ssh") return value_outcome<forward::ssh::SshConnection>(c.input);
    if (source == "v-kube") return value_outcome<forward::kubernetes::KubernetesConnection>(c.input);
    if (source == "v-forwards") return value_outcome<std::vector<client::ForwardNode>>(c.input);
    if (source == "v-trees") return value_outcome<std::vector<client::TreeNode>>(c.input);
    if (source == "v-project") return value_outcome<config::project::ProjectConfigInner>(c.input);
    // A misspelled tag gives this text, which no case expects, so the case fails rather than
    // passing unnoticed.
    return "unknown source";
}

// In {"treeNodes": [], "treeNodes": []}, column 29 is the closing quote of the repeated key, so a
// duplicate is caught before its value. A record may also be an array of its fields in order, a
// tagged one led by its tag. ["ssh", "a", "b", [], 5] is the tag plus four values against three
// fields, hence "invalid length 4". An internal "type" tag must be a string. KubernetesConfig's
// array tag and forwardType also take a variant index, checked against the variant count: 0 <= i <
// 3 there.
const Case text_cases[] = {
    {"project", "", "EOF while parsing a value at line 1 column 0"},
    {"project", "   ", "EOF while parsing a value at line 1 column 3"},
    {"project", "{} x", "trailing characters at line 1 column 4"},
    {"project", "{\"treeNodes\": null}", "invalid type: null, expected a sequence at line 1 column 18"},
    {"project", "{\"treeNodes\": [], \"treeNodes\": []}", "duplicate field `treeNodes` at line 1 column 29"},
    {"project", "[[], [], [], 1]", "trailing characters at line 1 column 14"},
    {"project",
     "{\n  \"treeNodes\": [\n    {\n      \"type\": \"category\",\n      \"name\": \"x\",\n      \"children\": []\n    "
     "},\n    {\n      \"type\": \"category\"\n    }\n  ]\n}",
     "missing field `id` at line 8 column 4"},
    {"project",
     "{\n  \"treeNodes\": [\n    {\n      \"type\": \"category\",\n      \"name\": \"x\",\n      \"children\": []\n    "
     "}\n  ]\n}",
     "missing field `id` at line 8 column 3"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"port\": 70000, \"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}]}]}",
     "invalid value: integer `70000`, expected u16 at line 1 column 157"},
    {"project", "{\"connections\": [{\"id\": \"a\", \"name\": \"b\", \"connections\": [], \"type\": \"Ssh\"}]}",
     "unknown variant `Ssh`, expected `ssh` or `kubernetes` at line 1 column 74"},
    {"project", "{\"connections\": [{\"id\": \"a\", \"name\": \"b\", \"connections\": [], \"type\": 5}]}",
     "invalid type: integer `5`, expected variant identifier at line 1 column 70"},
    {"project",
     "{\"connections\": [{\"id\": \"a\", \"name\": \"b\", \"connections\": [], \"type\": \"ssh\", \"type\": \"ssh\"}]}",
     "duplicate field `type` at line 1 column 82"},
    {"project", "{\"connections\": [{\"id\": \"a\", \"name\": \"b\", \"connections\": []}]}",
     "missing field `type` at line 1 column 60"},
    {"project", "{\"connections\": [[\"ssh\", \"a\", \"b\", [], 5]]}",
     "invalid length 4, expected 3 elements in sequence at line 1 column 42"},
    {"project", "{\"connections\": [[\"ssh\", \"a\"]]}",
     "invalid length 1, expected struct SshConnection with 3 elements at line 1 column 30"},
    {"project", "{\"connections\": [[]]}", "missing field `type` at line 1 column 19"},
    {"project", "{\"connections\": [\"ssh\"]}",
     "invalid type: string \"ssh\", expected internally tagged enum Connection at line 1 column 22"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"id\": \"b\", \"name\": \"b\", \"connections\": []}]}",
     "duplicate field `id` at line 1 column 87"},
    {"project",
     "{\"connections\": [{\"type\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", \"config\": \"infer\"}]}",
     "invalid type: string \"infer\", expected internally tagged enum KubernetesConfig at line 1 column 83"},
    {"project",
     "{\"connections\": [{\"type\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", \"config\": {\"type\": "
     "\"path\"}}]}",
     "missing field `path` at line 1 column 92"},
    {"project",
     "{\"connections\": [{\"type\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", \"config\": {\"type\": \"x\"}}]}",
     "unknown variant `x`, expected one of `infer`, `path`, `yaml` at line 1 column 89"},
    {"project",
     "{\"connections\": [{\"type\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", \"config\": [\"infer\", 1, 2]}]}",
     "invalid length 2, expected 0 elements in sequence at line 1 column 91"},
    {"project",
     "{\"connections\": [{\"type\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", \"config\": [\"path\"]}]}",
     "invalid length 0, expected struct variant KubernetesConfig::Path with 1 element at line 1 column 84"},
    {"project",
     "{\"connections\": [{\"type\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", \"config\": [\"path\", \"p\", "
     "\"q\"]}]}",
     "invalid length 2, expected 1 element in sequence at line 1 column 94"},
    {"project",
     "{\"connections\": [{\"type\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", \"config\": [7, \"p\"]}]}",
     "invalid value: integer `7`, expected variant index 0 <= i < 3 at line 1 column 84"},
    {"project",
     "{\"connections\": [{\"type\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", \"config\": [null, \"p\"]}]}",
     "invalid type: null, expected variant identifier at line 1 column 87"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"user\": \"u\", \"authentication\": {\"password\": \"p\"}}]}]}",
     "missing field `type` at line 1 column 139"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"user\": \"u\", \"authentication\": {\"type\": \"pass\"}}]}]}",
     "unknown variant `pass`, expected `password` or `sshagent` at line 1 column 138"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"user\": \"u\", \"authentication\": {\"type\": \"password\"}}]}]}",
     "missing field `password` at line 1 column 142"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"user\": \"u\", \"authentication\": [\"password\"]}]}]}",
     "invalid length 0, expected struct variant SSHAuthentication::Password with 1 element at line 1 column 134"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"user\": \"u\", \"authentication\": [\"password\", \"a\", \"b\"]}]}]}",
     "invalid length 2, expected 1 element in sequence at line 1 column 144"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"user\": \"u\", \"authentication\": [\"sshagent\", \"a\"]}]}]}",
     "invalid length 1, expected 0 elements in sequence at line 1 column 139"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [[\"h\", null, "
     "\"u\"]]}]}",
     "invalid length 3, expected struct SSHConfig with 4 elements at line 1 column 92"},
    {"project", "{\"connections\": [[\"ssh\", \"a\", \"b\", [[\"h\", 1, \"u\", [\"sshagent\"], 1]]]]}",
     "invalid length 5, expected 4 elements in sequence at line 1 column 69"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": 5, \"user\": "
     "\"u\", \"authentication\": {\"type\": \"sshagent\"}}]}]}",
     "invalid type: integer `5`, expected a string at line 1 column 140"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": null, "
     "\"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}]}]}",
     "invalid type: null, expected a string at line 1 column 143"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"port\": 22.5, \"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}]}]}",
     "invalid type: floating point `22.5`, expected u16 at line 1 column 156"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"port\": -1, \"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}]}]}",
     "invalid value: integer `-1`, expected u16 at line 1 column 154"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"port\": 1e2, \"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}]}]}",
     "invalid type: floating point `100.0`, expected u16 at line 1 column 155"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"port\": \"22\", \"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}]}]}",
     "invalid type: string \"22\", expected u16 at line 1 column 156"},
    {"project",
     "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", "
     "\"port\": -0, \"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}]}]}",
     "invalid type: floating point `-0.0`, expected u16 at line 1 column 154"},
    {"project", "{\"connections\": [{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": {}}]}",
     "invalid type: map, expected a sequence at line 1 column 76"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"id\": \"a\", \"name\": \"b\", \"connectionId\": \"c\", \"forwards\": "
     "[]}]}",
     "missing field `forwardType` at line 1 column 96"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"sss\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": []}]}",
     "unknown variant `sss`, expected `ssh` or `kubernetes` at line 1 column 118"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"ssh\", \"forwardType\": \"ssh\", \"id\": \"a\", "
     "\"name\": \"b\", \"connectionId\": \"c\", \"forwards\": []}]}",
     "duplicate field `forwardType` at line 1 column 140"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": 2, \"id\": \"a\", \"name\": \"b\", \"connectionId\": "
     "\"c\", \"forwards\": []}]}",
     "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 114"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": [{\"type\": \"service\", \"namespace\": \"n\", \"service\": \"s\", "
     "\"ports\": {\"a\": [1, \"h\", 3]}}]}]}",
     "invalid length 3, expected 2 elements in sequence at line 1 column 207"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": [{\"type\": \"services\"}]}]}",
     "unknown variant `services`, expected `service` at line 1 column 145"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": [[\"service\", \"n\"]]}]}",
     "invalid length 1, expected struct variant KubernetesForward::Service with 3 elements at line 1 column 141"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"kubernetes\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": [{\"type\": \"service\", \"namespace\": \"n\", \"service\": \"s\", "
     "\"ports\": []}]}]}",
     "invalid type: sequence, expected a map at line 1 column 191"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"ssh\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": [[1]]}]}",
     "invalid length 2, expected struct SshForward with 4 elements at line 1 column 121"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"ssh\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": [[1, null, 2, null, 5]]}]}",
     "invalid length 5, expected 4 elements in sequence at line 1 column 139"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"ssh\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": [{\"localPort\": 1, \"remotePort\": 65536}]}]}",
     "invalid value: integer `65536`, expected u16 at line 1 column 155"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"ssh\", \"id\": \"a\", \"name\": \"b\", "
     "\"connectionId\": \"c\", \"forwards\": [{\"localPort\": 1}]}]}",
     "missing field `remotePort` at line 1 column 134"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"forward\", \"forwardType\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"forwards\": "
     "[]}]}",
     "missing field `connectionId` at line 1 column 97"},
    {"project", "{\"treeNodes\": [[\"category\", \"a\", \"b\"]]}",
     "invalid length 2, expected struct ForwardTreeCategory with 3 elements at line 1 column 38"},
    {"project", "{\"treeNodes\": [\"category\"]}",
     "invalid type: string \"category\", expected internally tagged enum TreeNode at line 1 column 25"},
    {"project", "{\"treeNodes\": [5]}",
     "invalid type: integer `5`, expected internally tagged enum TreeNode at line 1 column 16"},
    {"project", "{\"treeNodes\": [null]}",
     "invalid type: null, expected internally tagged enum TreeNode at line 1 column 19"},
    {"project", "{\"treeNodes\": [1.5]}",
     "invalid type: floating point `1.5`, expected internally tagged enum TreeNode at line 1 column 18"},
    {"project", "{\"treeNodes\": [true]}",
     "invalid type: boolean `true`, expected internally tagged enum TreeNode at line 1 column 19"},
    {"project", "{\"treeNodes\": [{\"type\": \"category\", \"id\": 1}]}",
     "invalid type: integer `1`, expected a string at line 1 column 45"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"category\", \"id\": \"1\", \"name\": \"n\", \"children\": [{\"type\": \"bad\"}]}]}",
     "unknown variant `bad`, expected `category` or `forward` at line 1 column 91"},
    {"project",
     "{\"treeNodes\": [{\"type\": \"category\", \"id\": \"1\", \"name\": \"n\", \"children\": [], \"children\": []}]}",
     "duplicate field `children` at line 1 column 92"},
    {"project", "{\"treeNodes\": [{\"type\": \"category\", \"id\": \"1\", \"name\": \"n\", \"children\": [],}]}",
     "trailing comma at line 1 column 76"},
    {"project", "{\"treeNodes\": [{\"type\": \"category\", \"id\": \"1\", \"name\": \"n\", \"children\": []},]}",
     "trailing comma at line 1 column 77"},
    {"project", "{\"treeNodes\": [{\"type\": \"category\", \"id\": \"1\", \"name\": \"n\", \"children\": []} {}]}",
     "expected `,` or `]` at line 1 column 77"},
    {"project", "{\"treeNodes\": [{\"type\": \"category\" \"id\": \"1\"}]}", "expected `,` or `}` at line 1 column 36"},
    {"project", "{\"treeNodes\": [{\"type\": \"category\", 1: \"1\"}]}", "key must be a string at line 1 column 37"},
    {"project", "{\"treeNodes\": [{\"type\": \"categ", "EOF while parsing a string at line 1 column 30"},
    {"project", "{\"treeNodes\": [{\"type\": \"cat\\\\x\"}]}",
     "unknown variant `cat\\x`, expected `category` or `forward` at line 1 column 32"},
    {"project", "{\"treeNodes\": [{\"type\": \"\\\\ud800\"}]}",
     "unknown variant `\\ud800`, expected `category` or `forward` at line 1 column 33"},
    {"project", "{\"treeNodes\": [{\"type\": \"\\\\udc00\"}]}",
     "unknown variant `\\udc00`, expected `category` or `forward` at line 1 column 33"},
    {"project", "{\"treeNodes\": [{\"type\": \"\\\\ud800\\\\u0041\"}]}",
     "unknown variant `\\ud800\\u0041`, expected `category` or `forward` at line 1 column 40"},
    {"project", "{\"treeNodes\": [{\"type\": \"\\\\ud83d\\\\ude00\"}]}",
     "unknown variant `\\ud83d\\ude00`, expected `category` or `forward` at line 1 column 40"},
    {"project", "{\"treeNodes\": [{\"type\": \"a\\tb\"}]}",
     "unknown variant `a\tb`, expected `category` or `forward` at line 1 column 30"},
    {"project", "{\"treeNodes\": [{\"type\": \"a\\\nb\\\\\"c\"}]}", "invalid escape at line 2 column 0"},
    {"project", "{\"treeNodes\": [01]}", "invalid number at line 1 column 17"},
    {"project", "{\"treeNodes\": [-]}", "invalid number at line 1 column 17"},
    {"project", "{\"treeNodes\": [1.]}", "invalid number at line 1 column 18"},
    {"project", "{\"treeNodes\": [1.e5]}", "invalid number at line 1 column 18"},
    {"project", "{\"treeNodes\": [1e]}", "invalid number at line 1 column 18"},
    {"project", "{\"treeNodes\": [1e+]}", "invalid number at line 1 column 19"},
    {"project", "{\"treeNodes\": [1e400]}", "number out of range at line 1 column 20"},
    {"project", "{\"treeNodes\": [-1e400]}", "number out of range at line 1 column 21"},
    {"project", "{\"treeNodes\": [1e-400]}",
     "invalid type: floating point `0.0`, expected internally tagged enum TreeNode at line 1 column 21"},
    {"project", "{\"treeNodes\": [18446744073709551616]}",
     "invalid type: floating point `1.8446744073709552e19`, expected internally tagged enum TreeNode at line 1 column "
     "35"},
    {"project", "{\"treeNodes\": [-9223372036854775808]}",
     "invalid type: integer `-9223372036854775808`, expected internally tagged enum TreeNode at line 1 column 35"},
    {"project", "{\"treeNodes\": [-9223372036854775809]}",
     "invalid type: floating point `-9.223372036854776e18`, expected internally tagged enum TreeNode at line 1 column "
     "35"},
    {"project", "{\"treeNodes\": [0.0001]}",
     "invalid type: floating point `0.0001`, expected internally tagged enum TreeNode at line 1 column 21"},
    {"project", "{\"treeNodes\": [0.00001]}",
     "invalid type: floating point `0.00001`, expected internally tagged enum TreeNode at line 1 column 22"},
    {"project", "{\"treeNodes\": [12345678901234567890123]}",
     "invalid type: floating point `1.2345678901234568e22`, expected internally tagged enum TreeNode at line 1 column "
     "38"},
    {"project", "{\"treeNodes\": [nul]}", "expected ident at line 1 column 19"},
    {"project", "{\"treeNodes\": [tru]}", "expected ident at line 1 column 19"},
    {"project", "{\"treeNodes\": [x]}", "expected value at line 1 column 16"},
    {"project", "{\"treeNodes\": [", "EOF while parsing a list at line 1 column 15"},
    {"project", "{\"treeNodes\": [{", "EOF while parsing an object at line 1 column 16"},
    {"project", "{\"treeNodes\": [{\"a\"", "EOF while parsing an object at line 1 column 19"},
    {"project", "{\"treeNodes\": [{\"a\":", "EOF while parsing a value at line 1 column 20"},
    {"project", "{\"treeNodes\"", "EOF while parsing an object at line 1 column 12"},
    {"project", "{\"treeNodes\":", "EOF while parsing a value at line 1 column 13"},
    {"project", "{\"foo\": [1, 2,]}", "expected value at line 1 column 15"},
    {"project", "{\"foo\": [1 2]}", "expected `,` or `]` at line 1 column 12"},
    {"project", "{\"foo\": {\"a\" 1}}", "expected `:` at line 1 column 14"},
    {"project", "{\"foo\": {\"a\": 1,}}", "key must be a string at line 1 column 17"},
    {"project", "{\"foo\": {1: 1}}", "key must be a string at line 1 column 10"},
    {"project", "{\"foo\": [}", "expected value at line 1 column 10"},
    {"project", "{\"foo\": tx}", "expected ident at line 1 column 10"},
    {"project", "{\"foo\": -x}", "invalid number at line 1 column 10"},
    {"project", "{\"foo\": 1.5e}", "invalid number at line 1 column 13"},
    {"hop", "[\"h\", 22, \"u\", {\"type\": \"sshagent\"}, 1]", "trailing characters at line 1 column 38"},
    {"hop", "[\"h\", 22, \"u\"]", "invalid length 3, expected struct SSHConfig with 4 elements at line 1 column 14"},
    {"hop", "\"x\"", "invalid type: string \"x\", expected struct SSHConfig at line 1 column 3"},
    {"hop", "{\"host\": \"h\", \"port\": 70000, \"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}",
     "invalid value: integer `70000`, expected u16 at line 1 column 27"},
    {"project",
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
     "invalid type: sequence, expected variant identifier at line 1 column 3"},
    {"project",
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
     "invalid type: sequence, expected variant identifier at line 1 column 3"},
};

// Compare [[], [], [], 1]: read from a parsed value, the extra element gives "expected fewer
// elements in array" instead of "trailing characters". The same five-element hop gives "expected 4
// elements in sequence" under v-conn but "expected fewer elements in array" under v-ssh. The
// integer forwardType 0 is refused as not a variant identifier when ForwardNodes are read
// directly. Under v-trees an integer is taken as an index and checked against the range 0 <= i <
// 2.
const Case value_cases[] = {
    {"v-conn",
     "{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [[\"h\", null, \"u\", {\"type\": "
     "\"sshagent\"}, 5]]}",
     "invalid length 5, expected 4 elements in sequence"},
    {"v-conn", "[]", "missing field `type`"},
    {"v-conn", "\"x\"", "invalid type: string \"x\", expected internally tagged enum Connection"},
    {"v-conn",
     "{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", \"port\": 70000, "
     "\"user\": \"u\", \"authentication\": {\"type\": \"sshagent\"}}]}",
     "invalid value: integer `70000`, expected u16"},
    {"v-ssh",
     "{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [[\"h\", null, \"u\", {\"type\": "
     "\"sshagent\"}, 5]]}",
     "invalid length 5, expected fewer elements in array"},
    {"v-ssh", "[\"a\", \"b\", [], 1]", "invalid length 4, expected fewer elements in array"},
    {"v-ssh", "[\"a\", \"b\"]", "invalid length 2, expected struct SshConnection with 3 elements"},
    {"v-ssh",
     "{\"type\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connections\": [[\"h\", null, \"u\", [\"password\", \"p\", "
     "1]]]}",
     "invalid length 2, expected 1 element in sequence"},
    {"v-ssh",
     "{\"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", \"port\": 22.5, \"user\": \"u\", "
     "\"authentication\": {\"type\": \"sshagent\"}}]}",
     "invalid type: floating point `22.5`, expected u16"},
    {"v-ssh",
     "{\"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", \"port\": \"x\", \"user\": \"u\", "
     "\"authentication\": {\"type\": \"sshagent\"}}]}",
     "invalid type: string \"x\", expected u16"},
    {"v-ssh",
     "{\"id\": \"a\", \"name\": \"b\", \"connections\": [{\"host\": \"h\", \"port\": -5, \"user\": \"u\", "
     "\"authentication\": {\"type\": \"sshagent\"}}]}",
     "invalid value: integer `-5`, expected u16"},
    {"v-kube", "[\"a\", \"b\", {\"type\": \"infer\"}, 1]", "invalid length 4, expected fewer elements in array"},
    {"v-kube", "[\"a\", \"b\", [\"path\", \"p\", 1]]", "invalid length 2, expected 1 element in sequence"},
    {"v-kube", "{\"id\": \"a\", \"name\": \"b\", \"config\": {\"type\": \"yaml\"}}", "missing field `yaml`"},
    {"v-kube", "{\"id\": \"a\", \"name\": \"b\", \"config\": \"x\"}",
     "invalid type: string \"x\", expected internally tagged enum KubernetesConfig"},
    {"v-forwards",
     "[{\"type\": \"forward\", \"forwardType\": \"ssh\", \"id\": \"a\", \"name\": \"b\", \"connectionId\": \"c\", "
     "\"forwards\": [[1, null, 2, null, 3]]}]",
     "invalid length 5, expected 4 elements in sequence"},
    {"v-forwards", "[[\"ssh\", \"a\", \"b\", \"c\", [], 1]]", "invalid length 5, expected 4 elements in sequence"},
    {"v-forwards", "[{\"forwardType\": 0, \"id\": \"a\", \"name\": \"b\", \"connectionId\": \"c\", \"forwards\": []}]",
     "invalid type: integer `0`, expected variant identifier"},
    {"v-trees",
     "[{\"type\": \"forward\", \"forwardType\": 5, \"id\": \"a\", \"name\": \"b\", \"connectionId\": \"c\", "
     "\"forwards\": []}]",
     "invalid value: integer `5`, expected variant index 0 <= i < 2"},
    {"v-trees", "{}", "invalid type: map, expected a sequence"},
    {"v-project", "{\"treeNodes\": null}", "invalid type: null, expected a sequence"},
    {"v-project", "[[], [], [], 1]", "invalid length 4, expected fewer elements in array"},
    {"v-project", "[[], [], [[]]]", "missing field `type`"},
};

// Whole-looking numbers with an exponent or a minus zero are floats (1e2 shows as 100.0, -0 as
// -0.0). 1e400 is out of range, but 1e-400 underflows to 0.0 without error. 18446744073709551616
// is 2^64, one past the largest unsigned 64-bit integer, so it becomes a float. So does any number
// below -9223372036854775808, the smallest signed one. Ports are u16, 0 to 65535, so 65536, 70000,
// -1 and -5 fail.
TEST(ModelErrors, FromText) {
    for (const auto& c : text_cases) EXPECT_EQ(outcome(c), c.expected) << c.input;
}

// boost::json::parse throws on a syntax error, so every input in this table is valid JSON and only
// the readers' messages are compared.
TEST(ModelErrors, FromParsedValue) {
    for (const auto& c : value_cases) EXPECT_EQ(outcome(c), c.expected) << c.input;
}

// Builds depth categories, each the only child of the one above. After the 14-character head
// {"treeNodes":[, each level opens with 51 characters ending in the [ of its children list. The
// k-th level's [ therefore sits at column 14 + 51k, which is 3227 for k = 63.
std::string nested_categories(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += R"({"type":"category","id":"a","name":"b","children":[)";
        close += "]}";
    }
    // The head's object and list are closed by the final ]}.
    return R"({"treeNodes":[)" + open + close + "]}";
}

// The numbers fit a limit on open containers. The head opens two and each category level adds two
// more, its object and its children list. So 62 levels reach 126 and pass, while the 63rd level's
// children list is the 128th and fails at column 3227. 70 levels fail at the same column, since
// reading stops there. In the connections case three containers come first, so x's 125th bracket
// is the 128th, at column 34 + 125 = 159.
TEST(ModelErrors, NestingLimit) {
    // The 127- and 128-bracket arrays fail at the third bracket, where a tag is expected, before
    // any limit is reached. The 300-deep value under the unknown key x is skipped without
    // counting. With 124 brackets the read goes on and reports the missing id at column 284, the ]
    // after 34 + 248 characters and the closing brace.
    const Case cases[] = {
        {"project", nested_categories(62), "ok"},
        {"project", nested_categories(63), "recursion limit exceeded at line 1 column 3227"},
        {"project", nested_categories(70), "recursion limit exceeded at line 1 column 3227"},
        {"project", std::string(127, '[') + std::string(127, ']'),
         "invalid type: sequence, expected variant identifier at line 1 column 3"},
        {"project", std::string(128, '[') + std::string(128, ']'),
         "invalid type: sequence, expected variant identifier at line 1 column 3"},
        // Fields kept for a union's variant count towards the limit.
        {"project", R"({"connections":[{"type":"ssh","x":)" + std::string(124, '[') + std::string(124, ']') + "}]}",
         "missing field `id` at line 1 column 284"},
        {"project", R"({"connections":[{"type":"ssh","x":)" + std::string(125, '[') + std::string(125, ']') + "}]}",
         "recursion limit exceeded at line 1 column 159"},
        // A value under a key no record knows is skipped, however deep.
        {"project", R"({"x":)" + std::string(300, '[') + std::string(300, ']') + "}", "ok"},
    };
    // Only the first 80 characters of an input are printed on failure; the deep inputs run to
    // thousands.
    for (const auto& c : cases) EXPECT_EQ(outcome(c), c.expected) << c.input.substr(0, 80);
}

}  // namespace

/*
 * Checks how kubeconfig text and files become one ClusterConfig, and how the config is found from
 * environment sources. Text goes through parse_kubeconfig into a merged config, and
 * select_current_context turns that into the cluster, user and namespace of the current context.
 * load_kubeconfig_file adds file-relative path resolution. load_environment_kubeconfig merges a
 * KUBECONFIG list. infer_config falls back from the kubeconfig to the in-cluster service account.
 * The Environment fixture supplies InferSources rooted in a temporary folder, so only the last
 * test reads the real process environment.
 */
#include "kube/kubeconfig.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace holvex::kube {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A kubeconfig with one cluster, user and context, all named `name`.
std::string single(const std::string& name, const std::string& server, const std::string& user_fields = "token: t",
                   bool current = true) {
    // user_fields is placed after four spaces of indent, so a caller adding more user keys must
    // start each extra line with "\n    " itself, as the relative-path test does. With current set
    // to false, no current-context line is written, and selection from that text alone fails.
    return "apiVersion: v1\nkind: Config\nclusters:\n- name: " + name + "\n  cluster:\n    server: " + server +
           "\nusers:\n- name: " + name + "\n  user:\n    " + user_fields + "\ncontexts:\n- name: " + name +
           "\n  context:\n    cluster: " + name + "\n    user: " + name + "\n" +
           (current ? "current-context: " + name + "\n" : "");
}

// EXPECT_TRUE is non-fatal, so a failed load prints its debug text and the test goes on with a
// default ClusterConfig. The field checks that follow then fail one by one instead of the test
// stopping.
ClusterConfig must(core::Result<ClusterConfig> config) {
    EXPECT_TRUE(config) << config.error().debug();
    return config ? *config : ClusterConfig{};
}

// Chains the two public steps, so one Result carries either a parse error or a selection error.
// The error table relies on this to check both kinds through one call.
core::Result<ClusterConfig> from_text(const std::string& text) {
    HOLVEX_TRY(auto config, parse_kubeconfig(text));
    return select_current_context(config);
}

// The text has no apiVersion or kind, and it still loads. The user mixes file paths, inline base64
// data, the camelCase tokenFile key and an exec block, so each kind of field is checked in one
// config. The context's namespace becomes default_namespace.
TEST(Kubeconfig, ReadsClusterUserAndContextFields) {
    const auto config = must(from_text(R"(
clusters:
- name: c
  cluster:
    server: https://k.example:6443/prefix
    certificate-authority-data: aGVsbG8=
    tls-server-name: api.internal
    insecure-skip-tls-verify: false
users:
- name: u
  user:
    client-certificate: /abs/cert.pem
    client-key-data: a2V5
    tokenFile: token.txt
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: get-token
      args: [--cluster, c]
      env: [{name: MODE, value: fast}]
contexts:
- name: ctx
  context: {cluster: c, user: u, namespace: team}
current-context: ctx
)"));
    EXPECT_EQ(config.server, "https://k.example:6443/prefix");
    EXPECT_EQ(config.ca_data, "hello");
    EXPECT_EQ(config.tls_server_name, "api.internal");
    EXPECT_EQ(config.client_certificate_file, fs::path("/abs/cert.pem"));
    EXPECT_EQ(config.client_key_data, "key");
    // Text has no folder: the relative token file stays as written.
    EXPECT_EQ(config.token_file, fs::path("token.txt"));
    ASSERT_TRUE(config.exec);
    EXPECT_EQ(config.exec->command, "get-token");
    EXPECT_EQ(config.exec->args, (std::vector<std::string>{"--cluster", "c"}));
    EXPECT_EQ(config.exec->env, (std::vector<std::pair<std::string, std::string>>{{"MODE", "fast"}}));
    EXPECT_EQ(config.default_namespace, "team");
}

// The second YAML document redefines user "a" with another token and sets the current context to
// "extra". The server and token then show that the later document adds new names, while the
// earlier definition of "a" is kept.
TEST(Kubeconfig, TwoDocumentsInOneTextMergeInOrder) {
    const std::string text = single("a", "https://a.example", "token: first", false) +
                             "---\ncontexts:\n- name: extra\n  context: {cluster: a, user: a}\ncurrent-context: extra\n"
                             "users:\n- name: a\n  user: {token: second}\n";
    const auto config = must(from_text(text));
    EXPECT_EQ(config.server, "https://a.example");
    EXPECT_EQ(config.token, "first");  // the first definition of a name wins
}

// Messages are compared exactly. Failures from parsing carry the "invalid kubeconfig: " prefix,
// and failures found while selecting a context do not. Empty or comment-only text parses without
// error and only fails because no current context is set.
TEST(Kubeconfig, ErrorsAreClearAndNameTheProblem) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"empty text", "", "the kubeconfig sets no current context"},
        {"only a comment", "# nothing\n", "the kubeconfig sets no current context"},
        {"missing context", "current-context: nowhere\n",
         "the kubeconfig has no context \"nowhere\", its current context"},
        {"missing user",
         "clusters: [{name: c, cluster: {server: 'https://x'}}]\ncontexts: [{name: x, context: {cluster: c, user: "
         "ghost}}]\n"
         "current-context: x\n",
         "context \"x\" names user \"ghost\", which the kubeconfig does not define"},
        {"missing cluster", "contexts: [{name: x, context: {cluster: c, user: u}}]\ncurrent-context: x\n",
         "context \"x\" names cluster \"c\", which the kubeconfig does not define"},
        {"no server",
         "clusters: [{name: c, cluster: {}}]\ncontexts: [{name: x, context: {cluster: c}}]\ncurrent-context: x\n",
         "cluster \"c\" has no server"},
        {"not a map", "- a\n- b\n", "invalid kubeconfig: a kubeconfig document must be a map"},
        {"bad base64", "clusters: [{name: c, cluster: {server: 'https://x', certificate-authority-data: '!!'}}]\n",
         "invalid kubeconfig: cluster \"c\": certificate-authority-data is not valid base64"},
        {"clusters not a list", "clusters: {a: 1}\n", "invalid kubeconfig: field clusters must be a list"},
        {"exec without command", "users: [{name: u, user: {exec: {apiVersion: v}}}]\n",
         "invalid kubeconfig: user \"u\": exec has no command"},
        // yaml-cpp alone reads empty documents from these for ever.
        {"a stray comma", ",", "invalid kubeconfig: no YAML node can start at line 1, column 1"},
        {"a stray comma after a document", "current-context: x\n---\n ,\n",
         "invalid kubeconfig: no YAML node can start at line 3, column 2"},
    };
    // ASSERT_FALSE stops the whole loop at the first case that unexpectedly loads, and the case
    // name is printed to show which one it was.
    for (const auto& c : cases) {
        const auto config = from_text(c.text);
        ASSERT_FALSE(config) << c.name;
        EXPECT_EQ(config.error().message(), c.error) << c.name;
    }
    // The message for malformed YAML comes from the parser's own wording, so only the prefix that
    // this code adds is checked.
    const auto malformed = parse_kubeconfig("clusters: [unclosed\n");
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().message().starts_with("invalid kubeconfig: ")) << malformed.error().message();
}

// The failure is the missing cluster "gone", while the user holds a token and a password. The full
// debug() text is searched, not only message(), so any context attached to the error is checked as
// well.
TEST(Kubeconfig, SecretsNeverAppearInErrors) {
    const auto config = from_text(
        "users: [{name: u, user: {token: s3cret-token, password: hunter2}}]\n"
        "contexts: [{name: x, context: {cluster: gone, user: u}}]\ncurrent-context: x\n");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().debug().find("s3cret"), std::string::npos);
    EXPECT_EQ(config.error().debug().find("hunter2"), std::string::npos);
}

// The file sits in conf/, so each relative reference resolves against conf/ and absolute ones stay
// unchanged. For example, "../client.key" must compare equal to dir/client.key. Because path
// equality compares elements, this shows that ".." is folded away, not just appended. An exec
// command holding a slash is resolved the same way.
TEST(Kubeconfig, FileReferencesAreRelativeToTheirFile) {
    TempDir dir;
    const auto path = dir.write("conf/kubeconfig", R"(
clusters:
- name: c
  cluster: {server: 'https://x', certificate-authority: ca.crt}
users:
- name: c
  user:
    client-certificate: certs/client.crt
    client-key: ../client.key
    tokenFile: /abs/token
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ./bin/plugin}
contexts:
- {name: c, context: {cluster: c, user: c}}
current-context: c
)");
    auto loaded = load_kubeconfig_file(path);
    ASSERT_TRUE(loaded) << loaded.error().debug();
    const auto config = must(select_current_context(*loaded));
    EXPECT_EQ(config.ca_file, dir.path() / "conf/ca.crt");
    EXPECT_EQ(config.client_certificate_file, dir.path() / "conf/certs/client.crt");
    EXPECT_EQ(config.client_key_file, dir.path() / "client.key");
    EXPECT_EQ(config.token_file, fs::path("/abs/token"));
    EXPECT_EQ(config.exec->command, (dir.path() / "conf/bin/plugin").string());

    // Same text as YAML: nothing is resolved. A bare exec command stays a name for PATH.
    const auto as_text = must(
        from_text(single("c", "https://x", "client-key: ../client.key\n    exec: {apiVersion: v, command: plugin}")));
    EXPECT_EQ(as_text.client_key_file, fs::path("../client.key"));
    EXPECT_EQ(as_text.exec->command, "plugin");
}

// There are three separate failures: a missing path passes the system error text through, a folder
// gets its own message, and content errors from a file get " in <path>" appended to the parse
// message.
TEST(Kubeconfig, UnreadablePathsAreClearErrors) {
    TempDir dir;
    auto missing = load_kubeconfig_file(dir.path() / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "cannot read " + (dir.path() / "nope").string() + ": No such file or directory");
    auto folder = load_kubeconfig_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "cannot read " + dir.path().string() + ": it is a folder");
    const auto bad = dir.write("bad", "clusters: 3\n");
    auto invalid = load_kubeconfig_file(bad);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "invalid kubeconfig: field clusters must be a list in " + bad.string());
}

// Every InferSources field not set here stays empty, so no KUBECONFIG list or service host is seen
// unless a test sets one. The service-account folder lies inside the temporary home and starts out
// missing.
class Environment : public ::testing::Test {
protected:
    InferSources sources() const {
        InferSources s;
        s.home = home.path().string();
        s.service_account_dir = home.path() / "serviceaccount";
        return s;
    }
    TempDir home;
};

// The list is split on colons. A missing file and the empty entry made by "::" are both skipped.
// The second file also defines "one" with another server and token, and the assertions show the
// first file's definitions win. The current context still comes from the second file, because the
// first sets none.
TEST_F(Environment, KubeconfigListMergesInOrderAndSkipsMissingFiles) {
    const auto first = home.write("one.yaml", single("one", "https://one", "token: t1", false));
    const auto second =
        home.write("two.yaml", single("two", "https://two") + single("one", "https://ignored", "token: no", true));
    auto s = sources();
    s.kubeconfig_env = first.string() + ":" + (home.path() / "missing.yaml").string() + "::" + second.string();
    auto merged = load_environment_kubeconfig(s);
    ASSERT_TRUE(merged) << merged.error().debug();
    EXPECT_EQ(merged->current_context, "two");  // the first file sets none
    EXPECT_EQ(merged->clusters.at("one").server, "https://one");
    EXPECT_EQ(merged->users.at("one").token, "t1");
    EXPECT_EQ(must(select_current_context(*merged)).server, "https://two");

    // When every entry is missing, the error quotes the whole list as given.
    s.kubeconfig_env = (home.path() / "a").string() + ":" + (home.path() / "b").string();
    auto none = load_environment_kubeconfig(s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "none of the KUBECONFIG files exists (" + *s.kubeconfig_env + ")");
}

// With kubeconfig_env unset, the config is read from .kube/config under home.
TEST_F(Environment, HomeKubeconfigWhenTheListIsUnset) {
    home.write(".kube/config", single("home", "https://home"));
    EXPECT_EQ(must(infer_config(sources())).server, "https://home");
}

// The server URL is built from the host and port. The CA file's contents are read into ca_data,
// while the token is kept as a file path. The trailing newline is trimmed from the namespace file.
// An IPv6 host such as fd00::1 is put in brackets so the port stays separate.
TEST_F(Environment, InClusterFromServiceAccountFolder) {
    home.write("serviceaccount/token", "sa-token\n");
    home.write("serviceaccount/ca.crt", "CA PEM");
    home.write("serviceaccount/namespace", "apps\n");
    auto s = sources();
    s.service_host = "10.0.0.1";
    s.service_port = "443";
    const auto config = must(infer_config(s));  // no ~/.kube/config: in-cluster is used
    EXPECT_EQ(config.server, "https://10.0.0.1:443");
    EXPECT_EQ(config.ca_data, "CA PEM");
    EXPECT_EQ(config.token_file, home.path() / "serviceaccount/token");
    EXPECT_EQ(config.default_namespace, "apps");

    s.service_host = "fd00::1";
    EXPECT_EQ(must(in_cluster_config(s)).server, "https://[fd00::1]:443");
}

// With nothing set up, both attempts fail, and their reasons are joined with "; " in one message.
// Setting only the host and port then moves the in-cluster failure on to the missing token file.
TEST_F(Environment, InferNamesBothFailures) {
    auto s = sources();
    const auto config = infer_config(s);
    ASSERT_FALSE(config);
    EXPECT_EQ(
        config.error().message(),
        "no cluster configuration found: kubeconfig: cannot read " + (home.path() / ".kube/config").string() +
            ": No such file or directory; in-cluster: KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT are not set");

    s.service_host = "10.0.0.1";
    s.service_port = "443";
    const auto no_token = in_cluster_config(s);
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().message(),
              "cannot read " + (home.path() / "serviceaccount/token").string() + ": No such file or directory");
}

// This test changes the real process environment, and it undoes the change at the end. Its checks
// are non-fatal, so the unsetenv calls still run when one of them fails. service_account_dir is a
// fixed default and does not come from the environment.
TEST_F(Environment, ProcessEnvironmentIsRead) {
    ::setenv("KUBECONFIG", "/x:/y", 1);
    ::setenv("KUBERNETES_SERVICE_HOST", "h", 1);
    const auto s = InferSources::from_process();
    EXPECT_EQ(s.kubeconfig_env, "/x:/y");
    EXPECT_EQ(s.service_host, "h");
    EXPECT_EQ(s.service_account_dir, fs::path("/var/run/secrets/kubernetes.io/serviceaccount"));
    ::unsetenv("KUBECONFIG");
    ::unsetenv("KUBERNETES_SERVICE_HOST");
}

}  // namespace
}  // namespace holvex::kube

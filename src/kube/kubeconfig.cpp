/*
 * Reads kubeconfig YAML into a Kubeconfig and reduces it to the one ClusterConfig a client is
 * built from. Text is first checked by check_documents_advance, then each YAML document goes
 * through read_document, whose read_named lists feed read_cluster, read_user and read_context, and
 * the documents are merged so that the first definition of a name wins. Field errors are thrown as
 * InvalidKubeconfig during the walk and turned into a failed Result only in parse_kubeconfig.
 * infer_config tries the environment's kubeconfig (the KUBECONFIG list, else HOME/.kube/config)
 * and then the pod's service-account files, reporting both errors if neither works.
 */
#include "kube/kubeconfig.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/base64.hpp"

namespace holvex::kube {
namespace fs = std::filesystem;
using core::Error;
using core::fail;
using core::Result;

namespace {

// Thrown inside the YAML walk only; parse_kubeconfig turns it into an error.
struct InvalidKubeconfig {
    // The text that follows "invalid kubeconfig: " in the error parse_kubeconfig returns.
    std::string message;
};

// A missing or null key gives nullopt and any scalar is returned as its text, so an unquoted 443
// comes back as "443"; a map or a list under the key throws.
std::optional<std::string> optional_text(const YAML::Node& map, const char* key) {
    const YAML::Node node = map[key];
    if (!node || node.IsNull()) return std::nullopt;
    if (!node.IsScalar()) throw InvalidKubeconfig{fmt::format("field {} must be a text", key)};
    return node.as<std::string>();
}

// Missing and empty come out alike as "", so callers that need a value, such as read_named for
// names and read_exec for commands, reject the empty string themselves.
std::string text(const YAML::Node& map, const char* key) {
    return optional_text(map, key).value_or("");
}

// A missing or null key means false; a scalar that yaml-cpp cannot read as a boolean is rethrown
// with the field's name.
bool flag(const YAML::Node& map, const char* key) {
    const YAML::Node node = map[key];
    if (!node || node.IsNull()) return false;
    try {
        return node.as<bool>();
    } catch (const YAML::Exception&) {
        throw InvalidKubeconfig{fmt::format("field {} must be true or false", key)};
    }
}

// An empty value counts as absent, not as empty data. `owner` prefixes the error, e.g. cluster
// "prod": certificate-authority-data is not valid base64.
std::optional<std::string> decoded_data(const YAML::Node& map, const char* key, const std::string& owner) {
    auto encoded = optional_text(map, key);
    if (!encoded || encoded->empty()) return std::nullopt;
    // Data fields are often folded over several lines.
    auto decoded = core::base64_decode(*encoded, true);
    if (!decoded) throw InvalidKubeconfig{fmt::format("{}: {} is not valid base64", owner, key)};
    return std::string(decoded->begin(), decoded->end());
}

// A relative path named in a file means a path next to that file.
std::optional<std::string> resolve(std::optional<std::string> path, const std::optional<fs::path>& base_dir) {
    // The path is returned unchanged when there is none, when it is empty, or when no base_dir was
    // given. Example: base /home/u/.kube and "certs/../ca.pem" give /home/u/.kube/ca.pem after
    // lexically_normal.
    if (!path || path->empty() || !base_dir) return path;
    const fs::path p(*path);
    if (p.is_absolute()) return path;
    return (*base_dir / p).lexically_normal().string();
}

// Items are kept in file order; any item that is not a scalar fails the whole list.
std::vector<std::string> text_list(const YAML::Node& map, const char* key) {
    std::vector<std::string> out;
    const YAML::Node node = map[key];
    if (!node || node.IsNull()) return out;
    if (!node.IsSequence()) throw InvalidKubeconfig{fmt::format("field {} must be a list", key)};
    for (const auto& item : node) {
        if (!item.IsScalar()) throw InvalidKubeconfig{fmt::format("field {} must hold texts", key)};
        out.push_back(item.as<std::string>());
    }
    return out;
}

// api_version is stored as read, possibly empty, and is not checked here. Dereferencing resolve's
// result is sound because the command is known to be non-empty. Example: "./bin/auth" with base
// /etc/kube becomes /etc/kube/bin/auth.
ExecPlugin read_exec(const YAML::Node& node, const std::string& owner, const std::optional<fs::path>& base_dir) {
    if (!node.IsMap()) throw InvalidKubeconfig{fmt::format("{}: exec must be a map", owner)};
    ExecPlugin exec;
    exec.api_version = text(node, "apiVersion");
    exec.command = text(node, "command");
    if (exec.command.empty()) throw InvalidKubeconfig{fmt::format("{}: exec has no command", owner)};
    // A bare command name is looked up in PATH; one with a slash is a path.
    if (exec.command.find('/') != std::string::npos) exec.command = *resolve(exec.command, base_dir);
    exec.args = text_list(node, "args");
    const YAML::Node env = node["env"];
    if (env && !env.IsNull()) {
        if (!env.IsSequence()) throw InvalidKubeconfig{fmt::format("{}: exec env must be a list", owner)};
        for (const auto& entry : env) {
            if (!entry.IsMap()) throw InvalidKubeconfig{fmt::format("{}: exec env entries must be maps", owner)};
            // A missing name or value becomes an empty string rather than an error.
            exec.env.emplace_back(text(entry, "name"), text(entry, "value"));
        }
    }
    return exec;
}

// A file path and inline data may both be set; select_current_context decides which is used.
KubeCluster read_cluster(const YAML::Node& node, const std::string& owner, const std::optional<fs::path>& base_dir) {
    KubeCluster c;
    c.server = text(node, "server");
    c.certificate_authority = resolve(optional_text(node, "certificate-authority"), base_dir);
    c.certificate_authority_data = decoded_data(node, "certificate-authority-data", owner);
    c.insecure_skip_tls_verify = flag(node, "insecure-skip-tls-verify");
    c.tls_server_name = optional_text(node, "tls-server-name");
    return c;
}

// Every credential field is read independently, so a user may carry several; the choice between
// them is made in select_current_context.
KubeUser read_user(const YAML::Node& node, const std::string& owner, const std::optional<fs::path>& base_dir) {
    KubeUser u;
    u.client_certificate = resolve(optional_text(node, "client-certificate"), base_dir);
    u.client_certificate_data = decoded_data(node, "client-certificate-data", owner);
    u.client_key = resolve(optional_text(node, "client-key"), base_dir);
    u.client_key_data = decoded_data(node, "client-key-data", owner);
    u.token = optional_text(node, "token");
    u.token_file = resolve(optional_text(node, "tokenFile"), base_dir);
    u.username = optional_text(node, "username");
    u.password = optional_text(node, "password");
    const YAML::Node exec = node["exec"];
    if (exec && !exec.IsNull()) u.exec = read_exec(exec, owner, base_dir);
    return u;
}

KubeContext read_context(const YAML::Node& node) {
    // A missing cluster or user becomes "", which select_current_context treats as an undefined
    // cluster and as no user respectively.
    return KubeContext{text(node, "cluster"), text(node, "user"), optional_text(node, "namespace")};
}

// Reads a list of {name, <body_key>: {...}} entries into `out`, first name wins.
template <class T, class Read>
void read_named(const YAML::Node& doc, const char* list_key, const char* body_key, std::map<std::string, T>& out,
                Read read) {
    // A missing or null list leaves `out` as it is, so a document may define only some of the
    // three lists.
    const YAML::Node list = doc[list_key];
    if (!list || list.IsNull()) return;
    if (!list.IsSequence()) throw InvalidKubeconfig{fmt::format("field {} must be a list", list_key)};
    for (const auto& entry : list) {
        if (!entry.IsMap()) throw InvalidKubeconfig{fmt::format("entries of {} must be maps", list_key)};
        const std::string name = text(entry, "name");
        if (name.empty()) throw InvalidKubeconfig{fmt::format("an entry of {} has no name", list_key)};
        YAML::Node body = entry[body_key];
        // An entry with only a name gets a body of default values instead of failing.
        if (!body || body.IsNull()) body = YAML::Node(YAML::NodeType::Map);
        if (!body.IsMap()) throw InvalidKubeconfig{fmt::format("{} {:?}: {} must be a map", body_key, name, body_key)};
        // For a name already in `out`, `read` is not called at all, so errors inside a later
        // duplicate's fields are not reported; only its name and map shape are checked.
        if (!out.contains(name)) out.emplace(name, read(body, fmt::format("{} {:?}", body_key, name)));
    }
}

// An empty document, such as a lone "---", yields an empty Kubeconfig, which merges as a no-op.
Kubeconfig read_document(const YAML::Node& doc, const std::optional<fs::path>& base_dir) {
    Kubeconfig config;
    if (!doc || doc.IsNull()) return config;
    if (!doc.IsMap()) throw InvalidKubeconfig{"a kubeconfig document must be a map"};
    read_named(doc, "clusters", "cluster", config.clusters,
               [&](const YAML::Node& n, const std::string& owner) { return read_cluster(n, owner, base_dir); });
    read_named(doc, "users", "user", config.users,
               [&](const YAML::Node& n, const std::string& owner) { return read_user(n, owner, base_dir); });
    read_named(doc, "contexts", "context", config.contexts,
               [](const YAML::Node& n, const std::string&) { return read_context(n); });
    // Read per document; merge keeps the first non-empty one.
    config.current_context = text(doc, "current-context");
    return config;
}

// Keeps an unset variable (nullopt) apart from one set to the empty string; callers treat both as
// unusable.
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Example: " ns\n" becomes "ns"; all-whitespace text becomes "".
std::string trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// yaml-cpp's LoadAll never ends on text where a document takes nothing (a
// "," or "]" where a node should start): it yields empty documents for ever.
// So the documents are first walked without being built, and text in which a
// document starts where the one before it did is refused.
class DocumentStarts final : public YAML::EventHandler {
public:
    // Only the start mark is recorded; the other events are ignored because only where documents
    // begin matters here.
    void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

    YAML::Mark start = YAML::Mark::null_mark();
};

// The first document always passes since `previous` starts empty. Marks are zero-based, hence the
// +1 in the message.
void check_documents_advance(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentStarts starts;
    std::optional<int> previous;
    while (parser.HandleNextDocument(starts)) {
        // Two documents starting at the same byte offset means the parser made no progress, so
        // this is the point at which LoadAll would loop.
        if (previous == starts.start.pos)
            throw InvalidKubeconfig{fmt::format("no YAML node can start at line {}, column {}", starts.start.line + 1,
                                                starts.start.column + 1)};
        previous = starts.start.pos;
    }
}

}  // namespace

// std::map::merge moves over only keys this map lacks; clashing entries stay in `other` and are
// dropped with it, which is how the first definition wins across documents and files.
void Kubeconfig::merge(Kubeconfig other) {
    clusters.merge(other.clusters);
    users.merge(other.users);
    contexts.merge(other.contexts);
    // The first non-empty current-context wins, matching the maps.
    if (current_context.empty()) current_context = std::move(other.current_context);
}

// The text is copied once because the check and LoadAll both read from a std::string. Only
// InvalidKubeconfig and YAML::Exception are caught; other exceptions pass through.
Result<Kubeconfig> parse_kubeconfig(std::string_view text, const std::optional<fs::path>& base_dir) {
    try {
        const std::string owned(text);
        check_documents_advance(owned);
        Kubeconfig merged;
        for (const auto& doc : YAML::LoadAll(owned)) merged.merge(read_document(doc, base_dir));
        return merged;
    } catch (const InvalidKubeconfig& e) {
        return fail(fmt::format("invalid kubeconfig: {}", e.message));
    } catch (const YAML::Exception& e) {
        return fail(fmt::format("invalid kubeconfig: {}", e.what()));
    }
}

// A folder is checked first so it gets its own message. The error code is ignored: if the check
// fails it returns false and the open below reports the problem through errno.
Result<std::string> read_text_file(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return fail(fmt::format("cannot read {}: it is a folder", path.string()));
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    return buffer.str();
}

// fs::absolute resolves against the current directory, so relative references end up absolute even
// for a relative `path`. A parse error gets " in <path>" appended.
Result<Kubeconfig> load_kubeconfig_file(const fs::path& path) {
    HOLVEX_TRY(auto text, read_text_file(path));
    auto config = parse_kubeconfig(text, fs::absolute(path).parent_path());
    if (!config) return fail(fmt::format("{} in {}", config.error().message(), path.string()));
    return config;
}

// Checks run in order: context set, context defined, cluster defined, server set; the first that
// fails is the error.
Result<ClusterConfig> select_current_context(const Kubeconfig& config) {
    if (config.current_context.empty()) return fail("the kubeconfig sets no current context");
    const auto context = config.contexts.find(config.current_context);
    if (context == config.contexts.end())
        return fail(fmt::format("the kubeconfig has no context {:?}, its current context", config.current_context));
    const KubeContext& ctx = context->second;
    const auto cluster = config.clusters.find(ctx.cluster);
    if (cluster == config.clusters.end())
        return fail(fmt::format("context {:?} names cluster {:?}, which the kubeconfig does not define",
                                config.current_context, ctx.cluster));
    if (cluster->second.server.empty()) return fail(fmt::format("cluster {:?} has no server", ctx.cluster));

    ClusterConfig out;
    const KubeCluster& c = cluster->second;
    out.server = c.server;
    out.ca_data = c.certificate_authority_data;
    // Inline CA data takes precedence; the file is used only when there is none. Client
    // certificate and key follow the same rule below.
    if (!out.ca_data && c.certificate_authority) out.ca_file = *c.certificate_authority;
    out.insecure_skip_tls_verify = c.insecure_skip_tls_verify;
    out.tls_server_name = c.tls_server_name;
    // A context with no user yields a config with no credentials at all.
    if (!ctx.user.empty()) {
        const auto user = config.users.find(ctx.user);
        if (user == config.users.end())
            return fail(fmt::format("context {:?} names user {:?}, which the kubeconfig does not define",
                                    config.current_context, ctx.user));
        const KubeUser& u = user->second;
        out.client_certificate_data = u.client_certificate_data;
        if (!u.client_certificate_data && u.client_certificate) out.client_certificate_file = *u.client_certificate;
        out.client_key_data = u.client_key_data;
        if (!u.client_key_data && u.client_key) out.client_key_file = *u.client_key;
        // An empty token is treated like a missing one, so the token file is then used if set.
        if (u.token && !u.token->empty())
            out.token = u.token;
        else if (u.token_file && !u.token_file->empty())
            out.token_file = *u.token_file;
        out.username = u.username;
        out.password = u.password;
        out.exec = u.exec;
    }
    // An empty or missing namespace keeps ClusterConfig's default of "default".
    if (ctx.namespace_ && !ctx.namespace_->empty()) out.default_namespace = *ctx.namespace_;
    return out;
}

// service_account_dir keeps its default; only the four variables come from the environment.
InferSources InferSources::from_process() {
    InferSources s;
    s.kubeconfig_env = env_value("KUBECONFIG");
    s.home = env_value("HOME");
    s.service_host = env_value("KUBERNETES_SERVICE_HOST");
    s.service_port = env_value("KUBERNETES_SERVICE_PORT");
    return s;
}

// An empty KUBECONFIG falls back to HOME, just like an unset one.
Result<Kubeconfig> load_environment_kubeconfig(const InferSources& sources) {
    if (sources.kubeconfig_env && !sources.kubeconfig_env->empty()) {
        Kubeconfig merged;
        std::size_t read = 0;
        std::string_view list = *sources.kubeconfig_env;
        while (true) {
            const auto colon = list.find(':');
            // Example: "a::b" is split into "a", "" and "b"; the empty piece is skipped.
            const fs::path path(std::string(list.substr(0, colon)));
            std::error_code ec;
            // A file that does not exist, or whose existence cannot be checked, is skipped
            // silently, but one that exists and fails to load ends the whole load with that error.
            if (!path.empty() && fs::exists(path, ec)) {
                HOLVEX_TRY(auto config, load_kubeconfig_file(path));
                merged.merge(std::move(config));
                ++read;
            }
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
        // Only an empty result, with no file read at all, is an error.
        if (read == 0) return fail(fmt::format("none of the KUBECONFIG files exists ({})", *sources.kubeconfig_env));
        return merged;
    }
    if (!sources.home || sources.home->empty()) return fail("HOME is not set, so there is no ~/.kube/config");
    return load_kubeconfig_file(fs::path(*sources.home) / ".kube" / "config");
}

// Host and port must both be non-empty.
Result<ClusterConfig> in_cluster_config(const InferSources& sources) {
    if (!sources.service_host || sources.service_host->empty() || !sources.service_port ||
        sources.service_port->empty())
        return fail("KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT are not set");
    const fs::path token_path = sources.service_account_dir / "token";
    // The token is read only to prove it is readable now; its contents are dropped because
    // token_file is read again for each request.
    HOLVEX_TRY_VOID(read_text_file(token_path));
    const fs::path ca_path = sources.service_account_dir / "ca.crt";
    HOLVEX_TRY(auto ca, read_text_file(ca_path));

    ClusterConfig out;
    const std::string& host = *sources.service_host;
    const bool ipv6 = host.find(':') != std::string::npos;
    out.server = fmt::format("https://{}:{}", ipv6 ? "[" + host + "]" : host, *sources.service_port);
    out.ca_data = std::move(ca);
    out.token_file = token_path;
    // The namespace file is optional: if it cannot be read or is blank, "default" stays.
    if (auto ns = read_text_file(sources.service_account_dir / "namespace")) {
        if (auto name = trim(*ns); !name.empty()) out.default_namespace = name;
    }
    return out;
}

// Any failure on the kubeconfig side, including a file that does not parse, falls through to the
// in-cluster configuration.
Result<ClusterConfig> infer_config(const InferSources& sources) {
    auto from_kubeconfig = [&]() -> Result<ClusterConfig> {
        HOLVEX_TRY(auto config, load_environment_kubeconfig(sources));
        return select_current_context(config);
    }();
    if (from_kubeconfig) return from_kubeconfig;
    auto in_cluster = in_cluster_config(sources);
    if (in_cluster) return in_cluster;
    // Both messages go into the summary, and both debug chains are attached as causes, kubeconfig
    // first.
    return fail(Error(fmt::format("no cluster configuration found: kubeconfig: {}; in-cluster: {}",
                                  from_kubeconfig.error().message(), in_cluster.error().message()))
                    .caused_by(from_kubeconfig.error().debug())
                    .caused_by(in_cluster.error().debug()));
}

}  // namespace holvex::kube

// holvex-kube-api-server: the test Kubernetes API server as a process of its
// own, for tests outside the C++ test executables (the front end's browser
// tests).
//
// Usage: holvex-kube-api-server CLUSTER.json
//
// CLUSTER.json describes what the server holds:
//   {"namespaces": ["default", ...],
//    "users": [{"token": "...", "name": "...",
//               "rights": [{"verb": "list", "resource": "services", "namespace": "default"}]}],
//    "objects": [{"resource": "services", "object": {...API JSON form...}}],
//    "backends": [{"namespace": "...", "pod": "...", "port": 8080, "backend": 12345}]}
// A user without "rights" may do everything; a right without "namespace" holds
// in all namespaces. Once it serves, the tool writes one line to standard
// output, {"kubeconfigs": {TOKEN: KUBECONFIG_TEXT, ...}}, and serves until its
// standard input ends.

#include "support/kube_api_server.hpp"

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace json = boost::json;
using holvex::test::KubeApiServer;
using holvex::test::Permission;
using holvex::test::Resource;

Resource resource_named(std::string_view name) {
    if (name == "namespaces") return Resource::namespaces;
    if (name == "services") return Resource::services;
    if (name == "pods") return Resource::pods;
    if (name == "endpointslices") return Resource::endpointslices;
    throw std::invalid_argument("unknown resource " + std::string(name));
}

std::string text_of(const json::object& o, std::string_view key) {
    return std::string(o.at(key).as_string());
}

std::vector<Permission> rights_of(const json::object& user) {
    const auto* rights = user.if_contains("rights");
    if (!rights) return holvex::test::all_permissions();
    std::vector<Permission> out;
    for (const auto& right : rights->as_array()) {
        const auto& r = right.as_object();
        const auto* ns = r.if_contains("namespace");
        out.push_back({text_of(r, "verb"), resource_named(r.at("resource").as_string()),
                       ns ? std::string(ns->as_string()) : std::string()});
    }
    return out;
}

json::value read_cluster(const char* path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

void populate(KubeApiServer& server, const json::object& cluster, json::object& kubeconfigs) {
    if (const auto* namespaces = cluster.if_contains("namespaces"))
        for (const auto& name : namespaces->as_array()) server.add_namespace(std::string(name.as_string()));
    if (const auto* users = cluster.if_contains("users"))
        for (const auto& value : users->as_array()) {
            const auto& user = value.as_object();
            const auto token = text_of(user, "token");
            server.add_token_user(token, text_of(user, "name"), rights_of(user));
            kubeconfigs[token] = server.kubeconfig_for_token(token);
        }
    if (const auto* objects = cluster.if_contains("objects"))
        for (const auto& value : objects->as_array()) {
            const auto& entry = value.as_object();
            server.put(resource_named(entry.at("resource").as_string()), entry.at("object").as_object());
        }
    if (const auto* backends = cluster.if_contains("backends"))
        for (const auto& value : backends->as_array()) {
            const auto& b = value.as_object();
            server.set_pod_backend(text_of(b, "namespace"), text_of(b, "pod"),
                                   static_cast<std::uint16_t>(b.at("port").to_number<int>()),
                                   static_cast<std::uint16_t>(b.at("backend").to_number<int>()));
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: holvex-kube-api-server CLUSTER.json\n";
        return 2;
    }
    try {
        const auto cluster = read_cluster(argv[1]);
        KubeApiServer server;
        json::object kubeconfigs;
        populate(server, cluster.as_object(), kubeconfigs);
        std::cout << json::serialize(json::object{{"kubeconfigs", kubeconfigs}}) << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
}

/*
 * Drives the command-line parser with word lists and checks both of its outcomes. It is either a
 * parsed Cli record or a CliExit with a status, a text and whether that text goes to standard
 * error. Help and version requests must end with status 0 on standard output. Usage errors must
 * end with status 2 on standard error, naming the offending word and pointing to --help. The
 * helpers prepend a program path and report the wrong outcome as a test failure without stopping
 * the test.
 */
#include "cli/cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace holvex_desktop::cli;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::vector<std::string> argv_of(const std::vector<const char*>& words) {
    // parse expects the full argument vector with the program path first, as main receives it.
    std::vector<std::string> args = {"/opt/holvex/bin/holvex-desktop"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

CliExit exit_of(const std::vector<const char*>& words) {
    auto parsed = parse(argv_of(words));
    if (auto* e = std::get_if<CliExit>(&parsed)) return *e;
    // A placeholder status of -1 makes the caller's checks fail as well, instead of the test
    // stopping here.
    ADD_FAILURE() << "parsed instead of exiting";
    return {-1, ""};
}

Cli cli_of(const std::vector<const char*>& words) {
    auto parsed = parse(argv_of(words));
    if (auto* c = std::get_if<Cli>(&parsed)) return *c;
    // An empty Cli is returned so the comparison that follows reports the mismatch.
    ADD_FAILURE() << "exited: " << std::get<CliExit>(parsed).text;
    return {};
}

}  // namespace

TEST(Cli, ParsesIntoTheRecords) {
    EXPECT_EQ(cli_of({}), Cli{});
    EXPECT_EQ(cli_of({"--project", "/p/a.json"}), (Cli{"/p/a.json", std::nullopt}));
    EXPECT_EQ(cli_of({"-p", "x.json", "ssh", "--connection", "c1"}), (Cli{"x.json", SshCommand{"c1"}}));
    EXPECT_EQ(cli_of({"ssh", "-c", "c1"}), (Cli{std::nullopt, SshCommand{"c1"}}));
    EXPECT_EQ(cli_of({"link", "holvex://open/x"}), (Cli{std::nullopt, LinkCommand{"holvex://open/x"}}));
    // A link is taken verbatim, spaces and newlines included.
    EXPECT_EQ(cli_of({"link", "holvex:/a b\nc"}), (Cli{std::nullopt, LinkCommand{"holvex:/a b\nc"}}));
}

TEST(Cli, HelpAndVersionEndWithStatusZero) {
    struct Case {
        std::vector<const char*> words;
        std::vector<std::string> texts;
    };
    const std::vector<std::string> program_help = {"holvex - ssh & k8s tunnels made easy",
                                                   "Usage: holvex-desktop",
                                                   "-p,--project FILE",
                                                   "Sets a custom config file",
                                                   "starts a new SSH session",
                                                   "link",
                                                   "-V,--version"};
    const std::vector<std::string> ssh_help = {"Usage: holvex-desktop ssh", "-c,--connection CONNECTION",
                                               "the SSH session ID"};
    const std::vector<std::string> link_help = {"Usage: holvex-desktop link", "LINK"};
    const std::vector<Case> cases = {
        {{"-h"}, program_help},
        {{"--help"}, program_help},
        {{"help"}, program_help},
        {{"ssh", "--help"}, ssh_help},
        {{"ssh", "-h"}, ssh_help},
        {{"help", "ssh"}, ssh_help},
        {{"link", "--help"}, link_help},
        {{"help", "link"}, link_help},
        {{"-V"}, {"holvex-desktop " HOLVEX_VERSION}},
        {{"--version"}, {"holvex-desktop " HOLVEX_VERSION}},
    };
    for (const auto& c : cases) {
        const auto e = exit_of(c.words);
        // Adds the exit text to any failure message below, so a mismatch shows what was printed.
        SCOPED_TRACE(e.text);
        EXPECT_EQ(e.status, 0);
        EXPECT_FALSE(e.to_stderr());
        for (const auto& text : c.texts) EXPECT_THAT(e.text, HasSubstr(text));
    }
    // Subcommand help lists only that subcommand's options, not the top-level --project.
    EXPECT_THAT(exit_of({"ssh", "-h"}).text, Not(HasSubstr("Sets a custom config file")));
}

TEST(Cli, UsageErrorsEndWithStatusTwo) {
    struct Case {
        std::vector<const char*> words;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{"ssh"}, "--connection is required"},
        {{"ssh", "--connection"}, "--connection"},
        {{"foo"}, "foo"},
        {{"--bogus"}, "--bogus"},
        {{"link"}, "LINK is required"},
        {{"link", "a", "b"}, "b"},
        {{"--project"}, "--project"},
        {{"ssh", "-c", "c1", "--project", "x"}, "--project"},  // --project goes before the subcommand
        {{"ssh", "-c", "c1", "link", "x"}, "link"},            // at most one subcommand
        {{"help", "nope"}, "nope"},
    };
    for (const auto& c : cases) {
        const auto e = exit_of(c.words);
        SCOPED_TRACE(e.text);
        EXPECT_EQ(e.status, 2);
        EXPECT_TRUE(e.to_stderr());
        EXPECT_THAT(e.text, HasSubstr(c.text));
        // Every usage error points to --help, whatever the error was.
        EXPECT_THAT(e.text, HasSubstr("--help"));
    }
}

TEST(Cli, UsageNamesTheRunningExecutable) {
    auto parsed = parse({"/tmp/renamed-holvex", "--help"});
    // Only the file name of the program path appears in the usage line, not its folder.
    EXPECT_THAT(std::get<CliExit>(parsed).text, HasSubstr("Usage: renamed-holvex [OPTIONS]"));
}

TEST(Cli, DebugForms) {
    EXPECT_EQ(debug_form(SshCommand{"c\"1"}), R"(SshCommand { connection: "c\"1" })");
    // Debug forms quote strings with escapes and show optional values as Some or None.
    EXPECT_EQ(debug_form(Cli{"a.json", SshCommand{"c1"}}),
              R"(Cli { project: Some("a.json"), command: Some(Ssh(SshCommand { connection: "c1" })) })");
    EXPECT_EQ(debug_form(Cli{std::nullopt, LinkCommand{"x\ny"}}),
              R"(Cli { project: None, command: Some(Link(LinkCommand { link: "x\ny" })) })");
}

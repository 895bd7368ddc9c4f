/*
 * Exercises PseudoTerminal and the console helpers. A child spawned on the pseudo terminal sees
 * the requested size and receives bytes written to the input side. Its output is read back from
 * the reader until the end. RawMode is checked on a pair from openpty: inside its scope, canonical
 * input, echo, signals and CR-to-NL mapping are off, and afterwards the earlier flags are back.
 */
#include "platform/pseudo_terminal.hpp"

#include <gtest/gtest.h>
#include <pty.h>

#include "platform/console.hpp"

using namespace holvex::platform;

namespace {

// A failed read and a zero-length read both end the loop, so either way the output collected so
// far is returned.
std::string read_until_end(int fd) {
    std::string out;
    std::uint8_t buf[512];
    for (;;) {
        auto n = read_some(fd, buf);
        if (!n || *n == 0) return out;
        out.append(reinterpret_cast<char*>(buf), *n);
    }
}

}  // namespace

TEST(PseudoTerminal, ChildSeesATerminalOfTheGivenSizeAndItsArgumentsVerbatim) {
    auto pty = PseudoTerminal::open({24, 80});
    ASSERT_TRUE(pty) << pty.error().message();
    auto reader = pty->output_reader();
    ASSERT_TRUE(reader);
    // The last argument would run a second command if anything interpreted it.
    auto child = pty->spawn("sh", {"-c", "stty size; printf '%s\\n' \"$0\"", "a b; echo INJECTED"});
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(*child->wait(), 0);
    auto out = read_until_end(reader->get());
    EXPECT_NE(out.find("24 80"), std::string::npos) << out;
    EXPECT_NE(out.find("a b; echo INJECTED"), std::string::npos) << out;
    // A line starting with INJECTED would mean the text ran as a command. In the echoed argument,
    // INJECTED appears only after a space.
    EXPECT_EQ(out.find("\nINJECTED"), std::string::npos) << out;
}

TEST(PseudoTerminal, InputReachesTheChildAndResizeIsSeen) {
    auto pty = PseudoTerminal::open({10, 40});
    ASSERT_TRUE(pty);
    auto reader = pty->output_reader();
    auto writer = pty->input_writer();
    ASSERT_TRUE(reader && writer);
    // The resize comes before the spawn, so stty size must report the new 30 by 100, not the 10 by
    // 40 the terminal was opened with.
    ASSERT_TRUE(pty->resize({30, 100}));
    auto child = pty->spawn("sh", {"-c", "stty size; read line; echo got:$line"});
    ASSERT_TRUE(child);
    const std::string input = "hello\n";
    ASSERT_TRUE(write_all(writer->get(), {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}));
    EXPECT_EQ(*child->wait(), 0);
    auto out = read_until_end(reader->get());
    EXPECT_NE(out.find("30 100"), std::string::npos) << out;
    EXPECT_NE(out.find("got:hello"), std::string::npos) << out;
}

TEST(PseudoTerminal, MissingProgramIsAnErrorNotAChild) {
    auto pty = PseudoTerminal::open({24, 80});
    ASSERT_TRUE(pty);
    auto child = pty->spawn("holvex-no-such-program", {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message(), "failed to start holvex-no-such-program");
    EXPECT_EQ(child.error().chain().back(), "No such file or directory");
}

TEST(RawMode, RestoresTheModeItFound) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 33;
    ws.ws_col = 91;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    FileDescriptor m(master), s(slave);
    EXPECT_EQ(*console_size(slave), (TerminalSize{33, 91}));
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    {
        auto raw = RawMode::enter(slave);
        ASSERT_TRUE(raw);
        termios during{};
        ::tcgetattr(slave, &during);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(during.c_iflag & ICRNL, 0u);
    }
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_FALSE(RawMode::enter(-1));
    EXPECT_FALSE(console_size(-1));
}

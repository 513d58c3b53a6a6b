/*
 * Checks, case by case, the socket path derived from an identifier and the launch message's bytes:
 * the working directory, two zero bytes, then the arguments separated by single zeros. Decoding is
 * tested against hand-written bytes, including text that is not valid UTF-8, and a round trip
 * shows that encoding and decoding agree.
 */
#include "framework/single_instance/launch_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;
using namespace tarvo::framework::single_instance;

TEST(SocketPath, ReplacesDotsAndDashesAndKeepsEveryOtherCharacter) {
    const struct {
        const char* identifier;
        const char* path;
    } cases[] = {
        {"com.tarvo", "/tmp/com_tarvo_si.sock"},
        {"my-app.beta", "/tmp/my_app_beta_si.sock"},
        {"A_b~1+x@y", "/tmp/A_b~1+x@y_si.sock"},
        {"caf\xc3\xa9 app", "/tmp/caf\xc3\xa9 app_si.sock"},
        {"..--", "/tmp/_____si.sock"},
        {"", "/tmp/_si.sock"},
    };
    // For example, "my-app.beta" has each '.' and '-' turned into '_' and then "_si.sock" appended
    // under /tmp. An empty identifier still gets the suffix, which gives /tmp/_si.sock.
    for (const auto& c : cases) EXPECT_EQ(socket_path_for(c.identifier), c.path) << c.identifier;
}

TEST(LaunchMessage, EncodesDirectoryTwoZerosAndZeroSeparatedArguments) {
    const struct {
        const char* what;
        std::optional<std::string> cwd;
        std::vector<std::string> args;
        std::string bytes;
    } cases[] = {
        {"usual", "/home/ada", {"/opt/tarvo", "--x", "a b"}, "/home/ada\0\0/opt/tarvo\0--x\0a b"s},
        {"program path only", "/", {"/opt/tarvo"}, "/\0\0/opt/tarvo"s},
        {"empty arguments keep their place",
         "/w",
         {"/opt/tarvo", "", "z"},
         "/w\0\0/opt/tarvo\0\0z"s},
        {"no working directory", std::nullopt, {"p"}, "\0\0p"s},
        {"working directory not UTF-8", "/tmp/bad\xff", {"p"}, "\0\0p"s},
        {"argument not UTF-8 is repaired", "/w", {"p", "caf\xe9"}, "/w\0\0p\0caf\xef\xbf\xbd"s},
        {"no arguments at all", "/w", {}, "/w\0\0"s},
    };
    // A working directory that is absent or not UTF-8 is sent as empty, so the message starts with
    // the two zeros. An argument that is not UTF-8 is repaired in place rather than dropped.
    for (const auto& c : cases) EXPECT_EQ(encode_launch(c.cwd, c.args), c.bytes) << c.what;
}

TEST(LaunchMessage, DecodesAsTheSenderMeantAndRejectsWhatIsNotUtf8) {
    const struct {
        const char* what;
        std::string bytes;
        std::optional<Launch> launch;
    } cases[] = {
        {"usual", "/home/ada\0\0/opt/tarvo\0--x\0a b"s,
         Launch{{"/opt/tarvo", "--x", "a b"}, "/home/ada"}},
        {"program path only", "/\0\0/opt/tarvo"s, Launch{{"/opt/tarvo"}, "/"}},
        {"empty working directory", "\0\0p"s, Launch{{"p"}, ""}},
        {"empty argument in the middle", "/w\0\0p\0\0z"s, Launch{{"p", "", "z"}, "/w"}},
        {"first two zeros end the directory", "/w\0\0\0p"s, Launch{{"", "p"}, "/w"}},
        {"nothing after the separator", "/w\0\0"s, Launch{{""}, "/w"}},
        {"no separator", "just text\0one zero"s, Launch{{""}, ""}},
        {"empty message", "", Launch{{""}, ""}},
        {"multi-byte text", "/h\xc3\xa9\0\0\xe2\x82\xac"s, Launch{{"\xe2\x82\xac"}, "/h\xc3\xa9"}},
        {"bad byte in an argument", "/w\0\0p\0\xff"s, std::nullopt},
        {"bad byte in the directory", "/w\xc3\0\0p"s, std::nullopt},
        {"overlong encoding", "\0\0\xc0\xaf"s, std::nullopt},
        {"UTF-16 surrogate", "\0\0\xed\xa0\x80"s, std::nullopt},
        {"garbage without separator", "\x01\x02\xfe\xfd"s, std::nullopt},
    };
    // The first two zeros end the directory, so "/w\0\0\0p" gives the arguments {"", "p"}. With no
    // separator, the result is an empty directory and one empty argument. Bad UTF-8 anywhere, even
    // without a separator, rejects the whole message.
    for (const auto& c : cases) EXPECT_EQ(decode_launch(c.bytes), c.launch) << c.what;
}

TEST(LaunchMessage, WhatIsEncodedDecodesToTheSameLaunch) {
    const Launch launches[] = {
        {{"/opt/tarvo"}, "/"},
        {{"/opt/tarvo", "", ""}, ""},
        {{"", "a"}, "/w"},
        {{"p", "line\nbreak", "tab\there"}, "/with space"},
    };
    // No launch here has an empty argument list, because {} encodes to "/w\0\0", and that decodes
    // to one empty argument.
    for (const auto& l : launches) EXPECT_EQ(decode_launch(encode_launch(l.cwd, l.args)), l);
}

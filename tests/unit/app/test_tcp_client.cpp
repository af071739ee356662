// The server address check shared by the port probe and the input channel.
// Connecting and waiting are tested through their users (player/test_connect,
// input/test_sender) against real loopback listeners.
#include <gtest/gtest.h>

#include "app/tcp_client.h"

namespace {

TEST(StrictIpv4, OnlyFourDecimalPartsUpTo255Pass)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"127.0.0.1", true},     {"0.0.0.0", true},    {"255.255.255.255", true},
        {"192.168.100.9", true}, {"", false},          {"localhost", false},
        {"256.0.0.1", false},    {"1.2.3", false},     {"1.2.3.4.5", false},
        {"1.2.3.4 ", false},     {" 1.2.3.4", false},  {"1.2.3.4/x", false},
        {"1.2.3.4:554", false},  {"1..3.4", false},    {"1.2.3.", false},
        {".1.2.3", false},       {"010.0.0.1", false},  // octal to inet_addr
        {"0x7f.0.0.1", false},   {"127.1", false},      // short form to inet_addr
        {"2130706433", false},                          // one number to inet_addr
        {"1.2.3.0004", false},   {"-1.2.3.4", false},  {"+1.2.3.4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_strict_ipv4(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_FALSE(is_strict_ipv4(nullptr));
}

TEST(StrictIpv4, TheParsedAddressIsTheTextsOwn)
{
    in_addr address = {};
    ASSERT_TRUE(parse_strict_ipv4("192.168.100.9", &address));
    EXPECT_EQ(ntohl(address.s_addr), 0xC0A86409u);
    in_addr untouched = {};
    untouched.s_addr = 0x12345678;
    EXPECT_FALSE(parse_strict_ipv4("1.2.3.4x", &untouched));
    EXPECT_EQ(untouched.s_addr, 0x12345678u) << "a refused text must not leave half an address";
}

}  // namespace

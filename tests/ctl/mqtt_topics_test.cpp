// serve --mqtt's texts on their own: the broker's address, the default id, what a command's
// payload selects.
#include <gtest/gtest.h>

#include "serve_mqtt_topics.h"

namespace ctl::serve {
namespace {

// Checks three pure text functions behind serve --mqtt, with no broker, process or switch
// involved. Each test walks a table of literal inputs, and a failure prints the input concerned.
// Accepted rows compare the values handed back, while refused rows look at the return value and,
// for broker addresses, the error text.
TEST(MqttTopics, TheBrokersAddress) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        bool tls;
    };
    const Case cases[] = {
        {"mqtt://broker.lan", true, "broker.lan", 1883, false},
        {"mqtts://broker.lan", true, "broker.lan", 8883, true},
        {"mqtt://127.0.0.1:1884/", true, "127.0.0.1", 1884, false},
        {"mqtt://[::1]:1884", true, "::1", 1884, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://h:0", false, "", 0, false},
        {"mqtt://h:65536", false, "", 0, false},
        {"mqtt://h:", false, "", 0, false},
        {"mqtt://h:+1", false, "", 0, false},
        {"mqtt://user:secret@h", false, "", 0, false},  // never credentials on the command line
        {"mqtt://h/topic", false, "", 0, false},
        {"tcp://h", false, "", 0, false},
        {"MQTT://h", false, "", 0, false},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = 0;
        bool tls = false;
        std::string error;
        // The out-parameters are compared just for accepted rows; a refused row's zeros and empty
        // host are fillers.
        EXPECT_EQ(BrokerOf(c.url, host, port, tls, error), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
            EXPECT_EQ(tls, c.tls) << c.url;
        } else {
            EXPECT_NE(error.find("mqtt://HOST"), std::string::npos) << c.url;
            // The row with credentials in its address must be refused without its password being
            // echoed into the message.
            EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        }
    }
}

TEST(MqttTopics, TheDefaultIdIsOneLevelOfATopic) {
    const char* const cases[][3] = {
        {"Shack.PC", "Com3", "shack-pc-com3"},
        {"", "Com3", "quorvan-com3"},
        {"shack", "", "shack"},
        {"B\xc3\xbcro", "/dev/ttyUSB0", "b--ro-ttyusb0"},
        {"a+b#c/d", "Com1", "a-b-c-d-com1"},
    };
    for (const auto& c : cases) {
        // The mapping works byte by byte: the two UTF-8 bytes of the u-umlaut in the fourth row
        // become two dashes.
        const std::string id = DefaultMqttId(c[0], c[1]);
        EXPECT_EQ(id, c[2]) << c[0] << " " << c[1];
        std::string error;
        // A default id has to pass the same check as one given by the user.
        EXPECT_TRUE(MqttIdAllowed(id, error)) << id << ": " << error;
    }
}

TEST(MqttTopics, WhatASetPayloadSelects) {
    AntennaNames names;
    // Naming antenna 2 alone gives the table both kinds of option: "Ant 1" is accepted bare, "Ant
    // 2" is not.
    names.name[2] = "Yagi";
    struct Case {
        const char* payload;
        int selection;  // -2: refused
    };
    const Case cases[] = {
        {"3", 3},
        {"3\r\n", 3},
        {"none", 0},
        {"band", -1},
        {"Yagi", 2},
        {"yagi", 2},
        {"Ant 1", 1},
        {"Ant 2 (Yagi)", 2},
        {"Disconnect All", 0},
        {"Band Control", -1},
        {"{\"antenna\": 4}", 4},
        {"{\"antenna\": \"band\"}", -1},
        {"5", -2},
        {"03", -2},
        {"Ant 2", -2},  // antenna 2 has a name: its option is the one with it
        {"", -2},
        {"{}", -2},
        {"{\"antenna\": 1e0}", -2},
        {"\xff", -2},
        {"Ant\t1", -2},
    };
    for (const Case& c : cases) {
        // No row expects -9, so a call that reports success without setting the selection fails.
        int selection = -9;
        std::string error;
        const bool ok = SelectionOfPayload(c.payload, names, selection, error);
        EXPECT_EQ(ok, c.selection != -2) << c.payload << ": " << error;
        if (ok) {
            EXPECT_EQ(selection, c.selection) << c.payload;
        }
    }
    int selection = 0;
    std::string error;
    EXPECT_FALSE(
        SelectionOfPayload(std::string(kMaxCommandPayload + 1, '1'), names, selection, error));
    // The message must name the limit, which shows that the size was refused and not the digits.
    EXPECT_NE(error.find("4 KiB"), std::string::npos);
}

}  // namespace
}  // namespace ctl::serve

// The client's pure parts: its command line, the switch model and band map as text, band edges
// and rigctld's answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "args.h"
#include "band_edges.h"
#include "names.h"
#include "ports.h"
#include "rig_client.h"
#include "status_text.h"
#include "switch_state.h"
#include "table.h"
#include "utf8.h"

namespace ctl {
namespace {

// A row is parsed into fresh Options. A refused row must match the start of the error. An accepted
// row has its parsed fields joined into one string in a fixed order: port, selection, map
// settings, json, watch, then rig host, rig port and outside for follow. That is why "status -wjp
// Com4" is expected as "Com4 json watch", whatever order was typed.
TEST(CtlArgs, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        // When this is false the command is not compared, so the Command::Help in the refused rows
        // is only a filler.
        bool ok;
        Command command;
        std::string detail;  // the error's start, or what was parsed
    } cases[] = {
        {{"find"}, true, Command::Find, ""},
        {{"--port", "com3", "status", "--json", "--watch"},
         true,
         Command::Status,
         "Com3 json watch"},
        {{"status", "--port=COM16"}, true, Command::Status, "Com16"},
        // Short options as getopt takes them: -p's value attached or next, letters bundled.
        {{"-p", "Com3", "status", "-j"}, true, Command::Status, "Com3 json"},
        {{"-pcom3", "status", "-jw"}, true, Command::Status, "Com3 json watch"},
        {{"status", "-wjp", "Com4"}, true, Command::Status, "Com4 json watch"},
        {{"map", "-j"}, true, Command::Map, "json"},
        {{"-h"}, true, Command::Help, ""},
        {{"select", "1", "-h"}, true, Command::Help, ""},
        {{"-V"}, true, Command::Version, ""},
        {{"-p"}, false, Command::Help, "-p needs a value"},
        {{"status", "-jp"}, false, Command::Help, "-p needs a value"},
        {{"-p", "Com17", "status"}, false, Command::Help, "'Com17' is no port"},
        {{"status", "-jx"}, false, Command::Help, "unknown option '-x'"},
        {{"status", "--j"}, false, Command::Help, "unknown option '--j'"},
        {{"select", "1", "-w"}, false, Command::Help, "--watch is not"},
        {{"follow", "--rig", "h:1", "-j"}, false, Command::Help, "--json is not"},
        {{"select", "3"}, true, Command::Select, "3"},
        {{"select", "none"}, true, Command::Select, "0"},
        {{"select", "band"}, true, Command::Select, "-1"},
        {{"map"}, true, Command::Map, ""},
        {{"map", "--json"}, true, Command::Map, "json"},
        {{"map", "set", "160M=1", "10m=-"}, true, Command::MapSet, "160M=1 10m=-"},
        {{"follow", "--rig", "localhost:4532", "--outside", "none"},
         true,
         Command::Follow,
         "localhost 4532 none"},
        {{"follow", "--rig=[::1]:4532"}, true, Command::Follow, "::1 4532 keep"},
        {{"status", "--help"}, true, Command::Help, ""},
        {{"--version"}, true, Command::Version, ""},
        {{}, false, Command::Help, "no command"},
        {{"select", "5"}, false, Command::Help, "select takes"},
        {{"select"}, false, Command::Help, "select takes"},
        {{"--port", "Com17", "status"}, false, Command::Help, "'Com17' is no port"},
        {{"--port", "Com03", "status"}, false, Command::Help, "'Com03' is no port"},
        // A device path is the port as given; only an absolute, plain one.
        {{"--port", "/dev/ttyS0", "status"}, true, Command::Status, "/dev/ttyS0"},
        {{"--port=/dev/serial/by-id/usb-FTDI_A-if00", "map"},
         true,
         Command::Map,
         "/dev/serial/by-id/usb-FTDI_A-if00"},
        {{"--port", "ttyS0", "status"}, false, Command::Help, "'ttyS0' is no port"},
        {{"--port", "dev/ttyS0", "status"}, false, Command::Help, "'dev/ttyS0' is no port"},
        {{"--port", "//dev/ttyS0", "status"}, false, Command::Help, "'//dev/ttyS0' is no port"},
        {{"--port", "/dev/../tmp/x", "status"}, false, Command::Help, "'/dev/../tmp/x' is no"},
        {{"--port", "/dev/ttyS0/", "status"}, false, Command::Help, "'/dev/ttyS0/' is no port"},
        {{"--port", "/", "status"}, false, Command::Help, "'/' is no port"},
        {{"ports"}, true, Command::Ports, ""},
        {{"ports", "-j"}, true, Command::Ports, "json"},
        {{"ports", "Com3"}, false, Command::Help, "ports takes no argument 'Com3'"},
        {{"ports", "-w"}, false, Command::Help, "--watch is not"},
        {{"--port"}, false, Command::Help, "--port needs a value"},
        {{"map", "set"}, false, Command::Help, "map set needs"},
        {{"map", "--json", "set", "1111111111"}, false, Command::Help, "--json is not"},
        {{"select", "1", "--watch"}, false, Command::Help, "--watch is not"},
        {{"follow"}, false, Command::Help, "follow needs --rig"},
        {{"follow", "--rig", "localhost"}, false, Command::Help, "'localhost' is not HOST:PORT"},
        {{"follow", "--rig", "h:99999"}, false, Command::Help, "'h:99999' is not"},
        {{"follow", "--rig", "h:1", "--outside", "off"}, false, Command::Help, "--outside takes"},
        {{"status", "--rig", "h:1"}, false, Command::Help, "--rig is not"},
        {{"status", "-x"}, false, Command::Help, "unknown option '-x'"},
        // A malformed map set is a usage error of the command line, before any port.
        {{"map", "set", "160M=9"}, false, Command::Help, "'160M=9': the antenna is"},
        {{"map", "set", "99M=1"}, false, Command::Help, "'99M=1': BAND=ANTENNA expected"},
        {{"map", "set", "12345"}, false, Command::Help, "'12345': ten digits"},
        {{"release", "com3"}, true, Command::Release, "Com3"},
        {{"--port", "Com16", "release"}, true, Command::Release, "Com16"},
        {{"release"}, false, Command::Help, "release takes one port"},
        {{"--port", "Com1", "release", "Com2"}, false, Command::Help, "release takes one port"},
        {{"release", "/dev/ttyS0"}, true, Command::Release, "/dev/ttyS0"},
        {{"release", "ttyS0"}, false, Command::Help, "'ttyS0' is no port"},
        {{"frobnicate"}, false, Command::Help, "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        // Options are made anew for each row, so a flag set by one command line cannot show up in
        // the result of the next.
        Options o;
        std::string error;
        // A wrong verdict ends the whole test here, since the fields of Options mean nothing when
        // parsing did not go as the row says. The rows after it are then not run.
        ASSERT_EQ(ParseArgs(c.args, o, error), c.ok) << error;
        if (!c.ok) {
            // rfind with position 0 looks at the start of the string only, so this is a prefix
            // test: the row gives the beginning of the message and the rest may be worded freely.
            EXPECT_EQ(error.rfind(c.detail, 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(o.command, c.command);
        std::string detail;
        // The space goes before each part but the first, so a row with nothing to report compares
        // equal to "".
        const auto add = [&](const std::string& s) { detail += (detail.empty() ? "" : " ") + s; };
        if (o.port) {
            add(*o.port);  // spelt as the client spells it
        }
        // The selection is reported for select alone. The rows fix its coding: 1 to 4 are
        // antennas, "none" is 0 and "band" is -1.
        if (o.command == Command::Select) {
            add(std::to_string(o.selection));
        }
        // Settings are kept as typed: "10m=-" comes back in lower case and with its dash.
        // ParseArgs still checks them, as the refused "160M=9" shows, but applying them to a map
        // is left to ApplyMapSettings.
        for (const auto& s : o.mapSettings) {
            add(s);
        }
        if (o.json) {
            add("json");
        }
        if (o.watch) {
            add("watch");
        }
        // Without --outside the result is "keep". The brackets of an IPv6 address belong to the
        // option's syntax and are gone from the host: "[::1]:4532" becomes "::1" and "4532".
        if (o.command == Command::Follow) {
            add(o.rigHost);
            add(o.rigPort);
            add(o.outsideNone ? "none" : "keep");
        }
        // The whole string is compared, so a flag that was set without being asked for fails as an
        // extra word.
        EXPECT_EQ(detail, c.detail);
    }
}

// Each byte taken after one that told every field: what it does not tell is unknown, never carried
// over; no band is "-", never the window's placeholder.
TEST(CtlStatus, BytesDecodeAlone) {
    // The rows read a byte as follows: the low nibble is the band code (1 is 160M, 10 is 10M; 0
    // and the codes above 10 are no band), bits 4 to 6 are the mode or antenna, and bit 7 is band
    // control. So 0x92 has low nibble 2 for 80M, 1 in bits 4 to 6 for antenna 1, and bit 7 for
    // "Band Control". Power reads Low in the rows whose low nibble is 0.
    struct Case {
        StatusByte s;
        const char* line;
    } cases[] = {
        {0x00, "switch=On band=- power=Low antenna=- mode=\"Disconnect All\" byte=00"},
        {0x13, "switch=On band=60M power=Normal antenna=1 mode=\"Ant 1\" byte=13"},
        {0x45, "switch=On band=30M power=Normal antenna=4 mode=\"Ant 4\" byte=45"},
        {0x5A, "switch=On band=10M power=Normal antenna=- mode=\"Disconnect All\" byte=5A"},
        {0x61, "switch=On band=160M power=Normal antenna=? mode=\"Band Control\" byte=61"},
        {0x70, "switch=On band=- power=Low antenna=? mode=? byte=70"},
        {0x7B, "switch=On band=- power=Normal antenna=? mode=? byte=7B"},
        // With bit 7 set the mode bits name the antenna only, and band control is in force.
        {0x92, "switch=On band=80M power=Normal antenna=1 mode=\"Band Control\" byte=92"},
        {0x80, "switch=On band=- power=Low antenna=- mode=\"Band Control\" byte=80"},
        {0xFA, "switch=On band=10M power=Normal antenna=? mode=\"Band Control\" byte=FA"},
        {0xFE, "switch=On band=- power=Normal antenna=? mode=\"Band Control\" byte=FE"},
        // No answer: the last byte's fields, marked Off.
        {0xFF, "switch=Off band=40M power=Normal antenna=2 mode=\"Ant 2\" byte=24"},
    };
    for (const Case& c : cases) {
        // The conversion to int makes the stream print a number in hex; a character type would
        // come out as a character.
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << int{c.s});
        SwitchModel model;
        // This first byte fills every field with a value the next one could wrongly leave behind:
        // after 0x61 the antenna must read "?", not 2. The 0xFF row needs it too, because its
        // expected fields are those of 0x24.
        TakeStatus(model, 0x24);  // 40M, antenna 2, "Ant 2"
        TakeStatus(model, c.s);
        EXPECT_EQ(StatusLine(model), c.line);
    }
}

// One model is taken through a sequence of states, and each expectation builds on the calls before
// it, so the order of the steps matters. The text line tells "?" (not known) from "-" (known to be
// none), while the JSON gives null for both.
TEST(CtlStatus, WhatNoAnswerHasToldIsUnknown) {
    SwitchModel model;
    model.port = "Com3";
    EXPECT_EQ(StatusLine(model), "switch=? band=? power=? antenna=? mode=? byte=?");
    // Silence tells one thing, that the switch is Off. No byte came before it, so the other fields
    // stay null instead of showing earlier values, and the link still counts as ok.
    TakeStatus(model, NO_REPLY);
    EXPECT_EQ(StatusJson(model),
              "{\"port\":\"Com3\",\"switch\":\"Off\",\"band\":null,\"power\":null,"
              "\"antenna\":null,\"antennaName\":null,\"mode\":null,\"byte\":null,\"link\":\"ok\","
              "\"names\":{}}");
    TakeStatus(model, 0xE6);  // band control reports antenna 6: no antenna
    // Low nibble 6 is 20M and bit 7 gives "Band Control". The 6 in bits 4 to 6 is outside 1 to 4,
    // so the antenna is null and not the number 6.
    EXPECT_EQ(StatusJson(model),
              "{\"port\":\"Com3\",\"switch\":\"On\",\"band\":\"20M\",\"power\":\"Normal\","
              "\"antenna\":null,\"antennaName\":null,\"mode\":\"Band Control\",\"byte\":\"E6\","
              "\"link\":\"ok\",\"names\":{}}");
    TakeStatus(model, 0x70);  // mode code 7 without the flag: no mode of the six, no band
    EXPECT_EQ(StatusJson(model),
              "{\"port\":\"Com3\",\"switch\":\"On\",\"band\":null,\"power\":\"Low\","
              "\"antenna\":null,\"antennaName\":null,\"mode\":null,\"byte\":\"70\","
              "\"link\":\"ok\",\"names\":{}}");
    // A busy link leaves the fields of the last byte as they were and only adds to the line. With
    // the link ok, the line has no link part at all, as the first expectation shows; the JSON has
    // it in both cases.
    model.link = Link::Busy;
    EXPECT_EQ(StatusLine(model), "switch=On band=- power=Low antenna=? mode=? byte=70 link=busy");
    // Starting over drops the port and the last byte, so the JSON below shows null for everything
    // but the link and the empty names.
    model = SwitchModel{};
    model.link = Link::NoSwitch;
    EXPECT_EQ(StatusJson(model),
              "{\"port\":null,\"switch\":null,\"band\":null,\"power\":null,\"antenna\":null,"
              "\"antennaName\":null,\"mode\":null,\"byte\":null,\"link\":\"no switch\","
              "\"names\":{}}");
}

// A port may be any device path, a name any bytes: whatever they hold, the JSON stays JSON.
TEST(CtlStatus, APortPathIsEscapedInJson) {
    SwitchModel model;
    // After the escapes of C++ this path holds a double quote, one backslash and a tab, which are
    // three characters JSON does not allow as they are inside a string.
    const std::string port = "/dev/serial/by-id/a\"b\\c\td";
    model.port = port;
    // The 39 characters reach through the comma after the port's value, so a quote left unescaped,
    // which would end the value early, fails the comparison.
    EXPECT_EQ(StatusJson(model).substr(0, 39), "{\"port\":\"/dev/serial/by-id/a\\\"b\\\\c\\td\",");
    EXPECT_EQ(MapJson(SwitchMap{}, port).substr(0, 43),
              "{\"port\":\"/dev/serial/by-id/a\\\"b\\\\c\\u0009d\",");
    EXPECT_EQ(JsonString("\x01"), "\"\\u0001\"");
    // Neither 0xFF nor a 0xC3 with nothing after it is UTF-8. Each of the two bytes becomes its
    // own U+FFFD, which is EF BF BD in the expected text.
    model.port = "/dev/a\xff\xc3";
    AntennaNames names;
    // The lone 0xE9 is not UTF-8 and gets replaced, while the "t" after it and the well-formed C3
    // A9 must come through untouched.
    names.name[2] = "Yagi \xe9t\xc3\xa9";
    // Bits 4 to 6 hold 2, so antenna 2 is in use and its name appears as antennaName.
    TakeStatus(model, 0x26);
    const std::string json = StatusJson(model, names);
    EXPECT_EQ(json.substr(0, 23), "{\"port\":\"/dev/a\xef\xbf\xbd\xef\xbf\xbd\",");
    EXPECT_NE(json.find("\"antennaName\":\"Yagi \xef\xbf\xbdt\xc3\xa9\""), std::string::npos)
        << json;
    EXPECT_EQ(JsonString("a\xff"), "\"a\\ufffd\"");
}

TEST(CtlMap, AnswersReadAsTheSwitchHoldsThem) {
    // Nibble 0 is no antenna, not antenna 1 as the window's rows show it; 5 to 15 connect none.
    const CommandFrame answer = {0xFA, 0x62, 0x10, 0x24, 0x3F, 0x05, 0x40, 0x06};
    // Bytes 2 to 6 hold the ten bands from 160M to 10M, the high nibble first. 0x10 is 1 for 160M
    // and 0 for 80M, 0x24 is 2 for 60M and 4 for 40M. In 0x3F the 3 goes to 30M and the 15 becomes
    // 0 for 20M, and the 5 in 0x05 becomes 0 for 15M. The last byte, 0x06, is the mode code.
    const SwitchMap map = MapFromAnswer(answer);
    EXPECT_EQ(map.antenna, (std::array<int, 10>{1, 0, 2, 4, 3, 0, 0, 0, 4, 0}));
    EXPECT_EQ(MapText(map),
              "160M 1\n80M -\n60M 2\n40M 4\n30M 3\n20M -\n17M -\n15M -\n12M 4\n10M -\n"
              "mode Band Control\n");
    // A band without an antenna is the number 0 here, where the text has "-", so the values of the
    // map stay numbers throughout.
    EXPECT_EQ(MapJson(map, "Com3"),
              "{\"port\":\"Com3\",\"map\":{\"160M\":1,\"80M\":0,\"60M\":2,\"40M\":4,\"30M\":3,"
              "\"20M\":0,\"17M\":0,\"15M\":0,\"12M\":4,\"10M\":0},\"mode\":\"Band Control\"}");
    // Stored back, the mode goes with it unchanged and none stays none.
    EXPECT_EQ(StoreFrame(map), (CommandFrame{0xFA, 0x42, 0x10, 0x24, 0x30, 0x00, 0x40, 0x06}));
    // Mode code 0 is stored as it is, and the text shows it as "-" instead of giving it a mode's
    // name.
    SwitchMap noMode = map;
    noMode.modeCode = 0;
    EXPECT_EQ(StoreFrame(noMode)[7], 0x00);
    EXPECT_NE(MapText(noMode).find("mode -\n"), std::string::npos);
}

// Every row starts from a map of all ones, and the digits run from 160M to 10M. "160M=4 10m=-
// 20M=none 40M=0" changes the first, last, sixth and fourth digit and gives 4110101110. When a
// band is given twice, the later setting wins: 80M=2 and then 80M=3 leaves 3.
TEST(CtlMap, SetArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* antennas;  // after, from 1111111111; empty: refused
    } cases[] = {
        {{"0123401234"}, "0123401234"},
        {{"160M=4", "10m=-", "20M=none", "40M=0"}, "4110101110"},
        {{"80M=2", "80M=3"}, "1311111111"},
        {{"012340123"}, ""},
        {{"0123451234"}, ""},
        {{"6M=1"}, ""},
        {{"160M=5"}, ""},
        {{"160M"}, ""},
        {{"160M=1", "bogus"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        SwitchMap map;
        // Ones make both kinds of change visible: a band that was not named still reads 1, and one
        // set to no antenna reads 0.
        map.antenna.fill(1);
        std::string error;
        const bool ok = ApplyMapSettings(map, c.args, error);
        std::string digits;
        for (int a : map.antenna) {
            digits += static_cast<char>('0' + a);
        }
        // For a refused row three things must hold together: the call returns false, the error
        // says something, and the map still has its starting digits.
        if (*c.antennas == '\0') {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(digits, "1111111111") << "a refused setting changed the map";
        } else {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(digits, c.antennas);
        }
    }
}

TEST(CtlBands, EdgesAreInclusiveAndNothingBetween) {
    // The table itself supplies the inputs, so a band added to it is covered without a change
    // here. Each edge belongs to its band, and one hertz further out must already give 0, which
    // also rules out two bands that touch.
    for (const BandEdge& b : kBandEdges) {
        SCOPED_TRACE(GetBandName(b.bandCode));
        EXPECT_EQ(BandCodeForFrequency(b.lowHz), b.bandCode);
        EXPECT_EQ(BandCodeForFrequency(b.highHz), b.bandCode);
        EXPECT_EQ(BandCodeForFrequency(b.lowHz - 1), 0);
        EXPECT_EQ(BandCodeForFrequency(b.highHz + 1), 0);
    }
    // Band codes are those of the status byte's low nibble: 14.074 MHz gives 6 for 20M, and 5.357
    // MHz gives 3 for 60M. Frequencies above the highest band, like 0 Hz, give 0 for no band.
    EXPECT_EQ(BandCodeForFrequency(14'074'000), 6);
    EXPECT_EQ(BandCodeForFrequency(5'357'000), 3);
    EXPECT_EQ(BandCodeForFrequency(50'313'000), 0);
    EXPECT_EQ(BandCodeForFrequency(145'000'000), 0);
    EXPECT_EQ(BandCodeForFrequency(0), 0);
}

TEST(CtlRig, Answers) {
    std::int64_t hz = 0;
    EXPECT_TRUE(ParseFrequency("14074000", hz));
    EXPECT_EQ(hz, 14'074'000);
    // A fraction is accepted in the answer, and the result is in whole hertz.
    EXPECT_TRUE(ParseFrequency("7100000.000000", hz));
    EXPECT_EQ(hz, 7'100'000);
    // The entire answer has to be a plain frequency: a unit after the digits, a sign or an
    // exponent makes it invalid, and so does "RPRT -1", which is how rigctld reports an error.
    for (const char* bad : {"", "RPRT -1", "-5", "14074000 Hz", "abc", "1e13"}) {
        EXPECT_FALSE(ParseFrequency(bad, hz)) << bad;
    }
    std::string host;
    std::string port;
    ASSERT_TRUE(SplitHostPort("shack.example:4532", host, port));
    EXPECT_EQ(host + " " + port, "shack.example 4532");
    // An IPv6 address needs its brackets, as without them the colon before the port cannot be told
    // from those of the address. A colon must follow the closing bracket, neither half may be
    // empty, and the port must be a number other than 0.
    for (const char* bad : {"::1:4532", "[::1]4532", ":4532", "host:", "host:0", "host:x1"}) {
        EXPECT_FALSE(SplitHostPort(bad, host, port)) << bad;
    }
}

// follow --n1mm [PORT]: the port is optional and never an option that follows.
TEST(CtlArgs, FollowFromPackets) {
    // A bare --n1mm means port 12060. The word after it is handled in two ways: "70000" is taken
    // as the port and refused for its range, while "x" is left alone and refused as a stray
    // argument of follow. After "=" the value belongs to the option whatever it is, so "--n1mm=x"
    // is a bad port.
    struct Case {
        std::vector<std::string> args;
        std::string detail;  // "PORT LISTEN RADIO", or the error's start
    } cases[] = {
        {{"follow", "--n1mm"}, "12060 - 0"},
        {{"follow", "--n1mm", "12061"}, "12061 - 0"},
        {{"follow", "--n1mm=12062", "--radio", "2"}, "12062 - 2"},
        {{"follow", "--n1mm", "--radio", "2"}, "12060 - 2"},
        {{"follow", "--radio=1", "--n1mm", "--listen", "127.0.0.1"}, "12060 127.0.0.1 1"},
        {{"follow", "--n1mm", "12060", "--outside", "none", "--listen=::1"}, "12060 ::1 0"},
        {{"follow", "--n1mm", "70000"}, "--n1mm takes a UDP port"},
        {{"follow", "--n1mm=x"}, "--n1mm takes a UDP port"},
        {{"follow", "--n1mm", "x"}, "follow takes no argument 'x'"},
        {{"follow", "--n1mm", "--rig", "h:1"}, "follow takes --rig or --n1mm, not both"},
        {{"follow", "--rig", "h:1", "--n1mm", "12060"}, "follow takes --rig or --n1mm, not both"},
        {{"follow", "--rig", "h:1", "--radio", "2"}, "--radio goes with --n1mm"},
        {{"follow", "--rig", "h:1", "--listen", "::"}, "--listen goes with --n1mm"},
        {{"follow", "--n1mm", "--radio", "0"}, "--radio takes a radio number"},
        {{"follow", "--n1mm", "--radio"}, "--radio needs a value"},
        {{"follow", "--n1mm", "--listen="}, "--listen needs an address"},
        {{"status", "--n1mm"}, "--n1mm is not an option of status"},
        {{"status", "--radio", "1"}, "--radio is not an option of status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Options o;
        std::string error;
        // The rows have no flag for accepted or refused, as the detail settles it: a good line
        // refused by mistake fails because "12060 - 0" does not start its error, and a bad line
        // that was accepted fails at the comparison further down.
        if (!ParseArgs(c.args, o, error)) {
            EXPECT_EQ(error.rfind(c.detail, 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(o.command, Command::Follow);
        // The port is optional in Options, so it must be known to be there before it is
        // dereferenced below; otherwise the test stops.
        ASSERT_TRUE(o.n1mmPort);
        // An empty listen address is written as "-" to keep three words in the string. Radio 0
        // means none was chosen, which is unambiguous because "--radio 0" is refused.
        EXPECT_EQ(*o.n1mmPort + " " + (o.listenAddress.empty() ? "-" : o.listenAddress) + " " +
                      std::to_string(o.radio),
                  c.detail);
    }
}

}  // namespace
}  // namespace ctl

namespace ctl {
namespace {

// A names file and what it gives: the four names ("" for none), or the error line.
TEST(CtlNames, FileLines) {
    // The limit counts characters, not bytes: 39 letters and a two-byte \xC3\xA9 make 41 bytes but
    // 40 characters and are accepted, while forty letters and one more are refused.
    const std::string forty(40, 'x');
    // Some texts are split into two literals because a \x escape in C++ takes every hex digit that
    // follows it: "\x9B2J" in one piece would read 9B2 as the escape. Keep the split when editing
    // such a row.
    struct Case {
        const char* what;
        std::string text;
        std::array<std::string, 4> names;
        std::string error;
    } cases[] = {
        {"good lines", "1 = 20m Yagi\n3=40m Dipole", {"20m Yagi", "", "40m Dipole", ""}, ""},
        {"comments and blanks",
         "# the station\n\n   \n\t# indented\n2 = Vertical # not a comment\n",
         {"", "Vertical # not a comment", "", ""},
         ""},
        {"CRLF line ends", "1 = A\r\n\r\n4 = B\r\n", {"A", "", "", "B"}, ""},
        {"UTF-8 mark and text",
         "\xEF\xBB\xBF 2\t=\t Beam \xC3\x98 \t",
         {"", "Beam \xC3\x98", "", ""},
         ""},
        {"forty characters",
         "1 = " + forty + "\n2 = " + std::string(39, 'y') + "\xC3\xA9",
         {forty, std::string(39, 'y') + "\xC3\xA9", "", ""},
         ""},
        {"empty file", "", {}, ""},
        {"bad number", "# first\n5 = Loop", {}, "f:2: '5' is no antenna: 1 to 4"},
        {"no number", "= Loop", {}, "f:1: '' is no antenna: 1 to 4"},
        {"two digits", "12 = Loop", {}, "f:1: '12' is no antenna: 1 to 4"},
        {"missing =", "1 20m Yagi", {}, "f:1: no '=': a line is ANTENNA = NAME, e.g. 1 = 20m Yagi"},
        {"empty name", "1 = A\r\n\r\n2 =  \r\n", {}, "f:3: the name is empty"},
        {"duplicate", "1 = A\n1 = B\n", {}, "f:2: antenna 1 is named twice"},
        {"same name in another case",
         "1 = Yagi\n2 = YAGI",
         {},
         "f:2: antenna 1 has that name already"},
        {"too long", "1 = " + forty + "x", {}, "f:1: the name is longer than 40 characters"},
        {"control character", "1 = a\tb", {}, "f:1: the name has a control character"},
        {"quote", "1 = 12\" dish", {}, "f:1: the name has a '\"' (status prints it in quotes)"},
        {"not UTF-8", "1 = caf\xE9", {}, "f:1: the name is not UTF-8 text"},
        // Strict UTF-8: the shortest form only, no surrogate, nothing beyond U+10FFFF.
        {"overlong", "1 = a\xE0\x80\x80", {}, "f:1: the name is not UTF-8 text"},
        {"overlong slash", "1 = a\xC0\xAF", {}, "f:1: the name is not UTF-8 text"},
        {"surrogate", "1 = a\xED\xA0\x80", {}, "f:1: the name is not UTF-8 text"},
        {"beyond U+10FFFF", "1 = a\xF4\x90\x80\x80", {}, "f:1: the name is not UTF-8 text"},
        {"cut short", "1 = a\xF0\x9F\x93", {}, "f:1: the name is not UTF-8 text"},
        {"four bytes and the highest",
         "1 = \xF0\x9F\x93\xA1 dish\n2 = \xF4\x8F\xBF\xBF",
         {"\xF0\x9F\x93\xA1 dish", "\xF4\x8F\xBF\xBF", "", ""},
         ""},
        {"C1 control (CSI)",
         "1 = a\xC2\x9B"
         "2J",
         {},
         "f:1: the name has a control character"},
        {"line separator",
         "1 = a\xE2\x80\xA8"
         "b",
         {},
         "f:1: the name has a control character"},
        {"right-to-left override",
         "1 = ab\xE2\x80\xAE"
         "cba",
         {},
         "f:1: the name has a character that turns the text around (U+202A to U+202E, U+2066 to "
         "U+2069)"},
        {"isolate",
         "1 = \xE2\x81\xA6"
         "ab",
         {},
         "f:1: the name has a character that turns the text around (U+202A to U+202E, U+2066 to "
         "U+2069)"},
        {"zero-width space only",
         "1 = \xE2\x80\x8B",
         {},
         "f:1: the name shows nothing: it has invisible characters only"},
        {"no-break spaces, a joiner, a byte order mark",
         "1 = \xC2\xA0\xE2\x80\x8D \xEF\xBB\xBF\xE2\x81\xA0\xE3\x80\x80",
         {},
         "f:1: the name shows nothing: it has invisible characters only"},
        {"a no-break space inside a name",
         "1 = 20m\xC2\xA0Yagi\xE2\x80\x8B",
         {"20m\xC2\xA0Yagi\xE2\x80\x8B", "", "", ""},
         ""},
        {"select's none",
         "1 = None",
         {},
         "f:1: 'None' is select's own word (1-4, none, band), not a name"},
        {"select's band",
         "1 = band",
         {},
         "f:1: 'band' is select's own word (1-4, none, band), not a name"},
        {"digits", "3 = 40", {}, "f:1: '40' is select's own word (1-4, none, band), not a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AntennaNames names;
        // An earlier name serves both outcomes: a good file must replace it, so that an antenna
        // the file does not mention reads "", and a refused file must leave it alone.
        names.name[1] = "kept";
        std::string error;
        // "f" stands in for the path that errors begin with. The line number after it counts
        // comments and blank lines too: "# first" followed by "5 = Loop" is reported as f:2.
        const bool ok = ParseAntennaNames(c.text, "f", names, error);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(error, c.error);
        if (ok) {
            // Names are indexed by antenna number, so slot 0 belongs to no antenna and must stay
            // empty.
            EXPECT_EQ(names.name[0], "");
            // The row's names count from 0 and the antennas from 1, hence the a - 1.
            for (int a = 1; a <= 4; ++a) {
                EXPECT_EQ(names.Of(a), c.names[a - 1]) << "antenna " << a;
            }
        } else {
            EXPECT_EQ(names.Of(1), "kept") << "a refused file changed the names";
        }
    }
}

// Bytes from outside as JSON and as terminal text: the JSON parses strictly whatever the bytes,
// and the text has no control, no bidi control and no byte that is not UTF-8 left in it.
TEST(CtlText, StrictUtf8JsonAndTerminalText) {
    struct Case {
        const char* what;
        std::string bytes;
        bool strict;
        std::string json;
        std::string text;
    } cases[] = {
        {"plain", "Com3 -> /dev/ttyUSB0", true, "\"Com3 -> /dev/ttyUSB0\"", "Com3 -> /dev/ttyUSB0"},
        {"quote and backslash", "a\"b\\c", true, "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"two, three and four bytes", "\xC3\x98\xE2\x82\xAC\xF0\x9F\x93\xA1", true,
         "\"\xC3\x98\xE2\x82\xAC\xF0\x9F\x93\xA1\"", "\xC3\x98\xE2\x82\xAC\xF0\x9F\x93\xA1"},
        {"C0 and DEL", "a\x1B]0;t\x07\n\x7F", true, "\"a\\u001b]0;t\\u0007\\u000a\\u007f\"",
         "a\\x1B]0;t\\x07\\x0A\\x7F"},
        {"C1",
         "\xC2\x9B"
         "2J",
         true, "\"\\u009b2J\"", "\\xC2\\x9B2J"},
        {"bidi override and separators", "ab\xE2\x80\xAE\xE2\x80\xA8", true, "\"ab\\u202e\\u2028\"",
         "ab\\xE2\\x80\\xAE\\xE2\\x80\\xA8"},
        {"overlong", "\xE0\x80\x80", false, "\"\\ufffd\\ufffd\\ufffd\"", "\\xE0\\x80\\x80"},
        {"surrogate", "\xED\xA0\x80", false, "\"\\ufffd\\ufffd\\ufffd\"", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
         "\\xF4\\x90\\x80\\x80"},
        {"cut short, then text", "\xE2\x82x", false, "\"\\ufffd\\ufffdx\"", "\\xE2\\x82x"},
        {"a lone continuation and 0xFF", "\x80\xFF", false, "\"\\ufffd\\ufffd\"", "\\x80\\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsStrictUtf8(c.bytes), c.strict);
        EXPECT_EQ(JsonString(c.bytes), c.json);
        EXPECT_EQ(TerminalText(c.bytes), c.text);
        // A separate JSON parser is the judge here, so the check does not rest on the expected
        // strings alone. accept reports bad input by returning false and does not throw.
        EXPECT_TRUE(nlohmann::json::accept(JsonString(c.bytes)));
        // The result must be strict UTF-8 even in the rows whose input is not, since the bad bytes
        // are turned into plain ASCII.
        EXPECT_TRUE(IsStrictUtf8(TerminalText(c.bytes)));
    }
    // The names of a map's JSON and a status's JSON too, whatever they hold.
    AntennaNames names;
    // This name combines bytes that are not UTF-8 with an escape sequence, so both kinds of
    // treatment are needed in one value.
    names.name[1] = "\xE0\x80\x80\x1B[2J";
    SwitchMap map{};
    EXPECT_TRUE(nlohmann::json::accept(MapJson(map, "/dev/\xFF", names)));
    SwitchModel model;
    model.port = "/dev/\xC2\x9B";
    // Antenna 1 is in use with this byte, so its difficult name is written twice in the status: as
    // antennaName and in the list of names.
    TakeStatus(model, 0x16);
    EXPECT_TRUE(nlohmann::json::accept(StatusJson(model, names)));
}

// Gives a test a directory to write names files in, and puts XDG_CONFIG_HOME and HOME back
// afterwards. The environment belongs to the whole process, so a value left behind would reach the
// tests that run later.
class CtlNamesFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps two runs of the tests at the same time out of each
        // other's files.
        dir_ =
            std::filesystem::temp_directory_path() / ("quorvan-names-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        for (const char* v : {"XDG_CONFIG_HOME", "HOME"}) {
            // A variable that is not set gets no entry in saved_, which is how TearDown tells it
            // from one set to an empty value. The value is copied into a string because a later
            // setenv may invalidate the pointer from getenv.
            if (const char* value = std::getenv(v)) {
                saved_[v] = value;
            }
        }
    }
    void TearDown() override {
        for (const char* v : {"XDG_CONFIG_HOME", "HOME"}) {
            if (saved_.count(v)) {
                setenv(v, saved_[v].c_str(), 1);
            } else {
                // Setting it to "" instead would leave a variable that was not there before the
                // test.
                unsetenv(v);
            }
        }
        std::filesystem::remove_all(dir_);
    }
    // Puts a file with exactly these bytes below the test's directory and returns its full path.
    // The name may contain directories, as "quorvan/antennas" does, and they are created first. An
    // existing file of that name is overwritten.
    std::string Write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps line ends as given, which the size check depends on. The stream is a
        // temporary, so the file is flushed and closed at the end of this statement, before anyone
        // gets the path.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::filesystem::path dir_;
    std::map<std::string, std::string> saved_;
};

// The steps depend on their order: the missing per-user file must be tried before Write creates
// it, and the malformed version comes after the good one because it overwrites it.
TEST_F(CtlNamesFile, WhereTheFileIsAndWhatCannotBeRead) {
    const std::string dir = dir_.string();
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("HOME", "/home/op", 1);
    // With both variables set, XDG_CONFIG_HOME wins and is used without the ".config" that is
    // added to HOME.
    EXPECT_EQ(DefaultNamesPath(), dir + "/quorvan/antennas");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: left out
    EXPECT_EQ(DefaultNamesPath(), "/home/op/.config/quorvan/antennas");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(DefaultNamesPath(), "/home/op/.config/quorvan/antennas");
    unsetenv("HOME");
    // With neither variable there is no place to look, and the empty path says so.
    EXPECT_EQ(DefaultNamesPath(), "");

    AntennaNames names;
    std::string error;
    // No per-user file: no names. A given file that is not there: an error.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // nullopt asks for the per-user file. XDG_CONFIG_HOME points to the test's directory again,
    // where no such file exists yet.
    EXPECT_TRUE(LoadAntennaNames(std::nullopt, names, error)) << error;
    EXPECT_TRUE(names.Empty());
    EXPECT_FALSE(LoadAntennaNames(dir + "/none", names, error));
    EXPECT_EQ(error, dir + "/none: cannot be read: No such file or directory");
    // A directory exists but cannot be read as a file, so it gets the system's own reason, like
    // the missing file before it.
    EXPECT_FALSE(LoadAntennaNames(dir, names, error));
    EXPECT_EQ(error, dir + ": cannot be read: Is a directory");

    const std::string perUser = Write("quorvan/antennas", "2 = Vertical\n");
    EXPECT_TRUE(LoadAntennaNames(std::nullopt, names, error)) << error;
    EXPECT_EQ(names.Of(2), "Vertical");
    const std::string given = Write("given", "# mine\n4 = Loop\n");
    EXPECT_TRUE(LoadAntennaNames(given, names, error)) << error;
    // The given file is used in place of the per-user one, not on top of it: antenna 2, named by
    // the load before, has no name now.
    EXPECT_EQ(names.Of(2), "");
    EXPECT_EQ(names.Of(4), "Loop");
    Write("quorvan/antennas", "2 Vertical\n");
    // Only a missing per-user file is passed over. One that exists and does not parse is an error,
    // with its path and line.
    EXPECT_FALSE(LoadAntennaNames(std::nullopt, names, error));
    EXPECT_EQ(error, perUser + ":1: no '=': a line is ANTENNA = NAME, e.g. 1 = 20m Yagi");

    // The bound: 64 KiB of comments still parse, a byte more is refused as too big.
    const std::string line = "# " + std::string(61, '.') + "\n";
    std::string full;
    // A line is 2 + 61 + 1 = 64 bytes, so 1024 of them reach 65536 bytes, which is 64 KiB, without
    // passing it.
    while (full.size() < kMaxNamesFileBytes) {
        full += line;
    }
    // The two checks below say something about the limit only if this text is exactly as long as
    // allowed, so a changed line length or limit stops the test here.
    ASSERT_EQ(full.size(), kMaxNamesFileBytes);
    EXPECT_TRUE(LoadAntennaNames(Write("full", full), names, error)) << error;
    // The extra byte is a newline, which adds nothing that could fail to parse, so the size alone
    // is the reason for the refusal.
    const std::string big = Write("big", full + "\n");
    EXPECT_FALSE(LoadAntennaNames(big, names, error));
    EXPECT_EQ(error, big + ": larger than 64 KiB, not a names file");
}

TEST(CtlNames, AntennaByName) {
    AntennaNames names;
    names.name[1] = "20m Yagi";
    names.name[3] = "40m Dipole";
    int antenna = 0;
    std::string error;
    // Case and blanks around the name do not matter, including a tab.
    for (const char* text : {"20m Yagi", "20M YAGI", "  20m yagi\t"}) {
        // Cleared before each call, so that the number found for the previous spelling cannot pass
        // for a new result.
        antenna = 0;
        EXPECT_TRUE(AntennaByName(names, text, antenna, error)) << text;
        EXPECT_EQ(antenna, 1) << text;
    }
    EXPECT_TRUE(AntennaByName(names, "40m dipole", antenna, error));
    EXPECT_EQ(antenna, 3);
    // Set to 0 so that the check after the loop can show that a failed search leaves the caller's
    // number alone.
    antenna = 0;
    // The whole name must match: "20m" is only its beginning, and the two spaces inside "20m
    // Yagi" are not folded into one.
    for (const char* text : {"foo", "20m", "20m  Yagi", ""}) {
        EXPECT_FALSE(AntennaByName(names, text, antenna, error)) << text;
        // The message repeats the text as it was typed and lists the named antennas with their
        // numbers; antennas without a name are left out.
        EXPECT_EQ(error, std::string("unknown antenna \"") + text +
                             "\": the names are 1 \"20m Yagi\", 3 \"40m Dipole\"");
    }
    EXPECT_EQ(antenna, 0);
    // A file refuses two antennas of one name; names made otherwise may still have them.
    names.name[4] = "20M yagi";
    // The name now fits antennas 1 and 4, as they differ in case only. The call refuses to choose,
    // and the message lists every name so that the user can select by number.
    EXPECT_FALSE(AntennaByName(names, "20m yagi", antenna, error));
    EXPECT_EQ(error,
              "ambiguous antenna \"20m yagi\": the names are 1 \"20m Yagi\", 3 \"40m Dipole\", "
              "4 \"20M yagi\"");
    EXPECT_FALSE(AntennaByName(AntennaNames{}, "Yagi", antenna, error));
    EXPECT_EQ(error, "unknown antenna \"Yagi\": no antenna has a name");
}

// A word after select that is not one of its own goes to selectName unresolved, since the names
// file has not been read when the command line is parsed. A number goes to selection and leaves
// selectName empty.
TEST(CtlNames, SelectNameAndNamesFileOnTheCommandLine) {
    Options o;
    std::string error;
    ASSERT_TRUE(ParseArgs({"--names", "n.txt", "select", "20m Yagi"}, o, error)) << error;
    EXPECT_EQ(o.command, Command::Select);
    EXPECT_EQ(o.selectName, "20m Yagi");
    EXPECT_EQ(o.names, "n.txt");
    Options numbered;
    ASSERT_TRUE(ParseArgs({"select", "2", "--names=n.txt"}, numbered, error)) << error;
    EXPECT_EQ(numbered.selection, 2);
    EXPECT_EQ(numbered.selectName, "");
    EXPECT_EQ(numbered.names, "n.txt");
    // A text of digits alone, such as "12", is refused as a wrong number and not looked up as a
    // name. This agrees with the names file, which does not accept "40" as a name. Blank and empty
    // texts are refused too.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"select", "5"}, {"select", "12"}, {"select", " "}, {"select", ""}}) {
        Options refused;
        EXPECT_FALSE(ParseArgs(bad, refused, error)) << bad[1];
        EXPECT_EQ(error.rfind("select takes one of 1, 2, 3, 4, none, band or a name", 0), 0u)
            << error;
    }
    Options refused;
    // A missing value and an empty one get different messages: --names as the last word has
    // nothing after it, while "--names=" has a value that names no file.
    EXPECT_FALSE(ParseArgs({"status", "--names"}, refused, error));
    EXPECT_EQ(error, "--names needs a value");
    EXPECT_FALSE(ParseArgs({"status", "--names="}, refused, error));
    EXPECT_EQ(error, "--names needs a file");
}

TEST(CtlNames, BesideTheNumbers) {
    AntennaNames names;
    // The name holds a single backslash, which the status line prints as it is and JSON has to
    // double.
    names.name[3] = "40m \\ Dipole";
    SwitchModel model;
    model.port = "Com3";
    TakeStatus(model, 0x36);  // 20M, antenna 3
    EXPECT_EQ(StatusLine(model, names),
              "switch=On band=20M power=Normal antenna=3 name=\"40m \\ Dipole\" mode=\"Ant 3\" "
              "byte=36");
    // The names object lists the antennas that have a name, with the number as a string key,
    // whichever antenna is in use.
    EXPECT_EQ(
        StatusJson(model, names),
        "{\"port\":\"Com3\",\"switch\":\"On\",\"band\":\"20M\",\"power\":\"Normal\","
        "\"antenna\":3,\"antennaName\":\"40m \\\\ Dipole\",\"mode\":\"Ant 3\",\"byte\":\"36\","
        "\"link\":\"ok\",\"names\":{\"3\":\"40m \\\\ Dipole\"}}");
    TakeStatus(model, 0x16);  // antenna 1, which has no name
    // For an antenna without a name the line leaves the name part out altogether, so it equals the
    // line made without names. The JSON keeps its key and gives null.
    EXPECT_EQ(StatusLine(model, names), StatusLine(model));
    EXPECT_NE(StatusJson(model, names).find("\"antenna\":1,\"antennaName\":null,"),
              std::string::npos);
    // No byte has come, so there is no antenna to look a name up for, and both fields are null
    // although a name is known.
    SwitchModel unknown;
    EXPECT_NE(StatusJson(unknown, names).find("\"antenna\":null,\"antennaName\":null,"),
              std::string::npos);

    const CommandFrame answer = {0xFA, 0x62, 0x10, 0x24, 0x3F, 0x05, 0x40, 0x06};
    const SwitchMap map = MapFromAnswer(answer);
    // Added only now because the checks above need antenna 1 to have no name. Antennas 2 and 4
    // remain without one, and their bands print the bare number below.
    names.name[1] = "Vertical";
    EXPECT_EQ(MapText(map, names),
              "160M 1 (Vertical)\n80M -\n60M 2\n40M 4\n30M 3 (40m \\ Dipole)\n20M -\n17M -\n"
              "15M -\n12M 4\n10M -\nmode Band Control\n");
    // The expected text is built from the JSON without names: its closing brace is cut off and the
    // names are appended, so nothing before them may differ. Without names MapJson has no "names"
    // key at all, whereas StatusJson writes an empty object.
    EXPECT_EQ(MapJson(map, "Com3", names),
              MapJson(map, "Com3").substr(0, MapJson(map, "Com3").size() - 1) +
                  ",\"names\":{\"1\":\"Vertical\",\"3\":\"40m \\\\ Dipole\"}}");
    EXPECT_EQ(MapText(map, AntennaNames{}), MapText(map));
}

}  // namespace
}  // namespace ctl

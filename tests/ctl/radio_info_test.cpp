// The logging programs' RadioInfo packets read into a reading, or the reason there is none.
#include <gtest/gtest.h>

#include "radio_info.h"

namespace ctl {
namespace {

// A RadioInfo as N1MM Logger+ sends it, with the fields given in place of its own.
std::string Packet(const std::string& radioNr = "1", const std::string& freq = "1407400",
                   const std::string& txFreq = "1407400", const std::string& split = "False",
                   const std::string& active = "1", const std::string& transmitting = "False") {
    // The values are spliced in as they stand, without escaping, so a case can hand the parser raw
    // text such as "&#49;" or "&bogus;". Only these six fields vary: the others, FocusRadioNr
    // among them, stay the same whichever radio the packet is for.
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           "<RadioInfo><app>N1MM</app><StationName>SHACK-PC</StationName>"
           "<RadioNr>" +
           radioNr + "</RadioNr><Freq>" + freq + "</Freq><TXFreq>" + txFreq +
           "</TXFreq><Mode>USB</Mode><OpCall>DL1ABC</OpCall><IsRunning>False</IsRunning>"
           "<FocusEntry>2884</FocusEntry><EntryWindowHwnd>1312</EntryWindowHwnd>"
           "<Antenna>2</Antenna><Rotors></Rotors><FocusRadioNr>1</FocusRadioNr>"
           "<IsStereo>False</IsStereo><IsSplit>" +
           split + "</IsSplit><ActiveRadioNr>" + active + "</ActiveRadioNr><IsTransmitting>" +
           transmitting +
           "</IsTransmitting>"
           "<FunctionKeyCaption></FunctionKeyCaption><RadioName>IC-7300</RadioName>"
           "<AuxAntSelected>-1</AuxAntSelected><AuxAntSelectedName></AuxAntSelectedName>"
           "<IsConnected>True</IsConnected></RadioInfo>";
}

// The packet with fields taken out.
std::string Without(std::initializer_list<std::string> fields) {
    std::string p = Packet();
    // Positions are looked up afresh for each field, since an erase moves everything behind it.
    for (const std::string& field : fields) {
        // The brackets make it match the whole tag: "<Freq>" is not found inside "<TXFreq>", nor
        // "<RadioNr>" inside "<ActiveRadioNr>". A field must be in the packet, as erase throws
        // std::out_of_range when the start is npos.
        const auto start = p.find("<" + field + ">");
        const std::string end = "</" + field + ">";
        // The length runs from the opening tag to just past the closing one:
        // "<Freq>1407400</Freq>" is 6 + 7 + 7 = 20 characters. The element goes as a whole, which
        // is not the same case as an empty one.
        p.erase(start, p.find(end) + end.size() - start);
    }
    return p;
}

// Each row's bytes go through ParseRadioInfo once, and what comes back is compared as one string:
// the reading when the row expects no fault, otherwise the beginning of the reason. The large
// numbers are picked for what they would wrap to: 2^32 + 1 would be radio 1 in 32 bits, and
// 922337203685477581 tens of Hz is 9223372036854775810 Hz, just past the largest signed 64-bit
// value.
TEST(CtlRadioInfo, PacketsReadAsTheLoggerMeansThem) {
    struct Case {
        const char* what;
        // The row with entities replaces SHACK-PC at a position found in the default packet. That
        // holds because the station name comes before the first field that Packet() fills in, so
        // longer values do not move it.
        std::string bytes;
        std::string reading;  // "radio active rxHz txHz tx split", or the fault's words
        // A row that names no fault expects a reading, so a row for a bad packet must give its
        // fault.
        PacketFault fault = PacketFault::None;
    } cases[] = {
        {"as N1MM sends it, tens of Hz", Packet(), "1 1 14074000 14074000 rx -"},
        {"radio 2, active 2, split", Packet("2", "1402500", "710000", "True", "2"),
         "2 2 14025000 7100000 rx split"},
        {"transmitting", Packet("1", "351000", "351000", "False", "1", "True"),
         "1 1 3510000 3510000 tx -"},
        {".NET's spelling", Packet("1", "1407400", "1407400", "false", "1", "true"),
         "1 1 14074000 14074000 tx -"},
        {"XML Schema's 1 and 0", Packet("1", "1407400", "1407400", "0", "1", "1"),
         "1 1 14074000 14074000 tx -"},
        {"spaces around the values", Packet(" 1 ", " 1407400\n", "1407400", " False ", "1"),
         "1 1 14074000 14074000 rx -"},
        {"entities in values and text",
         Packet("&#49;", "14&#48;74&#x30;0").replace(Packet().find("SHACK-PC"), 8, "A&amp;B &lt;"),
         "1 1 14074000 14074000 rx -"},
        {"TXFreq 0, not split: Freq", Packet("1", "1407400", "0"), "1 1 14074000 14074000 rx -"},
        {"no TXFreq, not split: Freq", Without({"TXFreq"}), "1 1 14074000 14074000 rx -"},
        {"no TXFreq nor IsSplit: Freq", Without({"TXFreq", "IsSplit"}),
         "1 1 14074000 14074000 rx -"},
        {"no ActiveRadioNr: this radio", Without({"ActiveRadioNr"}), "1 1 14074000 14074000 rx -"},
        {"a logger that does not know the frequency", Packet("1", "0", "0"), "",
         PacketFault::NoFrequency},
        {"TXFreq 0 and split", Packet("1", "1407400", "0", "True"),
         "a RadioInfo that is split without a TXFreq", PacketFault::BadFields},
        {"no Freq", Without({"Freq"}), "a RadioInfo without Freq", PacketFault::BadFields},
        {"no RadioNr", Without({"RadioNr"}), "a RadioInfo without RadioNr", PacketFault::BadFields},
        {"no IsTransmitting", Without({"IsTransmitting"}), "a RadioInfo without IsTransmitting",
         PacketFault::BadFields},
        {"Freq in MHz", Packet("1", "14.074"), "a RadioInfo whose Freq '14.074' is not a whole",
         PacketFault::BadFields},
        {"negative", Packet("1", "-1407400"), "a RadioInfo whose Freq '-1407400'",
         PacketFault::BadFields},
        {"IsTransmitting yes", Packet("1", "1407400", "1407400", "False", "1", "yes"),
         "a RadioInfo whose IsTransmitting 'yes' is not True or False", PacketFault::BadFields},
        // Numbers checked as sent, before any conversion could wrap them.
        {"radio 0", Packet("0"), "a RadioInfo whose RadioNr '0' is not a radio number 1 to 32",
         PacketFault::BadFields},
        {"radio 32", Packet("32", "1407400", "1407400", "False", "32"),
         "32 32 14074000 14074000 rx -"},
        {"radio 33", Packet("33"), "a RadioInfo whose RadioNr '33' is not a radio number 1 to 32",
         PacketFault::BadFields},
        {"radio 2^32 + 1", Packet("4294967297"), "a RadioInfo whose RadioNr '4294967297' is not",
         PacketFault::BadFields},
        {"active radio 2^32 + 1", Packet("1", "1407400", "1407400", "False", "4294967297"),
         "a RadioInfo whose ActiveRadioNr '4294967297' is not", PacketFault::BadFields},
        {"active radio 0", Packet("1", "1407400", "1407400", "False", "0"),
         "a RadioInfo whose ActiveRadioNr '0' is not", PacketFault::BadFields},
        {"leading zeros", Packet("001", "0001407400"), "1 1 14074000 14074000 rx -"},
        {"300 GHz", Packet("1", "30000000000", "30000000000"),
         "1 1 300000000000 300000000000 rx -"},
        {"10 Hz over 300 GHz", Packet("1", "30000000001"),
         "a RadioInfo whose Freq '30000000001' is not a whole number of tens of Hz up to 300 GHz",
         PacketFault::BadFields},
        {"Freq 2^64 + 1", Packet("1", "18446744073709551617"),
         "a RadioInfo whose Freq '18446744073709551617' is not", PacketFault::BadFields},
        {"TXFreq 2^63 / 10 + 1", Packet("1", "1407400", "922337203685477581"),
         "a RadioInfo whose TXFreq '922337203685477581' is not", PacketFault::BadFields},
        {"contactinfo", "<?xml version=\"1.0\"?><contactinfo><call>DL1ABC</call></contactinfo>", "",
         PacketFault::Other},
        {"spot", "<spot><dxcall>K1ABC</dxcall><frequency>14025.0</frequency></spot>", "",
         PacketFault::Other},
        {"the fields in another root", "<radioinfo><RadioNr>1</RadioNr></radioinfo>", "",
         PacketFault::Other},
        {"cut short", Packet().substr(0, 200), "a packet that is not well-formed XML (",
         PacketFault::NotXml},
        {"not XML", "RadioNr=1 Freq=1407400", "a packet that is not well-formed XML (",
         PacketFault::NotXml},
        {"empty", "", "a packet that is not well-formed XML (", PacketFault::NotXml},
        // pugixml leaves an entity it does not know as it stands: no number then.
        {"an unknown entity", Packet("&bogus;"), "a RadioInfo whose RadioNr '&bogus;' is not",
         PacketFault::BadFields},
        {"64 KiB exactly", Packet() + std::string(kMaxPacketBytes - Packet().size(), ' '),
         "1 1 14074000 14074000 rx -"},
        {"a byte over 64 KiB", Packet() + std::string(kMaxPacketBytes + 1 - Packet().size(), ' '),
         "a packet of 65537 bytes, over 64 KiB", PacketFault::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParsedPacket p = ParseRadioInfo(c.bytes);
        // An EXPECT, so the checks below still run and show more of what went wrong.
        EXPECT_EQ(p.fault, c.fault) << p.why;
        // The row, not the result, picks the branch: a bad packet that is wrongly accepted fails
        // here instead of being compared as a reading.
        if (c.fault != PacketFault::None) {
            EXPECT_FALSE(p.info);
            // rfind from position 0 can match only at the very start, so this tests for a prefix.
            // Rows may stop before details such as the XML parser's own message after "(", and a
            // row with "" leaves the words unchecked.
            EXPECT_EQ(p.why.rfind(c.reading, 0), 0u) << p.why;
            continue;
        }
        // It must stop the test here, as the next line dereferences the optional.
        ASSERT_TRUE(p.info) << p.why;
        const RadioInfo& i = *p.info;
        // Joined into one string, a mismatch shows the whole reading at once. In the second row
        // 1402500 and 710000 tens of Hz become "2 2 14025000 7100000 rx split".
        EXPECT_EQ(std::to_string(i.radioNr) + " " + std::to_string(i.activeRadioNr) + " " +
                      std::to_string(i.rxHz) + " " + std::to_string(i.txHz) + " " +
                      (i.transmitting ? "tx" : "rx") + " " + (i.split ? "split" : "-"),
                  c.reading);
    }
}

// Antenna, the number of the antenna chosen in the logger's Antennas table: optional, checked as
// sent like the other numbers, and told apart from the rest of the reading.
TEST(CtlRadioInfo, TheLoggersAntennaIsReadAsSent) {
    const std::string packet = Packet();
    const auto with = [&](const std::string& value) {
        // The replacement works on a copy, so each row starts from the same packet. The 11
        // characters are "<Antenna>" (9), the 2 and the "<" that opens the closing tag, which is
        // put back after the new value.
        return std::string(packet).replace(packet.find("<Antenna>2<"), 11,
                                           "<Antenna>" + value + "<");
    };
    // The two longest numbers are 2^32 + 2 and 2^64 + 2: cut to 32 or 64 bits, either would pass
    // for antenna 2.
    struct Case {
        std::string bytes;
        // It also stands for an empty, blank or refused value, and cannot be mistaken for an
        // antenna, as those run from 0 to 63.
        int antenna;  // -1: no field
        const char* why = "";
    } cases[] = {
        {packet, 2},
        {Without({"Antenna"}), -1},
        {with(""), -1},
        {with(" "), -1},
        {with("0"), 0},
        {with("63"), 63},
        {with(" 7\n"), 7},
        {with("0005"), 5},
        {with("&#51;"), 3},
        {with("64"), -1, "a RadioInfo whose Antenna '64' is not a number 0 to 63"},
        {with("-1"), -1, "a RadioInfo whose Antenna '-1' is not a number 0 to 63"},
        {with("A"), -1, "a RadioInfo whose Antenna 'A' is not a number 0 to 63"},
        {with("2.0"), -1, "a RadioInfo whose Antenna '2.0' is not"},
        {with("4294967298"), -1, "a RadioInfo whose Antenna '4294967298' is not"},
        {with("18446744073709551618"), -1, "a RadioInfo whose Antenna '18446744073709551618'"},
    };
    for (const Case& c : cases) {
        // The rows have no labels, so the trace shows the 30 characters before "<Rotors>", where
        // the Antenna element ends. "</Antenna>" takes 10 of them, which leaves room for the
        // longest value, of 20 digits.
        SCOPED_TRACE(c.bytes.substr(c.bytes.find("<Rotors>") - 30, 30));
        const ParsedPacket p = ParseRadioInfo(c.bytes);
        // The reading stands: only where the logger chooses is a bad Antenna a faulty packet.
        ASSERT_TRUE(p.info) << p.why;
        EXPECT_EQ(p.antennaWhy.rfind(c.why, 0), 0u) << p.antennaWhy;
        // An empty prefix matches any text, so the check above proves nothing for the good rows.
        // This one makes sure that a complaint is there exactly when the row expects one.
        EXPECT_EQ(p.antennaWhy.empty(), *c.why == '\0') << p.antennaWhy;
        EXPECT_EQ(p.info->antenna.value_or(-1), c.antenna);
        // The frequency must come through whatever the antenna field holds: 1407400 tens of Hz.
        EXPECT_EQ(p.info->txHz, 14074000);
    }
}

}  // namespace
}  // namespace ctl

// The help text as plain lines, in the terminal's style and in the Win32 edit control's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afxtext.h"

namespace {

TEST(HelpText, TerminalStyleWrapsAndAlignsColumns) {
    const char* html =
        "<h3>Switch 1.0</h3><p>Picks an   antenna.</p>"
        "<ul><li><b>Auto Port</b> looks for the switch on every port and then watches it.</li>"
        "<li>Save &amp; go</li></ul>"
        "<table border='1'><tr><th>Port</th><th>Device</th></tr>"
        "<tr><td>Com1 - Com8</td><td>/dev/ttyUSB0</td></tr></table>"
        "<p>&lt;none&gt; &#65;&#x42;</p>";
    const std::vector<std::string> expected = {
        "Switch 1.0",
        "",
        "Picks an antenna.",
        "",
        "- Auto Port looks for the switch on",
        "  every port and then watches it.",
        "- Save & go",
        "",
        "Port         Device",
        "Com1 - Com8  /dev/ttyUSB0",
        "",
        "<none> AB",
    };
    EXPECT_EQ(afx::HelpLines(html, {36, "- ", false}), expected);
}

// A skin's keys after the text; a row too wide wraps its last cell under its column.
TEST(HelpText, KeysFollowTheTextInAColumnOfTheirOwn) {
    const afx::KeyHelp keys[] = {
        {"Tab", "moves the focus"},
        {"Esc & q", "end the program at once, whatever has the focus"},
    };
    const std::vector<std::string> expected = {
        "Picks an antenna.",
        "",
        "Keys.",
        "",
        "Key      Does",
        "Tab      moves the focus",
        "Esc & q  end the program at once,",
        "         whatever has the focus",
    };
    EXPECT_EQ(afx::HelpLines(afx::WithKeys("<p>Picks an antenna.</p>", keys), {34, "- ", false}),
              expected);
}

TEST(HelpText, EditControlStyleUnwrappedWithTabbedCells) {
    // As the Win32 skin hands it to its edit control: CR LF after each line.
    const auto plainText = [](const char* html) {
        std::string text;
        for (const std::string& line : afx::HelpLines(html, {0, "  - ", true})) {
            text += line + "\r\n";
        }
        return text;
    };
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<h3>Title</h3><p>One  two\nthree.</p>", "Title\r\n\r\nOne two three.\r\n"},
        {"<ul><li><b>A</b> is a</li><li>B</li></ul>", "  - A is a\r\n  - B\r\n"},
        {"<table><tr><th>Port</th><th>Device</th></tr><tr><td>Com1</td><td>x</td></tr></table>",
         "Port\tDevice\r\nCom1\tx\r\n"},
        {"<p>COM &amp; LPT &lt;1&gt;</p>", "COM & LPT <1>\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plainText(c.html), c.text) << c.html;
    }
}

}  // namespace

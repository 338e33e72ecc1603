// The help window's text (F1). Each skin adds its keys and the version after it.
#include "resource.h"

extern const char* const kHelpText;
// One string made of adjacent literals, which the compiler joins; the preprocessor picks the
// paragraph on ports for Windows or for other systems. The only semicolon stands after the last
// literal, so a piece added inside a branch must not end with one. The text is HTML, hence the
// escaped ampersand. The port table repeats by hand the mapping described at ResolvePortPath, for
// example Com9 as /dev/ttyACM0, and the directory rules repeat those at kPortDirVariable. A change
// to either has to be made here as well, since nothing checks that they agree.
const char* const kHelpText =
    "<h3>Quorvan Control Utility</h3>"
    "<p>Operates a four-port antenna switch attached by USB, which the computer sees as a serial "
    "port (9600 baud, 8 data bits, no parity, one stop bit).</p>"
    "<ul>"
    "<li><b>Auto Port</b> looks for the switch on the ports Com1 to Com16, reads its band map "
    "and then watches its status every half second.</li>"
    "<li><b>Ant 1</b> to <b>Ant 4</b> connect that antenna, <b>Disconnect All</b> connects none, "
    "<b>Band Control</b> lets the switch choose the antenna by the band the radio reports.</li>"
    "<li>The band rows (160M to 10M) choose an antenna for each band; <b>Save</b> stores them, "
    "with the mode, in the switch.</li>"
    "<li><b>Data</b> shows the active antenna, the band, the power indication and whether the "
    "switch answers.</li>"
    "</ul>"
#ifdef _WIN32
    "<p><b>Ports.</b> Com1 to Com16 are the computer's own COM ports. The switch's USB adapter "
    "shows its number in the Device Manager, under Ports (COM &amp; LPT). A port that another "
    "program holds is not used.</p>"
#else
    "<p><b>Ports.</b> Com1 to Com16 are these devices:</p>"
    "<table border='1' cellpadding='3' cellspacing='0'>"
    "<tr><th>Port</th><th>Device</th></tr>"
    "<tr><td>Com1 - Com8</td><td>/dev/ttyUSB0 - /dev/ttyUSB7</td></tr>"
    "<tr><td>Com9 - Com12</td><td>/dev/ttyACM0 - /dev/ttyACM3</td></tr>"
    "<tr><td>Com13 - Com16</td><td>/dev/ttyS0 - /dev/ttyS3</td></tr>"
    "</table>"
    "<p>When the environment variable <code>QUORVAN_PORT_DIR</code> is set, ComN is "
    "<code>$QUORVAN_PORT_DIR/comN</code> instead, and nothing else: a link to the device, for "
    "example <code>ln -s /dev/serial/by-id/usb-... $QUORVAN_PORT_DIR/com3</code>. The directory "
    "must belong to you or root and be writable by nobody else, and each link in it must belong to "
    "you or root; otherwise its ports are not used. The program's own terminal is never a "
    "port.</p>"
    "<p>To open serial ports your user must be in the <code>dialout</code> group "
    "(<code>sudo adduser $USER dialout</code>, then log in again). A port that another program "
    "holds is not used.</p>"
#endif
    "<p><b>Wire trace.</b> When the environment variable <code>QUORVAN_TRACE</code> names a file, "
    "the program appends a line to it for every exchange with the switch: the time, the port, the "
    "bytes sent and received, how it ended and how long it took. Send it along when you ask for "
    "help with a switch.</p>";

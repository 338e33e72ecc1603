// serve --mqtt without TLS: the Windows build's libmosquitto is compiled without it.
#include "serve_mqtt.h"

namespace ctl::serve {

bool MqttTlsRefused(std::string& error) {
    error = "this build has no TLS: mqtts:// is not for it (mqtt:// on a trusted network)";
    return true;
}

bool UseMqttTls(mosquitto*) {
    return false;
}

}  // namespace ctl::serve

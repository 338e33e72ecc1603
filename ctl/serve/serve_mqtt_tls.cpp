// serve --mqtt's TLS (mqtts://), with OpenSSL: the broker's certificate checked against the
// system's authorities and its name, as any TLS client does.
#include <mosquitto.h>

#include "serve_mqtt.h"

namespace ctl::serve {

bool MqttTlsRefused(std::string&) {
    return false;
}

bool UseMqttTls(mosquitto* client) {
    return mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1) == MOSQ_ERR_SUCCESS &&
           mosquitto_tls_opts_set(client, 1, nullptr, nullptr) == MOSQ_ERR_SUCCESS;
}

}  // namespace ctl::serve

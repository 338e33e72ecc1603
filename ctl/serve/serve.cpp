#include "serve.h"

#include <chrono>
#include <memory>
#include <thread>

#include "client.h"
#include "serve_follow.h"
#include "serve_mqtt.h"
#include "serve_net.h"
#include "serve_platform.h"

namespace ctl {
namespace {

using namespace serve;

// A stop that has not finished by then ends at once, the port given back all the same.
constexpr auto kStopTime = std::chrono::seconds(5);

// The token for a listen address that is not loopback; false when it cannot be had (said).
bool TokenFor(const Options& options, Site& site) {
    if (IsLoopback(site.listen.host)) {
        return true;
    }
    const std::string path = options.tokenFile.value_or(DefaultTokenPath());
    if (path.empty()) {
        Fail("",
             "serve: no place for the token (neither XDG_CONFIG_HOME nor HOME is set): "
             "give --token-file FILE");
        return false;
    }
    bool made = false;
    std::string error;
    if (!LoadToken(path, site.token, made, error)) {
        Fail("", "serve: " + error);
        return false;
    }
    if (made) {
        Fail("", "serve: a new token in " + path);
    }
    return true;
}

// The address to open, the token in it where one is needed.
std::string Address(const Site& site) {
    const std::string& host = site.listen.host;
    const bool any = host == "0.0.0.0" || host == "::";
    std::string address =
        PageAddress(site.listen, any && !site.machineName.empty() ? site.machineName : host);
    return site.token.empty() ? address : address + "?token=" + site.token;
}

// The page's server, listening; none for --listen none, or with the exit code when it cannot be.
std::unique_ptr<Server> StartServer(const Options& options, Site& site, SwitchWorker& worker,
                                    EventHub& hub, int& failed) {
    failed = kExitOk;
    if (options.listen == "none") {
        return nullptr;
    }
    std::string portText;
    SplitHostPort(options.listen, site.listen.host, portText);  // checked with the command line
    site.listen.port = std::stoi(portText);
    site.listen.tls = options.cert.has_value();
    site.machineName = MachineName();
    std::unique_ptr<Transport> transport;
    if (!TokenFor(options, site) || !(transport = MakeTransport(options))) {
        failed = kExitUsage;
        return nullptr;
    }
    auto server = std::make_unique<Server>(site, worker, hub, std::move(transport));
    if (!server->Listen(site.listen.host, site.listen.port)) {
        Fail("", "serve: cannot listen on " + options.listen);
        failed = kExitPort;
        return nullptr;
    }
    return server;
}

}  // namespace

int RunServe(const Options& options, std::optional<std::string> port, const AntennaNames& names) {
    InstallStopHandlers();
    MqttSettings mqtt;
    std::string error;
    if (options.mqtt && !MqttSettingsOf(options, port, mqtt, error)) {
        Fail("", "serve: " + error);
        return kExitUsage;
    }
    if (options.haRemove) {
        return RemoveDiscovery(mqtt);
    }
    Site site;
    EventHub hub;
    SwitchWorker worker(std::move(port), names, hub);
    std::unique_ptr<ServeFollow> follow = ServeFollow::Make(options, names, worker);
    if (follow && !follow->Open(error)) {
        Fail("", "serve: " + error);
        return kExitUsage;
    }
    int failed = kExitOk;
    std::unique_ptr<Server> server = StartServer(options, site, worker, hub, failed);
    if (failed != kExitOk) {
        return failed;
    }
    std::optional<MqttLink> link;
    if (options.mqtt && !link.emplace(mqtt, worker, hub).Start()) {
        return kExitUsage;
    }
    worker.Start();
    if (server) {
        server->Start();
        WriteOut(Address(site) + "\n");
    }
    if (follow) {
        follow->Start();
    }
    while (!g_stop) {
        SleepFor(200);
    }
    // A clean stop: no new connection, the streams end, the exchange under way finishes.
    std::thread([] {
        std::this_thread::sleep_for(kStopTime);
        EndNow(128 + StopSignal());
    }).detach();
    if (server) {
        server->Close();
    }
    hub.CloseAll();
    if (follow) {
        follow->Join();  // its last command answered while the worker still runs
    }
    worker.Stop();
    if (link) {
        link->Stop();
    }
    if (server) {
        server->Finish();
    }
    return StopSignal() != 0 ? 128 + StopSignal() : kExitOk;
}

}  // namespace ctl

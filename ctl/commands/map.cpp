// quorvan-ctl map and map set: the band map read, or stored and read back.
#include <string>

#include "client.h"
#include "commands.h"

namespace ctl {

// Serves both commands. map set reads first as well, since its settings may name just some of the
// bands while StoreMap is handed a whole map.
int Map(const Options& options, const std::string& portName, const AntennaNames& names) {
    SwitchMap map;
    std::string why;
    const MapRead read = ReadMap(portName, map, why);
    if (read != MapRead::Ok) {
        Fail(portName, why);
        return read == MapRead::NotOpened ? kExitPort : kExitAnswer;
    }
    if (options.command == Command::Map) {
        WriteOut(options.json ? MapJson(map, portName, names) + "\n" : MapText(map, names));
        return kExitOk;
    }
    // Starting from the map just read leaves the antennas of unnamed bands as they were.
    SwitchMap wanted = map;
    ApplyMapSettings(wanted, options.mapSettings, why, &names);  // checked before the port
    SwitchMap held;
    switch (StoreMap(portName, wanted, held, why)) {
        case MapStore::Ok:
            WriteOut(MapText(held, names));
            return kExitOk;
        case MapStore::NotOpened:
            Fail(portName, why);
            return kExitPort;
        case MapStore::NotHeld:
            // The map the switch reports goes to stdout even though the store failed, so the user
            // sees what is in force; the reason follows on stderr.
            WriteOut(MapText(held, names));
            Fail(portName, why);
            return kExitAnswer;
        case MapStore::NoWholeAnswer:
            break;
    }
    Fail(portName, why);
    return kExitAnswer;
}

}  // namespace ctl

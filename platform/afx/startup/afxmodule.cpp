/*
 * Loads the window skin's shared library at run time and hands back its entry function.
 * LoadWindowSkin builds two candidate paths from the folder of the running executable, opens the
 * first that exists and looks up the entry in it. Each failure returns nullptr with the reason in
 * `why`, which success leaves untouched.
 */
#include "afxmodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#ifndef QUORVAN_WINDOW_SKIN_DIR
#error QUORVAN_WINDOW_SKIN_DIR (the module's folder relative to the program's) must be defined
#endif

namespace afx {

namespace {

constexpr char kModuleName[] = "libquorvan-qt.so";

std::string ExecutableDir() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    // readlink writes no terminating zero, so the length comes from n.
    const std::string path(buffer, static_cast<std::size_t>(n));
    // Keeps the slash, so names can be appended directly: "/opt/bin/app" gives "/opt/bin/".
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

WindowSkinEntry LoadWindowSkin(std::string& why) {
    const std::string dir = ExecutableDir();
    if (dir.empty()) {
        why = "the program's own folder is unknown";
        return nullptr;
    }
    const std::string installed =
        std::filesystem::path(dir + QUORVAN_WINDOW_SKIN_DIR + "/" + kModuleName)
            .lexically_normal()
            .string();
    const std::string beside = dir + kModuleName;
    // Only these two, each an absolute path: never a search of LD_LIBRARY_PATH or the cache.
    void* module = nullptr;
    for (const std::string& path : {installed, beside}) {
        if (access(path.c_str(), F_OK) != 0) {
            continue;
        }
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A file that exists but fails to load ends the search, so its error is reported and not
        // hidden by the second path.
        if (module == nullptr) {
            const char* error = dlerror();
            why = error != nullptr ? error : path + " cannot be loaded";
            return nullptr;
        }
        break;
    }
    if (module == nullptr) {
        why = "the window's module " + installed + " is missing";
        return nullptr;
    }
    auto* entry = reinterpret_cast<WindowSkinEntry>(dlsym(module, kWindowSkinEntry));
    if (entry == nullptr) {
        why = std::string(kModuleName) + " has no " + kWindowSkinEntry;
    }
    return entry;
}

}  // namespace afx

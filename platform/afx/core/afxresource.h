// Resources as the program carries them: dialog templates, icons and the version block. The
// program hands them to the framework at start-up (RegisterModuleResources, before AfxWinMain).
#pragma once

#include <cstdint>
#include <span>

#include "winapi.h"

// The framework's help command (F1).
#define ID_HELP 0xE146u
// Group boxes and labels: the id resource headers give them (windows.h has none).
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

namespace afx {

enum class ControlKind { PushButton, DefPushButton, GroupBox, Static, AutoRadio };

struct ControlTemplate {
    int id;  // IDC_STATIC (-1) for group boxes and labels
    ControlKind kind;
    const char* text;
    DWORD style;  // WS_GROUP, WS_TABSTOP, WS_DISABLED, SS_CENTER (WS_CHILD | WS_VISIBLE implied)
    int x, y, cx, cy;  // dialog units
    // For assistive technology, where the text does not say it: a name that replaces an empty
    // text, and a description.
    const char* accessibleName = nullptr;
    const char* accessibleDescription = nullptr;
};

struct DialogTemplate {
    UINT id;
    const char* title;
    int x, y, cx, cy;  // dialog units
    const char* fontFace;
    int pointSize;
    DWORD style;
    DWORD exStyle;
    std::span<const ControlTemplate> controls;
};

// A 256-colour icon image: a palette of 0xAARRGGBB colours and one palette index a pixel, row by
// row from the top.
struct IconImage {
    int width, height;
    std::span<const std::uint32_t> palette;
    std::span<const std::uint8_t> pixels;
};

struct IconResource {
    UINT id;
    std::span<const IconImage> images;
};

struct VersionInfo {
    WORD fileVersion[4];
    WORD productVersion[4];
    const char* fileVersionText;     // "M, m, p, b"
    const char* productVersionText;  // "M, m, p, b"
    const char* companyName;
    const char* fileDescription;
    const char* productName;
    const char* legalCopyright;
};

struct ModuleResources {
    std::span<const DialogTemplate* const> dialogs;
    std::span<const IconResource* const> icons;
    const VersionInfo* version;
    // The help window's text (HTML); may be left out.
    const char* helpText = nullptr;
};

// The program's resources from now on (the tables they name must outlive their use). A program
// that registers none has no dialog, no icon, no version and no help.
void RegisterModuleResources(const ModuleResources& resources);

const DialogTemplate* FindDialogTemplate(UINT id);
const IconResource* FindIcon(UINT id);

}  // namespace afx

// The resources the program registered.
const afx::ModuleResources& AfxModuleResources();

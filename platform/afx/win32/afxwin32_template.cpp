// The Win32 skin's dialog template, built in memory from a dialog's model, and its texts in
// UTF-16.
#include "afxmodel.h"
#include "afxwin32.h"

namespace afx::win32 {

namespace {

// The dialog manager's predefined classes, by atom.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kStaticAtom = 0x0082;

// Appends to a template: words, double words, strings, each in the layout the dialog manager
// reads (little-endian, UTF-16, items on DWORD boundaries).
class TemplateWriter {
  public:
    void Word(WORD w) { bytes_.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Short(int v) { Word(static_cast<WORD>(static_cast<short>(v))); }
    void String(std::string_view text) {
        for (const wchar_t c : Widen(text)) {
            Word(static_cast<WORD>(c));
        }
        Word(0);
    }
    void AlignDword() {
        if (bytes_.size() % 2 != 0) {
            Word(0);
        }
    }
    std::vector<DWORD> Take() {
        AlignDword();
        std::vector<DWORD> out(bytes_.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] =
                static_cast<DWORD>(bytes_[2 * i]) | (static_cast<DWORD>(bytes_[2 * i + 1]) << 16);
        }
        return out;
    }

  private:
    std::vector<WORD> bytes_;
};

DWORD KindStyle(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
            return BS_PUSHBUTTON;
        case ControlKind::DefPushButton:
            return BS_DEFPUSHBUTTON;
        case ControlKind::GroupBox:
            return BS_GROUPBOX;
        case ControlKind::AutoRadio:
            return BS_AUTORADIOBUTTON;
        case ControlKind::Static:
            return 0;  // SS_LEFT or SS_CENTER come with the template's style
    }
    return 0;
}

}  // namespace

// ---- Texts -------------------------------------------------------------------------------------

std::wstring Widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

// ---- The template ------------------------------------------------------------------------------

std::vector<DWORD> BuildDialogTemplate(const ControlModel& model) {
    const DialogTemplate& d = model.Dialog();
    TemplateWriter t;
    t.Word(1);       // dlgVer
    t.Word(0xFFFF);  // signature: the extended form
    t.Dword(0);      // help id
    t.Dword(d.exStyle);
    t.Dword((d.style & ~static_cast<DWORD>(WS_VISIBLE)) | DS_SETFONT);
    t.Word(static_cast<WORD>(model.Count()));
    t.Short(d.x);
    t.Short(d.y);
    t.Short(d.cx);
    t.Short(d.cy);
    t.Word(0);  // no menu
    t.Word(0);  // the dialog class
    t.String(d.title);
    t.Word(static_cast<WORD>(d.pointSize));
    t.Word(0);       // weight
    t.Word(0x0100);  // italic 0, character set 1 (the default one), as two bytes
    t.String(d.fontFace);
    for (int i = 0; i < model.Count(); ++i) {
        const ControlTemplate& c = model.Source(i);
        t.AlignDword();
        t.Dword(0);  // help id
        t.Dword(0);  // extended style
        t.Dword(WS_CHILD | WS_VISIBLE | c.style | KindStyle(c.kind));
        t.Short(c.x);
        t.Short(c.y);
        t.Short(c.cx);
        t.Short(c.cy);
        t.Dword(static_cast<DWORD>(c.id));
        t.Word(0xFFFF);
        t.Word(c.kind == ControlKind::Static ? kStaticAtom : kButtonAtom);
        t.String(model.Text(i));
        t.Word(0);  // no creation data
    }
    return t.Take();
}

}  // namespace afx::win32

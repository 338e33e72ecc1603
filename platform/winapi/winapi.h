// The subset of the Win32 API that the utility is written against. On Windows the system's own
// headers serve; elsewhere these declarations are implemented on POSIX (serial over termios) and,
// for the window calls, by whatever window system registers itself (see SetWindowSystem).
#pragma once

#ifdef _WIN32
#include <windows.h>
// windows.h spells these calls as macros for their -A or -W form; the framework has members of
// these names. Once windows.h has been read its guard keeps the macros away, whichever header
// came first.
#undef SendMessage
#undef LoadIcon
#undef DispatchMessage
#else

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Handles are opaque values, never pointers to live objects: a stale or closed handle is simply
// unknown to its table and fails with ERROR_INVALID_HANDLE.
using HANDLE = void*;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// Win32's own spelling of its handle types.
// NOLINTBEGIN(bugprone-reserved-identifier)
struct HWND__;
using HWND = HWND__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HDC__;
using HDC = HDC__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
// NOLINTEND(bugprone-reserved-identifier)

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;

// CreateFileA
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u

// Error codes (the documented Win32 values)
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_FAULT 29u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DIRECTORY 267u
#define ERROR_BAD_DEVICE 1200u
#define ERROR_DEVICE_NOT_CONNECTED 1167u

// DCB
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2
#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define DTR_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define RTS_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_TOGGLE 0x03

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
using LPDCB = DCB*;

#define MAXDWORD 0xFFFFFFFFu

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

// What ClearCommError reports. Here only cbInQue (the bytes received and not yet read) is kept
// up; everything else reads 0, as does the error word: this layer latches no line errors.
struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPVOID lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- Window calls -------------------------------------------------------------------------------

#define WM_SETICON 0x0080u
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_ICONERASEBKGND 0x0027u
#define WM_QUERYDRAGICON 0x0037u
#define WM_COMMAND 0x0111u
#define WM_TIMER 0x0113u
#define WM_INITDIALOG 0x0110u
#define ICON_SMALL 0
#define ICON_BIG 1
#define SM_CXICON 11
#define SM_CYICON 12
#define BN_CLICKED 0

// Window and control styles (the documented Win32 values)
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_EX_APPWINDOW 0x00040000u
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define SS_LEFT 0x0u
#define SS_CENTER 0x1u
#define IDC_STATIC (-1)

#define IDOK 1
#define IDCANCEL 2

#define MB_OK 0x00000000u
#define MB_ICONEXCLAMATION 0x00000030u

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// "MAKEINTRESOURCE": a small integer id passed where a name is expected.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define SendMessage SendMessageA
BOOL IsIconic(HWND hWnd);
int GetSystemMetrics(int nIndex);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
#define LoadIcon LoadIconA

#endif  // _WIN32

namespace winapi {

// The window calls of the framework's windows. On POSIX the global calls above are answered by
// the window system that the framework registers; without one they fail (ERROR_INVALID_HANDLE)
// and SetTimer returns 0. On Windows the globals are user32's, which knows nothing of the
// framework's handles: the framework calls its window system directly.
class WindowSystem {
  public:
    virtual ~WindowSystem() = default;
    virtual UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse) = 0;
    virtual BOOL KillTimer(HWND hWnd, UINT_PTR id) = 0;
    virtual LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual BOOL IsIconic(HWND hWnd) = 0;
    virtual int GetSystemMetrics(int index) = 0;
    virtual BOOL GetClientRect(HWND hWnd, LPRECT rect) = 0;
    virtual BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) = 0;
    virtual HICON LoadIcon(HINSTANCE instance, LPCSTR name) = 0;
};

#ifndef _WIN32
// Returns the one that was registered before.
WindowSystem* SetWindowSystem(WindowSystem* system);
#endif

}  // namespace winapi

#ifndef _WIN32
#include <string>

namespace winapi {

// The environment variable that pins ComN to $QUORVAN_PORT_DIR/comN. CreateFileA refuses
// (ERROR_ACCESS_DENIED) a port there when the directory is writable by group or others or
// belongs to a user other than this one or root, or when the port's entry belongs to another.
inline constexpr const char* kPortDirVariable = "QUORVAN_PORT_DIR";

// Where a device path "\\.\ComN" (N = 1 to 16, any case) leads on this system: with
// QUORVAN_PORT_DIR set, $QUORVAN_PORT_DIR/comN and nothing else; otherwise /dev/ttyUSB0-7 for
// Com1-8, /dev/ttyACM0-3 for Com9-12, /dev/ttyS0-3 for Com13-16. A plain absolute path (no
// empty, "." or ".." part, no trailing slash) is itself: CreateFileA opens it as a port in a
// directory of its own, under the port directory's rules. Empty when it names no port.
std::string ResolvePortPath(const char* devicePath);

// For a handler of a fatal signal, just before it ends the process (_exit): gives back every
// port this process has open as it was found (exclusive flag cleared where this layer set it,
// line settings restored) and closes it, so its lock goes. Async-signal-safe: no allocation, no
// lock. Handles open at that moment are dead afterwards.
void ReleasePortsForExit() noexcept;

}  // namespace winapi
#endif

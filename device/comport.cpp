#include "comport.h"

#include "messages.h"
#include "trace.h"

thread_local HANDLE g_hComPort = nullptr;

namespace {

// Whether g_hComPort is a port this process opened and has not closed yet. An Open nested inside
// another exchange (a timer tick inside that exchange's message box) must leave the outer
// exchange's handle alone, so that it can still read from and close its port. Both are the
// thread's: the client's scan probes ports in threads of their own, one exchange each.
thread_local bool g_bPortOpen = false;

// A write that sent at least one byte counts as done; the read follows in every case.
void ReportWriteFailure(BOOL bWrote, DWORD dwWritten) {
    CString strMsg;
    strMsg.Format("Write of length query failed: RC=%d, Bytes Written=%d, Error=%d", bWrote,
                  static_cast<int>(dwWritten), static_cast<int>(GetLastError()));
    ShowDeviceMessage(strMsg);
}

// Empties the receive queue: before a request, what waits there is a late or cut-off answer to
// an earlier one.
void DropWaiting() {
    PurgeComm(g_hComPort, PURGE_RXCLEAR);
}

// What waits in the receive queue after a whole answer, looked at without waiting for more.
DWORD WaitingBehind() {
    DWORD dwErrors = 0;
    COMSTAT stat{};
    return ClearCommError(g_hComPort, &dwErrors, &stat) ? stat.cbInQue : 0;
}

}  // namespace

void CComPort::ReportReadFailure(const ReadOutcome& read) {
    CString strMsg;
    // With bytes behind the answer, what came is longer than an answer.
    strMsg.Format("Read length failed: RC=%d Bytes read=%d, Error=%d ", read.bRead,
                  static_cast<int>(read.dwRead + read.dwBehind), static_cast<int>(read.dwError));
    ShowDeviceMessage(strMsg);
}

CComPort::CComPort(const CString& strPortName) : m_bOk(FALSE), m_strPortName(strPortName) {}

CComPort::~CComPort() = default;

BOOL CComPort::Open() {
    const CString strPath(PortDevicePath(m_strPortName.str()));
    m_bOk = TRUE;
    if (g_bPortOpen) {
        // The one handle is taken: as with a port opened without sharing, this open fails.
        SetLastError(ERROR_SHARING_VIOLATION);
        m_bOk = FALSE;
        devtrace::OpenFailed(m_strPortName);
        return FALSE;
    }
    g_hComPort =
        CreateFileA(strPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (g_hComPort == INVALID_HANDLE_VALUE) {
        m_bOk = FALSE;
        devtrace::OpenFailed(m_strPortName);
        return FALSE;
    }
    g_bPortOpen = true;
    devtrace::Opened(m_strPortName);

    m_bOk = SetupComm(g_hComPort, 128, 128);
    if (m_bOk) {
        m_bOk = GetCommState(g_hComPort, &m_dcb);
    }
    if (m_bOk) {
        m_dcb.BaudRate = 9600;
        m_dcb.ByteSize = 8;
        m_dcb.Parity = NOPARITY;
        m_dcb.StopBits = ONESTOPBIT;
        m_dcb.fAbortOnError = 1;
        m_bOk = SetCommState(g_hComPort, &m_dcb);
    }
    if (m_bOk) {
        m_bOk = GetCommTimeouts(g_hComPort, &m_timeouts);
    }
    if (m_bOk) {
        m_timeouts.ReadIntervalTimeout = 50;
        m_timeouts.ReadTotalTimeoutMultiplier = 10;
        m_timeouts.ReadTotalTimeoutConstant = 950;
        m_timeouts.WriteTotalTimeoutMultiplier = 10;
        m_timeouts.WriteTotalTimeoutConstant = 50;
        m_bOk = SetCommTimeouts(g_hComPort, &m_timeouts);
    }
    if (!m_bOk) {
        devtrace::OpenFailed(m_strPortName);
        Close();
        return FALSE;
    }
    return TRUE;
}

void CComPort::Close() {
    CloseHandle(g_hComPort);
    g_bPortOpen = false;
    devtrace::Released();
}

BOOL CComPort::Exchange(CommandFrame& frame) {
    return ExchangeCounted(frame).Answered() ? TRUE : FALSE;
}

BOOL CComPort::ExchangeWhole(CommandFrame& frame) {
    const BYTE letter = frame[1];
    const ReadOutcome read = ExchangeCounted(frame);
    if (!read.Answered()) {
        return FALSE;  // already reported
    }
    if (read.dwRead < static_cast<DWORD>(kFrameSize)) {
        ReportReadFailure(read);
        return FALSE;
    }
    if (frame[0] != FRAME_START || frame[1] != letter) {
        CString strMsg;
        strMsg.Format("Read answer failed: Start=%02X Command=%02X, Expected=%02X %02X", frame[0],
                      frame[1], FRAME_START, letter);
        ShowDeviceMessage(strMsg);
        return FALSE;
    }
    return TRUE;
}

CComPort::ReadOutcome CComPort::ExchangeCounted(CommandFrame& frame) {
    const auto start = devtrace::Start();
    DropWaiting();
    DWORD dwWritten = 0;
    const BOOL bWrote = WriteFile(g_hComPort, frame.data(), kFrameSize, &dwWritten, nullptr);
    if (!bWrote || dwWritten == 0) {
        ReportWriteFailure(bWrote, dwWritten);
    }

    CommandFrame answer{};
    ReadOutcome read;
    read.bRead = ReadFile(g_hComPort, answer.data(), kFrameSize, &read.dwRead, nullptr);
    // Error code first: the look and the message would change it.
    read.dwError = GetLastError();
    if (read.bRead && read.dwRead == static_cast<DWORD>(kFrameSize)) {
        read.dwBehind = WaitingBehind();
    }
    devtrace::Exchange(start, frame.data(), kFrameSize, bWrote, dwWritten, kFrameSize, read.bRead,
                       answer.data(), read.dwRead, read.dwError);
    if (read.Answered()) {
        frame = answer;
        return read;
    }
    if (read.dwBehind != 0) {
        DropWaiting();
    }
    frame[0] = NO_REPLY;
    ReportReadFailure(read);
    return read;
}

StatusByte CComPort::QueryStatus() {
    const auto start = devtrace::Start();
    DropWaiting();
    const BYTE query = STATUS_QUERY;
    DWORD dwWritten = 0;
    const BOOL bWrote = WriteFile(g_hComPort, &query, 1, &dwWritten, nullptr);
    if (!bWrote || dwWritten == 0) {
        ReportWriteFailure(bWrote, dwWritten);
    }

    BYTE status = 0;
    DWORD dwRead = 0;
    const BOOL bRead = ReadFile(g_hComPort, &status, 1, &dwRead, nullptr);
    const DWORD dwError = GetLastError();
    // A status byte with more behind it is a byte of some frame's answer.
    const bool bAlone = bRead && dwRead == 1 && WaitingBehind() == 0;
    devtrace::Exchange(start, &query, 1, bWrote, dwWritten, 1, bRead, &status, dwRead, dwError);
    if (bAlone) {
        return status;
    }
    PurgeComm(g_hComPort, PURGE_RXCLEAR);
    return NO_REPLY;
}

BOOL CComPort::Probe(int n) {
    if (n >= 1 && n <= kMaxPortNumber) {
        m_strPortName = ComPortName(n);
    }
    if (!Open()) {
        return FALSE;
    }
    const auto start = devtrace::Start();
    DropWaiting();
    CommandFrame frame = BuildProbeFrame();
    DWORD dwWritten = 0;
    const BOOL bWrote = WriteFile(g_hComPort, frame.data(), kFrameSize, &dwWritten, nullptr);
    if (!bWrote || dwWritten == 0) {
        devtrace::Exchange(start, frame.data(), kFrameSize, bWrote, dwWritten, 0, TRUE, nullptr, 0,
                           0);
        Close();
        return FALSE;
    }
    CommandFrame answer{};
    DWORD dwRead = 0;
    const BOOL bRead = ReadFile(g_hComPort, answer.data(), kFrameSize, &dwRead, nullptr);
    const DWORD dwError = GetLastError();
    const bool bBehind = bRead && dwRead == static_cast<DWORD>(kFrameSize) && WaitingBehind() != 0;
    devtrace::Exchange(start, frame.data(), kFrameSize, bWrote, dwWritten, kFrameSize, bRead,
                       answer.data(), dwRead, dwError);
    if (bBehind) {
        DropWaiting();
    }
    if (!bRead || dwRead == 0 || bBehind) {
        Close();
        return FALSE;
    }
    Close();
    return answer[1] == CMD_PROBE ? TRUE : FALSE;
}

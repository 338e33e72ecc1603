// One serial exchange with the switch: open the port with the switch's line settings and
// time-outs, write a frame or the status query, read the answer, close. Its messages go through
// the device layer's presenter (messages.h).
#pragma once

#include "afxstr.h"
#include "frames.h"
#include "ports.h"
#include "winapi.h"

// The port that is open, or that was open last, in this thread. Not reset by Close.
extern thread_local HANDLE g_hComPort;

class CComPort {
  public:
    explicit CComPort(const CString& strPortName);
    virtual ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    BOOL Open();
    void Close();
    // Every request starts on an empty receive queue, and an answer with more bytes already
    // waiting behind it when it has been read counts as none (the queue is emptied): a late or
    // cut-off answer to an earlier request must not pass for this one's.
    //
    // Sends the frame and leaves the answer in it; byte 0 becomes NO_REPLY when none came. TRUE
    // when an answer (at least one byte) came: callers must not take byte 0 for the outcome, since
    // a switch may send 0xFF there.
    BOOL Exchange(CommandFrame& frame);
    // Exchange for a command whose answer is taken in: TRUE only for a whole answer (8 bytes,
    // FRAME_START, the letter that was sent). A short or foreign one is reported as the failed
    // read is, so that it is never shown as the switch's own.
    BOOL ExchangeWhole(CommandFrame& frame);
    // NO_REPLY also for a byte with more behind it.
    StatusByte QueryStatus();
    // Probes port ComPortName(n) (n from 1 to kMaxPortNumber; any other n probes the current
    // name). FALSE also for an answer with more behind it.
    BOOL Probe(int n);

    COMMTIMEOUTS m_timeouts;
    DCB m_dcb;
    BOOL m_bOk;
    CString m_strPortName;

  private:
    struct ReadOutcome {
        BOOL bRead = FALSE;
        DWORD dwRead = 0;
        DWORD dwError = 0;
        // Bytes that already waited behind a whole answer when it had been read: it may be
        // another request's, so it is no answer to this one.
        DWORD dwBehind = 0;
        bool Answered() const { return bRead && dwRead > 0 && dwBehind == 0; }
    };
    static ReadOutcome ExchangeCounted(CommandFrame& frame);
    static void ReportReadFailure(const ReadOutcome& read);
};

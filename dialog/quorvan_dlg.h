// The utility's one dialog: the operator's console for the antenna switch.
#pragma once

#include <functional>

#include "afxwin.h"
#include "frames.h"
#include "resource.h"

// The status poll's timer and period.
#define IDT_POLL 101
inline constexpr UINT kPollPeriodMs = 500;

// Set by a successful discovery and by every answered poll, cleared by an unanswered poll; the
// commands refuse to run while it is clear.
extern BOOL g_bDeviceLinked;
// Whether IDT_POLL is set (as far as StartPollTimer and StopPollTimer know).
extern BOOL g_bPollTimerRunning;

class CQuorvanDlg : public CDialog {
  public:
    explicit CQuorvanDlg(CWnd* pParent = nullptr);
    ~CQuorvanDlg() override;

    enum { IDD = IDD_QUORVAN_DIALOG };

    CString m_strPortText;
    CString m_strUsbText;
    int m_nMode;
    BandMap m_nBandAntenna;
    int m_nActiveAntenna;
    CString m_strBandText;
    CString m_strPowerText;
    CString m_strOnOffText;
    HICON m_hIcon;
    CString m_strPortName;

    DECLARE_MESSAGE_MAP()

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnAutoPort();
    afx_msg void OnAnt1();
    afx_msg void OnAnt2();
    afx_msg void OnAnt3();
    afx_msg void OnAnt4();
    afx_msg void OnDisconnectAll();
    afx_msg void OnBandControl();
    afx_msg void OnSave();
    afx_msg void OnTimer(UINT nIDEvent);

    void ReadBandMap();
    void StartPollTimer();
    void StopPollTimer();

  private:
    // A tick without an answer: "Off" and unlinked; the other displays keep what they showed.
    void ShowNoAnswer();
    // The one order of steps in which every command talks to the switch: pull, link test, stop
    // the poll, build the frame, open, exchange, close, (unpack and push), start the poll.
    void RunCommandSequence(const std::function<CommandFrame()>& buildFrame, bool bUseAnswer);
};

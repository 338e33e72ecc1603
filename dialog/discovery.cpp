// Finding the switch, the poll timer's switch, and the command sequence every command follows.
#include "band_map.h"
#include "comport.h"
#include "quorvan_dlg.h"

BOOL g_bDeviceLinked = FALSE;
BOOL g_bPollTimerRunning = FALSE;

void CQuorvanDlg::StartPollTimer() {
    if (!g_bPollTimerRunning) {
        SetTimer(IDT_POLL, kPollPeriodMs, nullptr);
    }
    // Even when SetTimer failed: the next stop and start pair tries again.
    g_bPollTimerRunning = TRUE;
}

void CQuorvanDlg::StopPollTimer() {
    if (g_bPollTimerRunning) {
        KillTimer(IDT_POLL);
    }
    g_bPollTimerRunning = FALSE;
}

void CQuorvanDlg::RunCommandSequence(const std::function<CommandFrame()>& buildFrame,
                                     bool bUseAnswer) {
    UpdateData(TRUE);
    if (!g_bDeviceLinked) {
        AfxMessageBox("No USB communication", MB_OK);
        return;
    }
    // No poll may fall inside the exchange, nor inside the message boxes it can show.
    StopPollTimer();
    CommandFrame frame = buildFrame();
    {
        CComPort port(m_strPortName);
        if (!port.Open()) {
            AfxMessageBox("Setup failed", MB_OK);
        } else {
            // Only a whole answer is the switch's map: anything less would fill the rows with
            // antenna 1, which the next Save would store.
            const BOOL bWhole = bUseAnswer ? port.ExchangeWhole(frame) : port.Exchange(frame);
            port.Close();
            if (bUseAnswer && bWhole) {
                UnpackBandMapReply(frame, m_nBandAntenna, m_nMode);
                UpdateData(FALSE);
            }
        }
    }
    StartPollTimer();
}

void CQuorvanDlg::ReadBandMap() {
    RunCommandSequence(BuildReadBandMapFrame, true);
}

void CQuorvanDlg::OnAutoPort() {
    // A scan that finds nothing must not leave the poll and the commands on the last port tried,
    // where no switch answered.
    const CString strPortBefore = m_strPortName;
    CComPort port(m_strPortName);

    m_strUsbText = "USB Idle";
    m_strPortText = "Searching";
    UpdateData(FALSE);

    for (int n = 1; n <= kMaxPortNumber; ++n) {
        m_strPortName = ComPortName(n);
        if (port.Probe(n)) {
            m_strUsbText = "USB Active";
            m_strPortText = m_strPortName;
            UpdateData(FALSE);
            g_bDeviceLinked = TRUE;
            ReadBandMap();
            StartPollTimer();
            return;
        }
    }

    m_strUsbText = "USB Idle";
    m_strPortText = "--------";
    UpdateData(FALSE);
    m_strPortName = strPortBefore;
    AfxMessageBox("Com port not found", MB_OK);
}

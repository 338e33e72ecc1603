// The status poll: every tick of IDT_POLL asks the switch for its status byte and shows it.
#include "comport.h"
#include "quorvan_dlg.h"

void CQuorvanDlg::OnTimer(UINT nIDEvent) {
    // The push at the end gives every control back what it showed, the operator's unsaved band
    // rows included.
    UpdateData(TRUE);
    {
        CComPort port(m_strPortName);
        if (!port.Open()) {
            // A port that no longer exists is a switch that is gone, not one that is busy.
            if (GetLastError() == ERROR_FILE_NOT_FOUND) {
                ShowNoAnswer();
                return;
            }
        } else {
            const StatusByte s = port.QueryStatus();
            port.Close();

            if (s == NO_REPLY) {
                ShowNoAnswer();
                return;
            }

            m_strOnOffText = "On";
            g_bDeviceLinked = TRUE;

            const int c = StatusModeCode(s);
            const int v = (c == 0) ? 4 : c - 1;
            if (c <= 5) {
                m_nActiveAntenna = v;
            }
            // With the flag set the mode bits name the active antenna only.
            if (!StatusFlag(s)) {
                m_nMode = v;
            }

            m_strPowerText = "Normal";
            const int b = StatusBandCode(s);
            if (b == 0) {
                m_strBandText = "--------";
                m_strPowerText = "Low";
            } else if (b <= kBandCount) {
                m_strBandText = GetBandName(b);
            } else {
                // Codes the table does not name (a decoder's 6 m and above): no band of ours.
                m_strBandText = "--------";
            }
            UpdateData(FALSE);
        }
    }
    CDialog::OnTimer(nIDEvent);
}

void CQuorvanDlg::ShowNoAnswer() {
    m_strOnOffText = "Off";
    UpdateData(FALSE);
    g_bDeviceLinked = FALSE;
}

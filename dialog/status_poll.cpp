// The status poll: every tick of IDT_POLL asks the switch for its status byte and shows it.
#include "comport.h"
#include "quorvan_dlg.h"

void CQuorvanDlg::OnTimer(UINT nIDEvent) {
    // The push at the end gives every control back what it showed, the operator's unsaved band
    // rows included.
    UpdateData(TRUE);
    {
        CComPort port(m_strPortName);
        if (port.Open()) {
            const StatusByte s = port.QueryStatus();
            port.Close();

            if (s == NO_REPLY) {
                m_strOnOffText = "Off";
                UpdateData(FALSE);
                g_bDeviceLinked = FALSE;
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
            }
            UpdateData(FALSE);
        }
    }
    CDialog::OnTimer(nIDEvent);
}

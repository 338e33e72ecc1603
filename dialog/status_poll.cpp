// The status poll: every tick of IDT_POLL asks the switch for its status byte and shows it.
#include "comport.h"
#include "quorvan_dlg.h"
#include "status.h"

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

            // Each display the byte tells; what it leaves stays as pulled.
            const SwitchStatus status = DecodeStatus(s);
            if (status.activeAntenna) {
                m_nActiveAntenna = *status.activeAntenna;
            }
            if (status.mode) {
                m_nMode = *status.mode;
            }
            m_strPowerText = status.power;
            m_strBandText = status.band;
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

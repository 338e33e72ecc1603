// The operator's commands: the six mode radios and Save.
#include "quorvan_dlg.h"

// The click has already selected the radio; the pull takes it into m_nMode.
void CQuorvanDlg::OnAnt1() {
    RunCommandSequence([] { return BuildSelectAntennaFrame(1); }, false);
}
void CQuorvanDlg::OnAnt2() {
    RunCommandSequence([] { return BuildSelectAntennaFrame(2); }, false);
}
void CQuorvanDlg::OnAnt3() {
    RunCommandSequence([] { return BuildSelectAntennaFrame(3); }, false);
}
void CQuorvanDlg::OnAnt4() {
    RunCommandSequence([] { return BuildSelectAntennaFrame(4); }, false);
}
void CQuorvanDlg::OnDisconnectAll() {
    RunCommandSequence([] { return BuildSelectAntennaFrame(0); }, false);
}
void CQuorvanDlg::OnBandControl() {
    RunCommandSequence(BuildBandControlFrame, false);
}

void CQuorvanDlg::OnSave() {
    RunCommandSequence([this] { return BuildStoreBandMapFrame(m_nBandAntenna, m_nMode); }, true);
}

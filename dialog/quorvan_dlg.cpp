// Members, data exchange, first state and painting of the dialog.
#include "quorvan_dlg.h"

// Sets members only, since no window exists yet: -1 means no radio selected. m_strPortName stays
// empty until OnAutoPort tries a port.
CQuorvanDlg::CQuorvanDlg(CWnd* pParent) : CDialog(CQuorvanDlg::IDD, pParent) {
    m_strPortText = "";
    m_strUsbText = "";
    m_nMode = -1;
    m_nBandAntenna.fill(-1);
    m_nActiveAntenna = -1;
    m_strBandText = "";
    m_strPowerText = "";
    m_strOnOffText = "";
    // A shared resource icon: never destroyed.
    m_hIcon = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME));
}

CQuorvanDlg::~CQuorvanDlg() = default;

// UpdateData runs this in both directions: TRUE reads the controls into the members, FALSE writes
// all the members listed here back to the controls.
void CQuorvanDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_PORT_TEXT, m_strPortText);
    DDX_Text(pDX, IDC_USB_TEXT, m_strUsbText);
    DDX_Radio(pDX, IDC_ANT1, m_nMode);
    for (int row = 0; row < kBandCount; ++row) {
        // Each band row is a radio group of four, named by its first button, so row 2 starts at
        // IDC_MAP_160M + 8. The resource ids must keep that spacing.
        DDX_Radio(pDX, IDC_MAP_160M + 4 * row, m_nBandAntenna[row]);
    }
    DDX_Radio(pDX, IDC_ACTIVE_ANT1, m_nActiveAntenna);
    DDX_Text(pDX, IDC_BAND_TEXT, m_strBandText);
    DDX_Text(pDX, IDC_POWER_TEXT, m_strPowerText);
    DDX_Text(pDX, IDC_ONOFF_TEXT, m_strOnOffText);
}

BEGIN_MESSAGE_MAP(CQuorvanDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_AUTO_PORT, OnAutoPort)
ON_BN_CLICKED(IDC_ANT1, OnAnt1)
ON_BN_CLICKED(IDC_ANT2, OnAnt2)
ON_BN_CLICKED(IDC_ANT3, OnAnt3)
ON_BN_CLICKED(IDC_ANT4, OnAnt4)
ON_BN_CLICKED(IDC_DISCONNECT_ALL, OnDisconnectAll)
ON_BN_CLICKED(IDC_BAND_CONTROL, OnBandControl)
ON_BN_CLICKED(IDC_SAVE, OnSave)
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CQuorvanDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    m_strUsbText = "USB Idle";
    m_strPortText = "--------";
    // Selects the first mode radio on screen only; no command goes to the switch.
    m_nMode = 0;
    UpdateData(FALSE);

    // After the push, so the rows show no selection until the first push that follows.
    m_nBandAntenna.fill(0);
    // TRUE leaves it to the framework to place the first focus.
    return TRUE;
}

void CQuorvanDlg::OnPaint() {
    if (IsIconic()) {
        // Built only in this branch, because the base class's OnPaint does its own painting for
        // the other.
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        // The + 1 rounds an odd gap up: a client width of 37 with a 32-pixel icon gives x = 3.
        const int x = (rect.right - rect.left - cxIcon + 1) / 2;
        const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;

        DrawIcon(dc.GetSafeHdc(), x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CQuorvanDlg::OnQueryDragIcon() {
    return m_hIcon;
}

// Resource identifiers of the utility.
#pragma once

#define IDD_QUORVAN_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_AUTO_PORT 1000
#define IDC_PORT_TEXT 1002
#define IDC_USB_TEXT 1007
#define IDC_ANT1 1010
#define IDC_ANT2 1011
#define IDC_ANT3 1012
#define IDC_ANT4 1013
#define IDC_DISCONNECT_ALL 1014
#define IDC_BAND_CONTROL 1015
// The band grid: row r (160M first), column c (antenna c + 1) is IDC_MAP_160M + 4 * r + c.
#define IDC_MAP_160M 1016
#define IDC_SAVE 1057
#define IDC_ACTIVE_ANT1 1058
#define IDC_BAND_TEXT 1062
#define IDC_POWER_TEXT 1063
#define IDC_ONOFF_TEXT 1064

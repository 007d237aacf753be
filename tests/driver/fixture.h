// Resource and control ids of the driver's fixture dialog, shared by
// fixture.rc and fixture.cpp; the self-tests in CMakeLists.txt use the numbers.
#pragma once

#define IDD_FIXTURE 100
#define IDD_INNER 101

#define IDC_EDIT 1001
#define IDC_PRESS 1002
#define IDC_DISABLED 1003
#define IDC_CHECK 1004
#define IDC_LIST 1005
#define IDC_STATUS 1006
#define IDC_COMBO 1007
#define IDC_DATA_LIST 1008
#define IDC_ASK 1009
#define IDC_HIDDEN 1010
#define IDC_ESCAPES 1011
#define IDC_INNER_BUTTON 1101
#define IDC_INNER_TEXT 1102

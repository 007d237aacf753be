// Resource numbers of the stub: dialogs, icons and their controls.
#pragma once

#define IDD_VERIFY 111       // the verification window
#define IDC_VERIFY_TEXT 1030 // its percentage text
#define IDI_STUB 103         // icon group; its one image is icon resource 1

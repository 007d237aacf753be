// resources/, beside the layers: the resource script and the icon. Only
// ui/ and startup/ include this header; it includes nothing.
//
// Resource numbers of the stub: dialogs, icons and their controls.
#pragma once

#define IDI_STUB 103  // icon group; its one image is icon resource 1

#define IDD_FRAME 102      // the wizard frame
#define IDD_LICENSE 103    // page 0 of the install wizard
#define IDD_COMPONENTS 104 // page 1
#define IDD_DIRECTORY 105  // page 2
#define IDD_INSTFILES 106  // page 3, and page 1 of the uninstall wizard
#define IDD_UNINSTALL 107  // page 0 of the uninstall wizard
#define IDD_VERIFY 111     // the verification window
#define IDD_LANGUAGE 112   // the language dialog

// The frame's controls. Next, Cancel and Back are IDOK, IDCANCEL and 3.
#define IDC_BACK 3
#define IDC_PAGE_PLACE 1018  // hidden: marks where pages go
#define IDC_FOOTER 1028

// The pages' controls.
#define IDC_EDIT 1000
#define IDC_BROWSE 1001
#define IDC_PROGRESS 1004
#define IDC_HEADING 1006
#define IDC_DETAILS_LIST 1016
#define IDC_SECTION_LIST 1016  // the components page's check list
#define IDC_INSTALL_TYPES 1017
#define IDC_DIR 1019
#define IDC_SELECT_FOLDER 1020
#define IDC_TYPE_LABEL 1021
#define IDC_LIST_LABEL 1022
#define IDC_SPACE_REQUIRED 1023
#define IDC_SPACE_AVAILABLE 1024
#define IDC_STATUS 1026
#define IDC_SHOW_DETAILS 1027
#define IDC_UNINSTALL_FROM 1029
#define IDC_ACCEPT 1031   // the license page's "I accept the terms"
#define IDC_DECLINE 1032  // and "I do not accept"
#define IDC_RUN_AFTER 1033  // the completed page's "Run ..." check box
#define IDC_VERIFY_TEXT 1030  // the verification window's percentage text
#define IDC_LANGUAGE_PROMPT 4     // the language dialog's text (below 256: a byte in its table)
#define IDC_LANGUAGE_LIST 1035    // and its drop-down list

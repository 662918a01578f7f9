// Resource and control ids, shared by the program and its resource script.
#pragma once

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 129

#define IDC_PORT 1000
#define IDC_COMMAND_SET 1001
#define IDC_START_DOWNLOAD 1002
#define IDC_STATUS 1003
#define IDC_PROGRESS 1004

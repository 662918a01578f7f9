; The Windows installer: the bundle's files under Program Files, shortcuts in
; the Start menu, an entry in Add or Remove Programs, and an uninstaller that
; takes away exactly what was installed (a command set added to samples\ by
; hand stays, with its folder).
;   makensis -DVERSION=1.0.2.0 -DFILES=files.nsh -DOUT=setup.exe flashlyn.nsi
; FILES holds the macros INSTALL_FILES and DELETE_FILES, made from the bundle.
Unicode true
SetCompressor /SOLID lzma
!include "${FILES}"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Flashlyn"
Name "Flashlyn ${VERSION}"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES\Flashlyn"
InstallDirRegKey HKLM "Software\Flashlyn" "InstallDir"
RequestExecutionLevel admin
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Flashlyn"
VIAddVersionKey "FileDescription" "Flashlyn ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Flashlyn developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Flashlyn"
  SetShellVarContext all
  !insertmacro INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Flashlyn" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Flashlyn ${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Flashlyn"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\Flashlyn.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  CreateDirectory "$SMPROGRAMS\Flashlyn"
  ; The dialog lists the command sets of its working folder: the samples'.
  SetOutPath "$INSTDIR\samples"
  CreateShortcut "$SMPROGRAMS\Flashlyn\Flashlyn.lnk" "$INSTDIR\Flashlyn.exe"
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Flashlyn\flashlyn-cli manual.lnk" "$INSTDIR\flashlyn-cli.html"
  CreateShortcut "$SMPROGRAMS\Flashlyn\README.lnk" "$INSTDIR\README.txt"
  CreateShortcut "$SMPROGRAMS\Flashlyn\Uninstall Flashlyn.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Flashlyn\Flashlyn.lnk"
  Delete "$SMPROGRAMS\Flashlyn\flashlyn-cli manual.lnk"
  Delete "$SMPROGRAMS\Flashlyn\README.lnk"
  Delete "$SMPROGRAMS\Flashlyn\Uninstall Flashlyn.lnk"
  RMDir "$SMPROGRAMS\Flashlyn"
  !insertmacro DELETE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
  DeleteRegKey HKLM "Software\Flashlyn"
SectionEnd

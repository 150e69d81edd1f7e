; The Windows installer of Vexmora, built by the vexmora_installer target of the Windows build,
; which passes the version and the files on makensis's command line:
;   VERSION, VEXMORA_EXE, PROBE_EXE, DEVICE_FILE, NOTICES_FILE, SOXR_DLL, OUT_FILE
;
; It installs the programs with the soxr DLL, the Max for Live device file and the licence notices into
; Program Files\Vexmora, a Start menu entry and an uninstaller registered with Windows, and on
; its last page offers to install the device into Live's User Library (Vexmora.exe
; --install-device). A silent install (/S) does that only when asked with /INSTALLDEVICE.
; The uninstaller removes what the installer wrote and nothing else: the user's Music\Vexmora
; and the settings in AppData stay, as does the device copied into Live's User Library.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexmora"
!define SHORTCUT "$SMPROGRAMS\Vexmora.lnk"
!define UNINSTALLER "Uninstall.exe"

Name "Vexmora ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Vexmora"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Vexmora ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Vexmora"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Vexmora ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Vexmora"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Vexmora"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Install the Vexmora device in Ableton Live's User Library"
!define MUI_FINISHPAGE_RUN_FUNCTION InstallDevice

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The device installer runs as the program itself does it; its exit code says whether the device
; reached the User Library. A failure is told, never passed over: a message on the finish page,
; exit code 3 from a silent install.
Function InstallDevice
  ClearErrors
  ExecWait '"$INSTDIR\Vexmora.exe" --install-device' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "The Vexmora device could not be installed in Ableton Live's User Library. Run $\"$INSTDIR\Vexmora.exe$\" --install-device to try again." /SD IDOK
    SetErrorLevel 3
  ${EndIf}
FunctionEnd

; Windows will not open a running program's file for writing, and a running Vexmora would keep
; its files in place: wait until the user quits it, or stop (exit code 2 when silent) with
; nothing changed.
!macro VEXMORA_MUST_NOT_RUN
  ${If} ${FileExists} "$INSTDIR\Vexmora.exe"
    ${Do}
      ClearErrors
      FileOpen $0 "$INSTDIR\Vexmora.exe" a
      ${IfNot} ${Errors}
        FileClose $0
        ${Break}
      ${EndIf}
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Vexmora is running. Quit Vexmora from its tray menu, then choose Retry." /SD IDCANCEL IDRETRY`
        Abort "Vexmora is running."
      ${EndIf}
    ${Loop}
  ${EndIf}
!macroend

Section "Vexmora"
  !insertmacro VEXMORA_MUST_NOT_RUN
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${VEXMORA_EXE}"
  File "${PROBE_EXE}"
  File "${DEVICE_FILE}"
  File "${NOTICES_FILE}"
  File "${SOXR_DLL}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\Vexmora.exe" "" "$INSTDIR\Vexmora.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Vexmora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Vexmora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Vexmora.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; A silent install has no finish page: the switch stands for its checkbox.
  ${If} ${Silent}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/INSTALLDEVICE" $1
    ${IfNot} ${Errors}
      Call InstallDevice
    ${EndIf}
  ${EndIf}
SectionEnd

; Only the files by name, and the folder only when it is then empty: whatever else the user keeps
; there stays.
Section "Uninstall"
  !insertmacro VEXMORA_MUST_NOT_RUN
  SetShellVarContext all
  Delete "$INSTDIR\Vexmora.exe"
  Delete "$INSTDIR\Vexmora Plug-in Probe.exe"
  Delete "$INSTDIR\Vexmora.amxd"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\libsoxr.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

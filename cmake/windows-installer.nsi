; The Windows installer of Vexmora, built by the vexmora_installer target of the Windows build,
; which passes the version and the files on makensis's command line:
;   VERSION, VEXMORA_EXE, PROBE_EXE, DEVICE_FILE, NOTICES_FILE, SOXR_DLL, FONTS_DIR, ICON_FILE,
;   PYTHON, PE_RESOURCES, OUT_FILE
;
; It installs the programs with the soxr DLL, the Inter typeface, the Max for Live device file and
; the licence notices into Program Files\Vexmora, a Start menu entry (a start by the user: the
; window shows) and an uninstaller registered with Windows. Its last page offers to install the
; device into Live's User Library (Vexmora.exe --install-device), whose one line it shows, and to
; start Vexmora. A silent install (/S) installs the device only when asked with /INSTALLDEVICE.
; It refuses to go back to an older version than the one installed. The uninstaller removes what
; the installer wrote and nothing else: the user's Music\Vexmora and the settings in AppData stay,
; as does the device copied into Live's User Library.
;
; Exit codes of a silent run: 0 done; 2 Vexmora is running from the folder (nothing changed);
; 3 the device could not be installed (the programs were); 4 a newer Vexmora is installed
; (nothing changed).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TextFunc.nsh"
!include "WordFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vexmora"
!define SHORTCUT "$SMPROGRAMS\Vexmora.lnk"
!define UNINSTALLER "Uninstall.exe"
; The program's argument for a start by the user: its window shows at once.
!define USER_START "--started-by-user"
!define COPYRIGHT "Copyright (C) Vexmora"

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
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "Vexmora-${VERSION}-setup.exe"
VIAddVersionKey /LANG=1033 "Comments" "Installs Vexmora, its plug-in probe, the Inter typeface and the Vexmora device for Ableton Live."
; The uninstaller is made from this program and would carry its details ("Vexmora 1.0.1 Setup"):
; it gets its own, which fit in the room of these.
!uninstfinalize '"${PYTHON}" "${PE_RESOURCES}" "%1" set-version "CompanyName=Vexmora" "FileDescription=Vexmora Uninstaller" "FileVersion=${VERSION}" "LegalCopyright=${COPYRIGHT}" "OriginalFilename=${UNINSTALLER}" "ProductName=Vexmora" "ProductVersion=${VERSION}"'

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
; Said before anything is done: Setup refuses to work while Vexmora runs.
!define MUI_WELCOMEPAGE_TEXT "Setup will install Vexmora ${VERSION} on this computer.$\r$\n$\r$\nVexmora must not be running while Setup works. If it is, quit it now: right-click its icon in the notification area and choose Quit Vexmora. Setup changes nothing while Vexmora runs.$\r$\n$\r$\nClick Next to continue."
; The device first, so that its result shows before Vexmora's window does.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Install the Vexmora device in Ableton Live's User Library"
!define MUI_FINISHPAGE_RUN_FUNCTION InstallDevice
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start Vexmora"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION StartVexmora

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Going back to an older version would leave the newer one's records and settings to a program
; that does not know them, and Windows would list the older version: refused, nothing changed
; (exit code 4 when silent). The same version again repairs the installation.
Function .onInit
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "${VERSION}" "$0" $1
    ${If} $1 == 2
      MessageBox MB_OK|MB_ICONSTOP "Vexmora $0 is installed, which is newer than the Vexmora ${VERSION} this Setup installs. Setup changed nothing. To go back to ${VERSION}, uninstall Vexmora $0 first (Settings, Apps), then run this Setup again." /SD IDOK
      SetErrorLevel 4
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; The device installer runs as the program itself does it and says in one line where the device
; went or why not; that line is shown, on success and on failure. A failure is never passed over:
; exit code 3 from a silent install.
Function InstallDevice
  nsExec::ExecToStack '"$INSTDIR\Vexmora.exe" --install-device'
  Pop $0
  Pop $1
  ${TrimNewLines} "$1" $1
  ${If} $0 == 0
    MessageBox MB_OK|MB_ICONINFORMATION "$1" /SD IDOK
  ${Else}
    ${If} $1 == ""
      StrCpy $1 "The Vexmora device could not be installed in Ableton Live's User Library."
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION "$1$\r$\n$\r$\nTo try again, run $\"$INSTDIR\Vexmora.exe$\" --install-device." /SD IDOK
    SetErrorLevel 3
  ${EndIf}
FunctionEnd

; Vexmora starts as the user at the desktop, not with Setup's raised rights: Explorer opens the
; Start menu entry, which starts it as the user's own start (its window shows).
Function StartVexmora
  Exec '"$WINDIR\explorer.exe" "${SHORTCUT}"'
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

; The typeface's files, by name, for install and uninstall alike.
!macro VEXMORA_FONTS action
  !insertmacro ${action} "Inter-Regular.otf"
  !insertmacro ${action} "Inter-Medium.otf"
  !insertmacro ${action} "Inter-SemiBold.otf"
  !insertmacro ${action} "Inter-Bold.otf"
!macroend
!macro INSTALL_FONT name
  File "${FONTS_DIR}\${name}"
!macroend
!macro REMOVE_FONT name
  Delete "$INSTDIR\fonts\${name}"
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
  SetOutPath "$INSTDIR\fonts"
  !insertmacro VEXMORA_FONTS INSTALL_FONT
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\Vexmora.exe" "${USER_START}" "$INSTDIR\Vexmora.exe" 0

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

  ; A silent install has no finish page: the switch stands for its first checkbox.
  ${If} ${Silent}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/INSTALLDEVICE" $1
    ${IfNot} ${Errors}
      Call InstallDevice
    ${EndIf}
  ${EndIf}
SectionEnd

; Only the files by name, and the folders only when they are then empty: whatever else the user
; keeps there stays.
Section "Uninstall"
  !insertmacro VEXMORA_MUST_NOT_RUN
  SetShellVarContext all
  Delete "$INSTDIR\Vexmora.exe"
  Delete "$INSTDIR\Vexmora Plug-in Probe.exe"
  Delete "$INSTDIR\Vexmora.amxd"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\libsoxr.dll"
  !insertmacro VEXMORA_FONTS REMOVE_FONT
  RMDir "$INSTDIR\fonts"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

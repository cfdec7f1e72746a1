; The Windows installer of the Quillbarrow Printer Connector, built with NSIS (makensis -WX).
; Per user: no administrator rights, into %LOCALAPPDATA%\Programs. It starts the connector at
; each logon through the launcher (no console window), adds a Start-menu entry and an entry in
; "Apps & features" with its uninstaller, and upgrades in place. Upgrading and uninstalling stop
; the running connector first, since Windows won't replace a running program. The configuration
; in %APPDATA%\Quillbarrow\Printer Connector stays when the connector is uninstalled.
;
; Defines, given by the build (cmake/Install.cmake):
;   APP      the product's name, "Quillbarrow Printer Connector"
;   VERSION  the version, "0.1.0"
;   FILES    the folder holding quillbarrow-connector.exe, quillbarrow-launcher.exe,
;            quillbarrow-preview.exe, README.txt, quillbarrow-local-network-access.reg (the
;            browser policy, for an administrator to import) and docs\ (the user guide and
;            the API reference as HTML, with the files they link to)
;   OUTPUT   the installer to write

!ifndef APP | VERSION | FILES | OUTPUT
  !error "makensis needs -DAPP=..., -DVERSION=..., -DFILES=... and -DOUTPUT=..."
!endif

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!define PUBLISHER "Quillbarrow"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillbarrowPrinterConnector"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The event that the connector waits on (stop_request.hpp); setting it stops the connector.
!define STOP_EVENT "Local\QuillbarrowConnectorStop"
!define EVENT_MODIFY_STATE 0x0002
; How long a stopped connector may take to finish the job it holds before it is ended by force.
!define STOP_WAIT_TENTHS 300

Name "${APP}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${APP} is running and starts each time you log on. Open the point-of-sale page in your browser to pair it and choose its printers."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Stops a running connector and waits until its program can be replaced: first through its stop
; event, so that it ends cleanly, then, if it is still there after STOP_WAIT_TENTHS, by force.
!macro STOP_CONNECTOR prefix
Function ${prefix}StopConnector
  System::Call 'kernel32::OpenEventW(i ${EVENT_MODIFY_STATE}, i 0, w "${STOP_EVENT}") p .r0'
  ${If} $0 != 0
    DetailPrint "Stopping the running connector"
    System::Call 'kernel32::SetEvent(p r0)'
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  StrCpy $1 0
  ${DoWhile} $1 < ${STOP_WAIT_TENTHS}
    Call ${prefix}ConnectorIsGone
    Pop $2
    ${IfThen} $2 == 1 ${|} Return ${|}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  DetailPrint "The connector did not stop in time; ending it"
  nsExec::Exec 'taskkill /F /IM quillbarrow-connector.exe'
  Pop $2
  nsExec::Exec 'taskkill /F /IM quillbarrow-launcher.exe'
  Pop $2
  StrCpy $1 0
  ${DoWhile} $1 < 50
    Call ${prefix}ConnectorIsGone
    Pop $2
    ${IfThen} $2 == 1 ${|} Return ${|}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd

; Pushes 1 when no connector or launcher holds the stop event (the launcher, which shows the
; connector's icon, holds it for as long as it runs and lets go of it last) and neither program
; is in use.
Function ${prefix}ConnectorIsGone
  System::Call 'kernel32::OpenEventW(i ${EVENT_MODIFY_STATE}, i 0, w "${STOP_EVENT}") p .r3'
  ${If} $3 != 0
    System::Call 'kernel32::CloseHandle(p r3)'
    Push 0
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\quillbarrow-connector.exe"
    Push 1
    Return
  ${EndIf}
  ClearErrors
  FileOpen $3 "$INSTDIR\quillbarrow-connector.exe" a
  ${If} ${Errors}
    Push 0
    Return
  ${EndIf}
  FileClose $3
  ${If} ${FileExists} "$INSTDIR\quillbarrow-launcher.exe"
    FileOpen $3 "$INSTDIR\quillbarrow-launcher.exe" a
    ${If} ${Errors}
      Push 0
      Return
    ${EndIf}
    FileClose $3
  ${EndIf}
  Push 1
FunctionEnd
!macroend
!insertmacro STOP_CONNECTOR ""
!insertmacro STOP_CONNECTOR "un."

Section "Install"
  SetShellVarContext current
  Call StopConnector

  ; An upgrade's pages replace the older version's, none of which is kept.
  RMDir /r "$INSTDIR\docs"
  SetOutPath "$INSTDIR"
  ClearErrors
  File "${FILES}\quillbarrow-connector.exe"
  File "${FILES}\quillbarrow-launcher.exe"
  File "${FILES}\quillbarrow-preview.exe"
  File "${FILES}\README.txt"
  File "${FILES}\quillbarrow-local-network-access.reg"
  SetOutPath "$INSTDIR\docs"
  File "${FILES}\docs\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    ; A file still in use. Reporting success would leave the old version there under the new
    ; one's name; the connector is started again, so that the shop isn't left without it.
    Exec '"$INSTDIR\quillbarrow-launcher.exe"'
    SetErrorLevel 2
    Abort "Could not replace the files in $INSTDIR. Close ${APP} and run the installer again."
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\quillbarrow-launcher.exe" "" \
                 "$INSTDIR\quillbarrow-connector.exe" 0 SW_SHOWNORMAL "" "Start ${APP}"
  CreateShortcut "$SMPROGRAMS\${APP} user guide.lnk" "$INSTDIR\docs\user-guide.html" "" "" 0 \
                 SW_SHOWNORMAL "" "The ${APP}'s user guide"
  WriteRegStr HKCU "${RUN_KEY}" "${APP}" '"$INSTDIR\quillbarrow-launcher.exe"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillbarrow-connector.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Exec '"$INSTDIR\quillbarrow-launcher.exe"'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.StopConnector

  DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP} user guide.lnk"
  Delete "$INSTDIR\quillbarrow-connector.exe"
  Delete "$INSTDIR\quillbarrow-launcher.exe"
  Delete "$INSTDIR\quillbarrow-preview.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\quillbarrow-local-network-access.reg"
  ; The folder holds only the pages the installer put there.
  RMDir /r "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The configuration (pairing and printer choices) in %APPDATA% stays for a later install.
SectionEnd

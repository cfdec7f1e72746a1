; The Windows installer of the Quillbarrow Printer Connector, built with NSIS (makensis -WX).
; Per user: no administrator rights, into %LOCALAPPDATA%\Programs. It starts the connector at
; each logon through the launcher (no console window), adds Start-menu entries (the connector,
; its status page and the user guide) and an entry in "Apps & features" with its uninstaller,
; and upgrades in place. The configuration, the pairing and the log in
; %APPDATA%\Quillbarrow\Printer Connector stay when the connector is uninstalled.
;
; An upgrade never leaves a half-replaced version behind, nor the shop without its connector:
; the new files are first unpacked beside the old ones (STAGING) while the old connector keeps
; running. Only then is the connector stopped and each old file moved aside (BACKUP) and the
; new one moved in. A file that can't be moved (another program holds it open) puts every old
; file back; the old connector is started again and setup says which file it was. The
; Start-menu entries and the registry change only once the new files are all in place.
;
; Defines, given by the build (cmake/Install.cmake):
;   APP      the product's name, "Quillbarrow Printer Connector"
;   VERSION  the version, "0.1.0"
;   FILES    the folder whose whole content is installed: quillbarrow-connector.exe,
;            quillbarrow-launcher.exe, quillbarrow-preview.exe, README.txt,
;            quillbarrow-local-network-access.reg (the browser policy, for an administrator
;            to import) and docs\ (the user guide and the API reference as HTML, with the
;            files they link to)
;   ARTWORK  the folder holding the programs' icon, quillbarrow.ico (setup's and the
;            uninstaller's too), and the welcome and finish pages' picture, wizard.bmp
;            (packaging/windows/draw_icon.py draws both)
;   OUTPUT   the installer to write

!ifndef APP | VERSION | FILES | ARTWORK | OUTPUT
  !error "makensis needs -DAPP=..., -DVERSION=..., -DFILES=..., -DARTWORK=... and -DOUTPUT=..."
!endif

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!define PUBLISHER "Quillbarrow"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillbarrowPrinterConnector"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STATUS_URL "http://127.0.0.1:8765/"
; The connector's address, as the socket calls want it: 8765 is 0x223D.
!define AF_INET 2
!define SOCK_STREAM 1
!define IPPROTO_TCP 6
!define PORT_HIGH 0x22
!define PORT_LOW 0x3D
; Where the connector keeps its configuration (with the pairing and the printer choices) and
; its log; never touched here.
!define SETTINGS_DIR "$APPDATA\Quillbarrow\Printer Connector"
; The event that the connector waits on (stop_request.hpp); setting it stops the connector and
; its launcher. It exists while either runs.
!define STOP_EVENT "Local\QuillbarrowConnectorStop"
!define EVENT_MODIFY_STATE 0x0002
; How long a stopped connector may take to finish the job it holds before it is ended by force.
!define STOP_WAIT_TENTHS 300
; The new version's files, unpacked before anything is replaced, and the old version's, moved
; aside while the new ones move in. Both are removed once setup is done.
!define STAGING "$INSTDIR\setup-new-version"
!define BACKUP "$INSTDIR\setup-old-version"
; How often a file is tried before setup gives up on it: a virus scanner reading a file that
; was just written lets go of it within moments.
!define MOVE_TRIES 12
!define MOVE_PAUSE_MS 250
; The uninstaller's helper (see un.onInit), and how long it waits for the uninstaller to end.
!define FINISHER "$TEMP\quillbarrow-connector-uninstall-finish.exe"
!define SYNCHRONIZE 0x00100000
!define FINISH_WAIT_MS 60000

Name "${APP}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
; A file that can't be written while unpacking: Retry or Cancel, never "skip this file".
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

Var InstalledVersion   ; the version found installed, or ""
Var WelcomeText
Var ConnectorStopped   ; 1 while setup has stopped a connector that it must start again
Var Entries            ; the installed folder's entries, as "name|name|..."
Var Entry
Var FailedPath         ; what could not be replaced, or ""
Var MoveFrom
Var MoveTo

!define MUI_ICON "${ARTWORK}\quillbarrow.ico"
!define MUI_UNICON "${ARTWORK}\quillbarrow.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ARTWORK}\wizard.bmp"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "${APP} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "$WelcomeText"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderOnUpgrade
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckChosenFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${APP} ${VERSION} is running, and starts each time you log on.$\r$\n$\r$\nOpen the point-of-sale page in your browser to pair it and choose its printers. The status page, also in the Start menu, shows how the connector and its printers stand."
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Open the status page"
!define MUI_FINISHPAGE_RUN_FUNCTION OpenStatusPage
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${APP} will be stopped and removed from the folder below.$\r$\n$\r$\nIts settings stay in ${SETTINGS_DIR}: the pairing with your Quillbarrow account and the printer choices (config.json), and the log (connector.log). A later install is still paired and keeps its printers; delete that folder to forget them too."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The text of the Retry/Cancel question when unpacking fails ($0 is the file).
FileErrorText "Setup could not write$\r$\n$\r$\n$0$\r$\n$\r$\nThe disk may be full, or another program (such as a virus scanner) may have the file open. Nothing has been replaced yet, and the connector that is installed keeps running.$\r$\n$\r$\nChoose Retry to try again, or Cancel to stop setup." \
              "Setup could not write$\r$\n$\r$\n$0$\r$\n$\r$\nThe disk may be full, or another program (such as a virus scanner) may have the file open. Nothing has been replaced yet, and the connector that is installed keeps running.$\r$\n$\r$\nChoose Retry to try again, or Cancel to stop setup."

; Helpers that both setup and the uninstaller use; `prefix` is "" or "un.".
!macro SHARED_FUNCTIONS prefix
; Pushes 1 when a connector or its launcher runs: the stop event exists.
Function ${prefix}ConnectorRuns
  System::Call 'kernel32::OpenEventW(i ${EVENT_MODIFY_STATE}, i 0, w "${STOP_EVENT}") p .r3'
  ${If} $3 != 0
    System::Call 'kernel32::CloseHandle(p r3)'
    Push 1
  ${Else}
    Push 0
  ${EndIf}
FunctionEnd

; Stops a running connector and waits until its program can be replaced: first through its stop
; event, so that it ends cleanly, then, if it is still there after STOP_WAIT_TENTHS, by force.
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
  Call ${prefix}ConnectorRuns
  Pop $3
  ${If} $3 == 1
    Push 0
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\quillbarrow-connector.exe"
    Push 1
    Return
  ${EndIf}
  Push "$INSTDIR\quillbarrow-connector.exe"
  Call ${prefix}ProgramInUse
  ${If} ${Errors}
    Push 0
    Return
  ${EndIf}
  Push "$INSTDIR\quillbarrow-launcher.exe"
  Call ${prefix}ProgramInUse
  ${If} ${Errors}
    Push 0
  ${Else}
    Push 1
  ${EndIf}
FunctionEnd

; Takes a program's path off the stack and sets the error flag when that program is in use
; (Windows lets no one write to a running program), clearing it otherwise; a program that isn't
; there is not in use.
Function ${prefix}ProgramInUse
  Exch $3
  ClearErrors
  ${If} ${FileExists} $3
    FileOpen $3 $3 a
    ${If} ${Errors}
      Pop $3
      SetErrors
      Return
    ${EndIf}
    FileClose $3
  ${EndIf}
  Pop $3
FunctionEnd

; Takes the first name off $Entries ("a|b|c") into $Entry; $Entry is "" once the list is empty.
; ("|" is never part of a Windows file name.)
Function ${prefix}NextEntry
  StrCpy $Entry ""
  StrCpy $R0 0
  ${Do}
    StrCpy $R1 $Entries 1 $R0
    ${If} $R1 == ""
      StrCpy $Entry $Entries
      StrCpy $Entries ""
      Return
    ${EndIf}
    ${If} $R1 == "|"
      StrCpy $Entry $Entries $R0
      IntOp $R0 $R0 + 1
      StrCpy $Entries $Entries "" $R0
      Return
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

Function .onInit
  SetShellVarContext current
  ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $InstalledVersion == ""
    StrCpy $WelcomeText "Setup will install ${APP} ${VERSION} for you; it needs no administrator rights.$\r$\n$\r$\nThe connector links this computer's printers to the Quillbarrow point-of-sale page in your browser. It runs in the background, without a window, and starts each time you log on."
  ${Else}
    ${VersionCompare} "$InstalledVersion" "${VERSION}" $0
    ${If} $0 == 0
      StrCpy $WelcomeText "Setup will reinstall ${APP} ${VERSION}, the version that is installed."
    ${ElseIf} $0 == 2
      StrCpy $WelcomeText "Setup will upgrade ${APP} from $InstalledVersion to ${VERSION}."
    ${Else}
      StrCpy $WelcomeText "Setup will replace ${APP} $InstalledVersion with the older version ${VERSION}."
    ${EndIf}
    StrCpy $WelcomeText "$WelcomeText$\r$\n$\r$\nIt stops the running connector (after the receipt it may be printing), replaces its programs and starts it again. The pairing, the printer choices and the log stay as they are. If a file can't be replaced, version $InstalledVersion stays installed and running."
  ${EndIf}
FunctionEnd

; An upgrade goes where the installed version is.
Function SkipFolderOnUpgrade
  ${If} $InstalledVersion != ""
  ${AndIf} ${FileExists} "$INSTDIR\quillbarrow-connector.exe"
    Abort
  ${EndIf}
FunctionEnd

; Pushes "" when $INSTDIR may be installed into: it is missing, empty, or an installation of
; the connector. Anything else is someone else's folder, whose files setup would replace.
Function CheckInstallFolder
  ${If} ${FileExists} "$INSTDIR\quillbarrow-connector.exe"
  ${OrIf} ${FileExists} "$INSTDIR\uninstall.exe"
  ${OrIf} ${FileExists} "${BACKUP}\*"
  ${OrIfNot} ${FileExists} "$INSTDIR\*"
    Push ""
    Return
  ${EndIf}
  ${DirState} "$INSTDIR" $0
  ${If} $0 == 1
    Push "$INSTDIR already holds other files. Choose a new or empty folder for ${APP}."
  ${Else}
    Push ""
  ${EndIf}
FunctionEnd

Function CheckChosenFolder
  Call CheckInstallFolder
  Pop $0
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
    Abort
  ${EndIf}
FunctionEnd

; Moves $MoveFrom to $MoveTo, a few times over if it must; sets the error flag when it could not.
Function MoveSoon
  StrCpy $R2 0
  ${Do}
    ClearErrors
    Rename "$MoveFrom" "$MoveTo"
    ${IfNot} ${Errors}
      Return
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 >= ${MOVE_TRIES}
      SetErrors
      Return
    ${EndIf}
    Sleep ${MOVE_PAUSE_MS}
  ${Loop}
FunctionEnd

; Puts "name|name|..." of the folder $0's entries into $Entries.
Function ListFolder
  StrCpy $Entries ""
  FindFirst $1 $2 "$0\*"
  ${DoWhile} $2 != ""
    ${If} $2 != "."
    ${AndIf} $2 != ".."
      ${If} $Entries == ""
        StrCpy $Entries "$2"
      ${Else}
        StrCpy $Entries "$Entries|$2"
      ${EndIf}
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
FunctionEnd

; Moves every old entry in BACKUP back into $INSTDIR, first moving the new one of that name (if
; it got there) back to STAGING: the old version, whole, is where it was.
Function PutOldFilesBack
  Push $Entries
  StrCpy $0 "${BACKUP}"
  Call ListFolder
  ${Do}
    Call NextEntry
    ${IfThen} $Entry == "" ${|} ${Break} ${|}
    ${If} ${FileExists} "$INSTDIR\$Entry"
      StrCpy $MoveFrom "$INSTDIR\$Entry"
      StrCpy $MoveTo "${STAGING}\$Entry"
      Call MoveSoon
    ${EndIf}
    StrCpy $MoveFrom "${BACKUP}\$Entry"
    StrCpy $MoveTo "$INSTDIR\$Entry"
    Call MoveSoon
    ${If} ${Errors}
      DetailPrint "Could not move $MoveFrom back to $MoveTo"
    ${EndIf}
  ${Loop}
  Pop $Entries
FunctionEnd

; A setup that ended halfway through moving files (the computer was switched off) left BACKUP
; behind: while STAGING still holds new files the move did not finish, so the old version goes
; back; otherwise the new one is complete and BACKUP is only left over.
Function FinishEarlierSetup
  ${IfNot} ${FileExists} "${BACKUP}\*"
    Return
  ${EndIf}
  ${DirState} "${STAGING}" $0
  ${If} $0 == 1
    DetailPrint "Putting back the version that an earlier setup did not finish replacing"
    Call StopConnector
    StrCpy $ConnectorStopped 1
    Call PutOldFilesBack
  ${EndIf}
  RMDir /r "${BACKUP}"
FunctionEnd

; Replaces each entry of $INSTDIR that STAGING has anew ($Entries lists them). $FailedPath is ""
; when all are in place, and otherwise names what could not be replaced, with the old version
; put back whole.
Function SwapInNewFiles
  StrCpy $FailedPath ""
  RMDir /r "${BACKUP}"
  CreateDirectory "${BACKUP}"
  Push $Entries
  ${Do}
    Call NextEntry
    ${IfThen} $Entry == "" ${|} ${Break} ${|}
    ${If} ${FileExists} "$INSTDIR\$Entry"
      StrCpy $MoveFrom "$INSTDIR\$Entry"
      StrCpy $MoveTo "${BACKUP}\$Entry"
      Call MoveSoon
      ${If} ${Errors}
        StrCpy $FailedPath "$INSTDIR\$Entry"
        ${Break}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $Entries
  ${If} $FailedPath == ""
    Push $Entries
    ${Do}
      Call NextEntry
      ${IfThen} $Entry == "" ${|} ${Break} ${|}
      StrCpy $MoveFrom "${STAGING}\$Entry"
      StrCpy $MoveTo "$INSTDIR\$Entry"
      Call MoveSoon
      ${If} ${Errors}
        StrCpy $FailedPath "$INSTDIR\$Entry"
        ${Break}
      ${EndIf}
    ${Loop}
    Pop $Entries
  ${EndIf}
  ${If} $FailedPath != ""
    Call PutOldFilesBack
    RMDir "${BACKUP}"
  ${EndIf}
FunctionEnd

Function StartConnector
  Exec '"$INSTDIR\quillbarrow-launcher.exe"'
  StrCpy $ConnectorStopped 0
FunctionEnd

; Pushes 1 when something accepts a connection on 127.0.0.1:8765.
Function ConnectorListens
  StrCpy $5 0
  System::Alloc 1024  ; a WSADATA
  Pop $4
  System::Call 'ws2_32::WSAStartup(i 0x0202, p r4) i .r0'
  System::Free $4
  ${If} $0 == 0
    System::Call 'ws2_32::socket(i ${AF_INET}, i ${SOCK_STREAM}, i ${IPPROTO_TCP}) p .r1'
    ; A sockaddr_in: the family, the port and the address in network order, 8 bytes of zeros.
    System::Call '*(&i2 ${AF_INET}, &i1 ${PORT_HIGH}, &i1 ${PORT_LOW}, &i1 127, &i1 0, &i1 0, &i1 1, &i8 0) p .r2'
    System::Call 'ws2_32::connect(p r1, p r2, i 16) i .r3'
    System::Free $2
    System::Call 'ws2_32::closesocket(p r1)'
    System::Call 'ws2_32::WSACleanup()'
    ${IfThen} $3 == 0 ${|} StrCpy $5 1 ${|}
  ${EndIf}
  Push $5
FunctionEnd

; Waits a few seconds for the connector to listen, so that the browser finds the status page,
; then opens it.
Function OpenStatusPage
  StrCpy $6 0
  ${DoWhile} $6 < 100
    Call ConnectorListens
    Pop $7
    ${IfThen} $7 == 1 ${|} ${Break} ${|}
    Sleep 100
    IntOp $6 $6 + 1
  ${Loop}
  ExecShell "open" "${STATUS_URL}"
FunctionEnd

Section "Install"
  SetShellVarContext current
  StrCpy $ConnectorStopped 0
  Call CheckInstallFolder
  Pop $0
  ${If} $0 != ""
    SetErrorLevel 2
    Abort "$0"
  ${EndIf}
  Call FinishEarlierSetup

  ; The new version, beside the old one, which keeps running meanwhile.
  RMDir /r "${STAGING}"
  SetOutPath "${STAGING}"
  File /r "${FILES}\*.*"
  ClearErrors
  WriteUninstaller "${STAGING}\uninstall.exe"
  ${If} ${Errors}
    SetErrorLevel 2
    Abort "Setup could not write ${STAGING}\uninstall.exe. Nothing has been replaced."
  ${EndIf}
  SetOutPath "$INSTDIR"
  ${GetSize} "${STAGING}" "/S=0K" $R3 $0 $1
  StrCpy $0 "${STAGING}"
  Call ListFolder

  Call StopConnector
  StrCpy $ConnectorStopped 1
  ${Do}
    Call SwapInNewFiles
    ${IfThen} $FailedPath == "" ${|} ${Break} ${|}
    ; The old version is whole again: it runs while the question waits.
    Call StartConnector
    ${GetFileName} "$FailedPath" $2
    ${If} ${FileExists} "$FailedPath\*"
      StrCpy $0 "a file in that folder"
    ${Else}
      StrCpy $0 "that file"
    ${EndIf}
    StrCpy $3 "version $InstalledVersion"
    ${IfThen} $InstalledVersion == "" ${|} StrCpy $3 "the version that was there" ${|}
    DetailPrint "Could not replace $2: another program has $0 open ($FailedPath)"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION|MB_DEFBUTTON2 \
               "Setup could not replace$\r$\n$\r$\n$FailedPath$\r$\n$\r$\nbecause another program has $0 open (a virus scanner, an editor, a window showing it). Nothing was changed: $3 is still installed and running.$\r$\n$\r$\nClose that program, then choose Retry. Or choose Cancel, and run setup again once it is closed." \
               /SD IDCANCEL IDRETRY retry
    RMDir /r "${STAGING}"
    SetErrorLevel 2
    Abort "Not installed: another program has $2 open. Run setup again once it is closed."
  retry:
    Call StopConnector
    StrCpy $ConnectorStopped 1
  ${Loop}
  RMDir /r "${BACKUP}"
  RMDir /r "${STAGING}"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\quillbarrow-launcher.exe" "" \
                 "$INSTDIR\quillbarrow-launcher.exe" 0 SW_SHOWNORMAL "" "Start ${APP}"
  WriteINIStr "$SMPROGRAMS\${APP} status.url" "InternetShortcut" "URL" "${STATUS_URL}"
  WriteINIStr "$SMPROGRAMS\${APP} status.url" "InternetShortcut" "IconFile" \
              "$INSTDIR\quillbarrow-launcher.exe"
  WriteINIStr "$SMPROGRAMS\${APP} status.url" "InternetShortcut" "IconIndex" "0"
  CreateShortcut "$SMPROGRAMS\${APP} user guide.lnk" "$INSTDIR\docs\user-guide.html" "" "" 0 \
                 SW_SHOWNORMAL "" "The ${APP}'s user guide"
  WriteRegStr HKCU "${RUN_KEY}" "${APP}" '"$INSTDIR\quillbarrow-launcher.exe"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillbarrow-launcher.exe,0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R3
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; In place (_?=), so that whoever runs it waits until everything is removed.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" \
              '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the uninstaller removes: exactly what setup put there.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstalledEntries" "$Entries"

  Call StartConnector
SectionEnd

; Setup stopped before its end (Cancel after a failed write): nothing was replaced, and a
; connector that setup stopped runs again.
Function .onInstFailed
  RMDir /r "${STAGING}"
  ${If} $ConnectorStopped == 1
    Call StartConnector
  ${EndIf}
FunctionEnd

; The copy of the uninstaller that finishes an uninstall run in place (below): it waits for the
; uninstaller whose process id it is given to end, then deletes its file and the folder.
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/remove-after=" $1
  ${If} ${Errors}
    Return
  ${EndIf}
  System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2'
  ${If} $2 != 0
    System::Call 'kernel32::WaitForSingleObject(p r2, i ${FINISH_WAIT_MS})'
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
  StrCpy $3 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNotThen} ${FileExists} "$INSTDIR\uninstall.exe" ${|} ${Break} ${|}
    IntOp $3 $3 + 1
    ${IfThen} $3 >= ${MOVE_TRIES} ${|} ${Break} ${|}
    Sleep ${MOVE_PAUSE_MS}
  ${Loop}
  RMDir "$INSTDIR"
  Quit
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.StopConnector

  DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP} status.url"
  Delete "$SMPROGRAMS\${APP} user guide.lnk"
  ; Only what setup put there: the folder may hold nothing else, but it is the user's choice.
  ReadRegStr $Entries HKCU "${UNINSTALL_KEY}" "InstalledEntries"
  ${Do}
    Call un.NextEntry
    ${IfThen} $Entry == "" ${|} ${Break} ${|}
    ${If} $Entry == "uninstall.exe"
      ${Continue}
    ${ElseIf} ${FileExists} "$INSTDIR\$Entry\*"
      RMDir /r "$INSTDIR\$Entry"
    ${Else}
      Delete "$INSTDIR\$Entry"
    ${EndIf}
  ${Loop}
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ; Run in place (_?=), so that its caller waits until the connector, the entries and the
    ; programs are gone. A running program's file can't be deleted, so a copy of this
    ; uninstaller in the temporary folder removes it and the folder the moment this one ends.
    System::Call 'kernel32::GetCurrentProcessId() i .r0'
    ClearErrors
    CopyFiles /SILENT "$EXEPATH" "${FINISHER}"
    ${IfNot} ${Errors}
      Exec '"${FINISHER}" /remove-after=$0 /S _?=$INSTDIR'
    ${EndIf}
  ${EndIf}
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The settings folder (pairing, printer choices, log) stays for a later install.
SectionEnd

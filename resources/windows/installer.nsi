; Kestrova's Windows installer: the files of the zip, installed for the current user without
; administrator rights, with a Start-menu shortcut, an Apps & features entry, a place in .webm's
; "Open with" list and in "Send to", and an uninstaller that removes what it installed and
; nothing else (the user's settings and files, and every other file association, stay).
;
; Built by scripts/make-windows-setup, which passes:
;   VERSION   the program's version, x.y.z          OUTFILE  the setup to write
;   ICON      the program's icon (.ico)             LICENCE  the licence page's text
;   FILES     the generated File commands           UNFILES  the generated removals, deepest first
;   FAST      (optional) stores without compression: for the test setups only
Unicode true
Target amd64-unicode ; a 64-bit program: the setup runs where the program does
!ifdef FAST
  SetCompress off
!else
  SetCompressor /SOLID /FINAL lzma
!endif
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user ; no UAC prompt: everything goes into the user's own folders and keys

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrova"
!define SETTINGS_KEY "Software\Dunmarrow\Kestrova" ; the program's own: never written or removed here
!define MUTEX "KestrovaMutexName"                   ; held by every running copy of the program
!define SYNCHRONIZE 0x00100000
; "Open with" for .webm files, per user: the program's own entry (Explorer's list of programs
; that take .webm) and a file type that the .webm extension lists among the ones it may open
; with. Neither makes Kestrova the default program: .webm's own default value is never written.
!define CLASSES "Software\Classes"
!define APP_KEY "${CLASSES}\Applications\kestrova.exe"
!define PROGID "Kestrova.webm"
!define OPEN_WITH_KEY "${CLASSES}\.webm\OpenWithProgids"
!define SHCNE_ASSOCCHANGED 0x08000000

Name "Kestrova ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kestrova"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Kestrova ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

Var DesktopShortcut ; 1 when the installation has a desktop shortcut

; --- pages ---------------------------------------------------------------------------------
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_LICENSEPAGE_TEXT_TOP "The programs in this package are free software. Scroll down to read the licence."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "You need not accept this licence to use the programs: it sets the terms on which you may copy, change and pass them on."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"

!define MUI_DIRECTORYPAGE_TEXT_TOP "Kestrova will be installed for you alone, in the folder below; no administrator rights are needed. An installed version in this folder is replaced, and your settings are kept. To install elsewhere, click Browse and choose another folder."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_RUN "$INSTDIR\kestrova.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Kestrova"
; The finish page's second box (meant for a readme) offers the desktop shortcut, unticked.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Create a desktop shortcut"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut
!insertmacro MUI_PAGE_FINISH

; The page's text has room for three lines: short enough to keep its last line in a face wider
; than Tahoma 8 pt (Microsoft Sans Serif, Segoe UI, or Wine's fallback).
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Kestrova will be removed from this folder, with its shortcuts and its Open with and Apps && features entries. Your settings and your own files here are kept."
; NSIS's own "Uninstalling from:" is cut to "Uninstalling" in Tahoma: its label is narrow.
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Folder:"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.ConfirmLeave
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; --- version information of the setup and of the uninstaller ---------------------------------
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Kestrova"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Dunmarrow"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) 2026 Dunmarrow"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Installs and removes Kestrova ${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"

; --- shared by the setup and the uninstaller -------------------------------------------------
; Each run writes what it did to a log in the user's temporary folder: in silent mode it is the
; only account of a refusal. The log is UTF-16LE with a byte-order mark, as Notepad reads it, so
; that a folder name in any script survives (FileWrite would use the old single-byte code page).
!macro DefineLog Prefix LogName
  Function ${Prefix}Log
    Exch $0
    Push $1
    Push $2
    DetailPrint $0
    ClearErrors ; an earlier command's error must not keep the line out
    FileOpen $1 "$TEMP\${LogName}" a
    ${IfNot} ${Errors}
      FileSeek $1 0 END $2
      ${If} $2 = 0
        FileWriteWord $1 0xFEFF
      ${EndIf}
      FileWriteUTF16LE $1 "$0$\r$\n"
      FileClose $1
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro DefineLog "" "kestrova-setup.log"
!insertmacro DefineLog "un." "kestrova-uninstall.log"
!macro Log Text
  Push `${Text}`
  !ifdef __UNINSTALL__
    Call un.Log
  !else
    Call Log
  !endif
!macroend

; Sets $0 to 1 while a copy of Kestrova runs (it holds its named mutex), else to 0.
!macro DefineKestrovaRuns Prefix
  Function ${Prefix}KestrovaRuns
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${MUTEX}") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro DefineKestrovaRuns ""
!insertmacro DefineKestrovaRuns "un."

; Before any file is touched: while Kestrova runs, the user is asked to close it (Retry) or to
; stop (Cancel). A silent run cannot ask: it stops with exit code 2, and says why in its log.
!macro WaitUntilKestrovaCloses Prefix Doing
  ${Do}
    Call ${Prefix}KestrovaRuns
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      !insertmacro Log "Kestrova is running: close it, then start the ${Doing} again. Nothing was changed."
      SetErrorLevel 2
      Quit
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Kestrova is running.$\r$\n$\r$\nClose Kestrova, then click Retry to go on with the ${Doing}, or click Cancel to stop it. Nothing has been changed yet." IDRETRY`
      !insertmacro Log "Kestrova is running: the ${Doing} was cancelled. Nothing was changed."
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
!macroend

; --- setup ----------------------------------------------------------------------------------
Function .onInit
  Delete "$TEMP\kestrova-setup.log"
  SetShellVarContext current
  StrCpy $DesktopShortcut 0
FunctionEnd

Function DirectoryLeave
  Call KestrovaRuns
  ${If} $0 = 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "Kestrova is running. Close Kestrova, then click Install again."
    Abort ; stays on the page
  ${EndIf}
FunctionEnd

Section "Kestrova" SecProgram
  SectionIn RO
  !insertmacro Log "Kestrova ${VERSION} setup: installing into $INSTDIR"
  !insertmacro WaitUntilKestrovaCloses "" "installation"

  ; An installed version, wherever it is, is removed first by its own uninstaller, so that the
  ; folder holds one version's files and Apps & features one entry. Its desktop shortcut, if the
  ; user had one, comes back.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegDWORD $2 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
  ${If} $2 = 1
    StrCpy $DesktopShortcut 1
  ${EndIf}
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$1\uninstall.exe"
    ReadRegStr $2 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    !insertmacro Log "Removing the installed version $2 from $1"
    ClearErrors
    ExecWait '"$1\uninstall.exe" /S /BYSETUP _?=$1' $3
    ${If} ${Errors}
    ${OrIf} $3 != 0
      !insertmacro Log "The installed version could not be removed (exit code $3); see kestrova-uninstall.log in $TEMP."
      SetErrorLevel 2
      Quit
    ${EndIf}
    Delete "$1\uninstall.exe" ; an uninstaller run in place cannot remove itself
    RMDir "$1"
  ${EndIf}

  !include "${FILES}"

  SetOutPath "$INSTDIR" ; the shortcut's working folder
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Kestrova.lnk" "$INSTDIR\kestrova.exe" "" "$INSTDIR\kestrova.exe" 0 \
    SW_SHOWNORMAL "" "Converts WebM videos to MP4"
  ${If} $DesktopShortcut = 1
    Call CreateDesktopShortcut
  ${EndIf}
  ; "Send to": Explorer passes the selected files to the program as its arguments.
  CreateShortcut "$SENDTO\Kestrova.lnk" "$INSTDIR\kestrova.exe" "" "$INSTDIR\kestrova.exe" 0 \
    SW_SHOWNORMAL "" "Converts WebM videos to MP4"

  ; "Open with" for .webm: the program's entry, and the file type .webm lists among its choices.
  WriteRegStr HKCU "${APP_KEY}" "FriendlyAppName" "Kestrova"
  WriteRegStr HKCU "${APP_KEY}\SupportedTypes" ".webm" ""
  WriteRegStr HKCU "${APP_KEY}\DefaultIcon" "" "$INSTDIR\kestrova.exe,0"
  WriteRegStr HKCU "${APP_KEY}\shell\open\command" "" '"$INSTDIR\kestrova.exe" "%1"'
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "WebM video"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\kestrova.exe,0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open" "FriendlyAppName" "Kestrova"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\kestrova.exe" "%1"'
  WriteRegNone HKCU "${OPEN_WITH_KEY}" "${PROGID}"
  ; Explorer reads the associations again.
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'

  ; The Apps & features entry, under the user's own key.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kestrova"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Dunmarrow"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrova.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Run in place (_?=), so that a script gets the uninstaller's own exit code: 2 when Kestrova runs.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://dunmarrow.example/kestrova/"
  SectionGetSize ${SecProgram} $0 ; in KiB, as Apps & features reads it
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "DesktopShortcut" $DesktopShortcut
  !insertmacro Log "Kestrova ${VERSION} is installed in $INSTDIR"
SectionEnd

Function CreateDesktopShortcut
  CreateShortcut "$DESKTOP\Kestrova.lnk" "$INSTDIR\kestrova.exe" "" "$INSTDIR\kestrova.exe" 0 \
    SW_SHOWNORMAL "" "Converts WebM videos to MP4"
  StrCpy $DesktopShortcut 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "DesktopShortcut" 1 ; so that the uninstaller removes it
FunctionEnd

; --- uninstaller ----------------------------------------------------------------------------
Function un.onInit
  SetShellVarContext current
  ; The last step of an uninstaller that ran in place (_?=), which cannot remove its own file:
  ; once it has ended, this copy removes uninstall.exe and then the folder, when empty.
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/FINISH=" $R1
  ${IfNot} ${Errors}
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i R1) p .r2'
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i 60000)'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    ; The copy that started this one may still be on its way out: a few tries.
    ${ForEach} $3 1 20 + 1
      Delete "$INSTDIR\uninstall.exe"
      ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
        ${Break}
      ${EndIf}
      Sleep 250
    ${Next}
    RMDir "$INSTDIR"
    SetErrorLevel 0
    Quit
  ${EndIf}
  Delete "$TEMP\kestrova-uninstall.log"
FunctionEnd

; Sets $0 to 1 when the folder holds anything besides uninstall.exe, else to 0.
Function un.FolderHoldsOtherFiles
  Push $1
  Push $2
  StrCpy $0 0
  FindFirst $1 $2 "$INSTDIR\*.*"
  ${DoWhile} $2 != ""
    ${If} $2 != "."
    ${AndIf} $2 != ".."
    ${AndIf} $2 != "uninstall.exe"
      StrCpy $0 1
      ${Break}
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
  Pop $2
  Pop $1
FunctionEnd

Function un.ConfirmLeave
  Call un.KestrovaRuns
  ${If} $0 = 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "Kestrova is running. Close Kestrova, then click Uninstall again."
    Abort
  ${EndIf}
FunctionEnd

; One installed file; one that cannot be removed (in use) is named in the log, and the
; uninstaller ends with exit code 1.
!macro RemoveFile Path
  ClearErrors
  Delete "${Path}"
  ${If} ${Errors}
    !insertmacro Log "Could not remove ${Path}"
    SetErrorLevel 1
  ${EndIf}
!macroend

Section "Uninstall"
  !insertmacro Log "Removing Kestrova from $INSTDIR"
  !insertmacro WaitUntilKestrovaCloses "un." "removal"

  !include "${UNFILES}"
  ; Run in place (_?=), the uninstaller cannot remove its own file: the setup that called it
  ; does (/BYSETUP), or else a copy of it once this run has ended (/FINISH=). Run as a copy (the
  ; plain /S hands over to one in the temporary folder) it removes it here.
  ${If} $EXEDIR != $INSTDIR
    Delete "$INSTDIR\uninstall.exe"
  ${Else}
    ${un.GetParameters} $0
    ClearErrors
    ${un.GetOptions} $0 "/BYSETUP" $1
    ${If} ${Errors}
      System::Call 'kernel32::GetCurrentProcessId() i .r1'
      Exec '"$INSTDIR\uninstall.exe" /S /FINISH=$1'
    ${EndIf}
  ${EndIf}
  RMDir "$INSTDIR" ; only when empty: files of the user's own keep it

  Delete "$SMPROGRAMS\Kestrova.lnk"
  Delete "$SENDTO\Kestrova.lnk"
  ; "Open with": exactly what the setup wrote, and only while it is this installation's; every
  ; other value of .webm (its default program, other programs' entries) stays as it is.
  ReadRegStr $0 HKCU "${APP_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\kestrova.exe" "%1"'
    DeleteRegKey HKCU "${APP_KEY}"
  ${EndIf}
  ReadRegStr $0 HKCU "${CLASSES}\${PROGID}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\kestrova.exe" "%1"'
    DeleteRegKey HKCU "${CLASSES}\${PROGID}"
    DeleteRegValue HKCU "${OPEN_WITH_KEY}" "${PROGID}"
    DeleteRegKey /ifempty HKCU "${OPEN_WITH_KEY}"
  ${EndIf}
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "DesktopShortcut"
  ${If} $0 = 1
    Delete "$DESKTOP\Kestrova.lnk"
  ${EndIf}
  ; The entry goes unless it has come to describe another installation.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIf} $0 == $INSTDIR
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  Call un.FolderHoldsOtherFiles
  ${If} $0 = 1
    !insertmacro Log "Kestrova is removed; $INSTDIR stays: it holds files that were not installed."
  ${Else}
    !insertmacro Log "Kestrova is removed."
  ${EndIf}
SectionEnd

; The Windows setup program: installs the package folder that scripts/package --windows makes, per
; machine, into Program Files\Plukora, with a Start menu entry and an uninstaller that Windows lists
; under installed programs. Built by scripts/package --windows with makensis:
;
;   makensis -DVERSION=5.4 -DLISTS=<folder of files.nsh and unfiles.nsh, made from the package folder>
;            -DICON=app/plukora.ico -DOUTFILE=<setup.exe> packaging/plukora.nsi
;
; Command line of the setup program:
;   /S                    silent: no window, the defaults below
;   /STARTWITHWINDOWS     also start Plukora (its resident service) when anybody logs on
;   /D=FOLDER             another folder than Program Files\Plukora (last, unquoted, as NSIS wants)
; and of uninstall.exe: /S, silent. While plukora.exe runs, neither changes anything: silent, they end
; with code 2.
;
; Neither ever touches c:\plukora\ (the settings and the log) or the watched folder: they belong to
; the shop, and an upgrade or a reinstall finds them as they were.

; A 64-bit setup program for a 64-bit program: it needs no 32-bit subsystem, and it sees the 64-bit
; Program Files and registry as they are.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define PRODUCT "Plukora"
!define PUBLISHER "Plukora developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Plukora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PRODUCT_KEY "Software\Plukora"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Plukora"
; An upgrade goes where the last install went.
InstallDirRegKey HKLM "${PRODUCT_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\plukora.exe"
!define MUI_FINISHPAGE_RUN_NOTCHECKED

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Plukora" SecProgram
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; The files of this version, over those of an older one (an upgrade in place); the list is made
  ; from the package folder by scripts/package, and unfiles.nsh removes the same files.
  !include "${LISTS}\files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Plukora.lnk" "$INSTDIR\plukora.exe" "" "$INSTDIR\plukora.exe" 0

  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plukora.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Off unless chosen in the wizard or given as /STARTWITHWINDOWS; an upgrade offers what was there.
Section /o "Start with Windows (the resident service)" SecStartWithWindows
  WriteRegStr HKLM "${RUN_KEY}" "Plukora" '"$INSTDIR\plukora.exe"'
SectionEnd

Section "-the start-with-Windows entry left out" SecNoStart
  ${IfNot} ${SectionIsSelected} ${SecStartWithWindows}
    DeleteRegValue HKLM "${RUN_KEY}" "Plukora"
  ${EndIf}
SectionEnd

; A plukora.exe that is running (the resident service runs all day) holds its files: Windows refuses to
; replace or delete them, and an upgrade or an uninstall would be left half done while the setup says
; it succeeded. So both find out first, by opening the program for writing, which Windows refuses while
; it runs. With a window they ask for it to be closed and try again; silent (or on Cancel) they change
; nothing and end with code 2 (seen from uninstall.exe only when it runs in place, with _?=).
!macro REFUSE_WHILE_RUNNING prefix
Function ${prefix}RefuseWhilePlukoraRuns
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\plukora.exe"
      ${ExitDo}
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\plukora.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      ${ExitDo}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Plukora is running from $INSTDIR.$\r$\n$\r$\nClose it (STOP in its window), then choose Retry." /SD IDCANCEL IDRETRY again
    SetErrorLevel 2
    Quit
    again:
  ${Loop}
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

Function .onInit
  SetRegView 64
  ; The folder of an earlier install, read in the 64-bit view of the registry.
  ReadRegStr $0 HKLM "${PRODUCT_KEY}" "InstallDir"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
  Call RefuseWhilePlukoraRuns
  ClearErrors
  ReadRegStr $0 HKLM "${RUN_KEY}" "Plukora"
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecStartWithWindows}
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/STARTWITHWINDOWS" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecStartWithWindows}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  Call un.RefuseWhilePlukoraRuns
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Plukora.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "Plukora"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
  ; Only the files this version installed: the folder goes only when nothing else is left in it.
  !include "${LISTS}\unfiles.nsh"
  ; This uninstaller runs from a copy of uninstall.exe in a temporary folder, started by the one in
  ; $INSTDIR, which may not have ended yet: until it has, its file cannot go, nor the folder. So the
  ; two are tried again for up to 5 s; a folder that keeps files of somebody else's is left.
  StrCpy $0 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ClearErrors
    RMDir "$INSTDIR"
    ${IfNot} ${Errors}
      ${ExitDo}
    ${EndIf}
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      ${ExitDo}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 >= 20
      ${ExitDo}
    ${EndIf}
    Sleep 250
  ${Loop}
SectionEnd

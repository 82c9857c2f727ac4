; The Windows setup program: installs the package folder that scripts/package --windows makes, per
; machine, into Program Files\Plukora, with a Start menu entry and an uninstaller that Windows lists
; under installed programs. Built by scripts/package --windows with makensis:
;
;   makensis -DVERSION=5.4 -DLISTS=<folder of files.nsh and unfiles.nsh, made from the package folder>
;            -DICON=app/plukora.ico -DOUTFILE=<setup.exe> [-DSIGN=<packaging/sign-windows>]
;            packaging/plukora.nsi
;
; With SIGN, the uninstaller and the setup program are each signed by that command as makensis writes
; them (the command reads the certificate and its password from the environment itself).
;
; Command line of the setup program:
;   /S                    silent: no window, the defaults below
;   /STARTWITHWINDOWS     also start Plukora (its resident service) when anybody logs on
;   /ENDWAIT=SECONDS      how long a running Plukora may take to end (120 unless given)
;   /D=FOLDER             another folder than Program Files\Plukora (last, unquoted, as NSIS wants)
; and of uninstall.exe: /S, silent; /ENDWAIT= as above; _?=FOLDER (last, unquoted) runs it where it is
; instead of from a copy, so that it returns once it is done, with its exit code.
;
; Exit codes: 0 done; 1 cancelled; 2 a running Plukora did not end in time, or could not be asked to
; (nothing changed); 3 the Windows version is too old (nothing changed).
;
; A running plukora.exe (the resident service runs all day) holds its files: Windows refuses to replace
; or delete them. So both ask it to end first, through the event it listens for, as STOP ends it but
; only once the script under way is done, and wait for it; the setup starts it again afterwards.
;
; Neither ever touches what is in c:\plukora\ (the settings and the log) or the watched folder: they
; belong to the shop, and an upgrade or a reinstall finds them as they were. The setup makes the folder
; when there is none.

; A 64-bit setup program for a 64-bit program: it needs no 32-bit subsystem, and it sees the 64-bit
; Program Files and registry as they are.
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinVer.nsh

!define PRODUCT "Plukora"
!define PUBLISHER "Plukora developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Plukora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PRODUCT_KEY "Software\Plukora"
; The oldest Windows the program starts on: Windows 10, version 1607. Qt's platform plugin needs
; GetDpiForWindow and SetProcessDpiAwarenessContext, which came with it (README, "On Windows", and
; app/plukora.manifest say the same).
!define MIN_BUILD 14393
; The event every plukora.exe of the session listens for (platform/stop_requests_win.cpp).
!define END_EVENT "Local\Plukora.End"
!define SETTINGS_FOLDER "C:\plukora"

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"'
  !finalize '"${SIGN}" "%1"'
!endif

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

; Whether a plukora.exe was running before the setup asked it to end, so that it is started again.
Var WasRunning
; How long a running Plukora may take to end, in seconds.
Var EndWait
; Whether the uninstall went through, and whether what it leaves has been handed on to be removed.
Var Removed
Var CleanupStarted

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\plukora.exe"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_UNWELCOMEPAGE_TEXT "$(UnWelcomeText)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_WELCOME
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the one used where the system's language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Romanian"

VIAddVersionKey /LANG=${LANG_ROMANIAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ROMANIAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ROMANIAN} "FileDescription" "Instalarea ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ROMANIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ROMANIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ROMANIAN} "LegalCopyright" "${PUBLISHER}"

; Every text of ours, in both languages.
LangString WelcomeText ${LANG_ENGLISH} "This installs Plukora ${VERSION}, which programs the PLU tables of DATECS fiscal registers over the network, runs the command scripts that a shop program drops into a folder on a register at a COM port, and downloads the electronic journal for ANAF.$\r$\n$\r$\nIf Plukora is running, it is asked to end once the script under way is done, and it is started again after the setup.$\r$\n$\r$\nThe settings in c:\plukora\ are kept as they are.$\r$\n$\r$\n$_CLICK"
LangString WelcomeText ${LANG_ROMANIAN} "Se instalează Plukora ${VERSION}, care programează tabelele PLU ale caselor de marcat fiscale DATECS prin rețea, execută pe casa de la un port COM scripturile de comenzi lăsate de programul magazinului într-un dosar și descarcă jurnalul electronic pentru ANAF.$\r$\n$\r$\nDacă Plukora rulează, i se cere să se oprească după ce termină scriptul în curs și este pornit din nou după instalare.$\r$\n$\r$\nSetările din c:\plukora\ rămân cum sunt.$\r$\n$\r$\n$_CLICK"
LangString FinishText ${LANG_ENGLISH} "Plukora ${VERSION} is installed in $INSTDIR.$\r$\n$\r$\nTo start, copy plukora-sample.kvs from there to c:\plukora\plukora.kvs and edit it (README.txt says how)."
LangString FinishText ${LANG_ROMANIAN} "Plukora ${VERSION} este instalat în $INSTDIR.$\r$\n$\r$\nPentru început, copiați plukora-sample.kvs de acolo în c:\plukora\plukora.kvs și editați-l (README.txt arată cum)."
LangString UnWelcomeText ${LANG_ENGLISH} "This removes Plukora ${VERSION} from $INSTDIR, its Start menu entry, its start-with-Windows entry and its entries in the registry.$\r$\n$\r$\nIf Plukora is running, it is asked to end once the script under way is done.$\r$\n$\r$\nThe settings, the log and the scripts in c:\plukora\ and in the watched folders are kept.$\r$\n$\r$\n$_CLICK"
LangString UnWelcomeText ${LANG_ROMANIAN} "Se dezinstalează Plukora ${VERSION} din $INSTDIR, împreună cu intrarea din meniul Start, pornirea odată cu Windows și intrările din registru.$\r$\n$\r$\nDacă Plukora rulează, i se cere să se oprească după ce termină scriptul în curs.$\r$\n$\r$\nSetările, jurnalul și scripturile din c:\plukora\ și din dosarele urmărite rămân.$\r$\n$\r$\n$_CLICK"
LangString SecProgramName ${LANG_ENGLISH} "Plukora"
LangString SecProgramName ${LANG_ROMANIAN} "Plukora"
LangString SecStartName ${LANG_ENGLISH} "Start with Windows (the resident service)"
LangString SecStartName ${LANG_ROMANIAN} "Pornire odată cu Windows (serviciul rezident)"
LangString TooOld ${LANG_ENGLISH} "Plukora ${VERSION} needs 64-bit Windows 10, version 1607 (build ${MIN_BUILD}) or later. This computer has build $0.$\r$\n$\r$\nNothing was installed."
LangString TooOld ${LANG_ROMANIAN} "Plukora ${VERSION} are nevoie de Windows 10 pe 64 de biți, versiunea 1607 (build ${MIN_BUILD}) sau mai nouă. Acest calculator are build $0.$\r$\n$\r$\nNu s-a instalat nimic."
LangString Ending ${LANG_ENGLISH} "Plukora is running: asking it to end once the script under way is done (waiting up to $EndWait s)"
LangString Ending ${LANG_ROMANIAN} "Plukora rulează: i se cere să se oprească după scriptul în curs (se așteaptă cel mult $EndWait s)"
LangString Ended ${LANG_ENGLISH} "Plukora has ended"
LangString Ended ${LANG_ROMANIAN} "Plukora s-a oprit"
LangString NotEnded ${LANG_ENGLISH} "Plukora, running from $INSTDIR, has not ended within $EndWait s (a register may keep it waiting). It ends once its script is done.$\r$\n$\r$\nChoose Retry to wait again, or Cancel to change nothing."
LangString NotEnded ${LANG_ROMANIAN} "Plukora, care rulează din $INSTDIR, nu s-a oprit în $EndWait s (poate o casă de marcat îl ține în așteptare). Se oprește după ce termină scriptul.$\r$\n$\r$\nAlegeți Reîncercare pentru a mai aștepta sau Anulare pentru a nu schimba nimic."
LangString CannotAsk ${LANG_ENGLISH} "Plukora is running from $INSTDIR and cannot be asked to end (an older version, or one started by another account).$\r$\n$\r$\nClose it (STOP in its window), then choose Retry."
LangString CannotAsk ${LANG_ROMANIAN} "Plukora rulează din $INSTDIR și nu i se poate cere să se oprească (o versiune mai veche, sau pornită de alt cont).$\r$\n$\r$\nÎnchideți-l (STOP în fereastra lui), apoi alegeți Reîncercare."
LangString NothingChanged ${LANG_ENGLISH} "Plukora is still running: nothing was changed"
LangString NothingChanged ${LANG_ROMANIAN} "Plukora încă rulează: nu s-a schimbat nimic"
LangString StartedAgain ${LANG_ENGLISH} "Plukora started again"
LangString StartedAgain ${LANG_ROMANIAN} "Plukora a pornit din nou"

; Whether $INSTDIR\plukora.exe runs: Windows refuses to open a running program's file for writing.
!macro PLUKORA_RUNS result
  StrCpy ${result} 0
  ${If} ${FileExists} "$INSTDIR\plukora.exe"
    ClearErrors
    FileOpen $R9 "$INSTDIR\plukora.exe" a
    ${If} ${Errors}
      StrCpy ${result} 1
    ${Else}
      FileClose $R9
    ${EndIf}
  ${EndIf}
!macroend

; Asks a running plukora.exe to end, as STOP ends it but once its script under way is done, and waits
; for it for up to $EndWait seconds. Without a window, or on Cancel, a program that does not end leaves
; everything as it was: the setup or the uninstaller ends there with code 2. $WasRunning says afterwards
; whether one was running.
!macro END_RUNNING prefix
Function ${prefix}EndRunningPlukora
  StrCpy $WasRunning 0
  !insertmacro PLUKORA_RUNS $0
  ${If} $0 == 0
    Return
  ${EndIf}
  StrCpy $WasRunning 1
  ${Do}
    ; EVENT_MODIFY_STATE: enough to signal and to reset it.
    System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "${END_EVENT}") p .r1'
    ${If} $1 <> 0
      DetailPrint "$(Ending)"
      System::Call 'kernel32::SetEvent(p r1)'
      IntOp $2 $EndWait * 4
      ${For} $3 1 $2
        !insertmacro PLUKORA_RUNS $0
        ${IfThen} $0 == 0 ${|} ${Break} ${|}
        Sleep 250
      ${Next}
      !insertmacro PLUKORA_RUNS $0
      ; Once every plukora.exe has ended the event is made unsignalled again, or the one started
      ; next would end at once; while one still runs it stays as it is: that one ends all the same.
      ${If} $0 == 0
        System::Call 'kernel32::ResetEvent(p r1)'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r1)'
      ${If} $0 == 0
        DetailPrint "$(Ended)"
        Return
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(NotEnded)" /SD IDCANCEL IDRETRY again
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(CannotAsk)" /SD IDCANCEL IDRETRY again
    ${EndIf}
    DetailPrint "$(NothingChanged)"
    SetErrorLevel 2
    !if "${prefix}" == "un."
      Call un.RemoveWhenEnded
    !endif
    Quit
    again:
    !insertmacro PLUKORA_RUNS $0
    ${IfThen} $0 == 0 ${|} ${ExitDo} ${|}
  ${Loop}
FunctionEnd
!macroend
!insertmacro END_RUNNING ""
!insertmacro END_RUNNING "un."

; /ENDWAIT=SECONDS from the command line, 120 without it.
!macro READ_END_WAIT
  StrCpy $EndWait 120
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/ENDWAIT=" $2
  ${IfNot} ${Errors}
    IntOp $EndWait $2 + 0
  ${EndIf}
!macroend

Section "$(SecProgramName)" SecProgram
  SectionIn RO
  SetShellVarContext all
  Call EndRunningPlukora
  SetOutPath "$INSTDIR"
  ; The files of this version, over those of an older one (an upgrade in place); the list is made
  ; from the package folder by scripts/package, and unfiles.nsh removes the same files.
  !include "${LISTS}\files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Plukora.lnk" "$INSTDIR\plukora.exe" "" "$INSTDIR\plukora.exe" 0
  ; The folder of the settings file and the log, for a first start; what is in it stays as it is.
  CreateDirectory "${SETTINGS_FOLDER}"

  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plukora.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Run where it is, so that whoever starts it sees its exit code once it is done.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Off unless chosen in the wizard or given as /STARTWITHWINDOWS; an upgrade offers what was there.
Section /o "$(SecStartName)" SecStartWithWindows
  WriteRegStr HKLM "${RUN_KEY}" "Plukora" '"$INSTDIR\plukora.exe"'
SectionEnd

Section "-the start-with-Windows entry left out" SecNoStart
  ${IfNot} ${SectionIsSelected} ${SecStartWithWindows}
    DeleteRegValue HKLM "${RUN_KEY}" "Plukora"
  ${EndIf}
SectionEnd

; The program that was running before the setup runs again, the new version now. It runs with the
; setup's rights, as a program the setup starts does.
Section "-Plukora started again" SecStartAgain
  ${If} $WasRunning == 1
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\plukora.exe"'
    DetailPrint "$(StartedAgain)"
  ${EndIf}
SectionEnd

Function .onInit
  SetRegView 64
  ; The build number as the system tells it to a program that says it knows Windows 10 (above).
  ${WinVerGetBuild} $0
  ${IfNot} ${AtLeastBuild} ${MIN_BUILD}
    MessageBox MB_OK|MB_ICONSTOP "$(TooOld)" /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  !insertmacro READ_END_WAIT
  ; The folder of an earlier install, read in the 64-bit view of the registry.
  ReadRegStr $0 HKLM "${PRODUCT_KEY}" "InstallDir"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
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
  !insertmacro READ_END_WAIT
FunctionEnd

; What is left once this process has ended, removed by a command prompt of the system's, which tries
; again each second for up to 5 minutes: once the uninstall went through, the uninstaller's own file and the program's
; folder (a program cannot remove the file it runs from); and, when it runs from the copy that
; Windows' uninstall entry starts in a temporary folder, that copy and its folder.
Function un.RemoveWhenEnded
  ${IfThen} $CleanupStarted == 1 ${|} Return ${|}
  StrCpy $CleanupStarted 1
  StrCpy $0 ""
  StrCpy $1 ""
  ${If} $Removed == 1
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    StrCpy $0 'del /f /q "$INSTDIR\uninstall.exe" 2>nul & rmdir "$INSTDIR" 2>nul & '
    StrCpy $1 'if not exist "$INSTDIR\uninstall.exe" '
  ${EndIf}
  ${If} "$EXEDIR" != "$INSTDIR"
    StrCpy $0 '$0del /f /q "$EXEPATH" 2>nul & rmdir "$EXEDIR" 2>nul & '
    StrCpy $1 '$1if not exist "$EXEPATH" '
  ${EndIf}
  ${If} $0 != ""
    Exec '"$SYSDIR\cmd.exe" /d /q /c "for /l %i in (1,1,300) do ($0$1exit & ping -n 2 127.0.0.1 >nul)"'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Call un.EndRunningPlukora
  Delete "$SMPROGRAMS\Plukora.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "Plukora"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
  ; Only the files this version installed: the folder goes only when nothing else is left in it.
  !include "${LISTS}\unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  StrCpy $Removed 1
  ${If} ${Silent}
    Call un.RemoveWhenEnded
  ${EndIf}
SectionEnd

; With a window, once it closes: the folder is still shown while the last page is up.
Function un.onGUIEnd
  Call un.RemoveWhenEnded
FunctionEnd

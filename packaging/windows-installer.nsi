; The Windows installer: one 32-bit program for 64-bit and 32-bit Windows.
; Built by scripts/package, which defines VERSION, STAGE (a folder holding
; x64\ and x86\ with each width's modules, and copyright.txt), OUTFILE and
; the SHA-256 of each staged file (HASH_<slot>).
;
; What it installed is recorded in its uninstall key, three values per file
; (the file, the topmost folder the installer had to make for it, and the
; SHA-256 of the bytes it wrote). The record is only a claim: the
; uninstaller and a later installer remove a file only when it bears the
; name it was installed under, lies where that format's modules live, and
; still holds the bytes recorded for it. Anything else the record names is
; left where it is, and said.

Unicode true
!ifndef VERSION | STAGE | OUTFILE | HASH_Licence | HASH_Vst3_64 | HASH_Vst3_32 | HASH_Clap_64 | HASH_Clap_32 | HASH_Vst2_64 | HASH_Vst2_32
    !error "define VERSION, STAGE, OUTFILE and each HASH_<slot>"
!endif
!ifndef SIZE_Core | SIZE_Licence | SIZE_Vst3_64 | SIZE_Vst3_32 | SIZE_Clap_64 | SIZE_Clap_32 | SIZE_Vst2_64 | SIZE_Vst2_32
    !error "define each SIZE_<slot>, in KiB"
!endif
; A first build with MEASURE_UNINSTALLER learns the uninstaller's size,
; which the second takes as SIZE_Core: its bytes do not depend on it.
!ifdef MEASURE_UNINSTALLER
    !uninstfinalize 'stat -c %s "%1" >"${MEASURE_UNINSTALLER}"'
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include x64.nsh
!include nsDialogs.nsh

!define PRODUCT "Brinkwall"
!define PUBLISHER "saltmoor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brinkwall"
!define UNINSTALLER "uninstall.exe"
!define LICENCE "LICENSE.txt"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show
; A file that cannot be written stops the installation; it is never skipped.
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} setup"
VIAddVersionKey LegalCopyright "Copyright (c) 2027 ${PUBLISHER}. ISC licence."

; The files, one slot each. Want_ says whether this run installs it,
; Target_ where, Made_ the topmost folder made for it; Prev_, PrevMade_ and
; PrevHash_ are what the installation being replaced recorded, Ours_ whether
; the file there is provably the one it installed.
!macro SlotVars SLOT
    Var Want_${SLOT}
    Var Target_${SLOT}
    Var Made_${SLOT}
    Var Prev_${SLOT}
    Var PrevMade_${SLOT}
    Var PrevHash_${SLOT}
    Var Ours_${SLOT}
!macroend
!macro ForEachSlot MACRO
    !insertmacro ${MACRO} Core
    !insertmacro ${MACRO} Licence
    !insertmacro ${MACRO} Vst3_64
    !insertmacro ${MACRO} Vst3_32
    !insertmacro ${MACRO} Clap_64
    !insertmacro ${MACRO} Clap_32
    !insertmacro ${MACRO} Vst2_64
    !insertmacro ${MACRO} Vst2_32
!macroend
!insertmacro ForEachSlot SlotVars

; Each slot's file name, and the folder it must lie in where the format
; has one (VST 2.4 and the installer's own folder are the user's choice).
!define Name_Core "${UNINSTALLER}"
!define Name_Licence "${LICENCE}"
!define Name_Vst3_64 "Brinkwall.vst3"
!define Name_Vst3_32 "Brinkwall.vst3"
!define Name_Clap_64 "Brinkwall.clap"
!define Name_Clap_32 "Brinkwall.clap"
!define Name_Vst2_64 "Brinkwall64.dll"
!define Name_Vst2_32 "Brinkwall32.dll"
!define Folder_Core ""
!define Folder_Licence ""
!define Folder_Vst3_64 "$COMMONFILES64\VST3\Brinkwall.vst3\Contents\x86_64-win"
!define Folder_Vst3_32 "$COMMONFILES32\VST3\Brinkwall.vst3\Contents\x86-win"
!define Folder_Clap_64 "$COMMONFILES64\CLAP"
!define Folder_Clap_32 "$COMMONFILES32\CLAP"
!define Folder_Vst2_64 ""
!define Folder_Vst2_32 ""

Var Vst2Dir64
Var Vst2Dir32
Var Busy
Var Args
Var LogFile
Var Left
Var Blocked
Var Removal

!define MUI_ABORTWARNING
!define MUI_ICON "${STAGE}\brinkwall.ico"
!define MUI_UNICON "${STAGE}\brinkwall.ico"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${STAGE}\header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${STAGE}\header.bmp"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${STAGE}\welcome.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${STAGE}\welcome.bmp"

!define MUI_WELCOMEPAGE_TITLE "Welcome to Brinkwall ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Brinkwall is a stereo clipper: it takes the peaks off a mix or a bus so that it can be played louder, with no controls to set.$\r$\n$\r$\nThis installs it as a VST 3 and a CLAP plug-in, and if you choose as a VST 2.4 plug-in, for 64-bit hosts and, on 64-bit Windows, for 32-bit hosts too.$\r$\n$\r$\nClose every host that has Brinkwall loaded, then click Next."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "The terms Brinkwall ${VERSION} comes with."
!define MUI_LICENSEPAGE_TEXT_TOP "Brinkwall is free software under the ISC licence:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The licence asks nothing of you for using Brinkwall. Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\${LICENCE}"
!define MUI_COMPONENTSPAGE_TEXT_TOP "Choose the formats your hosts load. Each goes where hosts of that format look."
!define MUI_PAGE_CUSTOMFUNCTION_PRE SizeSections
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_HEADER_TEXT "VST 2.4 folder for 64-bit hosts"
!define MUI_PAGE_HEADER_SUBTEXT "Choose the folder your 64-bit hosts scan for VST 2.4 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "The VST 2.4 plug-in for 64-bit hosts, Brinkwall64.dll, goes into this folder. Choose the one your 64-bit hosts scan, then click Next."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST 2.4 folder (64-bit)"
!define MUI_DIRECTORYPAGE_VARIABLE $Vst2Dir64
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessVst2_64
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_HEADER_TEXT "VST 2.4 folder for 32-bit hosts"
!define MUI_PAGE_HEADER_SUBTEXT "Choose the folder your 32-bit hosts scan for VST 2.4 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "The VST 2.4 plug-in for 32-bit hosts, Brinkwall32.dll, goes into this folder. Choose the one your 32-bit hosts scan, then click Next."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST 2.4 folder (32-bit)"
!define MUI_DIRECTORYPAGE_VARIABLE $Vst2Dir32
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessVst2_32
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Brinkwall is installed"
!define MUI_FINISHPAGE_TEXT "Now open your host and let it rescan its plug-ins (a Rescan in its plug-in manager, or a restart of the host): Brinkwall then appears among its effects.$\r$\n$\r$\nInsert it last on a bus or track and raise the level going into it: with no controls, how hard it clips depends only on that gain.$\r$\n$\r$\nApps && Features removes Brinkwall again."
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.ShowRemoval
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Brinkwall is removed"
!define MUI_FINISHPAGE_TEXT "Let your hosts rescan their plug-ins, so that they forget Brinkwall."
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; The visible sections only carry the choice; one hidden section does the
; work, so that nothing is written before every module is known replaceable.
Section "VST 3" SecVst3
SectionEnd
Section "CLAP" SecClap
SectionEnd
Section /o "VST 2.4" SecVst2
SectionEnd
Section "Modules for 32-bit hosts" SecX86
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecVst3} "The VST 3 plug-in, which most current hosts load, into $COMMONFILES64\VST3, where every VST 3 host looks."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecClap} "The CLAP plug-in, for hosts that load CLAP, into $COMMONFILES64\CLAP, where every CLAP host looks."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecVst2} "The VST 2.4 plug-in, for hosts that load no other format. VST 2.4 has no standard folder: the next page asks for the one your host scans."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecX86} "The same plug-ins for 32-bit hosts, into the same folders under $PROGRAMFILES32."
!insertmacro MUI_FUNCTION_DESCRIPTION_END


; Both programs read and check the same record, so these are defined twice.
!macro Shared PREFIX
    ; Pops a line: shows it in the details and adds it to the log /LOG= names.
    Function ${PREFIX}Say
        Exch $0
        Push $1
        DetailPrint "$0"
        ${If} $LogFile != ""
            ClearErrors
            FileOpen $1 "$LogFile" a
            ${IfNot} ${Errors}
                FileSeek $1 0 END
                FileWriteUTF16LE /BOM $1 "$0$\r$\n"
                FileClose $1
            ${EndIf}
        ${EndIf}
        Pop $1
        Pop $0
    FunctionEnd

    ; Pops a path (or nothing to check, when empty); the path becomes $Busy
    ; when the file exists and cannot be opened for writing (a host has it
    ; loaded).
    Function ${PREFIX}NoteIfInUse
        Exch $0
        Push $1
        ${If} "$0" != ""
        ${AndIf} ${FileExists} "$0"
            ClearErrors
            FileOpen $1 "$0" a
            ${If} ${Errors}
                StrCpy $Busy $0
            ${Else}
                FileClose $1
            ${EndIf}
        ${EndIf}
        Pop $1
        Pop $0
    FunctionEnd

    ; Pops a path; pushes the SHA-256 of the file's bytes in lower-case hex,
    ; or nothing when it cannot be read.
    Function ${PREFIX}FileHash
        Exch $0
        Push $1
        Push $2
        Push $3
        Push $4
        Push $5
        Push $6
        Push $7
        StrCpy $7 ""
        ; Read access, shared with anyone: a host may hold the module.
        System::Call 'kernel32::CreateFileW(w r0, i 0x80000000, i 7, p 0, i 3, i 0, p 0) i .r1'
        ${If} $1 != -1
            System::Call 'advapi32::CryptAcquireContextW(*p .r2, p 0, p 0, i 24, i 0xF0000000) i .r5'
            ${If} $5 != 0
                System::Call 'advapi32::CryptCreateHash(p r2, i 0x800C, p 0, i 0, *p .r3) i .r5'
                ${If} $5 != 0
                    System::Alloc 65536
                    Pop $4
                    ${Do}
                        System::Call 'kernel32::ReadFile(i r1, p r4, i 65536, *i .r5, p 0) i .r6'
                        ${If} $6 == 0
                            StrCpy $7 "-"
                            ${ExitDo}
                        ${EndIf}
                        ${If} $5 == 0
                            ${ExitDo}
                        ${EndIf}
                        System::Call 'advapi32::CryptHashData(p r3, p r4, i r5, i 0) i .r6'
                        ${If} $6 == 0
                            StrCpy $7 "-"
                            ${ExitDo}
                        ${EndIf}
                    ${Loop}
                    ${If} $7 == ""
                        StrCpy $5 32
                        System::Call 'advapi32::CryptGetHashParam(p r3, i 2, p r4, *i r5, i 0) i .r6'
                        ${If} $6 != 0
                        ${AndIf} $5 == 32
                            StrCpy $5 0
                            ${Do}
                                IntOp $6 $4 + $5
                                System::Call '*$6(&i1 .r6)'
                                IntOp $6 $6 & 0xFF
                                IntFmt $6 "%02x" $6
                                StrCpy $7 "$7$6"
                                IntOp $5 $5 + 1
                            ${LoopUntil} $5 == 32
                        ${EndIf}
                    ${EndIf}
                    ${If} $7 == "-"
                        StrCpy $7 ""
                    ${EndIf}
                    System::Free $4
                    System::Call 'advapi32::CryptDestroyHash(p r3)'
                ${EndIf}
                System::Call 'advapi32::CryptReleaseContext(p r2, i 0)'
            ${EndIf}
            System::Call 'kernel32::CloseHandle(i r1)'
        ${EndIf}
        StrCpy $0 $7
        Pop $7
        Pop $6
        Pop $5
        Pop $4
        Pop $3
        Pop $2
        Pop $1
        Exch $0
    FunctionEnd

    ; Pops, last pushed first, the folder the file must lie in (nothing when
    ; any folder will do), its name, the SHA-256 recorded for it and the path
    ; the record names; pushes 1 when that path is a file with that name, in
    ; that folder, holding exactly the recorded bytes, else 0.
    Function ${PREFIX}IsOurs
        Exch $3
        Exch
        Exch $2
        Exch 2
        Exch $1
        Exch 3
        Exch $0
        Push $4
        StrCpy $4 0
        ${If} "$0" != ""
        ${AndIf} "$1" != ""
        ${AndIf} ${FileExists} "$0"
        ${AndIfNot} ${FileExists} "$0\*.*"
            ${GetFileName} "$0" $4
            ${If} "$4" == "$2"
                ${GetParent} "$0" $4
                ${If} "$3" == ""
                ${OrIf} "$4" == "$3"
                    Push "$0"
                    Call ${PREFIX}FileHash
                    Pop $4
                    ${If} "$4" == "$1"
                        StrCpy $4 1
                    ${Else}
                        StrCpy $4 0
                    ${EndIf}
                ${Else}
                    StrCpy $4 0
                ${EndIf}
            ${Else}
                StrCpy $4 0
            ${EndIf}
        ${EndIf}
        ; The answer on top, every register as it was.
        Exch $4
        Exch
        Pop $0
        Exch
        Pop $3
        Exch
        Pop $2
        Exch
        Pop $1
    FunctionEnd

    ; Pops the topmost folder made, then a file (nothing to remove, when
    ; empty), then 1 when it is provably ours: deletes the file, then its
    ; folder and each one above it up to the one made, each only if empty.
    ; A file that is not provably ours is left, and said.
    Function ${PREFIX}RemoveSlot
        Exch $1
        Exch
        Exch $0
        Exch 2
        Exch $3
        Push $2
        ${If} "$0" != ""
        ${AndIf} $3 != 1
        ${AndIf} ${FileExists} "$0"
            Push "Left $0: Brinkwall's installation record names it, but it is not a file Brinkwall installed."
            Call ${PREFIX}Say
            StrCpy $Left "$Left$\r$\n$0"
        ${ElseIf} "$0" != ""
        ${AndIf} $3 == 1
            Push "Remove $0"
            Call ${PREFIX}Say
            Delete "$0"
            ; Only a folder above the file: a damaged record removes no more.
            StrLen $2 "$1"
            StrCpy $2 "$0" $2
            ${If} "$1" != ""
            ${AndIf} "$2" == "$1"
                ${GetParent} "$0" $2
                ${Do}
                    RMDir "$2"
                    ${If} "$2" == "$1"
                    ${OrIf} "$2" == ""
                        ${ExitDo}
                    ${EndIf}
                    ${GetParent} "$2" $2
                ${Loop}
            ${EndIf}
        ${EndIf}
        Pop $2
        Pop $3
        Pop $1
        Pop $0
    FunctionEnd

    ; Pops an option's name (such as /VST2=); pushes the value of its last
    ; occurrence in the command line, clearing the error flag, or sets the flag
    ; when there is none. Arguments are split as Windows programs split them:
    ; at spaces outside double quotes, the quotes removed, the backslashes
    ; before a quote halved (an odd one makes the quote literal).
    Function ${PREFIX}FindOption
        Exch $0
        Push $1
        Push $2
        Push $3
        Push $4
        Push $5
        Push $6
        Push $7
        Push $8
        StrCpy $1 0
        StrCpy $3 ""
        StrCpy $4 0
        StrCpy $6 ""
        StrCpy $7 0
        StrLen $8 $0
        ${Do}
            StrCpy $2 $Args 1 $1
            IntOp $1 $1 + 1
            StrCpy $5 0
            ${If} $2 == ""
                StrCpy $5 1
            ${ElseIf} $2 == " "
                ${If} $4 == 0
                    StrCpy $5 1
                ${Else}
                    StrCpy $3 "$3 "
                ${EndIf}
            ${ElseIf} $2 == '"'
                IntOp $4 $4 ^ 1
            ${ElseIf} $2 == "\"
                StrCpy $5 1
                ${Do}
                    StrCpy $2 $Args 1 $1
                    ${If} $2 != "\"
                        ${ExitDo}
                    ${EndIf}
                    IntOp $1 $1 + 1
                    IntOp $5 $5 + 1
                ${Loop}
                ${If} $2 == '"'
                    IntOp $2 $5 % 2
                    IntOp $5 $5 / 2
                    ${If} $2 == 1
                        StrCpy $3 '$3"'
                        IntOp $1 $1 + 1
                    ${EndIf}
                ${EndIf}
                ${DoWhile} $5 > 0
                    StrCpy $3 "$3\"
                    IntOp $5 $5 - 1
                ${Loop}
                StrCpy $5 0
            ${Else}
                StrCpy $3 "$3$2"
            ${EndIf}
            ${If} $5 == 1
                StrCpy $5 $3 $8
                ${If} $5 == $0
                    StrCpy $6 $3 "" $8
                    StrCpy $7 1
                ${EndIf}
                StrCpy $3 ""
                ${If} $2 == ""
                    ${ExitDo}
                ${EndIf}
            ${EndIf}
        ${Loop}
        StrCpy $0 $6
        ${If} $7 == 1
            ClearErrors
        ${Else}
            SetErrors
        ${EndIf}
        Pop $8
        Pop $7
        Pop $6
        Pop $5
        Pop $4
        Pop $3
        Pop $2
        Pop $1
        Exch $0
    FunctionEnd

    ; /LOG= names a file that every line of the details is added to.
    Function ${PREFIX}ReadLogOption
        ${GetParameters} $Args
        Push "/LOG="
        Call ${PREFIX}FindOption
        Pop $LogFile
        ${If} ${Errors}
            StrCpy $LogFile ""
        ${EndIf}
    FunctionEnd

    Function ${PREFIX}ReadRecord
        ${If} ${RunningX64}
            SetRegView 64
        ${EndIf}
        !insertmacro ForEachSlot ReadSlot
        !insertmacro ForEachSlot ${PREFIX}ProveSlot
    FunctionEnd
!macroend
!macro ReadSlot SLOT
    ReadRegStr $Prev_${SLOT} HKLM "${UNINSTALL_KEY}" "${SLOT}File"
    ReadRegStr $PrevMade_${SLOT} HKLM "${UNINSTALL_KEY}" "${SLOT}Made"
    ReadRegStr $PrevHash_${SLOT} HKLM "${UNINSTALL_KEY}" "${SLOT}Hash"
!macroend
!macro ProveSlot SLOT
    Push $Prev_${SLOT}
    Push $PrevHash_${SLOT}
    Push "${Name_${SLOT}}"
    Push "${Folder_${SLOT}}"
    Call IsOurs
    Pop $Ours_${SLOT}
!macroend
!macro un.ProveSlot SLOT
    Push $Prev_${SLOT}
    Push $PrevHash_${SLOT}
    Push "${Name_${SLOT}}"
    Push "${Folder_${SLOT}}"
    Call un.IsOurs
    Pop $Ours_${SLOT}
!macroend
!insertmacro Shared ""
!insertmacro Shared "un."

; Pops a path; pushes the topmost folder of it that does not exist yet
; (empty when the whole path exists).
Function FirstMissing
    Exch $0
    Push $1
    StrCpy $1 ""
    ${DoUntil} ${FileExists} "$0\*.*"
        StrCpy $1 $0
        ${GetParent} "$0" $0
        ${If} "$0" == ""
            ${ExitDo}
        ${EndIf}
    ${Loop}
    StrCpy $0 $1
    Pop $1
    Exch $0
FunctionEnd

; Fails the run: the message in the details, the log and a window (none in
; silent mode), exit code 2.
!macro Fail TEXT
    Push "${TEXT}"
    !ifdef __UNINSTALL__
        Call un.Say
    !else
        Call Say
    !endif
    MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
    SetErrorLevel 2
    Quit
!macroend

; Pops a file's path; when the file could not be written there, $Blocked
; becomes the reason. Nothing it does stays: where the file's folder does
; not exist yet, the nearest one above it that does is tried with a file
; made there and deleted at once.
Function CheckWritable
    Exch $0
    Push $1
    Push $2
    Push $3
    ${If} ${FileExists} "$0\*.*"
        StrCpy $Blocked "$0 is a folder."
    ${ElseIfNot} ${FileExists} "$0"
        ${GetParent} "$0" $1
        ${Do}
            ${If} "$1" == ""
                StrCpy $Blocked "$0 cannot be written: no drive or share of that name."
                ${ExitDo}
            ${ElseIf} ${FileExists} "$1\*.*"
                ; Wine answers with a name even where it made no file.
                System::Call 'kernel32::GetTempFileNameW(w r1, w "bw", i 0, w .r2) i .r3'
                ${If} $3 == 0
                ${OrIfNot} ${FileExists} "$2"
                    StrCpy $Blocked "$0 cannot be written: the folder $1 takes no new files."
                ${Else}
                    Delete "$2"
                ${EndIf}
                ${ExitDo}
            ${ElseIf} ${FileExists} "$1"
                StrCpy $Blocked "$0 cannot be written: $1 is a file, not a folder."
                ${ExitDo}
            ${EndIf}
            ${GetParent} "$1" $1
        ${Loop}
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd


; Selects or clears a component as its option says, when given.
!macro OptionSwitch NAME SECTION
    Push "/${NAME}="
    Call FindOption
    Pop $R1
    ${IfNot} ${Errors}
        ${If} $R1 == 1
            !insertmacro SelectSection ${SECTION}
        ${ElseIf} $R1 == 0
            !insertmacro UnselectSection ${SECTION}
        ${Else}
            !insertmacro Fail "/${NAME}= takes 0 or 1, not '$R1'."
        ${EndIf}
    ${EndIf}
!macroend

; Pops a folder: pushes 1 when it is a full path (C:\... or \\server\...).
Function IsFullPath
    Exch $0
    Push $1
    StrCpy $1 $0 2 1
    StrCpy $0 $0 2
    ${If} $1 == ":\"
    ${OrIf} $0 == "\\"
        StrCpy $0 1
    ${Else}
        StrCpy $0 0
    ${EndIf}
    Pop $1
    Exch $0
FunctionEnd

; Pops a folder; pushes it without a backslash at its end (but C:\).
Function CleanFolder
    Exch $0
    Push $1
    Push $2
    StrCpy $1 $0 "" -1
    StrLen $2 $0
    ${If} $1 == "\"
    ${AndIf} $2 > 3
        StrCpy $0 $0 -1
    ${EndIf}
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

!macro OptionFolder NAME VAR
    Push "/${NAME}="
    Call FindOption
    Pop $R1
    ${IfNot} ${Errors}
        Push $R1
        Call CleanFolder
        Pop $R1
        Push $R1
        Call IsFullPath
        Pop $R2
        ${If} $R2 != 1
            !insertmacro Fail "/${NAME}= takes a full path such as C:\VST, not '$R1'."
        ${EndIf}
        StrCpy ${VAR} $R1
    ${EndIf}
!macroend

; The folder hosts of one width are told to scan for VST 2.4 plug-ins, if
; any: HKLM\SOFTWARE\VST, VSTPluginsPath, in that width's registry view.
!macro DefaultVst2Folder VIEW VAR FALLBACK
    SetRegView ${VIEW}
    ReadRegStr ${VAR} HKLM "SOFTWARE\VST" "VSTPluginsPath"
    ${If} ${VAR} == ""
        StrCpy ${VAR} "${FALLBACK}\VST2"
    ${EndIf}
!macroend

Function .onInit
    Call ReadLogOption
    ${IfNot} ${RunningX64}
        ; The 32-bit modules are the only ones, carried by each format.
        SectionSetText ${SecX86} ""
        !insertmacro UnselectSection ${SecX86}
    ${EndIf}
    !insertmacro DefaultVst2Folder 64 $Vst2Dir64 "$COMMONFILES64"
    !insertmacro DefaultVst2Folder 32 $Vst2Dir32 "$COMMONFILES32"

    ; An installation being replaced: its choices are the defaults, and its
    ; folders as far as its files are provably there.
    Call ReadRecord
    ; Where it went before, unless /D= names another folder.
    ${If} $Ours_Core == 1
    ${AndIf} $INSTDIR == "$PROGRAMFILES64\${PRODUCT}"
        ${GetParent} "$Prev_Core" $INSTDIR
    ${EndIf}
    ${If} $Prev_Core != ""
        ${If} $Prev_Vst3_64$Prev_Vst3_32 == ""
            !insertmacro UnselectSection ${SecVst3}
        ${EndIf}
        ${If} $Prev_Clap_64$Prev_Clap_32 == ""
            !insertmacro UnselectSection ${SecClap}
        ${EndIf}
        ${If} $Prev_Vst2_64$Prev_Vst2_32 != ""
            !insertmacro SelectSection ${SecVst2}
        ${EndIf}
        ${If} ${RunningX64}
        ${AndIf} $Prev_Vst3_32$Prev_Clap_32$Prev_Vst2_32 == ""
            !insertmacro UnselectSection ${SecX86}
        ${EndIf}
    ${EndIf}
    ${If} $Ours_Vst2_64 == 1
        ${GetParent} "$Prev_Vst2_64" $Vst2Dir64
    ${EndIf}
    ${If} $Ours_Vst2_32 == 1
        ${GetParent} "$Prev_Vst2_32" $Vst2Dir32
    ${EndIf}

    ${GetParameters} $Args
    !insertmacro OptionSwitch VST3 ${SecVst3}
    !insertmacro OptionSwitch CLAP ${SecClap}
    !insertmacro OptionSwitch VST2 ${SecVst2}
    ${If} ${RunningX64}
        !insertmacro OptionSwitch X86 ${SecX86}
    ${EndIf}
    !insertmacro OptionFolder VST2DIR32 $Vst2Dir32
    ${If} ${RunningX64}
        !insertmacro OptionFolder VST2DIR $Vst2Dir64
    ${Else}
        ; One width, one folder: either option names it, /VST2DIR= first.
        !insertmacro OptionFolder VST2DIR $Vst2Dir32
    ${EndIf}
    Call SizeSections
FunctionEnd

Function SkipUnlessVst2_64
    ${IfNot} ${SectionIsSelected} ${SecVst2}
    ${OrIfNot} ${RunningX64}
        Abort
    ${EndIf}
FunctionEnd

Function SkipUnlessVst2_32
    ${IfNot} ${SectionIsSelected} ${SecVst2}
        Abort
    ${EndIf}
    ${If} ${RunningX64}
    ${AndIfNot} ${SectionIsSelected} ${SecX86}
        Abort
    ${EndIf}
FunctionEnd

!macro ForEachSection MACRO
    !insertmacro ${MACRO} ${SecVst3}
    !insertmacro ${MACRO} ${SecClap}
    !insertmacro ${MACRO} ${SecVst2}
    !insertmacro ${MACRO} ${SecX86}
    !insertmacro ${MACRO} ${SecInstall}
!macroend
; What the components page shows as the space required.
!macro AddSize SECTION
    ${If} ${SectionIsSelected} ${SECTION}
        SectionGetSize ${SECTION} $R1
        IntOp $R0 $R0 + $R1
    ${EndIf}
!macroend

!macro Want SLOT SECTION WIDTH
    StrCpy $Want_${SLOT} 0
    ${If} ${SectionIsSelected} ${SECTION}
    ${AndIf} ${WIDTH} == 1
        StrCpy $Want_${SLOT} 1
    ${EndIf}
!macroend

; Every place this run writes must take the file, and every file it
; replaces or removes must be free, before anything changes.
!macro CheckSlot SLOT
    ${If} $Want_${SLOT} == 1
        Push $Target_${SLOT}
        Call NoteIfInUse
        ${If} $Blocked == ""
            Push $Target_${SLOT}
            Call CheckWritable
        ${EndIf}
    ${EndIf}
    ${If} $Ours_${SLOT} == 1
        Push $Prev_${SLOT}
        Call NoteIfInUse
    ${EndIf}
!macroend

; A file recorded before and not installed again at the same place goes,
; when it is provably ours; one installed again keeps the folder it was
; given, so that folder still goes with it later.
!macro ReplaceSlot SLOT
    ${If} $Prev_${SLOT} != ""
    ${AndIf} "$Prev_${SLOT}|$Want_${SLOT}" != "$Target_${SLOT}|1"
        Push $Ours_${SLOT}
        Push $Prev_${SLOT}
        Push $PrevMade_${SLOT}
        Call RemoveSlot
        StrCpy $Prev_${SLOT} ""
    ${EndIf}
    ${If} $Want_${SLOT} == 1
        ${GetParent} "$Target_${SLOT}" $R0
        Push $R0
        Call FirstMissing
        Pop $Made_${SLOT}
        ${If} $Made_${SLOT} == ""
        ${AndIf} $Prev_${SLOT} != ""
        ${AndIf} $Ours_${SLOT} == 1
            StrCpy $Made_${SLOT} $PrevMade_${SLOT}
        ${EndIf}
    ${EndIf}
!macroend

; The uninstaller's own bytes are known only once it is written: its hash
; is recorded then.
!macro RecordSlot SLOT
    ${If} $Want_${SLOT} == 1
        WriteRegStr HKLM "${UNINSTALL_KEY}" "${SLOT}File" "$Target_${SLOT}"
        WriteRegStr HKLM "${UNINSTALL_KEY}" "${SLOT}Made" "$Made_${SLOT}"
        !ifdef HASH_${SLOT}
            WriteRegStr HKLM "${UNINSTALL_KEY}" "${SLOT}Hash" "${HASH_${SLOT}}"
        !else
            DeleteRegValue HKLM "${UNINSTALL_KEY}" "${SLOT}Hash"
        !endif
    ${Else}
        DeleteRegValue HKLM "${UNINSTALL_KEY}" "${SLOT}File"
        DeleteRegValue HKLM "${UNINSTALL_KEY}" "${SLOT}Made"
        DeleteRegValue HKLM "${UNINSTALL_KEY}" "${SLOT}Hash"
    ${EndIf}
!macroend

!macro InstallSlot SLOT SOURCE
    ${If} $Want_${SLOT} == 1
        ${GetParent} "$Target_${SLOT}" $R0
        Push "Install $Target_${SLOT}"
        Call Say
        SetOutPath "$R0"
        File "/oname=$Target_${SLOT}" "${SOURCE}"
    ${EndIf}
!macroend

!macro SizeSlot SLOT
    ${If} $Want_${SLOT} == 1
        FileOpen $R1 "$Target_${SLOT}" r
        FileSeek $R1 0 END $R2
        FileClose $R1
        IntOp $R9 $R9 + $R2
    ${EndIf}
!macroend

Section "-install" SecInstall
    StrCpy $Target_Core "$INSTDIR\${UNINSTALLER}"
    StrCpy $Target_Licence "$INSTDIR\${LICENCE}"
    StrCpy $Target_Vst3_64 "$COMMONFILES64\VST3\Brinkwall.vst3\Contents\x86_64-win\Brinkwall.vst3"
    StrCpy $Target_Vst3_32 "$COMMONFILES32\VST3\Brinkwall.vst3\Contents\x86-win\Brinkwall.vst3"
    StrCpy $Target_Clap_64 "$COMMONFILES64\CLAP\Brinkwall.clap"
    StrCpy $Target_Clap_32 "$COMMONFILES32\CLAP\Brinkwall.clap"
    StrCpy $Target_Vst2_64 "$Vst2Dir64\Brinkwall64.dll"
    StrCpy $Target_Vst2_32 "$Vst2Dir32\Brinkwall32.dll"
    StrCpy $R5 0
    ${If} ${RunningX64}
        StrCpy $R5 1
    ${EndIf}
    StrCpy $R6 1
    ${If} ${RunningX64}
    ${AndIfNot} ${SectionIsSelected} ${SecX86}
        StrCpy $R6 0
    ${EndIf}
    StrCpy $Want_Core 1
    StrCpy $Want_Licence 1
    !insertmacro Want Vst3_64 ${SecVst3} $R5
    !insertmacro Want Vst3_32 ${SecVst3} $R6
    !insertmacro Want Clap_64 ${SecClap} $R5
    !insertmacro Want Clap_32 ${SecClap} $R6
    !insertmacro Want Vst2_64 ${SecVst2} $R5
    !insertmacro Want Vst2_32 ${SecVst2} $R6

    StrCpy $Busy ""
    StrCpy $Blocked ""
    !insertmacro ForEachSlot CheckSlot
    ${If} $Busy != ""
        !insertmacro Fail "Brinkwall cannot replace$\r$\n$Busy$\r$\nbecause a program has it open. Close every host that has Brinkwall loaded, then run the installer again. Nothing was changed."
    ${EndIf}
    ${If} $Blocked != ""
        !insertmacro Fail "$Blocked$\r$\nChoose another folder, then run the installer again. Nothing was changed."
    ${EndIf}

    StrCpy $R0 0
    !insertmacro ForEachSection AddSize
    Push "Space required: $R0 KiB"
    Call Say

    ; From here on a failure leaves a part done: exit code 3, not 2.
    SetErrorLevel 3
    !insertmacro ForEachSlot ReplaceSlot
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    ; Recorded before the files are written: should a write fail, the
    ; uninstaller still knows every place a module may have reached.
    !insertmacro ForEachSlot RecordSlot

    !insertmacro InstallSlot Vst3_64 "${STAGE}\x64\Brinkwall.vst3"
    !insertmacro InstallSlot Vst3_32 "${STAGE}\x86\Brinkwall.vst3"
    !insertmacro InstallSlot Clap_64 "${STAGE}\x64\Brinkwall.clap"
    !insertmacro InstallSlot Clap_32 "${STAGE}\x86\Brinkwall.clap"
    !insertmacro InstallSlot Vst2_64 "${STAGE}\x64\Brinkwall64.dll"
    !insertmacro InstallSlot Vst2_32 "${STAGE}\x86\Brinkwall32.dll"
    !insertmacro InstallSlot Licence "${STAGE}\${LICENCE}"
    Push "Install $Target_Core"
    Call Say
    SetOutPath "$INSTDIR"
    WriteUninstaller "$Target_Core"
    Push $Target_Core
    Call FileHash
    Pop $R0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "CoreHash" "$R0"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$Target_Core"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$Target_Core"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$Target_Core" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    StrCpy $R9 0
    !insertmacro ForEachSlot SizeSlot
    IntOp $R9 $R9 + 1023
    IntOp $R9 $R9 / 1024
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R9
    ${If} $Left != ""
        MessageBox MB_OK|MB_ICONINFORMATION "Brinkwall is installed. Its old installation record also named these files, which are not files Brinkwall installed, so they were left as they are:$Left" /SD IDOK
    ${EndIf}
    SetErrorLevel 0
SectionEnd

; The space each choice takes: a format's modules of the host widths
; chosen (64-bit ones in the format, 32-bit ones in their own section on
; 64-bit Windows), and the uninstaller and licence in the hidden section.
Function SizeSections
    ${If} ${RunningX64}
        SectionSetSize ${SecVst3} ${SIZE_Vst3_64}
        SectionSetSize ${SecClap} ${SIZE_Clap_64}
        SectionSetSize ${SecVst2} ${SIZE_Vst2_64}
        StrCpy $0 0
        ${If} ${SectionIsSelected} ${SecVst3}
            IntOp $0 $0 + ${SIZE_Vst3_32}
        ${EndIf}
        ${If} ${SectionIsSelected} ${SecClap}
            IntOp $0 $0 + ${SIZE_Clap_32}
        ${EndIf}
        ${If} ${SectionIsSelected} ${SecVst2}
            IntOp $0 $0 + ${SIZE_Vst2_32}
        ${EndIf}
        SectionSetSize ${SecX86} $0
    ${Else}
        SectionSetSize ${SecVst3} ${SIZE_Vst3_32}
        SectionSetSize ${SecClap} ${SIZE_Clap_32}
        SectionSetSize ${SecVst2} ${SIZE_Vst2_32}
        SectionSetSize ${SecX86} 0
    ${EndIf}
    IntOp $0 ${SIZE_Core} + ${SIZE_Licence}
    SectionSetSize ${SecInstall} $0
FunctionEnd

Function .onSelChange
    Call SizeSections
FunctionEnd

; What the uninstaller will remove and what it will leave, as its first
; page shows them.
!macro UnListSlot SLOT
    ${If} $Ours_${SLOT} == 1
        StrCpy $R0 "$R0$Prev_${SLOT}$\r$\n"
    ${ElseIf} $Prev_${SLOT} != ""
    ${AndIf} ${FileExists} "$Prev_${SLOT}"
        StrCpy $R1 "$R1$Prev_${SLOT}$\r$\n"
    ${EndIf}
!macroend

Function un.onInit
    Call un.ReadRecord
    StrCpy $R0 ""
    StrCpy $R1 ""
    !insertmacro ForEachSlot UnListSlot
    StrCpy $Removal "These files go, each folder Brinkwall made for them once it is empty, and its entry in Apps & Features:$\r$\n$\r$\n$R0"
    ${If} $R1 != ""
        StrCpy $Removal "$Removal$\r$\nThese files, named in its record, stay: they are not files Brinkwall installed.$\r$\n$\r$\n$R1"
    ${EndIf}
    StrCpy $Removal "$Removal$\r$\nAnything else in those folders, such as a file you put there, stays."
FunctionEnd

Function un.ShowRemoval
    !insertmacro MUI_HEADER_TEXT "Remove Brinkwall" "Brinkwall removes the files it installed, and nothing else."
    nsDialogs::Create 1018
    Pop $0
    ${If} $0 == error
        Abort
    ${EndIf}
    ; Read-only, long paths wrapped.
    nsDialogs::CreateControl EDIT ${DEFAULT_STYLES}|${WS_TABSTOP}|${ES_MULTILINE}|${ES_AUTOVSCROLL}|${WS_VSCROLL}|${ES_READONLY} \
        ${__NSD_MLText_EXSTYLE} 0 0 100% 100% "$Removal"
    Pop $1
    GetDlgItem $2 $HWNDPARENT 1
    SendMessage $2 ${WM_SETTEXT} 0 "STR:$(^UninstallBtn)"
    nsDialogs::Show
FunctionEnd

!macro UnCheckSlot SLOT
    ${If} $Ours_${SLOT} == 1
        Push $Prev_${SLOT}
        Call un.NoteIfInUse
    ${EndIf}
!macroend

!macro UnRemoveSlot SLOT
    Push $Ours_${SLOT}
    Push $Prev_${SLOT}
    Push $PrevMade_${SLOT}
    Call un.RemoveSlot
!macroend

Section "Uninstall"
    Call un.ReadLogOption
    Call un.ReadRecord
    ${If} $Prev_Core == ""
        ; Not ours to guess at: without the record, nothing is removed.
        !insertmacro Fail "Brinkwall's installation record is missing; nothing was removed."
    ${EndIf}
    StrCpy $Busy ""
    !insertmacro ForEachSlot UnCheckSlot
    ${If} $Busy != ""
        !insertmacro Fail "Brinkwall cannot remove$\r$\n$Busy$\r$\nbecause a program has it open. Close every host that has Brinkwall loaded, then uninstall again. Nothing was changed."
    ${EndIf}
    !insertmacro ForEachSlot UnRemoveSlot
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${If} $Left != ""
        MessageBox MB_OK|MB_ICONINFORMATION "Brinkwall is removed. Its installation record also named these files, which are not files Brinkwall installed, so they were left as they are:$Left" /SD IDOK
    ${EndIf}
    ; The uninstaller runs from a copy in a temporary folder of its own,
    ; which Windows can delete only at the next restart: the copy first,
    ; then its folder, so that both go.
    ${GetFileName} "$EXEDIR" $R0
    StrCpy $R0 $R0 4
    ${If} $R0 == "~nsu"
        Delete /REBOOTOK "$EXEPATH"
        RMDir /REBOOTOK "$EXEDIR"
        ; A temporary copy is no reason to ask for a restart.
        SetRebootFlag false
    ${EndIf}
SectionEnd

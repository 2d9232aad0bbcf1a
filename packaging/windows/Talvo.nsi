; The Windows installer: puts the Talvo.vst3 bundle into the 64-bit Common Files VST3
; folder (or one the user picks), with an uninstaller inside the bundle and an entry in
; Add/Remove Programs. scripts/release builds it:
;   makensis -DVERSION=1.2.3 -DSTAGE=<folder holding Talvo.vst3 and LICENSE.txt>
;            -DFILES=<install list> -DREMOVALS=<uninstall list>
;            -DPRESET_FILES=<install list> -DPRESET_REMOVALS=<uninstall list> -DOUTFILE=<setup.exe> Talvo.nsi
; The lists name every file and folder of the bundle, and every factory preset (written
; by scripts/release), so that an uninstall removes what was installed and nothing else.
; The factory presets go to %PROGRAMDATA%\VST3 Presets\Quelmor\Talvo, where Windows
; VST3 hosts look for them, whatever folder the bundle goes to.
;
; Silent use: setup.exe /S [/D=C:\folder]; uninstall: "...\Uninstall.exe" /S. An install
; over an earlier one runs the earlier uninstaller first, in place, then installs.
; The user guide comes inside the bundle (guide.html, staged by scripts/release), with a
; Start-menu entry for all users; the last page offers to open it.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Talvo"
!define PUBLISHER "Quelmor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvo"
; Where the uninstaller lives, relative to the chosen VST3 folder.
!define UNINSTALLER "Talvo.vst3\Contents\Resources\Uninstall.exe"
; The user guide, relative to the VST3 folder, and its Start-menu entry.
!define GUIDE "Talvo.vst3\Contents\Resources\guide.html"
!define GUIDE_SHORTCUT "$SMPROGRAMS\Talvo\Talvo user guide.lnk"
; Below the all-users application data folder (%PROGRAMDATA%).
!define PRESETS_FOLDER "VST3 Presets\${PUBLISHER}\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
Caption "${PRODUCT} ${VERSION} Setup"
BrandingText "${PRODUCT} ${VERSION} - ${PUBLISHER} - GNU GPL version 3 or later"
OutFile "${OUTFILE}"
InstallDir "$COMMONFILES64\VST3"
; An upgrade offers the folder of the earlier install.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} installer (VST3, 64-bit)"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}. Free software under the GNU GPL, version 3 or later"

!define MUI_ABORTWARNING
!define MUI_LICENSEPAGE_TEXT_TOP "Talvo is free software: you may use, share and change it under the GNU GPL."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install the Talvo.vst3 bundle into the VST3 folder below, where VST3 hosts look for plug-ins. Other plug-ins in the folder are left alone."
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\${GUIDE}"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Open the Talvo user guide"
!define MUI_FINISHPAGE_NOREBOOTSUPPORT
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var createdTop ; the outermost folder this install created, or empty

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "Talvo is a 64-bit plug-in and needs 64-bit Windows."
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

; The outermost folder on the way to $INSTDIR that does not exist yet (empty if none).
Function FindFolderToCreate
    StrCpy $createdTop ""
    StrCpy $0 $INSTDIR
    ${DoUntil} $0 == ""
        ${If} ${FileExists} "$0\*.*"
            ${Break}
        ${EndIf}
        StrCpy $createdTop $0
        ${GetParent} $0 $0
    ${Loop}
FunctionEnd

Section "Talvo"
    SetRegView 64

    ; An earlier install: its uninstaller removes its own files, in place (_?= makes it
    ; run from where it is and return only when done). Its record of the folders it
    ; created carries over when this install goes to the same folder.
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "CreatedFolders"
    ${If} $1 != ""
    ${AndIf} ${FileExists} "$1\${UNINSTALLER}"
        DetailPrint "Removing the earlier version from $1"
        ExecWait '"$1\${UNINSTALLER}" /S /UPGRADE _?=$1\Talvo.vst3\Contents\Resources'
        Delete "$1\${UNINSTALLER}"
        RMDir "$1\Talvo.vst3\Contents\Resources"
        RMDir "$1\Talvo.vst3\Contents"
        RMDir "$1\Talvo.vst3"
    ${EndIf}

    Call FindFolderToCreate
    ${If} $createdTop == ""
    ${AndIf} $1 == $INSTDIR
        StrCpy $createdTop $2
    ${EndIf}

    !include "${FILES}"

    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    ; The guide's Start-menu entry, for every user of the machine.
    SetShellVarContext all
    CreateDirectory "$SMPROGRAMS\Talvo"
    CreateShortCut "${GUIDE_SHORTCUT}" "$INSTDIR\${GUIDE}"

    ${GetSize} "$INSTDIR\Talvo.vst3" "/S=0K" $3 $4 $5
    IntFmt $3 "0x%08X" $3
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION} (VST3)"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://quelmor.example"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolders" "$createdTop"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $3
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Factory presets"
    SetShellVarContext all
    SetOutPath "$APPDATA\${PRESETS_FOLDER}"
    !include "${PRESET_FILES}"
    SetShellVarContext current
SectionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Uninstall"
    ; The uninstaller sits three folders below the VST3 folder it was installed into.
    ${GetParent} "$INSTDIR" $0
    ${GetParent} "$0" $0
    ${GetParent} "$0" $0
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "CreatedFolders"
    ${If} $1 != $0
        StrCpy $2 "" ; a record of another install: its folders are not ours to remove
    ${EndIf}

    !include "${REMOVALS}"
    Delete "$0\${UNINSTALLER}"
    RMDir "$0\Talvo.vst3\Contents\Resources"
    RMDir "$0\Talvo.vst3\Contents"
    RMDir "$0\Talvo.vst3"

    ; Folders this install created on the way to the VST3 folder, while empty. An
    ; upgrade's new install takes over that record, so it keeps them.
    ClearErrors
    ${GetOptions} $CMDLINE "/UPGRADE" $3
    ${If} ${Errors}
    ${AndIf} $2 != ""
        StrCpy $3 $0
        ${DoUntil} $3 == ""
            RMDir $3
            ${If} $3 == $2
                ${Break}
            ${EndIf}
            ${GetParent} $3 $3
        ${Loop}
    ${EndIf}

    ; The factory presets, then their folders while empty (a user's own presets stay).
    SetShellVarContext all
    !include "${PRESET_REMOVALS}"
    RMDir "$APPDATA\${PRESETS_FOLDER}"
    RMDir "$APPDATA\VST3 Presets\${PUBLISHER}"
    RMDir "$APPDATA\VST3 Presets"
    SetShellVarContext current

    ${If} $1 == $0
        DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${EndIf}

    ; The guide's Start-menu entry points into the registered install only.
    ${If} $1 == $0
        SetShellVarContext all
        Delete "${GUIDE_SHORTCUT}"
        RMDir "$SMPROGRAMS\Talvo"
    ${EndIf}
SectionEnd

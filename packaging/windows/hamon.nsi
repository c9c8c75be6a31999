; SPDX-License-Identifier: MIT
; The Windows installer of hamon: hamon-<version>-setup.exe.
;
;   makensis -WX -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DSCR=hamon.scr -DLICENSE=LICENSE.txt \
;            -DOUTFILE=setup.exe hamon.nsi
;
; LICENSE is the licence text with CRLF line ends; run interactively, the
; installer shows it on a page of its own after the welcome page.
; It puts hamon.scr into the system directory (a 32-bit installer: on 64-bit
; Windows the file system redirects that to SysWOW64, where a 32-bit saver
; belongs), selects it as the user's screen saver and registers an
; uninstaller. Where the desktop settings hold no "ScreenSaveUsePassword",
; it adds a 4-byte 0 so that the saver can close on NT-family systems; a
; value that exists is never changed. The previous selection and whatever the
; installer added are recorded in the uninstall key, and uninstalling puts
; back exactly that. /S runs it silently; a second install upgrades in place.

!ifndef VERSION | SCR | LICENSE | OUTFILE
  !error "give -DVERSION=x.y.z -DSCR=path/to/hamon.scr -DLICENSE=path/to/LICENSE.txt -DOUTFILE=path/to/setup.exe"
!endif

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\hamon"
!define DESKTOP_KEY "Control Panel\Desktop"
!define PUBLISHER "hamon developers"

Name "hamon"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\hamon"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; Japanese first; .onInit chooses between the two.
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "English"

LangString SaverName ${LANG_JAPANESE} "波紋 スクリーン セーバー"
LangString SaverName ${LANG_ENGLISH} "hamon screen saver"
LangString Selected ${LANG_JAPANESE} "スクリーン セーバーに hamon を選びました。"
LangString Selected ${LANG_ENGLISH} "hamon is now the screen saver."
LangString PasswordAdded ${LANG_JAPANESE} "ScreenSaveUsePassword を 0 として追加しました。"
LangString PasswordAdded ${LANG_ENGLISH} "Added ScreenSaveUsePassword as 0."

VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductName" "hamon"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileDescription" "波紋 スクリーン セーバー セットアップ"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "LegalCopyright" "Copyright (C) 2026-2027 ${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "hamon"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "hamon screen saver setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) 2026-2027 ${PUBLISHER}"

; ValueExists OUT ROOT KEY NAME: OUT is 1 when the value NAME exists under
; KEY, of whatever type, else 0 (ReadRegStr cannot tell: it fails for a DWORD
; too). Uses $R8 and $R9.
!macro ValueExists OUT ROOT KEY NAME
  StrCpy ${OUT} 0
  StrCpy $R8 0
  ${Do}
    ClearErrors
    EnumRegValue $R9 ${ROOT} "${KEY}" $R8
    ${If} ${Errors}
      ${ExitDo}
    ${EndIf}
    ; StrCmp is case-insensitive, as value names are.
    ${If} $R9 == "${NAME}"
      StrCpy ${OUT} 1
      ${ExitDo}
    ${EndIf}
    IntOp $R8 $R8 + 1
  ${Loop}
!macroend

; The path the system is given for the saver: the real folder the file
; lands in, so that 64-bit Windows finds it in SysWOW64.
!macro SaverPath OUT
  ${If} ${RunningX64}
    StrCpy ${OUT} "$WINDIR\SysWOW64\hamon.scr"
  ${Else}
    StrCpy ${OUT} "$SYSDIR\hamon.scr"
  ${EndIf}
!macroend

Var saver

!define SPI_SETSCREENSAVEACTIVE 17
!define SPIF_SENDCHANGE 2

; Japanese on a system whose UI language is Japanese, English on every
; other. NSIS's own choice cannot be used: with no match it falls back to the
; first language, Japanese.
!macro ChooseLanguage
  System::Call "kernel32::GetUserDefaultUILanguage() i .r0"
  ${If} $0 == "error"
    System::Call "kernel32::GetUserDefaultLangID() i .r0"
  ${EndIf}
  IntOp $0 $0 & 0x3FF
  ${If} $0 = 0x11
    StrCpy $LANGUAGE ${LANG_JAPANESE}
  ${Else}
    StrCpy $LANGUAGE ${LANG_ENGLISH}
  ${EndIf}
!macroend

Function .onInit
  !insertmacro ChooseLanguage
FunctionEnd

Function un.onInit
  !insertmacro ChooseLanguage
FunctionEnd

Section "$(SaverName)" SectionSaver
  SectionIn RO
  SetOutPath $SYSDIR
  File "/oname=hamon.scr" "${SCR}"
  SetOutPath $INSTDIR
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !insertmacro SaverPath $saver

  ; What the desktop settings held before the first install, recorded once:
  ; an upgrade keeps the first record, and never records hamon itself.
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "HamonRecorded"
  ${If} $0 <> 1
    !insertmacro ValueExists $1 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ReadRegStr $2 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ${If} $1 = 1
    ${AndIf} $2 != $saver
      WriteRegStr HKLM "${UNINSTALL_KEY}" "HamonPreviousScreenSaver" $2
    ${EndIf}
    !insertmacro ValueExists $1 HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
    ${If} $1 = 1
      ReadRegStr $2 HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
      WriteRegStr HKLM "${UNINSTALL_KEY}" "HamonPreviousScreenSaveActive" $2
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "HamonRecorded" 1
  ${EndIf}

  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" $saver
  WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "1"
  ; The running session learns it too; the registry above is written as is.
  System::Call "user32::SystemParametersInfoW(i ${SPI_SETSCREENSAVEACTIVE}, i 1, p 0, i ${SPIF_SENDCHANGE})"
  DetailPrint "$(Selected)"

  ; Without the value the saver cannot close on NT-family systems; an
  ; existing one, whatever it holds, is the user's and stays.
  !insertmacro ValueExists $1 HKCU "${DESKTOP_KEY}" "ScreenSaveUsePassword"
  ${If} $1 = 0
    WriteRegDWORD HKCU "${DESKTOP_KEY}" "ScreenSaveUsePassword" 0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "HamonAddedScreenSaveUsePassword" 1
    DetailPrint "$(PasswordAdded)"
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "hamon"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" $saver
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" $INSTDIR
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SectionSaver} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  !insertmacro SaverPath $saver

  ; The previous selection comes back only while hamon is still the one
  ; selected: a saver the user chose since stays chosen.
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ReadRegDWORD $1 HKLM "${UNINSTALL_KEY}" "HamonRecorded"
  ${If} $0 == $saver
  ${AndIf} $1 = 1
    !insertmacro ValueExists $2 HKLM "${UNINSTALL_KEY}" "HamonPreviousScreenSaver"
    ${If} $2 = 1
      ReadRegStr $3 HKLM "${UNINSTALL_KEY}" "HamonPreviousScreenSaver"
      WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" $3
    ${Else}
      DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ${EndIf}
    !insertmacro ValueExists $2 HKLM "${UNINSTALL_KEY}" "HamonPreviousScreenSaveActive"
    ${If} $2 = 1
      ReadRegStr $3 HKLM "${UNINSTALL_KEY}" "HamonPreviousScreenSaveActive"
      WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" $3
      ${If} $3 == "1"
        StrCpy $4 1
      ${Else}
        StrCpy $4 0
      ${EndIf}
      System::Call "user32::SystemParametersInfoW(i ${SPI_SETSCREENSAVEACTIVE}, i $4, p 0, i ${SPIF_SENDCHANGE})"
    ${Else}
      DeleteRegValue HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
      System::Call "user32::SystemParametersInfoW(i ${SPI_SETSCREENSAVEACTIVE}, i 0, p 0, i ${SPIF_SENDCHANGE})"
    ${EndIf}
  ${EndIf}

  ; The value the installer added goes, as long as it still is that 0.
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "HamonAddedScreenSaveUsePassword"
  ${If} $0 = 1
    ClearErrors
    ReadRegDWORD $1 HKCU "${DESKTOP_KEY}" "ScreenSaveUsePassword"
    ${IfNot} ${Errors}
    ${AndIf} $1 = 0
      DeleteRegValue HKCU "${DESKTOP_KEY}" "ScreenSaveUsePassword"
    ${EndIf}
  ${EndIf}

  Delete /REBOOTOK "$SYSDIR\hamon.scr"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir $INSTDIR
SectionEnd

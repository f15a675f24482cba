; The vidkeep installer for Windows (NSIS 3). scripts/build-windows.sh runs makensis with
;   -DVERSION=<version> -DSTAGE=<folder of the zip's files> -DOUTFILE=<setup.exe>
;   -DFILES=<files.nsh> -DREMOVE=<remove.nsh> (the File lines and the Delete lines of those files)
; Per user, without administrator rights: into %LOCALAPPDATA%\Programs\vidkeep, a Start-menu entry,
; the base folder C:\video (when missing), and an uninstaller that removes what was installed and
; nothing else (the saved videos, in C:\video or wherever the user chose, stay).
; A 64-bit installer: the programs are for x86-64 Windows only (and Wine runs it without its 32-bit part).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

Name "vidkeep ${VERSION}"
OutFile "${OUTFILE}"
Icon "${STAGE}\..\vidkeep.ico"
UninstallIcon "${STAGE}\..\vidkeep.ico"
InstallDir "$LOCALAPPDATA\Programs\vidkeep"
InstallDirRegKey HKCU "Software\vidkeep" "InstallDir"
BrandingText "vidkeep ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "vidkeep"
VIAddVersionKey "FileDescription" "vidkeep setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "vidkeep"
VIAddVersionKey "LegalCopyright" "vidkeep"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vidkeep"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "vidkeep"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The base folder the window saves into by default, so that the first download finds it; the
  ; program itself never creates it (only its 视频保存路径 button does). Kept by the uninstaller.
  CreateDirectory "C:\video"
  CreateShortcut "$SMPROGRAMS\vidkeep.lnk" "$INSTDIR\vidkeep.exe" "" "$INSTDIR\vidkeep.exe" 0
  WriteRegStr HKCU "Software\vidkeep" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "vidkeep"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "vidkeep"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vidkeep.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !include "${REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\vidkeep.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\vidkeep"
  ; Only when empty: anything the user put there stays.
  RMDir "$INSTDIR"
SectionEnd

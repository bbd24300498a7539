// The built-in constants of the expander and what they mean on Linux.
//
// Program:   {app} folder of ModuleFileName() with its final "/" (dropped
//            on insertion), {appexe} file name, {appexename} without
//            extension; {src}/{srcexe} the same, or in a library (program
//            kind pkLibrary) the shared object holding this code.
// Folders:   {tmp} $TMPDIR or /tmp without final "/"; {sd} "" (no drives,
//            so "{sd}/etc" is "/etc"); {userpf} "{localappdata}/Programs",
//            {usercf} "{localappdata}/Programs/Common" (no such known folder
//            exists here), both cached.
// Registry:  read from the registry store, "" when missing or not a string:
//            {pf} {cf} {pf32} {cf32} {pf64} {cf64} "ProgramFilesDir" and
//            "CommonFilesDir" of HKLM
//            "Software\Microsoft\Windows\CurrentVersion" (native view,
//            32-bit view, native view);
//            {sysuserinfoname} {sysuserinfoorg} "RegisteredOwner" and
//            "RegisteredOrganization" of the same key; {win} "SystemRoot",
//            {sys} "SystemDirectory", {syswow64} "SysWOW64Directory" of HKLM
//            "SOFTWARE\Microsoft\Windows NT\CurrentVersion" (an empty
//            {syswow64} raises "Cannot expand "syswow64" constant because
//            there is no SysWOW64 directory"); {dao} "{cf}/Microsoft
//            Shared/DAO"; .NET Framework folders from "InstallRoot" of HKLM
//            "SOFTWARE\Microsoft\.NETFramework" and its "Policy\v1.1",
//            "\v2.0", "\v4.0" keys (cached when found).
// Host:      {cmd} COMSPEC, else SHELL, else "/bin/sh"; {computername}
//            ComputerName(); {username} the variable "username" (any case),
//            else USER, else LOGNAME, else the name of the process's user;
//            {log} LogFileName() of the log facility.
// Shell folders (not created; an empty answer raises "Failed to expand shell
// folder constant "%s""): {localappdata} XdgDataHome(), {userappdata}
// XdgConfigHome(), {userdocs} XDG_DOCUMENTS_DIR, {userdesktop}
// XDG_DESKTOP_DIR else ~/Desktop, {usertemplates} XDG_TEMPLATES_DIR,
// {userstartmenu} {userprograms} "{localappdata}/applications",
// {userstartup} "{userappdata}/autostart", {commonstartmenu}
// {commonprograms} /usr/share/applications, {commonstartup}
// "<XdgConfigDir()>/autostart", {commonappdata} XdgConfigDir(), {fonts}
// /usr/share/fonts. {userfavorites}, {sendto}, {commondesktop},
// {commondocs}, {commontemplates} and {commonfavorites} have no Linux
// counterpart and always raise.
//
// A 64-bit build always has 64-bit support; the errors of a system without
// it ("Cannot expand "pf64" constant on this version of Windows", ...) are
// reachable through Set64BitSupportForTests only.
//
// Thread-safety: as the expander.
#pragma once

namespace zenta {

bool Is64BitSupported();
void Set64BitSupportForTests(bool supported);

}  // namespace zenta

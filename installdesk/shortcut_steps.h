// The installer's shortcuts: the desktop and program-menu shortcuts the UI asks
// for, the desktop shortcuts of the game icons that web pages left in the drop
// folder (install thread), and the partner-store edition's clean-up (the
// thread's last step). Each takes the install folder as it stands; none
// reports failure: a shortcut that cannot be made is missing.
#pragma once

#include <atlstr.h>

namespace installdesk
{

// The current user's desktop folder; empty when Windows names none.
ATL::CStringW DesktopFolder();

// <desktop>\<product>.lnk to the main program below `root`, made anew.
// False, making nothing, when the main program is missing.
bool CreateDesktopLink(const ATL::CStringW& root, const ATL::CStringW& productName);

// The program-menu folder <programs>\<product>\ with <product>.lnk to the main
// program and the uninstaller's link, each made anew when its program exists.
void CreateProgramsLinks(const ATL::CStringW& root, const ATL::CStringW& productName);

// A desktop shortcut for each game icon in the drop folder (at any depth; links
// are never entered), pointing to the main program below `root`, with the
// icon copied into the root's AppData\ZynLnk.
void CreateDropFolderLinks(const ATL::CStringW& root);

// Edition DZ_LOMA only: deletes the main program and the desktop's
// "Tavoli.lnk" and "Deskshell.exe.lnk".
void RemoveEditionLinks(const ATL::CStringW& root, const ATL::CStringW& customize);

} // namespace installdesk

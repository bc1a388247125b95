// The drop folder, through which web pages and other programs hand games to
// the product while it may not run, and the one step that both the installer
// and the game library take for an icon left there: a desktop shortcut that
// starts the product with the game.
//
// An icon's file name is "<target>-----<name>.ico": the target (a game id or a
// package name) before the first "-----", the shortcut's name after it. Both
// come from web pages, so both are checked before they name a file or reach a
// command line.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string_view>

namespace common
{

// The user's application-data folder followed by "\\Brisko\\Downloader\\";
// empty when that folder is unknown.
ATL::CStringW DropFolderPath();

// Whether `id` may name a game on a shortcut's command line and as a file
// name: 1 to 64 characters, each a letter, a digit, '.', '_' or '-'.
bool IsShortcutId(std::wstring_view id) noexcept;

// Where the icon step puts what it makes.
struct DropIconPlaces
{
    ATL::CStringW desktop;    // the folder of the shortcut
    ATL::CStringW iconFolder; // the folder of the icon's copy (made when missing)
    ATL::CStringW program;    // the shortcut's target: the main program
};

enum class DropIconResult
{
    NotAnIcon, // not a ".ico" file (in any case): left alone
    Refused,   // no "-----", or a target or name that is refused: left alone
    Made,      // the shortcut was saved; the icon file is gone
    NotMade,   // the shortcut could not be saved; the icon file is gone all the same
};

// For the icon file `iconFile`: deletes <desktop>\<name>.lnk when it exists,
// copies the icon over <iconFolder>\<target>.ico, saves <desktop>\<name>.lnk
// to the program (CSysUtil::CreateShortcut) with that icon and the arguments
// -starttype desktop -h -rapk "<target>", then deletes the icon file. The
// target must pass IsShortcutId, the name IsPlainPathComponent, and both joined
// paths must fit MAX_PATH; otherwise nothing is touched.
DropIconResult MakeDropIconShortcut(const ATL::CStringW& iconFile, const DropIconPlaces& places);

} // namespace common

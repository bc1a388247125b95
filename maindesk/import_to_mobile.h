// Before a game goes onto a phone, the program that Import2Mobile.ini names for
// its package runs (the file lies in the tool folder, beside the host program;
// a missing one is copied from the product's recorded program folder).
#pragma once

#include <atlstr.h>

class CImportToMobileAction
{
public:
    // Opens [section] run of `fileName` in `toolFolder` with the shell, hidden.
    // An empty `toolFolder` is filled first with the host program's folder (its
    // path up to and with its last backslash) and kept by the caller. 1 when
    // the program was opened; each failure writes its debug text and answers 0.
    static BOOL RunCmd(ATL::CStringW& toolFolder, const wchar_t* section, const wchar_t* fileName);

    // Whether `fileName` is in `toolFolder`, copying it there from the folder of
    // the product's LastProPath when it is not.
    static BOOL PreProcessIni(const ATL::CStringW& toolFolder, const wchar_t* fileName);
};

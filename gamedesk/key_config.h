// Key-mapping files of the games: key_config.ini in a game folder, fetched
// from the static web content once the game's information is in, with a
// backup copy key_config_bak.ini. The base address of the files comes from
// the static host's url_config.js and is kept for the rest of the process.
//
// Threads: everything here runs on the key-mapping workers (one per item,
// CAppItem::StartKeyConfigDownload); the only shared state is the base address,
// under a process-wide lock.
#pragma once

#include "common/logging.h"

#include <atlstr.h>

#include <string>

namespace gamedesk
{

class CKeyConfig
{
public:
    // A worker's whole run for a game folder: when the folder exists,
    // DownLoadKeyCfgImp(folder\key_config.ini), then the backup copied from
    // the file it left. Needs COM on the calling thread.
    static void KeyConfigThreadProc(const std::wstring& folder);
    // 1 when `target` exists after one of the attempts <base><name>.ini,
    // <base><name>_g.ini and <base><name>_b.ini, where name is the folder's
    // last component; 0 when the folder is missing, the base address is not
    // known or no attempt left the file. A download replaces the target only
    // when it is the whole 2xx answer.
    static int DownLoadKeyCfgImp(const CStringW& target, const CStringW& folder);
    // The base address: the cached one, else key_config_url of url_config.js
    // (one fetch at a time in the process), cached when it is an http or
    // https address; empty when it is not known (asked for again next time).
    static CStringW GetKeyConfigBaseUrl();

private:
    DECLARE_CLASS_LOGGER(CKeyConfig)
};

} // namespace gamedesk

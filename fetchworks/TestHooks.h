// Extra C exports of test builds only (CMake option FETCHWORKS_TEST_HOOKS):
// a view of the engine and shorter bounds. Shipping builds have none of them.
#pragma once

#include <cstdint>

#if defined(FETCHWORKS_BUILD)
#define FETCHWORKS_TEST_API extern "C" __declspec(dllexport)
#else
#define FETCHWORKS_TEST_API extern "C" __declspec(dllimport)
#endif

// The engine's state as text, made on the engine's thread: "exists=0" while
// there is no engine, else "key=value" lines (owner, window, limit,
// configured_limit, preparing, download_speed_limit, upload_speed_limit,
// next_ez_group, sdk_folder, sdk_loaded, poll_timer) and one "task" line per
// task with tab-separated table/group/size/last/phase/state/receiver/retries/
// handle/total/done/url/save fields (\\, \t, \n, \r escaped). Answers the text's length (written only when it fits with its
// terminator), or -1 when the engine's thread did not answer.
FETCHWORKS_TEST_API int FetchworksTest_Snapshot(char* buffer, int capacity);
// Connect, send and receive timeout of later HTTP workers.
FETCHWORKS_TEST_API void FetchworksTest_SetHttpTimeout(unsigned long ms);
// How long a call from another thread waits for the engine's thread.
FETCHWORKS_TEST_API void FetchworksTest_SetCallTimeout(unsigned long ms);
// Largest HTTP body kept in memory.
FETCHWORKS_TEST_API void FetchworksTest_SetBodyCap(uint64_t bytes);
// Attempts of HTTP fetches made so far (Wine may retry a connection on its
// own, so a server's request count is not this number).
FETCHWORKS_TEST_API long FetchworksTest_FetchAttempts();
// The next export throws behind its barrier: 1 bad_alloc, 2 length_error, 3 a
// carried HRESULT (ATL::AtlThrow), 4 an int; 0 nothing.
FETCHWORKS_TEST_API void FetchworksTest_ThrowInNextExport(int fault);
// Starts keeping the library's log lines in memory (again from empty).
FETCHWORKS_TEST_API void FetchworksTest_CaptureLog();
// The kept log lines; same contract as FetchworksTest_Snapshot.
FETCHWORKS_TEST_API int FetchworksTest_ReadLog(char* buffer, int capacity);
// The download SDK's archive address (full URL), its SHA-256, and the
// SHA-256 values of SDK libraries an elevated process may load (separated by
// ';', ',' or white space).
FETCHWORKS_TEST_API void FetchworksTest_SetArchiveUrl(const char* url);
FETCHWORKS_TEST_API void FetchworksTest_SetArchiveSha256(const char* hex);
FETCHWORKS_TEST_API void FetchworksTest_SetAcceptedSdkSha256(const char* list);
// Whether the process counts as elevated: 1, 0, or -1 to ask the token again.
FETCHWORKS_TEST_API void FetchworksTest_SetElevated(int elevated);
// Stands the engine's clock at `ms` (0: the real clock again).
FETCHWORKS_TEST_API void FetchworksTest_SetTicks(uint64_t ms);
// Makes the engine (on this thread) if needed and sets its SDK folder, as if
// it had been found (empty: forgotten). -1 when the engine's thread did not
// answer.
FETCHWORKS_TEST_API int FetchworksTest_SetSdkFolder(const wchar_t* folder);

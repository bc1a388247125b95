// What aapt's "dump badging" says of a local APK: package, launchable activity,
// label and icon entry.
#pragma once

#include <atlstr.h>

#include <string>

namespace maindesk
{

// The APK record. The inspection fills name, package, activity and icon; the
// other members stay empty (the game id is derived by the game information
// manager).
struct CApkInfo
{
    ATL::CStringW key;
    ATL::CStringW name;     // the application label
    ATL::CStringW title;
    ATL::CStringW package;
    ATL::CStringW activity;
    ATL::CStringW icon;     // path of the icon entry inside the APK
    int flags = 0;
    ATL::CStringW extra1;
    ATL::CStringW extra2;
};

// The most of aapt's output that is read.
inline constexpr size_t kBadgingMaxBytes = 20480;

// The record from aapt's output (at most kBadgingMaxBytes bytes, narrow text).
// Package, activity and icon are in the thread's ANSI code page, the label in
// UTF-8; the label comes back without its no-break spaces.
CApkInfo ParseBadging(const std::string& output);

// Runs aapt ([ApkInfo] aapt_path_filename beside the host program) on the APK
// and parses its output, waiting at most AaptWaitMs(). An empty record when
// aapt is missing, fails or says nothing, and for a path holding a quote.
CApkInfo GetLocalApkInfo(const ATL::CStringW& apkPath);

} // namespace maindesk

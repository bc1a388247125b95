// Measures the plain HTTP downloader (DownloadFile, type 2, body kept in
// memory) against a bare WinINet loop with the same flags and 64 KiB reads into
// one preallocated buffer. Both fetch the same body from an in-process server,
// alternating, and the medians are compared.
#include <windows.h>
#include <wininet.h>

#include <FileDownloadManager.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"

namespace
{
const double kMiB = 1024.0 * 1024.0;
const size_t kBodyCapMiB = 256;

class FinalReport : public FileDownloadEvent
{
public:
    int OnDownloadStatusChanged(const FileDownloadStatus* s) override
    {
        state = s->nState;
        size = s->strContent.size();
        done = true;
        return 0;
    }
    bool done = false;
    int state = -1;
    size_t size = 0;
};

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds for one plain download, or a negative value on failure.
double TimePlain(const std::string& url, size_t expected)
{
    FinalReport report;
    FileDownloadSetting request;
    request.strUrl = url;
    request.nDownType = DOWNLOAD_TYPE_HTTP;
    const auto t0 = std::chrono::steady_clock::now();
    if (CFileDownloadManager::DownloadFile(&report, &request) != 0) return -1;
    if (!testsupport::PumpUntil([&] { return report.done; }, 300000)) return -1;
    const double s = Seconds(t0);
    if (report.state != DOWNLOAD_COMPLETED || report.size != expected)
    {
        std::fprintf(stderr, "plain: state %d, %zu of %zu bytes\n", report.state, report.size, expected);
        return -1;
    }
    return s;
}

double TimeBare(const std::string& url, std::vector<char>& buffer, size_t expected)
{
    const std::wstring wurl(url.begin(), url.end());
    const auto t0 = std::chrono::steady_clock::now();
    HINTERNET root = ::InternetOpenW(L"HTTP Downloader", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!root) return -1;
    HINTERNET request = ::InternetOpenUrlW(root, wurl.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
    size_t total = 0;
    if (request)
    {
        for (;;)
        {
            DWORD want = static_cast<DWORD>(std::min<size_t>(64 * 1024, buffer.size() - total));
            DWORD got = 0;
            if (want == 0 || !::InternetReadFile(request, buffer.data() + total, want, &got) || got == 0) break;
            total += got;
        }
        ::InternetCloseHandle(request);
    }
    ::InternetCloseHandle(root);
    const double s = Seconds(t0);
    if (total != expected)
    {
        std::fprintf(stderr, "bare: %zu of %zu bytes\n", total, expected);
        return -1;
    }
    return s;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
} // namespace

int main(int argc, char** argv)
{
    size_t sizeMiB = 64;
    int rounds = 5;
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            sizeMiB = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else
        {
            std::fprintf(stderr, "usage: fetchworks_bench [--size MiB] [--rounds N]\n");
            return 2;
        }
    }
    if (sizeMiB == 0 || sizeMiB >= kBodyCapMiB || rounds < 1)
    {
        std::fprintf(stderr, "the size must be 1 to %zu MiB and rounds at least 1\n", kBodyCapMiB - 1);
        return 2;
    }

    const size_t size = sizeMiB * 1024 * 1024;
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 131 + (i >> 12));
    testsupport::HttpTestServer server;
    if (!server.Start())
    {
        std::fprintf(stderr, "the test server does not start\n");
        return 1;
    }
    server.SetRoute("/body", testsupport::HttpRoute::Ok(body));
    body.clear();
    body.shrink_to_fit();
    // The engine lives on this thread.
    CFileDownloadManager::GetDownloadTempPath();

    std::vector<char> buffer(size);
    std::vector<double> plain, bare;
    for (int round = 0; round < rounds; ++round)
    {
        // Distinct URLs: a URL still in the engine's table would be ignored.
        const std::string url = server.Url("/body") + "?round=" + std::to_string(round);
        double p = TimePlain(url + "&plain", size);
        double b = TimeBare(url + "&bare", buffer, size);
        if (p < 0 || b < 0) return 1;
        plain.push_back(size / kMiB / p);
        bare.push_back(size / kMiB / b);
        std::printf("round %d: plain %.1f MiB/s, bare %.1f MiB/s\n", round + 1, plain.back(), bare.back());
    }
    const double mp = Median(plain), mb = Median(bare);
    std::printf("body %zu MiB, %d rounds\nmedian plain %.1f MiB/s\nmedian bare  %.1f MiB/s\nratio plain/bare %.2f\n",
                sizeMiB, rounds, mp, mb, mp / mb);
    server.Stop();
    return 0;
}

// The hub class in the test's own process with fake engines: its command table,
// the product folder and AppData, the records each command hands the engine,
// the answers, a game without its APK, and ids that would leave the AppData
// folder.
#include "guestdesk/tests/guestdesk_test_util.h"

#include <atlconv.h>

using namespace guestdesk_test;

namespace
{

using GuestdeskCall = GuestdeskTest;
using GuestdeskPaths = GuestdeskTest;
using GuestdeskRecords = GuestdeskTest;
using GuestdeskResults = GuestdeskTest;
using GuestdeskMissingApk = GuestdeskTest;
using GuestdeskHostileInput = GuestdeskTest;

const char kGameX[] = "needInstall=1\r\npkg_name=com.x\r\nactivity_name=.Main\r\ngame_name=Game X\r\n"
                      "data_package=data.zip\r\nx86=1\r\nislocal=1\r\n";

std::string IniValue(const std::string& text, const std::string& key)
{
    const std::string marker = "\r\n" + key + "=";
    const size_t at = ("\r\n" + text).find(marker);
    if (at == std::string::npos) return "<none>";
    const size_t start = at + marker.size() - 2;
    return text.substr(start, text.find("\r\n", start) - start);
}

} // namespace

TEST_F(GuestdeskCall, WordsInOrderAnswersAndNoResultWritten)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const auto& table = local.hub->Commands();
    ASSERT_EQ(table.Size(), CommandWords().size());
    for (size_t i = 0; i < table.Size(); ++i) EXPECT_EQ(table.WordAt(i), CommandWords()[i]) << i;

    // "init" in lower case reaches INIT, which initialises the engine.
    ASSERT_EQ(local.Call(L"SetProDir", CComVariant((tree.Program()).c_str())), S_OK);
    EXPECT_EQ(local.Call(L"init"), S_OK);
    ASSERT_NE(engines.Geny(), nullptr);
    EXPECT_EQ(engines.Geny()->Inits(), 1);

    // Through the vtable: an unknown word answers 1 and leaves the result alone
    // (LocalHub::Call checks the sentinel after every call); a null word is refused.
    EXPECT_EQ(local.Call(L"NOSUCHWORD"), S_FALSE);
    VARIANT result;
    result.vt = VT_I4;
    result.lVal = 7;
    EXPECT_EQ(local.hub->call(nullptr, Missing(), Missing(), &result), E_INVALIDARG);
    EXPECT_EQ(result.lVal, 7);

    // The words that do nothing answer 0 and reach no engine.
    for (const wchar_t* word : {L"STARTVM", L"CHECKVM", L"REPAIRVM", L"PLAYGAME", L"STARTGAMEWITHID",
                                L"startGameWithApk", L"STARTGAMEWITHURL"})
        EXPECT_EQ(local.Call(word, CComVariant(L"com.x"), CComVariant(1)), S_OK) << Narrow(word);
    EXPECT_TRUE(engines.Geny()->Calls().empty());
    EXPECT_EQ(engines.Blue(), nullptr);

    // Every word with the arguments it takes: none writes the result.
    AddGame(L"com.x", kGameX, true);
    for (const std::wstring& word : CommandWords())
    {
        if (word == L"SETPRODIR") continue;
        if (word == L"SETRESOLUTION")
            local.Call(word.c_str(), CComVariant(800), CComVariant(600));
        else
            local.Call(word.c_str(), CComVariant(L"com.x"));
    }
    EXPECT_EQ(engines.Geny()->Calls().size(), 7u);
    EXPECT_TRUE(local.sink.events.empty());
}

TEST_F(GuestdeskPaths, ProductFolderAndAppDataFolder)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const std::wstring program = tree.Program(); // ends in "\"
    const std::wstring bare = program.substr(0, program.size() - 1);
    struct Case
    {
        CComVariant value;
        HRESULT answer;
        std::wstring folder; // afterwards
    };
    const Case cases[] = {
        {CComVariant(bare.c_str()), S_OK, program},
        {CComVariant(program.c_str()), S_OK, program},
        {CComVariant(5), E_INVALIDARG, program},
        {CComVariant(L""), E_INVALIDARG, program},
        {CComVariant(L"rel\\dir"), E_INVALIDARG, program},
        {CComVariant(L"\\rooted"), E_INVALIDARG, program},
        {CComVariant(), E_INVALIDARG, program},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(hubhost::FormatVariant(c.value)));
        EXPECT_EQ(local.Call(L"SETPRODIR", c.value), c.answer);
        EXPECT_EQ(std::wstring(local.hub->ProductFolder()), c.folder);
    }

    // INIT makes AppData beside the product folder and names the files in it.
    const std::wstring appData = tree.Root() + L"AppData";
    EXPECT_FALSE(::PathIsDirectoryW(appData.c_str()));
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    EXPECT_TRUE(::PathIsDirectoryW(appData.c_str()));
    EXPECT_EQ(std::wstring(CVmMgr::AppDataFolder()), appData);
    EXPECT_EQ(std::wstring(local.hub->ConfigPath()), program + L"ZynConfig.ini");
    EXPECT_EQ(std::wstring(local.hub->AndroidPropPath()), program + L"AndroidProp.ini");
    // A second INIT finds it and repeats every step.
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    EXPECT_EQ(engines.Geny()->Inits(), 2);
}

TEST_F(GuestdeskRecords, EachCommandHandsTheEngineItsRecord)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    local.Start(tree.Program());
    AddGame(L"com.x", kGameX, true);
    const std::string apk = Narrow(GameFile(L"com.x", L".apk"));
    const std::string game = "\"Android\":\"Android\",\"bForceInstall\":\"1\",\"pkg_name\":\"com.x\","
                             "\"activity_name\":\".Main\",\"game_name\":\"Game X\",\"apkPathName\":\"" +
                             apk + "\",\"data_package\":\"data.zip\"";
    struct Case
    {
        const wchar_t* word;
        CComVariant param1;
        CComVariant param2;
        const char* operation;
        std::string record;
    };
    const Case cases[] = {
        {L"INSTALLAPK", CComVariant(L"com.x"), CComVariant(), "installapk", "{" + game + ",\"x86\":\"1\"}"},
        {L"STARTAPK", CComVariant(L"com.x"), CComVariant(), "startapk", "{" + game + ",\"ShowWnd\":\"ShowWnd\"}"},
        {L"UNINSTALLAPK", CComVariant(L"com.x"), CComVariant(), "uninstallapk", "{\"pkg_name\":\"com.x\"}"},
        {L"CHECKAPKINSTALLED", CComVariant(L"com.x"), CComVariant(), "checkapkInstalled",
         "{\"pkg_name\":\"com.x\",\"bForceInstall\":\"1\"}"},
        {L"SETRESOLUTION", CComVariant(1280), CComVariant(720), "SetResolution", "{\"xpixel\":1280,\"ypixel\":720}"},
        {L"CLOSEVM", CComVariant(), CComVariant(), "closevm", "{}"},
        // Last: it marks the game as installed.
        {L"STARTGAMEWITHKEY", CComVariant(L"com.x"), CComVariant(), "playgame", "{" + game + "}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.word));
        Engine().ClearCalls();
        EXPECT_EQ(local.Call(c.word, c.param1, c.param2), S_OK);
        const std::vector<EngineCall> calls = Engine().Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].operation, c.operation);
        EXPECT_EQ(calls[0].record, c.record);
    }
    EXPECT_EQ(IniValue(ReadFile(GameFile(L"com.x", L".ini")), "needInstall"), "0");
    // UNINSTALLAPK's event; the APK was there, so no "apk not exits".
    EXPECT_EQ(GameStats(), std::vector<std::string>{"bid=6012&p[p1]=com%2Ex&p[p2]=1&p[p3]=Game+X"});
}

TEST_F(GuestdeskResults, EngineAnswersBecomeTheCommandsAnswers)
{
    AddGame(L"com.x", kGameX, true);
    {
        // Before INIT nothing is read and no engine is reached.
        LocalHub early;
        ASSERT_EQ(early.hr, S_OK);
        for (const wchar_t* word : {L"CLOSEVM", L"INSTALLAPK", L"UNINSTALLAPK", L"STARTAPK", L"CHECKAPKINSTALLED",
                                    L"STARTGAMEWITHKEY"})
            EXPECT_EQ(early.Call(word, CComVariant(L"com.x")), S_FALSE) << Narrow(word);
        EXPECT_EQ(early.Call(L"SETRESOLUTION", CComVariant(1), CComVariant(2)), S_FALSE);
        EXPECT_EQ(engines.Made(), 0);
        EXPECT_EQ(::GetFileAttributesW((temp.Path() + L"TmpConfig.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    }

    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    local.Start(tree.Program());
    struct Case
    {
        const wchar_t* word;
        bool answerMatters; // else 0 whatever the engine answers
    };
    const Case cases[] = {{L"CLOSEVM", true},         {L"INSTALLAPK", true},        {L"UNINSTALLAPK", true},
                          {L"STARTAPK", true},        {L"CHECKAPKINSTALLED", true}, {L"STARTGAMEWITHKEY", false},
                          {L"SETRESOLUTION", false}};
    for (int engineAnswer : {1, 0, -1, -2})
    {
        Engine().Answer(engineAnswer);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(Narrow(c.word) + " engine " + std::to_string(engineAnswer));
            const bool resolution = std::wstring(c.word) == L"SETRESOLUTION";
            const HRESULT answer = local.Call(c.word, resolution ? CComVariant(1) : CComVariant(L"com.x"),
                                              resolution ? CComVariant(2) : CComVariant());
            EXPECT_EQ(answer, c.answerMatters && engineAnswer == 0 ? S_FALSE : S_OK);
        }
    }
    // SETRESOLUTION takes two VT_I4 and nothing else; the engine is not called.
    Engine().ClearCalls();
    EXPECT_EQ(local.Call(L"SETRESOLUTION", CComVariant(L"1"), CComVariant(2)), E_INVALIDARG);
    EXPECT_EQ(local.Call(L"SETRESOLUTION", CComVariant(1), CComVariant(static_cast<short>(2))), E_INVALIDARG);
    EXPECT_EQ(local.Call(L"SETRESOLUTION", CComVariant(1)), E_INVALIDARG);
    EXPECT_TRUE(Engine().Calls().empty());
}

TEST_F(GuestdeskMissingApk, StartGameWithKeyStillStartsTheGame)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    local.Start(tree.Program());
    AddGame(L"com.y", "needInstall=1\r\npkg_name=com.y\r\ngame_name=Game Y\r\n", false);
    Engine().Answer(0);
    EXPECT_EQ(local.Call(L"StartGameWithKey", CComVariant(L"com.y"), CComVariant(0)), S_OK);

    const std::vector<EngineCall> calls = Engine().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "playgame");
    EXPECT_NE(calls[0].record.find("\"apkPathName\":\"\""), std::string::npos) << calls[0].record;
    EXPECT_EQ(GameStats(), std::vector<std::string>{"bid=6005&p[p1]=apk+not+exits&p[p2]=com%2Ey"});
    EXPECT_EQ(IniValue(ReadFile(GameFile(L"com.y", L".ini")), "needInstall"), "0");
    EXPECT_EQ(ReadFile(temp.Path() + L"TmpConfig.ini"),
              "[ApkInfo]\r\nkey_config_path=\r\ngame_name=Game Y\r\npkg_name=com.y\r\n");
}

TEST_F(GuestdeskHostileInput, RefusedIdsTouchNothing)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    local.Start(tree.Program());
    // What "..\x" would name: <root>\x\x.ini beside AppData.
    const std::wstring sentinel = tree.Root() + L"x\\x.ini";
    const std::string sentinelText = "[AppInfo]\r\nneedInstall=1\r\npkg_name=outside\r\n";
    WriteFile(sentinel, sentinelText);
    WriteFile(tree.Root() + L"x\\x.apk", "PK");

    const CComVariant ids[] = {CComVariant(L"..\\x"), CComVariant(L"a\\b"), CComVariant(L"a/b"), CComVariant(L"C:x"),
                               CComVariant(L""),      CComVariant(),         CComVariant(L"..")};
    for (const wchar_t* word : {L"INSTALLAPK", L"STARTAPK", L"STARTGAMEWITHKEY", L"UNINSTALLAPK", L"CHECKAPKINSTALLED"})
    {
        for (const CComVariant& id : ids)
        {
            SCOPED_TRACE(Narrow(word) + " " + Narrow(hubhost::FormatVariant(id)));
            EXPECT_EQ(local.Call(word, id), E_INVALIDARG);
        }
    }
    EXPECT_TRUE(Engine().Calls().empty());
    EXPECT_EQ(ReadFile(sentinel), sentinelText);
    EXPECT_EQ(::GetFileAttributesW((temp.Path() + L"TmpConfig.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(GameStats().empty());

    // A game name with control characters reaches the player's file as one line.
    AddGame(L"com.z", "pkg_name=com.z\r\ngame_name=Evil\tTab\x1b" "Esc\rInjected=1\r\n", true);
    EXPECT_EQ(local.Call(L"STARTAPK", CComVariant(L"com.z")), S_OK);
    const std::string tmp = ReadFile(temp.Path() + L"TmpConfig.ini");
    EXPECT_EQ(tmp, "[ApkInfo]\r\nkey_config_path=" + Narrow(GameFile(L"com.z", L".apk")) +
                       "\r\ngame_name=" + IniValue(tmp, "game_name") + "\r\npkg_name=com.z\r\n");
    EXPECT_EQ(IniValue(tmp, "game_name").find_first_of("\r\n\t\x1b"), std::string::npos) << tmp;
}

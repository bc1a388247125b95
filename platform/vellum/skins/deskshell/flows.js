// The flows of the product's run, in the order of the run table. An issue that
// turns on a row adds its flow here (and its lines to the run's checks,
// shells/deskshell/tests/run_checks.txt) in the same change.

// Deskshell hosts the main hub; the main hub's start and its settings reads.
function mainHubFlow() {
    openHub("Maindesk.dll", "{E7672CA9-1825-4C79-8213-86C0D663FD51}", "main");
    step("main", "INIT", host.window);
    step("main", "ONINITSUCCEEDED");
    step("main", "GETVERSION");
    step("main", "ISWOW64");
    step("main", "GETCURMODULE");
    step("main", "GETCONFIG", "ProVersion", "");
}

// The run ends as the product's own does: a second start with "-exit" (the run
// starts one once INIT has answered) brings the main UI to the front and makes
// the main hub fire Quit.
function quitFlow() {
    if (!host.waitEvent("main", "Quit", 60000)) host.fail("main hub: no Quit within 60 s");
}

var flows = [mainHubFlow, quitFlow];
for (var i = 0; i < flows.length; ++i) flows[i]();
host.quit(0);

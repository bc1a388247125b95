// The shell runs from its Program folder; the skin reports where it runs, then
// starts the installer hub from that folder (the engine's base folder) as the
// installer UI does.
host.log("program " + host.arg(0));
var setup = host.create("Installdesk.dll", "{ED7DC1AB-8645-4B66-A29D-DFB21CA0B313}", "setup");
host.advise(setup, null);
host.call(setup, "INIT", host.window);
if (host.callResult >= 0x80000000) host.fail("setup INIT failed: 0x" + host.callResult.toString(16));
host.quit(0);

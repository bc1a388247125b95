// The uninstaller UI's flow, as the uninstall hub expects it: close the main
// program, remove the installation, then hand over to the second stage, which
// waits for this program to end. UNINSTALL_KEEP_APPDATA=1 in the environment
// keeps the user's data (the UI's check box).
var TIMEOUT_MS = 600000;

var hub = host.create("Removaldesk.dll", "{3BF48F7E-9C14-46CA-88BB-4C2D3D30D54E}", "uninstall");
host.advise(hub, null);
var keep = host.env("UNINSTALL_KEEP_APPDATA") == "1" ? 1 : 0;

host.call(hub, "INIT");
host.call(hub, "KILLDESKSHELLPROCESS");
if (!host.waitEvent("uninstall", "KillProcessComplete", TIMEOUT_MS)) host.fail("the main program did not close");
host.call(hub, "STARTUNINSTALL", keep, "");
if (!host.waitEvent("uninstall", "UninstallComplete", TIMEOUT_MS)) host.fail("the uninstallation did not end");
host.call(hub, "DELETESELF", keep);
host.quit(0);

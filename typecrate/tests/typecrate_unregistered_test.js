// After unregistration the ProgID creates nothing.
try {
    new ActiveXObject("Typecrate.Typecrate");
    WScript.Echo("FAIL: created after unregistration");
    WScript.Quit(1);
} catch (e) {
    WScript.Echo("refused");
    WScript.Quit(0);
}

// Run after the library is unregistered: creating a bag must fail.
var failures = 0;
var names = ["Scriptbag.Scriptbag", "Scriptbag.DataCenter"];
for (var i = 0; i < names.length; i++) {
    try {
        new ActiveXObject(names[i]);
        failures++;
        WScript.Echo("FAIL: created " + names[i]);
    } catch (e) {
    }
}
WScript.Echo("done");
WScript.Quit(failures);

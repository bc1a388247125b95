// Typecrate objects as the UI scripts use them. Echoes one line per failed
// check (and INFO lines) and ends with the number of failures as exit code.
var failures = 0;
function check(ok, what) {
    if (!ok) {
        failures++;
        WScript.Echo("FAIL: " + what);
    }
}

var t = new ActiveXObject("Typecrate.Typecrate");
check(t.Type === 0, "a new object is NONE: " + t.Type);

// A map and a list built through child objects.
t.Map("k").Value = 5;
t.Map("l").List(3).Value = "x";
check(t.Type === 4, "Type is MAP: " + t.Type);
check(t.Size === 2, "Size: " + t.Size);
check(t.Map("k").Value === 5, "Map(k).Value: " + t.Map("k").Value);
check(t.Map("l").Type === 3 && t.Map("l").Size === 4, "the list grew to 4 items: " + t.Map("l").Size);
check(t.Map("l").List(3).Value === "x", "List(3).Value: " + t.Map("l").List(3).Value);
check(t.Map("l").List(0).Type === 0, "the items before are NONE");
check(t.Map("k").IsEqual(5) === true, "IsEqual(5)");
check(t.Map("k").IsEqual(6) === false, "IsEqual(6)");
check(t.Map("l").List(3).IsEqual("x") === true, "IsEqual(\"x\")");
check(t.MapIsKeyExist("l") === true, "MapIsKeyExist(l)");
check(t.MapIsKeyExist("missing") === false, "MapIsKeyExist(missing)");
check(t.MapGetKey(1) === "l", "MapGetKey(1): " + t.MapGetKey(1));
check(t.Flag(4096) === false, "Flag(4096) of a new object");

// A child from Map changes its parent.
var child = t.Map("k");
child.Value = "changed";
check(t.Map("k").Value === "changed", "the parent sees the child's change: " + t.Map("k").Value);
child.Clear();
check(t.Map("k").Value === "", "Clear through the child");

// Values the object refuses raise an error.
var refused = false;
try {
    t.Map("k").Value = 1.5;
} catch (e) {
    refused = true;
}
check(refused, "a fraction is refused");

// Another object as a value: a copy of its tree.
var other = new ActiveXObject("Typecrate.Typecrate");
other.Value = t;
check(other.Size === 2 && other.Map("l").List(3).Value === "x", "copied tree");
other.Map("l").List(3).Value = "y";
check(t.Map("l").List(3).Value === "x", "the copy is independent");

// What the engine makes of an unsigned 64-bit value: information only.
var wide = new ActiveXObject("Typecrate.Typecrate");
wide.CppSetInt(5);
try {
    var v = wide.Value;
    WScript.Echo("INFO: VT_UI8 5 reads as " + typeof v + " " + v);
} catch (e) {
    WScript.Echo("INFO: VT_UI8 5 cannot be read: " + e.message + " (" + (e.number >>> 0).toString(16) + ")");
}

// A property get called as a bare statement: script engines differ in its call
// flags (some send DISPATCH_METHOD alone); it still creates the key.
var bare = new ActiveXObject("Typecrate.Typecrate");
try {
    bare.Map("k");
    check(bare.MapIsKeyExist("k") === true, "t.Map(\"k\"); as a statement creates the key");
} catch (e) {
    check(false, "t.Map(\"k\"); as a statement failed: " + e.message + " (" + (e.number >>> 0).toString(16) + ")");
}

WScript.Echo("done");
WScript.Quit(failures);

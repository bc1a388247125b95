// Scriptbag objects as the UI scripts use them. Echoes one line per failed
// check and ends with the number of failures as its exit code.
var failures = 0;
function check(ok, what) {
    if (!ok) {
        failures++;
        WScript.Echo("FAIL: " + what);
    }
}

var b = new ActiveXObject("Scriptbag.Scriptbag");
check(b.IsScriptbag === true, "IsScriptbag");

// Expando members and indexes.
b.x = 1;
check(b.x === 1, "expando member");
b[5] = 7;
check(b[5] === 7, "index member");
check(b.length === 6, "length after b[5] = 7: " + b.length);
check(b.Count === 2, "Count: " + b.Count);
check(b.Item(5) === 7 && b.Item("x") === 1, "Item");

// A stored function sees the bag as this.
b.f = function (n) { this.seen = n; return this.IsScriptbag ? n * 2 : -1; };
check(b.f(21) === 42, "stored function result");
check(b.seen === 21, "stored function wrote through this");

// new b(2): an independent deep copy.
b.inner = new ActiveXObject("Scriptbag.Scriptbag");
b.inner.v = 1;
var c = new b(2);
c.x = 99;
c.inner.v = 2;
check(b.x === 1 && c[5] === 7, "deep copy keeps the values");
check(b.inner.v === 1, "deep copy separates the nested bag");
var shallow = new b(1);
shallow.inner.v = 3;
check(b.inner.v === 3, "shallow copy shares the nested bag");

// Enumerator walks the values in id order.
var g = new ActiveXObject("Scriptbag.Scriptbag");
g[2] = "two";
g[0] = "zero";
g.name = "named";
var seen = [];
for (var e = new Enumerator(g); !e.atEnd(); e.moveNext()) seen.push(e.item());
check(seen.join(",") === "named,zero,two", "Enumerator order: " + seen.join(","));

// A bag that holds itself copies without end.
b.me = b;
var k = b.Copy();
check(k.me.IsScriptbag === true, "copy of a self-holding bag");
k.me.marker = 5;
check(k.marker === 5, "the copy holds itself");
check(b.marker === undefined, "the original is untouched");
delete b.me;
delete k.me;

// DataCenter: one shared bag for the process.
var d1 = new ActiveXObject("Scriptbag.DataCenter");
var d2 = new ActiveXObject("Scriptbag.DataCenter");
d1.shared = "yes";
check(d2.shared === "yes", "two DataCenter objects share members");
check(b.DataCenter.shared === "yes", "b.DataCenter is the DataCenter");
// Script objects left in the shared bag when the script ends.
d1.obj = { a: 1 };
d1.fn = function () { return 1; };
check(d2.obj.a === 1 && d2.fn() === 1, "script objects in the DataCenter");

WScript.Echo("done");
WScript.Quit(failures);

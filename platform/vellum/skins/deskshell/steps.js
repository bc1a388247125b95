// How the run drives the hubs. Every answer goes through host.call, which writes
// it to the transcript; a command whose work is not built yet (0x80004001) is
// logged and accepted, any other failure ends the run with host.fail.
var E_NOTIMPL = 0x80004001;

// The hubs the flows created, by alias.
var hubs = {};

// Creates a hub from its library beside the program and binds its events
// (each event is written to the transcript).
function openHub(library, clsid, alias) {
    hubs[alias] = host.create(library, clsid, alias);
    host.advise(hubs[alias], null);
    return hubs[alias];
}

// Calls `word` on the hub `alias` with the arguments given (none, one or two)
// and judges the answer; answers the command's result.
function step(alias, word, p1, p2) {
    var result;
    if (arguments.length > 3) result = host.call(hubs[alias], word, p1, p2);
    else if (arguments.length > 2) result = host.call(hubs[alias], word, p1);
    else result = host.call(hubs[alias], word);
    var hr = host.callResult;
    if (hr == E_NOTIMPL) host.log(alias + " " + word + " not built yet");
    else if (hr >= 0x80000000) host.fail(alias + " " + word + " failed: 0x" + hr.toString(16));
    return result;
}

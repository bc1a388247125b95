// The crash handler starts the report shell with "-file <dump> -info <fault>".
function valueAfter(name) {
    for (var i = 1; i + 1 < host.argCount; ++i)
        if (host.arg(i) == name) return host.arg(i + 1);
    return "";
}
host.log("file " + valueAfter("-file"));
host.log("info " + valueAfter("-info"));
host.quit(0);

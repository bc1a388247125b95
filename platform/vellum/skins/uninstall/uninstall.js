// The uninstaller UI's flow. The uninstall hub is not part of this build yet:
// the UI says so and ends.
host.log("uninstall hub not built yet");
host.quit(0);

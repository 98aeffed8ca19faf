// A bare string, as the portal's extension sends it: one character, then the command line.
// chromium_test.cpp expects this text less its first character.
const port = chrome.runtime.connectNative("com.morvane.telvio.quindle");
port.postMessage("X-h srv1 -u \"Jörg Müller\" -d \"C:\\Program Files\\Telvio\" -a 中文😀");
